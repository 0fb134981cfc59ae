/*
 * Sweeps a carve_space's free clusters for file starts and walks each candidate across free
 * clusters only. free_lookup answers "free?" from windows of free_map. free_stream lays a
 * candidate's logical bytes over runs of free clusters, optionally jumping to a second fragment.
 * carve_free_space reads chunks of free clusters and screens each cluster with may_start. It walks
 * each survivor with walk_candidate, tries two_fragments on a broken result, and reports every
 * find. read_carved later replays a find's runs to deliver its bytes.
 */
#include "carve/free_space.hpp"

#include <algorithm>
#include <cstring>

namespace kestrova {

namespace {

// The map takes one byte per cluster, so a window is 64 KiB of memory; with 4 KiB clusters it
// covers 256 MiB of the volume.
constexpr std::uint64_t map_window = 1u << 16;  // clusters of the free map held at a time

// Answers "is this cluster free" from a window of the map, moved as needed.
class free_lookup {
public:
    explicit free_lookup(carve_space& s) : space_(s) {}
    bool free(std::uint64_t c) {
        if (c < space_.first_cluster() || c >= space_.end_cluster()) return false;
        // The window is rebuilt starting at c whenever c falls outside it. Going backwards
        // therefore refetches, and a window is clipped at end_cluster.
        if (map_.empty() || c < base_ || c >= base_ + map_.size()) {
            base_ = c;
            map_.assign(static_cast<std::size_t>(std::min(map_window, space_.end_cluster() - c)), 0);
            space_.free_map(base_, map_);
        }
        return map_[static_cast<std::size_t>(c - base_)] != 0;
    }
    // The next free cluster at or after c, or end_cluster().
    std::uint64_t next_free(std::uint64_t c) {
        while (c < space_.end_cluster() && !free(c)) ++c;
        return c;
    }

private:
    carve_space& space_;
    std::uint64_t base_ = 0;
    std::vector<std::uint8_t> map_;
};

// A candidate file's bytes: the free clusters from `start` on; with a jump, the first
// `keep` clusters of that, then the free clusters from `resume` on.
class free_stream {
public:
    // The default keep of UINT64_MAX means no jump. resume is only used once the logical cluster
    // count reaches keep.
    free_stream(carve_space& s, std::uint64_t start, std::uint64_t keep = UINT64_MAX, std::uint64_t resume = 0)
        : space_(s), lookup_(s), cs_(s.cluster_size()), next_(start), keep_(keep), resume_(resume) {}

    // Turns offset into a logical cluster and its run, reads physical clusters from there, and
    // copies from the offset within the cluster. For example, with 4096-byte clusters, offset
    // 10000 is logical cluster 2 at byte 1808. It returns fewer bytes than asked when free
    // clusters run out or a read fails.
    std::size_t read(std::uint64_t offset, std::span<std::byte> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            const std::uint64_t at = offset + done;
            const std::uint64_t index = at / cs_;
            const auto run = run_of(index);
            if (!run) break;
            const std::uint64_t in_run = index - run->logical;
            const std::uint64_t cluster = run->physical + in_run;
            // The +2 covers partial clusters at both ends. For example, 8192 bytes from offset
            // 1000 with 4096-byte clusters touch 3 clusters, and 8192/4096 + 2 = 4 are allowed.
            const std::uint64_t clusters = std::min<std::uint64_t>(run->count - in_run, (out.size() - done) / cs_ + 2);
            buffer_.resize(static_cast<std::size_t>(clusters * cs_));
            if (!space_.read_clusters(cluster, clusters, buffer_)) break;
            const std::uint64_t skip = at - index * cs_;
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - skip, out.size() - done));
            std::memcpy(out.data() + done, buffer_.data() + skip, n);
            done += n;
        }
        return done;
    }

    // The physical runs of the first `bytes` bytes.
    std::vector<cluster_run> runs_for(std::uint64_t bytes) {
        std::vector<cluster_run> out;
        const std::uint64_t clusters = (bytes + cs_ - 1) / cs_;
        if (clusters == 0 || !run_of(clusters - 1)) return out;
        for (const auto& r : runs_) {
            if (r.logical >= clusters) break;
            out.push_back({r.physical, std::min(r.count, clusters - r.logical)});
        }
        return out;
    }

