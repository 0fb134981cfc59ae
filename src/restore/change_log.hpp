#pragma once
// Change logs of a restore point, read as text. A change log is a byte stream in
// which paths stand as UTF-16LE strings ending with a 0x0000 unit, binary data
// between them. A path string sits in a sub-record:
//   +0 4  length: 8 + the string's size in bytes, terminator included
//   +4 4  a value the pass does not examine
//   +8    the string ("\Documents and Settings\user\report.doc", 0x0000)
// A saved copy's name ("A0001234.DOC") is logged shortly after the former path of
// the file it keeps (10 bytes after that path's terminator in the logs Windows XP
// writes: the name's own sub-record header lies between). A move into the Recycle
// Bin leaves two sub-records back to back: the former path, then the new one
// ("\Recycled\Dc1.txt" or "\RECYCLER\S-1-5-...\Dc1.txt").
//
// The log is read from its end, two clusters at a time: the second half of a window
// of 2 x cluster size bytes holds the cluster searched, the first half the cluster
// before it as context.
#include "catalogue/side_arrays.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova::restore {

// saved_copy states.
inline constexpr std::uint8_t copy_new = 0;
inline constexpr std::uint8_t copy_in_recycle_folder = 1;
inline constexpr std::uint8_t copy_folder_known = 2;
inline constexpr std::uint8_t copy_catalogued = 4;

// Longest Recycle Bin item name kept, in bytes as UTF-16.
inline constexpr std::uint16_t max_item_length = 294;

// One window of a change log. `bytes` is 2 x cluster_size long; the second half is
// searched; the first half is context only when `two_clusters`.
struct log_window {
    std::span<const std::byte> bytes;
    std::size_t cluster_size = 0;
    bool two_clusters = false;

    std::size_t low() const { return two_clusters ? 0 : cluster_size; }
    std::size_t high() const { return 2 * cluster_size; }
};

// A path found by preceding_path: its text and where its first "\" lies.
struct logged_path {
    std::string text;
    std::size_t start = 0;
};

// From `end` back to the nearest 0x0000 unit inside the window (or the window's
// start), then forward to the first "\"; the units from there up to and including
// `end`, converted. Nothing when there is no "\" before `end`.
std::optional<logged_path> preceding_path(const log_window& w, std::size_t end);

// Searches one window for every copy, last to first (steps: name search, former
// name and folder, the Recycle Bin tests, the Recycle Bin item, the move into the
// Recycle Bin). `examined` is called once per copy looked at.
void search_log_window(std::vector<saved_copy>& copies, const log_window& w, const std::function<void()>& examined);

// A change log as a sequence of clusters.
struct change_log_source {
    std::uint64_t clusters = 0;
    std::size_t cluster_size = 0;
    // Reads cluster `index` of the log into the span (cluster_size bytes); false on failure.
    std::function<bool(std::uint64_t index, std::span<std::byte> into)> read_cluster;
};

// Reads the log from its last cluster to its first and searches each window. Ends
// early on a failed read or when `stop` is set. 0 when no window could be made
// (no cluster size, no memory), else 1.
int parse_change_log(std::vector<saved_copy>& copies, const change_log_source& log,
                     const std::atomic<std::int32_t>& stop, const std::function<void()>& examined);

}  // namespace kestrova::restore
