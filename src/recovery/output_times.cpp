#include "recovery/output_times.hpp"

namespace kestrova::recovery {

namespace {

constexpr std::uint64_t filetime_per_second = 10'000'000;

// A decoded time as the host counts it. NTFS keeps 100 ns units, which the host takes whole.
std::optional<timespec> host_time(const std::optional<time_stamp>& t, std::uint64_t filetime) {
    if (!t) return std::nullopt;
    timespec ts{};
    if (t->utc) {
        ts.tv_sec = static_cast<std::time_t>(t->seconds);
        ts.tv_nsec = static_cast<long>((filetime % filetime_per_second) * 100);
        return ts;
    }
    // A local time: its fields, read back through the machine's zone (daylight saving
    // decided by the date itself).
    const std::time_t as_recorded = static_cast<std::time_t>(t->seconds);
    std::tm fields{};
    if (gmtime_r(&as_recorded, &fields) == nullptr) return std::nullopt;
    fields.tm_isdst = -1;
    const std::time_t local = std::mktime(&fields);
    if (local == static_cast<std::time_t>(-1)) return std::nullopt;
    ts.tv_sec = local;
    return ts;
}

}  // namespace

host_times output_times(const entry_times& t) {
    const bool ntfs = t.format == times_ntfs;
    return {host_time(accessed_time(t), ntfs ? t.accessed : 0), host_time(modified_time(t), ntfs ? t.modified : 0)};
}

unsigned set_output_times(const platform::host_path& p, const entry_times& t) {
    const host_times h = output_times(t);
    if (!h.accessed && !h.modified) return 0;
    if (platform::set_entry_times(p, h.accessed, h.modified) != 0) return 0;
    return (h.modified ? time_set_modified : 0) | (h.accessed ? time_set_accessed : 0);
}

}  // namespace kestrova::recovery
