#pragma once
// The second FAT scan: a sweep over the free clusters of the data area for folders
// the directory tree no longer reaches. Each free, unvisited cluster is handed to the
// folder walk in second-scan mode; a cluster that lists something recoverable becomes
// a top-level deleted folder named after its cluster number.
#include "fat/fat_table.hpp"
#include "fat/sweep_requests.hpp"
#include "platform/ui_sink.hpp"

#include <cstdint>
#include <functional>

namespace kestrova {

inline constexpr int sweep_ended = 1;
inline constexpr int sweep_out_of_memory = 44;

inline constexpr const char* message_m110 = "Scan was aborted: program is out of memory. Memory Error M-110";
inline constexpr const char* message_m111 = "Scan was aborted: program is out of memory. Memory Error M-111";

struct SecondScan {
    FatVolume& v;
    ScanUi& ui;
    SweepRequests& req;
    SweepGates& gates;
};

// Free clusters of the volume as the sweep counts them for its progress range:
// FAT32 reads the FAT itself (a failed sector is tried again until more than three
// reads failed in all), FAT12/16 asks fat_entry. `stop` is asked between blocks (a
// FAT of millions of clusters, or a failing disk, takes a while): when it answers
// true the count ends early with what it has.
std::uint32_t count_free_clusters(FatVolume& v, const std::function<bool()>& stop = {});

// The sweep. 1 when it ended (also when there was nothing to sweep), 44 after an
// out-of-memory message. The caller has loaded the FAT, opened scan_handle, set
// second_scan_mode and filled visited_map.
int second_scan(SecondScan& s);

// Bytes the visited map needs for the drive; 0 when a FAT32 volume has more clusters
// than its FAT has entries (plus the 42 the rule allows), so the sweep does not run.
std::uint64_t visited_map_size(const CDriveRecord& d);
// The map the sweep allocates: the size above, cut to the sweep's limit (0 stays 0).
std::uint64_t visited_map_size(const FatVolume& v);

// One past the last cluster the sweep visits: cluster_limit cut to the clusters that
// start inside the source and, on FAT12/16, to those a FAT entry can name.
std::uint64_t sweep_limit(const FatVolume& v);

}  // namespace kestrova
