/*
 * Decodes the raw times a volume recorded for an entry into seconds since 1970, formats them as
 * ISO 8601 and parses dates typed by a user. fat_entry_times and ntfs_entry_times pack the raw
 * fields into entry_times. created_time, modified_time and accessed_time unpack them by format and
 * pass them to fat_date_time, fat_date or ntfs_time, which return nullopt for zero or impossible
 * values. Calendar arithmetic uses a days-from-date conversion and its inverse, both of which hold
 * for years before 1970 too.
 */
#include "catalogue/entry_times.hpp"

#include "platform/le_reader.hpp"

#include <cstdio>

namespace kestrova {

namespace {

constexpr std::int64_t seconds_per_day = 86400;
// FILETIME ticks per second, and seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t filetime_ticks = 10'000'000;
constexpr std::int64_t filetime_epoch_offset = 11'644'473'600;
// 10000-01-01T00:00:00 in seconds since 1970: no time from this on is shown.
constexpr std::int64_t year_10000 = 253'402'300'800;

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

bool real_date(std::int64_t y, unsigned m, unsigned d) {
    return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so that February's leap day is the last day of the year. 1970-01-01
    // traces to era 4, yoe 369, doy 306 and doe 135080, and 4 x 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct civil {
    std::int64_t y;
    unsigned m, d;
};

civil civil_from_days(std::int64_t z) {
    // Uses the same offset as days_from_civil, run backwards. The month is mapped back to 1..12,
    // and January or February adds one to the year.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

}  // namespace

entry_times fat_entry_times(std::span<const std::byte> entry) {
    const le_reader r(entry);
    // An entry shorter than 32 bytes yields format times_none, so all three accessors return
    // nullopt for it.
    if (!r.fits(0, 32)) return {};
    entry_times t;
    t.format = times_fat;
    // Packs the date above the time above the 10 ms count, so created_time can split them again
    // with shifts of 24 and 8 and a mask of 0xFF.
    t.created = (std::uint64_t{r.u16_or(16)} << 24) | (std::uint64_t{r.u16_or(14)} << 8) | r.u8_or(13);
    t.modified = (std::uint64_t{r.u16_or(24)} << 16) | r.u16_or(22);
    t.accessed = r.u16_or(18);
    return t;
}

entry_times ntfs_entry_times(std::uint64_t created, std::uint64_t modified, std::uint64_t accessed) {
    return {.created = created, .modified = modified, .accessed = accessed, .format = times_ntfs};
}

std::optional<time_stamp> fat_date(std::uint16_t date) {
    const unsigned day = date & 0x1F;
    const unsigned month = (date >> 5) & 0x0F;
    // For example, 0x5865 is day 5, month 3 and year 1980 + 44 = 2024. A zero word, day 0, month
    // 13 or 31 April is rejected.
    const std::int64_t year = 1980 + (date >> 9);
    if (date == 0 || !real_date(year, month, day)) return std::nullopt;
    return time_stamp{days_from_civil(year, month, day) * seconds_per_day, false, true};
}

std::optional<time_stamp> fat_date_time(std::uint16_t date, std::uint16_t time, unsigned centiseconds) {
    auto day = fat_date(date);
    // The two-second count is doubled and the whole seconds of the 10 ms units are added: 0x72C5
    // with 150 gives 14:22:10 + 1 = 14:22:11. A count that pushes seconds past 59 is rejected.
    const unsigned seconds = 2 * (time & 0x1F) + centiseconds / 100;
    const unsigned minutes = (time >> 5) & 0x3F;
    const unsigned hours = time >> 11;
    if (!day || seconds > 59 || minutes > 59 || hours > 23 || centiseconds > 199) return std::nullopt;
    day->seconds += hours * 3600 + minutes * 60 + seconds;
    day->date_only = false;
    return day;
}

std::optional<time_stamp> ntfs_time(std::uint64_t filetime) {
    if (filetime == 0) return std::nullopt;
    // The division drops sub-second ticks. A FILETIME of 116444736000000000 gives 0, and earlier
    // values give negative seconds.
    const std::int64_t seconds = static_cast<std::int64_t>(filetime / filetime_ticks) - filetime_epoch_offset;
    if (seconds >= year_10000) return std::nullopt;
    return time_stamp{seconds, true, false};
}

std::optional<time_stamp> created_time(const entry_times& t) {
    if (t.format == times_ntfs) return ntfs_time(t.created);
    if (t.format != times_fat) return std::nullopt;
    // Undoes the packing of fat_entry_times; the narrowing casts keep the low 16 bits of each
    // shifted field.
    return fat_date_time(static_cast<std::uint16_t>(t.created >> 24), static_cast<std::uint16_t>(t.created >> 8),
                         static_cast<unsigned>(t.created & 0xFF));
}

std::optional<time_stamp> modified_time(const entry_times& t) {
    if (t.format == times_ntfs) return ntfs_time(t.modified);
    if (t.format != times_fat) return std::nullopt;
    return fat_date_time(static_cast<std::uint16_t>(t.modified >> 16), static_cast<std::uint16_t>(t.modified));
}

std::optional<time_stamp> accessed_time(const entry_times& t) {
    if (t.format == times_ntfs) return ntfs_time(t.accessed);
    if (t.format != times_fat) return std::nullopt;
    return fat_date(static_cast<std::uint16_t>(t.accessed));
}

std::string iso8601(const time_stamp& t) {
    // Division truncates toward zero, so a negative remainder is moved into 0..86399 by borrowing
    // a day: -1 s becomes day -1 at 86399 s, which is 1969-12-31T23:59:59.
    std::int64_t days = t.seconds / seconds_per_day;
    std::int64_t rest = t.seconds % seconds_per_day;
    if (rest < 0) {
        rest += seconds_per_day;
        --days;
    }
    const civil c = civil_from_days(days);
    if (c.y >= 0 && c.y <= 9999) {
        // Digits by hand: listings format millions of these.
        std::string text = "0000-00-00T00:00:00";
        const auto put = [&text](std::size_t at, unsigned v, int width) {
            // Writes the digits of v right to left into width places, zero-padded, and leaves the
            // template's separators in place.
            for (std::size_t k = at + static_cast<std::size_t>(width); k-- > at; v /= 10) text[k] = static_cast<char>('0' + v % 10);
        };
        put(0, static_cast<unsigned>(c.y), 4);
        put(5, c.m, 2);
        put(8, c.d, 2);
        if (t.date_only) {
            text.resize(10);
            return text;
        }
        put(11, static_cast<unsigned>(rest / 3600), 2);
        put(14, static_cast<unsigned>(rest / 60 % 60), 2);
        put(17, static_cast<unsigned>(rest % 60), 2);
        if (t.utc) text += 'Z';
        return text;
    }
    char text[40];  // the longest text, a 12-digit year with its sign and the time, is 29 characters
    // Years outside 0..9999 go through snprintf, which keeps a minus sign and widens past four
    // digits.
    if (t.date_only) {
        (void)std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(c.y), c.m, c.d);
    } else {
        (void)std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u%s", static_cast<long long>(c.y), c.m,
                            c.d, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                            static_cast<unsigned>(rest % 60), t.utc ? "Z" : "");
    }
    return text;
}

