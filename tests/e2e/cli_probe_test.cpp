// kestrova-cli drives and probe, as a user runs them: exit statuses, the refusal
// lines, bad sources, and the probe's geometry against The Sleuth Kit's fsstat on
// images made by mkfs.fat and mkntfs.
#include "test_support.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::file_bytes;

// Replaces any earlier content of path with bytes and returns path, so a call can sit inside an
// expression; the temporary stream is closed when the statement ends.
fs::path write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Counts '\n' characters, so "a\n" gives 1 and a last line without a newline is not counted.
int line_count(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// A missing path, a folder and a FIFO are each refused with status 2, nothing on stdout, and
// exactly one stderr line of the form "kestrova-cli: <source>: <reason>".
TEST(CliProbe, SourcesThatCannotBeOpenedExitWith2AndOneLine) {
    const fs::path dir = test::scratch_dir("cli-bad");
    fs::create_directories(dir / "folder");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    // Each source is paired with the reason text its stderr line must end with.
    struct Case {
        fs::path source;
        const char* reason;
    } cases[] = {
        {dir / "missing.img", "no such file or device"},
        {dir / "folder", "not an image file or a block device"},
        {dir / "fifo", "not an image file or a block device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.string());
        auto r = test::run_cli({"probe", c.source.string()});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "kestrova-cli: " + c.source.string() + ": " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// Files that open but hold no readable volume exit 1 and say "not accessible", both in text and in
// JSON, and are never written to.
TEST(CliProbe, UnusableSourcesExitWith1AndSayNotAccessible) {
    const fs::path dir = test::scratch_dir("cli-unusable");
    // Seed 3 makes random.img hold the same bytes on every run; each byte is the low 8 bits of one
    // generator output.
    std::mt19937 rng(3);
    std::string random(65536, '\0');
    for (auto& c : random) c = static_cast<char>(rng());
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.img", ""},
        {"short.img", std::string(200, 'x')},
        {"zeros.img", std::string(65536, '\0')},
        {"random.img", random},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = write_file(dir / c.name, c.bytes);
        auto r = test::run_cli({"probe", p.string(), "--letter", "M"});
        EXPECT_EQ(r.status, 1);
        // Only the first stdout line is compared; if there is no newline, substr takes the whole
        // output.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "M: is not accessible");
        EXPECT_EQ(r.err, "");
        auto j = test::run_cli({"probe", p.string(), "--letter", "M", "--json"});
        EXPECT_EQ(j.status, 1);
        const json doc = json::parse(j.out);
        // In JSON an unusable source gives result 0 and the message; a usable one gives result 1
        // and a null message.
        EXPECT_EQ(doc["result"], 0);
        EXPECT_EQ(doc["message"], "M: is not accessible");
        EXPECT_EQ(file_bytes(p), c.bytes) << "the source changed";
    }
}

// The letter must be one letter: a digit or two letters exit 2, and a lower-case letter is
// accepted and reported in upper case.
TEST(CliProbe, LetterOptionIsChecked) {
    const fs::path img = test::fixture_image("fat16-small");
    EXPECT_EQ(test::run_cli({"probe", img.string(), "--letter", "7"}).status, 2);
    EXPECT_EQ(test::run_cli({"probe", img.string(), "--letter", "QQ"}).status, 2);
    auto r = test::run_cli({"probe", img.string(), "--letter", "q", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(json::parse(r.out)["letter"], "Q");
}

// The copy is made read-only for everyone; probing must still succeed and leave its bytes
// unchanged.
TEST(CliProbe, ReadOnlySourceProbesAndStaysUnchanged) {
    const fs::path dir = test::scratch_dir("cli-readonly");
    const fs::path img = dir / "ro.img";
    fs::copy_file(test::fixture_image("fat12-floppy"), img);
    fs::permissions(img, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = file_bytes(img);
    auto r = test::run_cli({"probe", img.string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["drive"]["fs_name"], "FAT12");
    EXPECT_EQ(doc["letter"], "A");  // a floppy-sized image is a removable drive from A:
    // The drive type (2) and media kind (350) that probe reports for this image.
    EXPECT_EQ(doc["drive"]["drive_type"], 2);
    EXPECT_EQ(doc["drive"]["media_kind"], 350);
    EXPECT_EQ(file_bytes(img), before);
}

// Root runs the CLI as user and group 65534 with no supplementary groups, so the owner-only image
// cannot be opened; without root or setpriv the test is skipped.
TEST(CliProbe, SourceTheUserMayNotReadIsTheAdministratorsCase) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
    const fs::path dir = test::scratch_dir("cli-denied");
    // The scratch folder is opened to all users, while the image itself stays readable and
    // writable only by its owner.
    fs::permissions(dir, fs::perms::all);
    const fs::path img = dir / "secret.img";
    fs::copy_file(test::fixture_image("fat16-small"), img);
    fs::permissions(img, fs::perms::owner_read | fs::perms::owner_write);
    // The folders above must be passable for the other user.
    for (fs::path p = dir; p != p.root_path(); p = p.parent_path())
        if (::access(p.c_str(), F_OK) == 0 && (fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
            GTEST_SKIP() << p << " is not passable for other users";
    auto r = test::run_cli({"probe", img.string(), "--letter", "H"},
                           "setpriv --reuid=65534 --regid=65534 --clear-groups");
    // Probe exits 2, puts the Administrators line naming drive H: first on stdout, and puts
    // exactly one line on stderr with the OS reason.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Only Administrators can search for deleted files on drive H:");
    EXPECT_EQ(r.err, "kestrova-cli: " + img.string() + ": permission denied\n");
    EXPECT_EQ(line_count(r.err), 1);
    // A scan refuses it in one line that names the source, the drive and the reason.
    auto scan = test::run_cli({"scan", img.string(), "--letter", "H"}, "setpriv --reuid=65534 --regid=65534 --clear-groups");
    // A scan puts the source, the drive message and the reason together on one stderr line.
    EXPECT_EQ(scan.status, 2);
    EXPECT_EQ(scan.err, "kestrova-cli: " + img.string() +
                            ": Only Administrators can search for deleted files on drive H: (permission denied)\n");
}

// Any machine passes with an empty list; each listed drive must have type 2 or 3 and a
// one-character letter.
TEST(CliDrives, ListsAsJson) {
    auto r = test::run_cli({"drives", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    ASSERT_TRUE(doc.is_array());
    for (const auto& d : doc) {
        EXPECT_TRUE(d["drive_type"] == 2 || d["drive_type"] == 3);
        EXPECT_EQ(d["letter"].get<std::string>().size(), 1u);
    }
}

// fsstat's view of an image, read from the text it printed when the image was made.
struct fsstat_view {
    // Label to value text, from "Label: value" lines.
    std::map<std::string, std::string> fields;                 // "Sector Size" -> "512"
    // Label to inclusive first and last, from "Label: first - last" lines.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> ranges;  // "FAT 0" -> (first, last)
};

// Each line is tried first as a range (leading '*' and spaces allowed), e.g. "FAT 0: 32 - 63"
// gives ranges["FAT 0"] = (32, 63), and otherwise as a field; lines that match neither are
// dropped. Fields use emplace, so the first line with a label wins; ranges are assigned, so the
// last one wins.
fsstat_view read_fsstat(const fs::path& path) {
    fsstat_view v;
    std::ifstream in(path);
    std::string line;
    const std::regex range(R"(^\**\s*([A-Za-z0-9 ]+?):\s+(\d+)\s+-\s+(\d+)\s*$)");
    const std::regex field(R"(^([A-Za-z0-9 ]+?):\s+(\S.*?)\s*$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, range))
            v.ranges[m[1]] = {std::stoull(m[2]), std::stoull(m[3])};
        else if (std::regex_match(line, m, field))
            v.fields.emplace(m[1], m[2]);
    }
    return v;
}

// Names the images that have both a truth file "x.json" and a "x.fsstat.txt" beside it; "x.json"
// alone is skipped. Sorting keeps the order of the parameters stable from run to run.
std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(test::fixture_dir() / "images"))
        if (e.path().extension() == ".json" && fs::exists(e.path().parent_path() / (e.path().stem().string() + ".fsstat.txt")))
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CliProbeFixture : public testing::TestWithParam<std::string> {};

TEST_P(CliProbeFixture, GeometryAgreesWithFsstat) {
    const std::string name = GetParam();
    const json truth = test::fixture_truth(name);
    const fs::path img = test::fixture_image(name);
    const std::string before = test::file_sha256(img);
    const fsstat_view tsk = read_fsstat(test::fixture_dir() / "images" / (name + ".fsstat.txt"));

    auto r = test::run_cli({"probe", img.string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json doc = json::parse(r.out);
    const json& d = doc["drive"];
    const std::string fs_name = truth["fs"];
    EXPECT_EQ(d["fs_name"], fs_name);
    EXPECT_EQ(doc["result"], 1);
    EXPECT_TRUE(doc["message"].is_null());

    const std::uint64_t bps = d["bytes_per_sector"], cluster = d["cluster_size"], total = d["total_sectors"];
    // at() throws when fsstat's text has no such label, which fails the test.
    EXPECT_EQ(bps, std::stoull(tsk.fields.at("Sector Size")));
    EXPECT_EQ(cluster, std::stoull(tsk.fields.at("Cluster Size")));
    EXPECT_EQ(bps, truth["sector_size"].get<std::uint64_t>());
    EXPECT_EQ(cluster, truth["cluster_size"].get<std::uint64_t>());
    const std::uint64_t limit = d["cluster_limit"];
    const auto clusters = tsk.ranges.at("Total Cluster Range");

    if (fs_name == "NTFS") {
        // fsstat ranges are zero-based and inclusive, so a count is last + 1: a sector range of 0
        // - 999 means 1000 sectors.
        EXPECT_EQ(total, tsk.ranges.at("Total Sector Range").second + 1);
        EXPECT_EQ(limit, clusters.second + 1);
        EXPECT_EQ(doc["mft_start_cluster"].get<std::uint64_t>(), std::stoull(tsk.fields.at("First Cluster of MFT")));
        // fsstat gives the MFT entry size as text such as "1024 bytes", so the number is compared
        // in that form.
        EXPECT_EQ(std::to_string(doc["mft_record_size"].get<std::uint64_t>()) + " bytes",
                  tsk.fields.at("Size of MFT Entries"));
    } else {
        EXPECT_EQ(total, tsk.ranges.at("Total Range").second + 1);
        const auto fat0 = tsk.ranges.at("FAT 0");
        // FAT 0 starts right after the reserved sectors, so its first sector is the reserved
        // count, and its inclusive length is the number of sectors per FAT.
        EXPECT_EQ(d["reserved_sectors"].get<std::uint64_t>(), fat0.first);
        EXPECT_EQ(d["sectors_per_fat"].get<std::uint64_t>(), fat0.second - fat0.first + 1);
        EXPECT_EQ(d["active_fat_start"].get<std::uint64_t>(), fat0.first);
        const std::uint64_t first_data = d["first_data_sector"];
        EXPECT_EQ(first_data, tsk.ranges.at("Cluster Area").first);
        // fsstat counts whole clusters; the probe also counts a partial one at the end.
        const std::uint64_t spc = d["sectors_per_cluster"];
        // With 900 sectors after first_data and 8 sectors per cluster, 4 sectors are left over, so
        // partial is true and the limit is fsstat's last cluster + 2; with 896 sectors it is + 1.
        const bool partial = (total - first_data) % spc != 0;
        EXPECT_EQ(limit, clusters.second + (partial ? 2 : 1));
        if (fs_name == "FAT32") {
            EXPECT_EQ(d["first_fat_start"].get<std::uint64_t>(), fat0.first);
            // On FAT32 the root folder is a cluster chain: fsstat gives its first cluster as a
            // field and its sectors as a range under the same label.
            EXPECT_EQ(d["root_cluster"].get<std::uint64_t>(), std::stoull(tsk.fields.at("Root Directory")));
            EXPECT_EQ(d["root_dir_start"].get<std::uint64_t>(), tsk.ranges.at("Root Directory").first);
        } else {
            // On FAT12 and FAT16 the root folder is a fixed area, and its sector count is last -
            // first + 1.
            const auto root = tsk.ranges.at("Root Directory");
            EXPECT_EQ(d["root_dir_start"].get<std::uint64_t>(), root.first);
            EXPECT_EQ(d["root_dir_sectors"].get<std::uint64_t>(), root.second - root.first + 1);
        }
    }
    EXPECT_EQ(test::file_sha256(img), before) << "probing changed the source";
}

// One test runs per name; '-' becomes '_' because GoogleTest accepts only letters, digits and '_'
// in parameter names.
INSTANTIATE_TEST_SUITE_P(RealImages, CliProbeFixture, testing::ValuesIn(fixture_names()),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// Images The Sleuth Kit cannot read (NTFS clusters above 64 KiB) were described by
// ntfs-3g's ntfsinfo when they were made.
std::vector<std::string> ntfsinfo_names() {
    // A file named "x.ntfsinfo.txt" has the extension ".txt" and a stem whose own extension is
    // ".ntfsinfo"; stem().stem() strips both and leaves "x".
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(test::fixture_dir() / "images"))
        if (e.path().extension() == ".txt" && e.path().stem().extension() == ".ntfsinfo")
            names.push_back(e.path().stem().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CliProbeNtfsinfo : public testing::TestWithParam<std::string> {};

TEST_P(CliProbeNtfsinfo, GeometryAgreesWithNtfsinfo) {
    const std::string name = GetParam();
    std::map<std::string, std::uint64_t> info;
    std::ifstream in(test::fixture_dir() / "images" / (name + ".ntfsinfo.txt"));
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(": ");
        // Only lines containing ": " count; stoull throws on a value that does not start with a
        // number, and a repeated label keeps its last value.
        if (colon != std::string::npos) info[line.substr(0, colon)] = std::stoull(line.substr(colon + 2));
    }
    // Exactly five distinct labels are required, so a file laid out differently fails here instead
    // of at some later lookup.
    ASSERT_EQ(info.size(), 5u);
    const fs::path img = test::fixture_image(name);
    auto r = test::run_cli({"probe", img.string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json doc = json::parse(r.out);
    const json& d = doc["drive"];
    EXPECT_EQ(doc["result"], 1);
    EXPECT_EQ(d["fs_name"], "NTFS");
    EXPECT_EQ(d["bytes_per_sector"].get<std::uint64_t>(), info.at("Sector Size"));
    EXPECT_EQ(d["cluster_size"].get<std::uint64_t>(), info.at("Cluster Size"));
    // The sector count per cluster times the sector size must give the cluster size, e.g. 8 × 512
    // = 4096.
    EXPECT_EQ(d["sectors_per_cluster"].get<std::uint64_t>() * info.at("Sector Size"), info.at("Cluster Size"));
    EXPECT_EQ(d["cluster_limit"].get<std::uint64_t>(), info.at("Volume Size in Clusters"));
    EXPECT_EQ(doc["mft_record_size"].get<std::uint64_t>(), info.at("MFT Record Size"));
    EXPECT_EQ(doc["mft_start_cluster"].get<std::uint64_t>(), info.at("LCN of Data Attribute for FILE_MFT"));
}

INSTANTIATE_TEST_SUITE_P(RealImages, CliProbeNtfsinfo, testing::ValuesIn(ntfsinfo_names()),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(CliProbe, ImageCutInTheMiddleStillProbes) {
    const fs::path dir = test::scratch_dir("cli-cut");
    const fs::path cut = dir / "cut.img";
    fs::copy_file(test::fixture_image("fat16-small"), cut);
    // The copy keeps only its first half (integer division), yet probe must still exit 0 and
    // report FAT16.
    fs::resize_file(cut, fs::file_size(cut) / 2);
    auto r = test::run_cli({"probe", cut.string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["drive"]["fs_name"], "FAT16");
}

}  // namespace
}  // namespace kestrova
