#pragma once
// The times a recovered file is given on the host: the modification and access times the
// volume recorded for its entry. NTFS times are UTC; FAT times are the local time of the
// machine that wrote them, taken here through this machine's time zone (the same reading
// the host's own FAT driver gives them). A FAT last-access entry is a date only: midnight.
#include "catalogue/entry_times.hpp"
#include "platform/host_fs.hpp"

#include <ctime>
#include <optional>

namespace kestrova::recovery {

inline constexpr unsigned time_set_modified = 1;
inline constexpr unsigned time_set_accessed = 2;

struct host_times {
    std::optional<timespec> accessed;
    std::optional<timespec> modified;
};

host_times output_times(const entry_times& t);

// Gives the written file `p` the recorded times it has; the time_set_* bits of those set.
unsigned set_output_times(const platform::host_path& p, const entry_times& t);

}  // namespace kestrova::recovery