std::optional<std::int64_t> parse_user_time(std::string_view s) {
    // Digits at [at, at + n) as a number; nullopt when any is not a digit.
    const auto number = [&s](std::size_t at, std::size_t n) -> std::optional<unsigned> {
        if (at + n > s.size()) return std::nullopt;
        unsigned v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
        }
        return v;
    };
    // A trailing Z is accepted and dropped, and the result is taken as the digits stand, with no
    // zone applied.
    if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.remove_suffix(1);
    const auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
    // Since number(8, 2) succeeded, the size is at least 10, so s[4] and s[7] exist. A date such
    // as 2024-02-30 fails real_date.
    if (!y || !m || !d || s[4] != '-' || s[7] != '-' || !real_date(*y, *m, *d)) return std::nullopt;
    std::int64_t seconds = days_from_civil(*y, *m, *d) * seconds_per_day;
    // Any length other than 10, 16 or 19 ends in a failed number() or in the final size check, and
    // returns nullopt.
    if (s.size() == 10) return seconds;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    const auto hh = number(11, 2), mm = number(14, 2);
    if (!hh || !mm || s[13] != ':' || *hh > 23 || *mm > 59) return std::nullopt;
    seconds += *hh * 3600 + *mm * 60;
    if (s.size() == 16) return seconds;
    const auto ss = number(17, 2);
    if (s.size() != 19 || !ss || s[16] != ':' || *ss > 59) return std::nullopt;
    return seconds + *ss;
}

}  // namespace kestrova
