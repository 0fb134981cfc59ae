#pragma once
// The times a volume recorded for an entry. They are shown, filtered on and given to
// recovered files; no rule of the scan or of the choice of data reads them. Kept raw,
// as the volume has them:
//
//   FAT (times_fat): local time of the machine that wrote the entry, no zone.
//     created   (creation date << 24) | (creation time << 8) | 10 ms units (0..199)
//               from entry offsets +16, +14 and +13
//     modified  (write date << 16) | write time, from +24 and +22
//     accessed  last-access date, from +18 (a date only)
//     date word: bits 0-4 day, 5-8 month, 9-15 years since 1980;
//     time word: bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours.
//   NTFS (times_ntfs): $STANDARD_INFORMATION FILETIMEs, 100 ns units since
//     1601-01-01 in UTC (creation +0, modification +8, last access +24).
//
// A zero value is "not recorded"; a value that is no real date or time (day 0, month
// 13, 25 o'clock, a FILETIME past the year 9999) is treated the same way.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrova {

inline constexpr std::uint8_t times_none = 0;
inline constexpr std::uint8_t times_fat = 1;
inline constexpr std::uint8_t times_ntfs = 2;

struct entry_times {
    std::uint64_t created = 0;
    std::uint64_t modified = 0;
    std::uint64_t accessed = 0;
    std::uint8_t format = times_none;  // last: a record puts small members in the padding after it

    bool operator==(const entry_times&) const = default;
};

// The times of a 32-byte FAT directory entry; none when the span is shorter.
entry_times fat_entry_times(std::span<const std::byte> entry);
// NTFS times from $STANDARD_INFORMATION FILETIMEs.
entry_times ntfs_entry_times(std::uint64_t created, std::uint64_t modified, std::uint64_t accessed);

// A decoded time: seconds since 1970-01-01 00:00:00 of the time as recorded (for FAT
// the local time taken as it stands), and how it is written.
struct time_stamp {
    std::int64_t seconds = 0;
    bool utc = false;        // NTFS: the time is UTC ("Z")
    bool date_only = false;  // FAT last-access: a date without a time
    auto operator<=>(const time_stamp& o) const { return seconds <=> o.seconds; }
    bool operator==(const time_stamp& o) const { return seconds == o.seconds; }
};

std::optional<time_stamp> created_time(const entry_times& t);
std::optional<time_stamp> modified_time(const entry_times& t);
std::optional<time_stamp> accessed_time(const entry_times& t);

// FAT date and time words; nullopt when either is not a real date or time. A time
// of 0 is midnight.
std::optional<time_stamp> fat_date_time(std::uint16_t date, std::uint16_t time, unsigned centiseconds = 0);
std::optional<time_stamp> fat_date(std::uint16_t date);
std::optional<time_stamp> ntfs_time(std::uint64_t filetime);

// ISO 8601: "2024-03-05T14:22:10" (FAT, local time without a zone),
// "2024-03-05T14:22:10Z" (NTFS, UTC), "2024-03-05" (a date only).
std::string iso8601(const time_stamp& t);

// Parses a date given by a user: "YYYY-MM-DD", optionally followed by "T" or a blank
// and "HH:MM" or "HH:MM:SS", optionally ending in "Z". nullopt when it is no real date.
std::optional<std::int64_t> parse_user_time(std::string_view text);

}  // namespace kestrova
