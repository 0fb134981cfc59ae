// kestrova-cli recover: written files carry the modification and access times the volume
// recorded: FAT local times read through the machine's time zone, NTFS UTC times to the
// 100 ns. On the mtools image of make_times_image.sh and on DFTT #7 (Windows XP NTFS).
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace kestrova;

namespace {

struct host_times {
    timespec modified{};
    timespec accessed{};
};

host_times stat_times(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return {st.st_mtim, st.st_atim};
}

// Seconds since 1970 of a UTC calendar time.
long long utc_seconds(int y, int mo, int d, int h, int mi, int s) {
    // Days from civil (proleptic Gregorian), after H. Hinnant.
    y -= mo <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097 + doe - 719468;
    return days * 86400 + h * 3600 + mi * 60 + s;
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SSZ".
std::uint64_t iso_seconds(const std::string& t) {
    const auto at = [&](std::size_t pos, std::size_t n) { return std::stoi(t.substr(pos, n)); };
    return static_cast<std::uint64_t>(utc_seconds(at(0, 4), at(5, 2), at(8, 2), at(11, 2), at(14, 2), at(17, 2)));
}

}  // namespace

// The FAT times are local times: the same image recovered under two zones gives files
// whose times differ by the zones' offsets, and the summer date takes daylight saving.
TEST(CliRecoveredTimes, FatTimesAreLocalTimesOfTheMachine) {
    const fs::path dir = test::scratch_dir("recovered-times-fat");
    const std::string make = (test::fixture_dir() / "make_times_image.sh").string() + " '" + dir.string() +
                             "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "make_times_image.sh failed (run scripts/setup)";
    const std::string img = (dir / "times.img").string();

    struct zone {
        const char* tz;
        int summer_offset_hours;  // UTC minus local time in July
        int winter_offset_hours;  // in January
    };
    for (const zone z : {zone{"UTC0", 0, 0}, zone{"EST5EDT,M3.2.0,M11.1.0", 4, 5}}) {
        SCOPED_TRACE(z.tz);
        const fs::path out = dir / (std::string("out-") + (z.summer_offset_hours ? "est" : "utc"));
        fs::remove_all(out);
        const auto r = test::run_cli({"recover", img, "--to", out.string(), "--json", "--quiet", "Photos/2023",
                                      "Docs/OLD"},
                                     std::string("env TZ='") + z.tz + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out);
        ASSERT_FALSE(j["items"].empty());
        for (const auto& item : j["items"]) EXPECT_EQ(item["times_set"], json::array({"modified", "accessed"}));

        // A folder is written under its own name. Written by mtools as 2023-07-15 10:20:30 and 2019-01-02 03:04:06 local time.
        const auto beach = test::recovered_path(out, "2023/beach day.jpg");
        const auto report = test::recovered_path(out, "OLD/report-2019.doc");
        ASSERT_TRUE(beach && report);
        const host_times b = stat_times(*beach);
        EXPECT_EQ(b.modified.tv_sec, utc_seconds(2023, 7, 15, 10 + z.summer_offset_hours, 20, 30));
        EXPECT_EQ(b.modified.tv_nsec, 0);
        const host_times o = stat_times(*report);
        EXPECT_EQ(o.modified.tv_sec, utc_seconds(2019, 1, 2, 3 + z.winter_offset_hours, 4, 6));
        // The access date is a date only: midnight of that day, local time. mtools sets it to
        // the day of the modification.
        EXPECT_EQ(o.accessed.tv_sec, utc_seconds(2019, 1, 2, z.winter_offset_hours, 0, 0));
    }
}

// NTFS times are UTC with 100 ns steps; the file's times equal scan --json's.
TEST(CliRecoveredTimes, NtfsTimesAreUtcToTheHundredNanoseconds) {
    const auto img = test::corpus_file("dftt-07-ntfs-undel/7-ntfs-undel.dd");
    if (!img) GTEST_SKIP() << test::corpus_absent("dftt-07-ntfs-undel/7-ntfs-undel.dd");
    const fs::path out = test::scratch_dir("recovered-times-ntfs");
    fs::remove_all(out);
    const auto r = test::run_cli({"recover", img->string(), "--to", out.string(), "--json", "--quiet", "res1.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    ASSERT_EQ(j["items"].size(), 1u);
    EXPECT_EQ(j["items"][0]["times_set"], json::array({"modified", "accessed"}));

    const auto scan = json::parse(test::run_cli({"scan", img->string(), "--json", "--quiet"}).out);
    std::uint64_t modified = 0, accessed = 0;
    for (const auto& rec : scan["records"])
        if (rec["name"] == "res1.dat") {
            // The raw FILETIMEs are not in the JSON; the ISO texts give the seconds.
            modified = iso_seconds(rec["modified"]);
            accessed = iso_seconds(rec["accessed"]);
        }
    ASSERT_NE(modified, 0u);
    const auto file = test::recovered_path(out, "res1.dat");
    ASSERT_TRUE(file);
    const host_times t = stat_times(*file);
    EXPECT_EQ(static_cast<std::uint64_t>(t.modified.tv_sec), modified);
    EXPECT_EQ(static_cast<std::uint64_t>(t.accessed.tv_sec), accessed);
    // Windows XP kept sub-second parts: they come back in 100 ns steps.
    EXPECT_EQ(t.modified.tv_nsec % 100, 0);
}
