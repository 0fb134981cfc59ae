// Entry times: FAT date and time words and NTFS FILETIMEs as ISO 8601 texts, values
// that are no real date as none, and the dates users type.
#include "catalogue/entry_times.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kestrova {
namespace {

// Packs a FAT date word: years since 1980 in bits 9–15, month in bits 5–8, day in bits 0–4. For
// 2024-03-05 that is (44 << 9) | (3 << 5) | 5 = 22629. Month 13 and day 0 still fit their fields,
// so the cases below can build dates that are no real day.
constexpr std::uint16_t fat_date_word(unsigned year, unsigned month, unsigned day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Packs a FAT time word: hour in bits 11–15, minute in bits 5–10 and seconds halved in bits 0–4,
// so an odd second is lost. 14:22:10 gives (14 << 11) | (22 << 5) | 5 = 29381. Hour 24 and minute
// 60 still fit their fields.
constexpr std::uint16_t fat_time_word(unsigned h, unsigned m, unsigned s) {
    return static_cast<std::uint16_t>((h << 11) | (m << 5) | (s / 2));
}

// One row of the table below; name becomes the test's suffix through the naming lambda of the
// instantiation.
struct fat_case {
    const char* name;
    std::uint16_t date;
    std::uint16_t time;
    const char* expected;  // nullptr: no time
};

class FatTimes : public testing::TestWithParam<fat_case> {};

TEST_P(FatTimes, WriteTimeAsIsoText) {
    const fat_case& c = GetParam();
    // The words go little-endian into bytes 22–23 (time) and 24–25 (date) of an otherwise zero
    // 32-byte entry, the pair that modified_time reports.
    std::array<std::byte, 32> entry{};
    entry[22] = std::byte(c.time & 0xFF);
    entry[23] = std::byte(c.time >> 8);
    entry[24] = std::byte(c.date & 0xFF);
    entry[25] = std::byte(c.date >> 8);
    const auto t = modified_time(fat_entry_times(entry));
    if (!c.expected) {
        EXPECT_FALSE(t) << iso8601(*t);
    } else {
        ASSERT_TRUE(t);
        EXPECT_EQ(iso8601(*t), c.expected);
        // FAT words carry no zone, so the time is marked as not UTC; the NTFS results below end in
        // Z instead.
        EXPECT_FALSE(t->utc);
    }
}

// LastYear is 1980 + 127, the largest year seven bits hold. Seconds60 is the raw word 30, whose
// two-second field means 60 s at 00:00. AllOnes gives month 15, day 31 and hour 31.
INSTANTIATE_TEST_SUITE_P(
    Cases, FatTimes,
    testing::Values(fat_case{"Ordinary", fat_date_word(2024, 3, 5), fat_time_word(14, 22, 10), "2024-03-05T14:22:10"},
                    fat_case{"Epoch", fat_date_word(1980, 1, 1), 0, "1980-01-01T00:00:00"},
                    fat_case{"LastYear", fat_date_word(2107, 12, 31), fat_time_word(23, 59, 58),
                             "2107-12-31T23:59:58"},
                    fat_case{"LeapDay", fat_date_word(2024, 2, 29), 0, "2024-02-29T00:00:00"},
                    fat_case{"NoLeapDay", fat_date_word(2023, 2, 29), 0, nullptr},
                    fat_case{"DateZero", 0, fat_time_word(12, 0, 0), nullptr},
                    fat_case{"DayZero", fat_date_word(2024, 3, 0), 0, nullptr},
                    fat_case{"Month13", fat_date_word(2024, 13, 1), 0, nullptr},
                    fat_case{"MonthZero", fat_date_word(2024, 0, 1), 0, nullptr},
                    fat_case{"April31", fat_date_word(2024, 4, 31), 0, nullptr},
                    fat_case{"Hour24", fat_date_word(2024, 3, 5), fat_time_word(24, 0, 0), nullptr},
                    fat_case{"Minute60", fat_date_word(2024, 3, 5), fat_time_word(10, 60, 0), nullptr},
                    fat_case{"Seconds60", fat_date_word(2024, 3, 5), 30, nullptr},
                    fat_case{"AllOnes", 0xFFFF, 0xFFFF, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FatTimes, CreationWithCentisecondsAndAccessDate) {
    std::array<std::byte, 32> entry{};
    // The creation time word holds 4 s (field value 2). Byte 13 adds hundredths, so 150 makes 5.5
    // s, which the text shows as 05: the fraction is cut off, not rounded.
    const std::uint16_t cdate = fat_date_word(2001, 9, 8), ctime = fat_time_word(7, 6, 4), adate = fat_date_word(2002, 1, 2);
    entry[13] = std::byte{150};  // 1.5 s more
    entry[14] = std::byte(ctime & 0xFF);
    entry[15] = std::byte(ctime >> 8);
    entry[16] = std::byte(cdate & 0xFF);
    entry[17] = std::byte(cdate >> 8);
    entry[18] = std::byte(adate & 0xFF);
    entry[19] = std::byte(adate >> 8);
    const entry_times t = fat_entry_times(entry);
    ASSERT_TRUE(created_time(t));
    EXPECT_EQ(iso8601(*created_time(t)), "2001-09-08T07:06:05");
    ASSERT_TRUE(accessed_time(t));
    // The access date has no time word, so its text is the date alone.
    EXPECT_EQ(iso8601(*accessed_time(t)), "2002-01-02");
    EXPECT_FALSE(modified_time(t));  // write date 0
    entry[13] = std::byte{200};      // more than 1.99 s
    EXPECT_FALSE(created_time(fat_entry_times(entry)));
    // An entry shorter than 32 bytes yields an entry_times equal to the default, with no time at
    // all.
    EXPECT_EQ(fat_entry_times(std::span(entry).first(31)), entry_times{});
}

TEST(NtfsTimes, FiletimesAsUtcText) {
    constexpr std::uint64_t unix_epoch = 116'444'736'000'000'000ull;  // 1970-01-01 in FILETIME
    // FILETIMEs count 100 ns ticks from 1601-01-01 UTC. The second case adds
    // 17,000,000,009,999,999 ticks and still prints :20, so the fraction is dropped. One tick
    // prints as 1601 midnight, while 0 means no time.
    struct {
        std::uint64_t filetime;
        const char* expected;
    } const cases[] = {
        {unix_epoch, "1970-01-01T00:00:00Z"},
        {unix_epoch + 17'000'000'009'999'999ull, "2023-11-14T22:13:20Z"},  // 1700000000.9999999 s
        {1, "1601-01-01T00:00:00Z"},
        {0, nullptr},
        {0xFFFFFFFFFFFFFFFFull, nullptr},  // past the year 9999
    };
    for (const auto& c : cases) {
        // Only the second argument is set, and modified_time reads that one back.
        const auto t = modified_time(ntfs_entry_times(0, c.filetime, 0));
        if (!c.expected) {
            EXPECT_FALSE(t) << c.filetime;
            continue;
        }
        ASSERT_TRUE(t) << c.filetime;
        EXPECT_EQ(iso8601(*t), c.expected);
    }
}

TEST(UserTimes, ParsedOrRefused) {
    constexpr std::int64_t day = 86400;
    // 19723 × 86400 = 1,704,067,200 seconds after 1970-01-01, the point parse_user_time counts
    // from.
    const std::int64_t jan1 = 19723 * day;  // 2024-01-01
    // Accepted: a date with two-digit month and day, then optionally T or a blank with hh:mm or
    // hh:mm:ss and a trailing Z. T10:30 adds 37,800 s. An hour of 24, a lone hour, a fourth time
    // field, words and empty text give nullopt.
    struct {
        const char* text;
        std::optional<std::int64_t> expected;
    } const cases[] = {
        {"2024-01-01", jan1},
        {"2024-01-01T10:30", jan1 + 10 * 3600 + 30 * 60},
        {"2024-01-01 10:30:15", jan1 + 10 * 3600 + 30 * 60 + 15},
        {"2024-01-01T00:00:00Z", jan1},
        {"1970-01-01", 0},
        {"2024-02-30", std::nullopt},
        {"2024-1-1", std::nullopt},
        {"2024-01-01T24:00", std::nullopt},
        {"2024-01-01T10", std::nullopt},
        {"2024-01-01T10:30:15:00", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_user_time(c.text), c.expected) << c.text;
}

TEST(UserTimes, CompareWithRecordedTimes) {
    // What --modified-after compares: the recorded FAT time taken as it stands.
    const auto t = fat_date_time(fat_date_word(2024, 1, 1), fat_time_word(0, 0, 0));
    ASSERT_TRUE(t);
    // Equal seconds show that the FAT words and the typed date count from one epoch, with no
    // offset added on either side.
    EXPECT_EQ(t->seconds, parse_user_time("2024-01-01"));
}

}  // namespace
}  // namespace kestrova