private:
    struct run {
        std::uint64_t logical = 0, physical = 0, count = 0;
    };

    // The run holding logical cluster `index`, extending the map of runs as needed.
    std::optional<run> run_of(std::uint64_t index) {
        // Runs are added lazily and in logical order. Each new run starts at the next free cluster
        // from next_ and ends at a used cluster, end_cluster, or the keep boundary. So with keep 3
        // and ten contiguous free clusters, the first run has 3 and the next starts at resume.
        while (runs_.empty() || runs_.back().logical + runs_.back().count <= index) {
            const std::uint64_t logical = runs_.empty() ? 0 : runs_.back().logical + runs_.back().count;
            if (logical == keep_) next_ = resume_;
            const std::uint64_t first = lookup_.next_free(next_);
            if (first >= space_.end_cluster()) return std::nullopt;
            std::uint64_t c = first;
            // Within the first part, a run may not pass logical cluster keep.
            std::uint64_t limit = logical < keep_ ? keep_ - logical : UINT64_MAX;
            while (c < space_.end_cluster() && c - first < limit && lookup_.free(c)) ++c;
            runs_.push_back({logical, first, c - first});
            next_ = c;
        }
        // runs_ is sorted by logical start, so the element before upper_bound is the run whose
        // start is at or below index.
        const auto it = std::upper_bound(runs_.begin(), runs_.end(), index,
                                         [](std::uint64_t i, const run& r) { return i < r.logical; });
        return *(it - 1);
    }

    carve_space& space_;
    free_lookup lookup_;
    std::uint64_t cs_;
    std::uint64_t next_;
    std::uint64_t keep_, resume_;
    std::vector<run> runs_;
    std::vector<std::byte> buffer_;
};

bool stopped(const carve_options& o) {
    return o.stop != nullptr && o.stop->load(std::memory_order_acquire);
}

// A quick look at a cluster's first bytes before a walker is set up.
bool may_start(std::span<const std::byte> b) {
    if (b.size() < 12) return false;
    auto at = [&](std::size_t i) { return std::to_integer<unsigned char>(b[i]); };
    switch (at(0)) {
        case 0xFF:
            return at(1) == 0xD8 && at(2) == 0xFF;
        case 0x89:
            return at(1) == 'P';
        case 'G':
            return at(1) == 'I' && at(2) == 'F';
        case 'B':
            return at(1) == 'M';
        case 'I':
            return (at(1) == 'I' && at(2) == '*') || (at(1) == 'D' && at(2) == '3');
        case 'M':
            return at(1) == 'M' && at(3) == '*';
        case '%':
            return at(1) == 'P' && at(2) == 'D';
        case 'P':
            return at(1) == 'K' && at(2) == 3 && at(3) == 4;
        case 0xD0:
            return at(1) == 0xCF && at(2) == 0x11;
        case 'R':
            return at(1) == 'I' && at(2) == 'F' && at(3) == 'F';
        default:
            return at(4) == 'f' && at(5) == 't' && at(6) == 'y' && at(7) == 'p';
    }
}

carve_result walk_stream(free_stream& s, std::uint64_t limit, const carve_options& o) {
    carve_reader r(
        [&s, &o](std::uint64_t offset, std::span<std::byte> out) -> std::size_t {
            // Once stop is set, the walker sees end of data, so a walk in progress finishes
            // quickly.
            if (stopped(o)) return 0;
            return s.read(offset, out);
        },
        limit);
    return walk_candidate(r, o.types);
}

