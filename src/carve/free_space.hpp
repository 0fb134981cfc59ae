#pragma once
// The search by content over a volume's free clusters. The volume is seen through
// carve_space: its cluster size and count, which clusters are free, and reads of
// clusters. The search reads the free clusters in order, in large sequential chunks,
// and tries a walker wherever a free cluster begins with a signature it knows.
//
// A candidate file is read as the stream of free clusters from its first cluster on,
// skipping clusters in use: a file written after the ones that still hold their
// clusters went round them. When a walk breaks, the two-fragment idea is tried: the
// file's first part ends at a cluster boundary before the break and its rest starts at
// one of the next free clusters; the first such pair whose walk is whole gives the
// file. A file that cannot be completed is kept as not complete, never as whole.
//
// Cost: every free cluster is read once by the sweep, and again by the walker of the
// file it belongs to; memory is a window of the free map, one chunk, the walker's
// cache and the results. Each two-fragment attempt re-reads at most a bounded stretch
// (fragment_search_limit), and their number is bounded (split_points x gap_candidates), and so are the bytes they
// re-walk (fragment_budget).
#include "carve/carve_result.hpp"
#include "carve/format_walkers.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kestrova {

class carve_space {
public:
    virtual ~carve_space() = default;
    virtual std::uint64_t cluster_size() const = 0;
    // Clusters are numbered first_cluster() .. end_cluster() - 1.
    virtual std::uint64_t first_cluster() const = 0;
    virtual std::uint64_t end_cluster() const = 0;
    // free[i] = 1 when cluster first + i is free (in-use and unknown: 0).
    virtual void free_map(std::uint64_t first, std::span<std::uint8_t> free) = 0;
    // Reads `count` clusters from `first`; false when the read failed.
    virtual bool read_clusters(std::uint64_t first, std::uint64_t count, std::span<std::byte> out) = 0;
};

struct cluster_run {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    bool operator==(const cluster_run&) const = default;
};

struct carve_find {
    std::uint64_t start_cluster = 0;
    carve_result result;
    std::vector<cluster_run> runs;  // where the file's bytes lie, in order (length bytes in all)
    bool two_fragments = false;     // rebuilt from two fragments
};

struct carve_progress {
    std::uint64_t free_bytes_read = 0;
    std::uint64_t free_bytes_total = 0;
    std::uint64_t files_found = 0;
};

struct carve_options {
    carve_types types;
    std::uint64_t max_file_length = std::uint64_t{4} << 30;
    std::uint64_t fragment_search_limit = std::uint64_t{64} << 20;  // longest file rebuilt from fragments
    unsigned split_points = 16;                                     // cluster boundaries tried before a break
    unsigned gap_candidates = 64;                                   // free clusters tried as the second part
    std::uint64_t fragment_budget = std::uint64_t{256} << 20;       // bytes re-walked for one broken file at most
    std::uint64_t chunk_bytes = std::uint64_t{4} << 20;
    const std::atomic<bool>* stop = nullptr;
    std::function<void(const carve_progress&)> progress;  // after each chunk
    std::function<void(const carve_find&)> found;         // each file as it is found
};

// Runs the search; returns what it found (also given one by one to options.found).
// A stop request ends it after the current candidate, keeping what was found.
std::vector<carve_find> carve_free_space(carve_space& space, const carve_options& options);

// The bytes of a found file, run by run; false when a read failed.
bool read_carved(carve_space& space, const carve_find& f, const std::function<bool(std::span<const std::byte>)>& sink);

}  // namespace kestrova
