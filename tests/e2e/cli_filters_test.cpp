// kestrova-cli: entry times in scan and list, the filters of scan, list and recover,
// `cat`, and `recover --report`, on a FAT image made at test time with mkfs.fat and
// mtools whose files carry known modification times (make_times_image.sh), and on
// the NTFS fixtures.
#include "test_support.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Shared fixture: SetUpTestSuite builds the times image once per suite, SetUp reloads that run's
// times.json before every test, and the helpers translate scanned paths into the ground truth's
// spelling. CliFilters derives from it, so its suite runs the same set-up and uses the same
// helpers.
class CliTimes : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // One folder per process: CTest runs the tests of this suite in parallel processes.
        dir_ = new fs::path(test::scratch_dir("times-" + std::to_string(::getpid())));
        // The path is single-quoted for the shell and all script output is discarded. Only the
        // exit status counts: it is kept in made_, so a failed build is reported by each test in
        // SetUp.
        const std::string cmd =
            (test::fixture_dir() / "make_times_image.sh").string() + " '" + dir_->string() + "' >/dev/null 2>&1";
        // A non-zero status from std::system leaves made_ false, and so does a script that could
        // not be started.
        made_ = std::system(cmd.c_str()) == 0;
    }
    // Frees the path allocated in SetUpTestSuite and resets the pointer to null; the scratch
    // folder on disk is not removed here.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        // Each test stops here when the image was not made, before times.json is ever opened.
        ASSERT_TRUE(made_) << "make_times_image.sh failed (run scripts/setup)";
        // Parsed afresh for every test from the same file; its "files" entries supply the path,
        // modified, size and sha256 values that the tests compare against.
        truth_ = json::parse(test::file_bytes(*dir_ / "times.json"));
    }
    // Dereferences dir_, so it works only between SetUpTestSuite and TearDownTestSuite. It is
    // static so that scanned_files can use it as a default argument.
    static std::string img() { return (*dir_ / "times.img").string(); }

    // The paths (ground-truth spelling) of the deleted files that scan --json with
    // `args` lists.
    std::set<std::string> scanned_files(const std::vector<std::string>& args, const std::string& image = img()) {
        // The caller's filters follow the fixed arguments, e.g. {"--min-size", "10K"} runs: scan
        // <img> --json --quiet --min-size 10K.
        std::vector<std::string> all{"scan", image, "--json", "--quiet"};
        all.insert(all.end(), args.begin(), args.end());
        const auto r = test::run_cli(all);
        // A failing run is recorded and yields an empty set, so error output is never parsed as
        // JSON below.
        EXPECT_EQ(r.status, 0) << r.err;
        std::set<std::string> out;
        if (r.status != 0) return out;
        // Only kind 2 records (files) are kept. Each one is mapped through truth_path, so a file
        // that is missing from the ground truth enters the set as "".
        for (const auto& it : test::scanned_items(json::parse(r.out)["records"]))
            if (it.record["kind"] == 2) out.insert(truth_path(it.path));
        return out;
    }
    // A scanned path as the ground truth spells it ("" when it names no file there).
    std::string truth_path(const std::vector<std::string>& scanned) const {
        // Compares component by component with volume_name_matches, because the scan may spell a
        // name differently from the truth. Entries of another depth are skipped before any
        // comparison, and the first match wins.
        for (const auto& f : truth_["files"]) {
            const auto parts = test::split_path(f["path"]);
            if (parts.size() != scanned.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < parts.size() && same; ++i) same = test::volume_name_matches(scanned[i], parts[i]);
            if (same) return f["path"];
        }
        // Empty when no truth entry matches. The callers test for this, or see it as an unexpected
        // "" in a set.
        return {};
    }
    // Needs an exact match on the truth spelling. It throws instead of returning a null value, so
    // a mistyped path in a test fails loudly.
    const json& truth_file(const std::string& path) const {
        for (const auto& f : truth_["files"])
            if (f["path"] == path) return f;
        throw std::runtime_error("no such file in the ground truth: " + path);
    }

    // Static state written once per suite and read by every test of that suite.
    static fs::path* dir_;
    static bool made_;
    // This test's copy of the ground truth, filled in by SetUp.
    json truth_;
};
// Out-of-class definitions of the statics; they stay null and false until SetUpTestSuite runs.
fs::path* CliTimes::dir_ = nullptr;
bool CliTimes::made_ = false;