// Tries the first part ending at a cluster boundary before the break, the rest at one
// of the next free clusters after it. The find, or nothing.
std::optional<carve_find> two_fragments(carve_space& space, std::uint64_t start, const carve_result& broken,
                                        const carve_options& o) {
    const std::uint64_t cs = space.cluster_size();
    const std::uint64_t limit = std::min(o.max_file_length, o.fragment_search_limit);
    // A rebuild needs the break past the first cluster and within the search limit.
    if (broken.broken_at < cs || broken.broken_at > limit) return std::nullopt;
    const std::uint64_t last = broken.broken_at / cs;  // the break's cluster: the first part ends at or before it
    // Split points run from the break's cluster down to the cluster of valid_until (at least 1),
    // at most split_points of them. For example, 4096-byte clusters with broken_at 20000 and
    // valid_until 9000 give last = 4 and lowest = 2, so keep tries 4, 3 and 2.
    const std::uint64_t lowest = std::max<std::uint64_t>(1, broken.valid_until / cs);
    free_stream base(space, start);
    const auto first_runs = base.runs_for((last + 1) * cs);
    if (first_runs.empty()) return std::nullopt;
    free_lookup lookup(space);
    std::uint64_t spent = 0;
    for (std::uint64_t keep = last; keep >= lowest && last - keep < o.split_points; --keep) {
        // The physical cluster after the first part's last cluster.
        std::uint64_t logical = 0, after = 0;
        // Finds the physical cluster just after logical cluster keep. For example, runs
        // {100,3},{200,5} with keep 4 give after = 200 + 1 = 201.
        for (const auto& r : first_runs) {
            if (keep <= logical + r.count) {
                after = r.first + (keep - logical);
                break;
            }
            logical += r.count;
        }
        std::uint64_t gap = lookup.next_free(after);
        for (unsigned n = 0; n < o.gap_candidates && gap < space.end_cluster(); ++n) {
            // Up to gap_candidates later free clusters are tried as the second fragment's start.
            gap = lookup.next_free(gap + 1);  // the cluster right after the part is the contiguous walk
            // Each try is charged broken_at bytes as its cost; going over fragment_budget abandons
            // the whole rebuild, not just this split point.
            spent += broken.broken_at;
            if (gap >= space.end_cluster() || stopped(o) || spent > o.fragment_budget) return std::nullopt;
            free_stream s(space, start, keep, gap);
            carve_result r = walk_stream(s, limit, o);
            // Only a whole result of the same family as the broken walk is accepted.
            if (r.verdict == carve_verdict::whole && carve_family(r.format) == carve_family(broken.format)) {
                carve_find f;
                f.start_cluster = start;
                f.runs = s.runs_for(r.length);
                f.result = std::move(r);
                f.two_fragments = true;
                return f;
            }
        }
        if (keep == 0) break;
    }
    return std::nullopt;
}

}  // namespace

