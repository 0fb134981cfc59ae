#pragma once
// The machine as the engine sees it: the platform family, the host's drives, the
// listed drive records and the NTFS values of the volume probed last. One per
// program run (tests make as many as they like) and passed explicitly.
#include "platform/drive_table.hpp"
#include "volume/drive_record.hpp"

#include <cstdint>
#include <vector>

namespace kestrova {

inline constexpr int os_family_95 = 1;
inline constexpr int os_family_nt = 2;

struct AppContext {
    int os_family = os_family_nt;
    platform::drive_table host;
    std::vector<CDriveRecord> g_drives;
    // Of the NTFS volume probed most recently.
    std::uint32_t mft_record_size = 0;
    std::uint64_t mft_start_cluster = 0;
};

}  // namespace kestrova