TEST_F(CliTimes, ScanAndListCarryTheRecordedTimes) {
    const auto r = test::run_cli({"scan", img(), "--json", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Counts the file records. The image holds exactly seven deleted files, the same seven listed
    // in all_deleted.
    std::size_t seen = 0;
    const std::regex date(R"(\d{4}-\d{2}-\d{2})");
    for (const auto& it : test::scanned_items(json::parse(r.out)["records"])) {
        if (it.record["kind"] != 2) continue;
        const std::string path = truth_path(it.path);
        // A deleted file whose name matches no truth entry fails here, before its times are
        // compared.
        ASSERT_FALSE(path.empty()) << it.record.dump();
        EXPECT_EQ(it.record["modified"], truth_file(path)["modified"]) << path;
        // mtools writes a creation time and an access date too; FAT has no zone.
        ASSERT_TRUE(it.record["created"].is_string()) << path;
        // FAT stores no zone, so the creation time must not carry the "Z" that the NTFS times
        // carry in UtcTimesAndFilters.
        EXPECT_EQ(it.record["created"].get<std::string>().find('Z'), std::string::npos);
        ASSERT_TRUE(it.record["accessed"].is_string()) << path;
        // FAT keeps only a date for the last access, hence the date-only pattern.
        EXPECT_TRUE(std::regex_match(it.record["accessed"].get<std::string>(), date)) << it.record["accessed"];
        ++seen;
    }
    EXPECT_EQ(seen, 7u);

    // list: a fifth column, "Modified".
    const auto text = test::run_cli({"list", img(), "Photos/2024", "--quiet"});
    ASSERT_EQ(text.status, 0) << text.err;
    std::istringstream lines(text.out);
    std::string header, row;
    std::getline(lines, header);
    // The header is the first line read; the modification time is its last, tab-separated column.
    EXPECT_TRUE(header.ends_with("\tModified")) << header;
    bool party = false;
    while (std::getline(lines, row))
        if (row.find("party night.JPG") != std::string::npos) {
            party = true;
            // The FAT time is printed to whole seconds with no zone: 18:05:00.
            EXPECT_TRUE(row.ends_with("\t2024-02-10T18:05:00")) << row;
        }
    EXPECT_TRUE(party) << text.out;
    const auto j = test::run_cli({"list", img(), "Photos/2023", "--json", "--quiet"});
    ASSERT_EQ(j.status, 0) << j.err;
    const json rows = json::parse(j.out)["rows"];
    // Photos/2023 holds a single row, so its JSON form must have exactly one entry.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["modified"], "2023-07-15T10:20:30");
}

// Byte-level edits of the mkfs.fat image: dates and times that are no real ones are
// null, the others stay. (A write date or time that the scan's own entry checks refuse,
// such as month 13 or 24 o'clock, drops the entry from the scan altogether; the edits
// here pass those checks.)
TEST_F(CliTimes, InvalidFatDatesAreNull) {
    const fs::path edited = *dir_ / "times-edited.img";
    // overwrite_existing lets the test rerun while an edited copy from an earlier run is still in
    // place.
    fs::copy_file(img(), edited, fs::copy_options::overwrite_existing);
    std::string bytes = test::file_bytes(edited);
    // Finds a directory entry by its 8.3 name without the first byte, since deletion replaced that
    // byte with 0xE5. The offset counts from the start of the 32-byte entry.
    struct edit {
        const char* short_name_tail;  // the 8.3 name without its first byte (deleted: 0xE5)
        std::size_t offset;
        std::uint16_t value;
    };
    // Standard FAT packing. Dates use bits 9-15 for the year since 1980, bits 5-8 for the month
    // and bits 0-4 for the day. Times use bits 11-15 for hours, 5-10 for minutes and 0-4 for
    // seconds/2. So 44<<9 | 2<<5 | 30 is 2024-02-30, and (10<<11)|30 is 10:00 with 30*2 = 60
    // seconds.
    const edit edits[] = {
        {"OPLEV~1JPG", 24, static_cast<std::uint16_t>((44 << 9) | (2 << 5) | 30)},  // top level.jpg: February 30
        {"IGFIL~1BIN", 22, static_cast<std::uint16_t>((10 << 11) | 30)},            // big file.bin: 60 seconds
        {"IGFIL~1BIN", 18, static_cast<std::uint16_t>((44 << 9) | (2 << 5))},       // accessed on day 0
        {"OTES2~1TXT", 16, static_cast<std::uint16_t>((44 << 9) | (13 << 5) | 1)},  // notes 2024.txt: created in month 13
    };
    for (const auto& e : edits) {
        // The name must occur exactly once, so that the patch cannot land in some other entry of
        // the image.
        const std::size_t at = bytes.find(e.short_name_tail);
        ASSERT_NE(at, std::string::npos) << e.short_name_tail;
        ASSERT_EQ(bytes.find(e.short_name_tail, at + 1), std::string::npos) << "not unique: " << e.short_name_tail;
        // A 0xE5 byte just before the match proves that at-1 is the start of a deleted entry, the
        // base of every offset.
        ASSERT_EQ(static_cast<unsigned char>(bytes[at - 1]), 0xE5u);
        // FAT fields are little-endian, so the low byte is written first. For example 0x585E
        // (February 30, 2024) becomes 0x5E, then 0x58.
        bytes[at - 1 + e.offset] = static_cast<char>(e.value & 0xFF);
        bytes[at - 1 + e.offset + 1] = static_cast<char>(e.value >> 8);
    }
    // Writes the whole edited image back, truncating the copy.
    std::ofstream(edited, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    const auto r = test::run_cli({"scan", edited.string(), "--json", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, json> by_path;
    for (const auto& it : test::scanned_items(json::parse(r.out)["records"]))
        if (it.record["kind"] == 2) by_path[truth_path(it.path)] = it.record;
    // All seven files are still listed: an invalid date nulls only its field and does not drop the
    // entry.
    ASSERT_EQ(by_path.size(), 7u);
    EXPECT_TRUE(by_path["top level.jpg"]["modified"].is_null());
    EXPECT_TRUE(by_path["top level.jpg"]["accessed"].is_string());
    // With a valid date and 60 seconds, the whole modification time becomes null. The broken
    // access date nulls "accessed" too, while the untouched creation time stays.
    EXPECT_TRUE(by_path["big file.bin"]["modified"].is_null());
    EXPECT_TRUE(by_path["big file.bin"]["accessed"].is_null());
    EXPECT_TRUE(by_path["big file.bin"]["created"].is_string());
    EXPECT_TRUE(by_path["Photos/2024/notes 2024.txt"]["created"].is_null());
    // A creation date in month 13 leaves the file's valid modification time unchanged.
    EXPECT_EQ(by_path["Photos/2024/notes 2024.txt"]["modified"], "2024-03-01T08:00:00");
    EXPECT_EQ(by_path["Photos/2024/party night.JPG"]["modified"], "2024-02-10T18:05:00");
    // A time filter leaves out the files without a time.
    EXPECT_EQ(scanned_files({"--modified-after", "2024-01-01"}, edited.string()),
              (std::set<std::string>{"Photos/2024/party night.JPG", "Photos/2024/notes 2024.txt", "Docs/report-2024.doc"}));
}

// name becomes the instance's test name; args are appended to the scan; expected is in
// ground-truth spelling.
struct filter_case {
    const char* name;
    std::vector<std::string> args;
    std::set<std::string> expected;
};

// Inheriting CliTimes gives each parameter the shared image, its set-up and scanned_files.
class CliFilters : public CliTimes, public testing::WithParamInterface<filter_case> {};

TEST_P(CliFilters, SelectTheFiles) {
    EXPECT_EQ(scanned_files(GetParam().args), GetParam().expected);
}

// The seven deleted files of the times image. The None and ChanceGood cases expect every one of
// them.
const std::set<std::string> all_deleted{"Photos/2023/beach day.jpg", "Photos/2024/party night.JPG", "Photos/2024/notes 2024.txt",
                                        "Docs/report-2024.doc",  "Docs/old/report-2019.doc", "top level.jpg",
                                        "big file.bin"};

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFilters,
    testing::Values(
        filter_case{"None", {}, all_deleted},
        filter_case{"GlobStar", {"--match", "**/*.jpg"}, {"Photos/2023/beach day.jpg", "Photos/2024/party night.JPG", "top level.jpg"}},
        filter_case{"NameOnly", {"--match", "*.JPG"}, {"Photos/2023/beach day.jpg", "Photos/2024/party night.JPG", "top level.jpg"}},
        filter_case{"OneLevel", {"--match", "photos/*/*.jpg"}, {"Photos/2023/beach day.jpg", "Photos/2024/party night.JPG"}},
        filter_case{"Prefix", {"--match", "report*.doc"}, {"Docs/report-2024.doc", "Docs/old/report-2019.doc"}},
        filter_case{"Folder", {"--match", "Docs/**"}, {"Docs/report-2024.doc", "Docs/old/report-2019.doc"}},
        filter_case{"MinSize", {"--min-size", "10K"}, {"Photos/2024/party night.JPG", "big file.bin"}},
        filter_case{"MaxSize", {"--max-size", "4000"}, {"Photos/2024/notes 2024.txt", "Docs/old/report-2019.doc"}},
        filter_case{"SizeRange", {"--min-size", "4000", "--max-size", "7000"},
                    {"Docs/report-2024.doc", "Docs/old/report-2019.doc", "top level.jpg"}},
        filter_case{"After",
                    {"--modified-after", "2024-01-01"},
                    {"Photos/2024/party night.JPG", "Photos/2024/notes 2024.txt", "Docs/report-2024.doc", "top level.jpg", "big file.bin"}},
        filter_case{"Before", {"--modified-before", "2024-01-01"}, {"Photos/2023/beach day.jpg", "Docs/old/report-2019.doc"}},
        filter_case{"Between",
                    {"--modified-after", "2024-03-01T08:00:00", "--modified-before", "2024-05-05T12:00"},
                    {"Photos/2024/notes 2024.txt", "big file.bin"}},
        filter_case{"ChanceGood", {"--chance", "good"}, all_deleted},
        filter_case{"ChanceFairOrNone", {"--chance", "fair,none"}, {}},
        filter_case{"Combined", {"--match", "**/*.jpg", "--modified-after", "2024-01-01"}, {"Photos/2024/party night.JPG", "top level.jpg"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTimes, FilterMistakesAreUsageErrors) {
    // An unclosed bracket, an unknown size suffix, a fractional size, an unknown chance, month 13
    // and free text must each be refused as usage errors.
    const std::vector<std::vector<std::string>> cases = {
        {"--match", "[abc"},        {"--min-size", "12Q"},          {"--max-size", "1.5M"},
        {"--chance", "maybe"},      {"--modified-after", "2024-13-01"}, {"--modified-before", "last week"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"scan", img(), "--quiet"};
        args.insert(args.end(), c.begin(), c.end());
        const auto r = test::run_cli(args);
        EXPECT_EQ(r.status, 2) << c[0] << ' ' << c[1] << ": " << r.err;
        // A usage error must come before any output.
        EXPECT_TRUE(r.out.empty());
    }
}

TEST_F(CliTimes, ScanTextAndListKeepTheFoldersThatLeadToMatches) {
    const auto r = test::run_cli({"scan", img(), "--quiet", "--match", "**/party*.jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The text scan keeps only the folder lines on the way to the match, so Docs/ and 2023/
    // vanish.
    EXPECT_NE(r.out.find("Photos/"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2024/"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Docs/"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("2023/"), std::string::npos) << r.out;
    const auto none = test::run_cli({"scan", img(), "--quiet", "--match", "*.xyz"});
    // An empty result is stated rather than printed as nothing.
    EXPECT_NE(none.out.find("No file matches the filters."), std::string::npos) << none.out;
    const auto list = test::run_cli({"list", img(), "--quiet", "--json", "--match", "**/party*.jpg"});
    ASSERT_EQ(list.status, 0) << list.err;
    const json rows = json::parse(list.out)["rows"];
    ASSERT_EQ(rows.size(), 1u);
    // The top-level list shows only Photos, the single folder that leads to the match.
    EXPECT_EQ(rows[0]["name"], "Photos");
}

// The case of the issue: matching files only, with their folders, and a report whose
// SHA-256 values are those of the written files.
TEST_F(CliTimes, RecoverWritesTheMatchingFilesAndAReport) {
    // The pid keeps parallel processes out of each other's folders.
    const fs::path out = test::scratch_dir("times-recover-" + std::to_string(::getpid())) / "out";
    // Hashed before and after, to show that recovering never writes to the source image.
    const std::string before = test::file_sha256(img());
    const fs::path report = out / "report.json";
    const auto r = test::run_cli({"recover", img(), "--to", out.string(), "--quiet", "--match", "**/*.jpg",
                                  "--modified-after", "2024-01-01", "--report", report.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::set<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file() && e.path() != report) written.insert(fs::relative(e.path(), out).string());
    ASSERT_EQ(written.size(), 2u) << testing::PrintToString(written);
    for (const std::string path : {"Photos/2024/party night.JPG", "top level.jpg"}) {
        const auto got = test::recovered_path(out, path);
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(test::file_sha256(*got), truth_file(path)["sha256"]) << path;
    }

    const json j = json::parse(test::file_bytes(report));
    EXPECT_EQ(j["program"]["name"], "kestrova-cli");
    EXPECT_TRUE(j["program"]["version"].is_string());
    // The report's own time is UTC, ending in Z.
    EXPECT_TRUE(std::regex_match(j["time"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(j["source"]["path"], img());
    EXPECT_EQ(j["source"]["size"], fs::file_size(img()));
    // Only the first MiB is hashed; substr simply takes the whole image when it is smaller.
    EXPECT_EQ(j["source"]["sha256_first_mib"], test::sha256_hex(test::file_bytes(img()).substr(0, 1 << 20)));
    EXPECT_EQ(j["filters"]["match"], "**/*.jpg");
    ASSERT_EQ(j["items"].size(), 2u);
    for (const auto& item : j["items"]) {
        const std::string path = item["path"];
        // Only "party night.JPG" contains "arty", so the substring tells the two items apart
        // however the output path is spelled.
        const std::string truth_path = path.find("arty") != std::string::npos ? "Photos/2024/party night.JPG" : "top level.jpg";
        EXPECT_EQ(item["outcome"], "written") << path;
        EXPECT_EQ(item["chance"], "good") << path;
        EXPECT_EQ(item["size"], truth_file(truth_path)["size"]);
        EXPECT_EQ(item["written_size"], truth_file(truth_path)["size"]);
        ASSERT_TRUE(item["output"].is_string()) << path;
        EXPECT_EQ(item["sha256"], test::file_sha256(item["output"].get<std::string>())) << path;
        // The reported hash must match both the written file and the deleted original.
        EXPECT_EQ(item["sha256"], truth_file(truth_path)["sha256"]) << path;
        EXPECT_TRUE(item["warnings"].empty());
    }

    // A report never replaces a file: a second run is refused before it writes anything.
    const std::string report_bytes = test::file_bytes(report);
    // A sibling of out that does not yet exist; the refused run must not create it.
    const fs::path out2 = out.parent_path() / "out2";
    const auto again = test::run_cli({"recover", img(), "--to", out2.string(), "--quiet", "--match", "top level.jpg",
                                      "--report", report.string()});
    EXPECT_EQ(again.status, 2) << again.err;
    EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
    // The existing report is untouched byte for byte, and no file was written.
    EXPECT_EQ(test::file_bytes(report), report_bytes);
    EXPECT_FALSE(test::recovered_path(out2, "top level.jpg"));
    // Nor does it leave the destination folders it made for the run: new levels go
    // again, a folder that was there before stays.
    EXPECT_FALSE(fs::exists(out2));
    // Two new folder levels plus a report path in a missing folder: the run is refused, and every
    // level it made must be gone.
    const fs::path deep = out2 / "new" / "deeper";
    const auto refused_deep = test::run_cli({"recover", img(), "--to", deep.string(), "--quiet", "--report",
                                             (out2 / "no such folder" / "r.json").string()});
    EXPECT_EQ(refused_deep.status, 2) << refused_deep.err;
    EXPECT_FALSE(fs::exists(out2));
    fs::create_directories(out2);
    const auto refused_existing =
        test::run_cli({"recover", img(), "--to", out2.string(), "--quiet", "--report", report.string()});
    EXPECT_EQ(refused_existing.status, 2) << refused_existing.err;
    // A destination folder that existed before the run survives the refusal.
    EXPECT_TRUE(fs::is_directory(out2));
    // fs::remove deletes only an empty folder and throws otherwise, so this also fails if the
    // refused run left anything inside.
    fs::remove(out2);

    // Nothing matches: nothing is written, and the run says so.
    const auto none = test::run_cli({"recover", img(), "--to", out2.string(), "--quiet", "--match", "*.xyz"});
    // Matching nothing is exit status 1 and writes no files.
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no deleted file matches the filters"), std::string::npos) << none.err;
    EXPECT_EQ(test::file_sha256(img()), before) << "recovering changed the source";
}

TEST_F(CliTimes, CatWritesOneFile) {
    const auto r = test::run_cli({"cat", img(), "Photos/2024/party night.JPG", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    // cat writes the file's bytes to standard output, compared here with the ground-truth hash.
    EXPECT_EQ(test::sha256_hex(r.out), truth_file("Photos/2024/party night.JPG")["sha256"]);
    EXPECT_TRUE(r.err.empty()) << r.err;
    const auto folder = test::run_cli({"cat", img(), "Photos", "--quiet"});
    // A folder cannot be cat'ed: usage status 2, with nothing written to standard output.
    EXPECT_EQ(folder.status, 2);
    EXPECT_TRUE(folder.out.empty());
    const auto missing = test::run_cli({"cat", img(), "Photos/none.jpg", "--quiet"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no item"), std::string::npos);
}

TEST(CliVersion, PrintsTheVersion) {
    const auto r = test::run_cli({"--version"});
    EXPECT_EQ(r.status, 0);
    // The whole output is one line: the program name, a three-part version and a newline.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(kestrova-cli \d+\.\d+\.\d+\n)"))) << r.out;
}

// cat against recover on the NTFS fixtures: the same bytes and the same exit status,
// for plain, compressed, overwritten, sparse and empty files.
struct cat_case {
    // A fixture image name and a path inside it.
    const char* image;
    const char* path;
};

class CliCat : public testing::TestWithParam<cat_case> {};

TEST_P(CliCat, SameBytesAndStatusAsRecover) {
    const cat_case& c = GetParam();
    const fs::path img = test::fixture_image(c.image);
    // The folder name is unique per image, process and path hash, so the parameters never share a
    // destination.
    const fs::path out = test::scratch_dir(std::string("cat-") + c.image + "-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(std::hash<std::string>{}(c.path)));
    // Both commands get --include-empty so that Empty.dat is handled rather than filtered out.
    const auto rec = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet", "--include-empty", c.path});
    const auto cat = test::run_cli({"cat", img.string(), "--quiet", "--include-empty", c.path});
    EXPECT_EQ(cat.status, rec.status) << rec.err << " / " << cat.err;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) files.push_back(e.path());
    // If recover wrote nothing, cat must print nothing. Otherwise recover wrote exactly one file,
    // and its hash must equal the hash of cat's output.
    if (files.empty()) {
        EXPECT_TRUE(cat.out.empty());
    } else {
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(test::sha256_hex(cat.out), test::file_sha256(files[0])) << c.path;
    }
    // The outcome messages but the one naming the destination go to standard error.
    if (rec.status != 0) {
        // When recover reports a problem, cat must report something on standard error too.
        EXPECT_FALSE(cat.err.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliCat,
    testing::Values(cat_case{"ntfs-4k", "Pictures/Holiday/sunset.jpg"}, cat_case{"ntfs-4k", "tiny.txt"},
                    cat_case{"ntfs-scenarios", "Compressed/text 70000.txt"},
                    cat_case{"ntfs-scenarios", "Compressed/random 4097.bin"},
                    cat_case{"ntfs-scenarios", "Compressed/half zero.txt"},
                    cat_case{"ntfs-scenarios", "Reused/old report.txt"}, cat_case{"ntfs-scenarios", "Sparse/holes.bin"},
                    cat_case{"ntfs-scenarios", "Empty.dat"}, cat_case{"fat16-small", "DOCS/Meeting Minutes.txt"}),
    [](const auto& info) {
        // Makes a valid test name by turning every non-alphanumeric character into '_', e.g.
        // ntfs-4k and tiny.txt give ntfs_4k_tiny_txt.
        std::string n = std::string(info.param.image) + "_" + info.param.path;
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(CliNtfsTimes, UtcTimesAndFilters) {
    const fs::path img = test::fixture_image("ntfs-4k");
    const auto r = test::run_cli({"scan", img.string(), "--json", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Unlike FAT, NTFS times are UTC and end in Z.
    const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    std::size_t files = 0;
    for (const auto& it : test::scanned_items(json::parse(r.out)["records"])) {
        if (it.record["kind"] != 2) continue;
        ++files;
        for (const char* key : {"created", "modified", "accessed"}) {
            ASSERT_TRUE(it.record[key].is_string()) << key << ' ' << it.record.dump();
            EXPECT_TRUE(std::regex_match(it.record[key].get<std::string>(), utc)) << it.record[key];
        }
    }
    // Makes sure the loop above judged at least one file.
    ASSERT_GT(files, 0u);
    // No file on ntfs-4k is older than 2000, so the filter removes every file record; non-file
    // records may remain. The scan still exits 0, unlike a recover that matches nothing.
    const auto before = test::run_cli({"scan", img.string(), "--json", "--quiet", "--modified-before", "2000-01-01"});
    ASSERT_EQ(before.status, 0);
    for (const auto& it : test::scanned_items(json::parse(before.out)["records"])) EXPECT_NE(it.record["kind"], 2);
}

}  // namespace
}  // namespace kestrova