// Counts all free bytes first, so progress can report a total before the sweep starts.
std::vector<carve_find> carve_free_space(carve_space& space, const carve_options& o) {
    std::vector<carve_find> finds;
    const std::uint64_t cs = space.cluster_size();
    if (cs == 0 || space.end_cluster() <= space.first_cluster()) return finds;
    free_lookup lookup(space);
    carve_progress progress;
    for (std::uint64_t c = space.first_cluster(); c < space.end_cluster(); ++c)
        if (lookup.free(c)) progress.free_bytes_total += cs;

    // At least one cluster per chunk, even when chunk_bytes is smaller than a cluster.
    const std::uint64_t chunk_clusters = std::max<std::uint64_t>(1, o.chunk_bytes / cs);
    std::vector<std::byte> chunk;
    std::vector<cluster_run> taken;  // second fragments of rebuilt files, not starts of their own
    std::uint64_t skip_free = 0;     // free clusters still inside the last file found
    std::uint64_t c = lookup.next_free(space.first_cluster());
    while (c < space.end_cluster() && !stopped(o)) {
        // A run of free clusters from c, at most one chunk.
        std::uint64_t n = 0;
        while (n < chunk_clusters && c + n < space.end_cluster() && lookup.free(c + n)) ++n;
        chunk.resize(static_cast<std::size_t>(n * cs));
        // If the chunk read fails, none of its clusters is tried as a start.
        const bool read = space.read_clusters(c, n, chunk);
        // The sweep only moves upward, so runs wholly below c can never be hit again.
        std::erase_if(taken, [&](const cluster_run& r) { return r.first + r.count <= c; });
        for (std::uint64_t i = 0; i < n && read && !stopped(o); ++i) {
            const std::uint64_t cluster = c + i;
            // The sweep visits free clusters in ascending order, and a file's runs are the
            // consecutive free clusters from its start. Skipping inside-1 free clusters therefore
            // passes over exactly the file's own clusters.
            if (skip_free > 0) {
                --skip_free;
                continue;
            }
            if (std::any_of(taken.begin(), taken.end(),
                            [&](const cluster_run& r) { return cluster >= r.first && cluster - r.first < r.count; }))
                continue;
            if (!may_start(std::span<const std::byte>(chunk).subspan(static_cast<std::size_t>(i * cs),
                                                                     static_cast<std::size_t>(cs))))
                continue;
            free_stream s(space, cluster);
            // The chunk serves only for screening. The walk rereads through free_stream, so it can
            // run past the chunk and over used clusters.
            carve_result r = walk_stream(s, o.max_file_length, o);
            if (r.format == carve_format::none || stopped(o)) continue;
            carve_find f;
            f.start_cluster = cluster;
            f.result = std::move(r);
            if (f.result.verdict == carve_verdict::broken) {
                if (auto rebuilt = two_fragments(space, cluster, f.result, o)) {
                    f = std::move(*rebuilt);
                    // Runs after the first are the second fragment; they are recorded so the sweep
                    // does not take them as starts.
                    for (std::size_t k = 1; k < f.runs.size(); ++k) taken.push_back(f.runs[k]);
                } else {
                    // Not complete: what the structure confirmed, at least the first cluster.
                    f.result.length = std::max(f.result.valid_until, std::min(f.result.broken_at, cs));
                }
            }
            if (f.runs.empty()) f.runs = s.runs_for(f.result.length);
            // A broken find skips nothing, so its clusters may still be starts of other files.
            if (f.result.verdict != carve_verdict::broken) {
                // The file's own clusters are no starts; skip them in the sweep.
                std::uint64_t inside = 0;
                for (const auto& run : f.runs) inside += run.count;
                if (!f.two_fragments)
                    skip_free = inside > 0 ? inside - 1 : 0;
                else
                    skip_free = f.runs.front().count - 1;
            }
            ++progress.files_found;
            if (o.found) o.found(f);
            finds.push_back(std::move(f));
        }
        progress.free_bytes_read += n * cs;
        if (o.progress) o.progress(progress);
        // Jumps past the chunk to the next free cluster.
        c = lookup.next_free(c + n);
    }
    return finds;
}

// Replays the runs in pieces of at most 4 MiB and at least one cluster; at 4096-byte clusters that
// is 1024 clusters. The last piece is trimmed to the length. The result is false if a read fails,
// the sink returns false, or the runs end before the length is delivered.
bool read_carved(carve_space& space, const carve_find& f, const std::function<bool(std::span<const std::byte>)>& sink) {
    const std::uint64_t cs = space.cluster_size();
    std::uint64_t left = f.result.length;
    std::vector<std::byte> buffer;
    for (const auto& run : f.runs) {
        for (std::uint64_t done = 0; done < run.count && left > 0;) {
            const std::uint64_t n =
                std::min<std::uint64_t>(run.count - done, std::max<std::uint64_t>(1, (4u << 20) / cs));
            buffer.resize(static_cast<std::size_t>(n * cs));
            if (!space.read_clusters(run.first + done, n, buffer)) return false;
            const std::size_t give = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            if (!sink(std::span<const std::byte>(buffer.data(), give))) return false;
            left -= give;
            done += n;
        }
    }
    return left == 0;
}

}  // namespace kestrova
