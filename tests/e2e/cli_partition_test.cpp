// kestrova-cli on whole-disk images: GPT and MBR partition tables (made with sgdisk and
// sfdisk at test time), choosing a partition, the partition table in probe --json,
// tables that point past the end of the source, and destinations on the scanned disk.
#include "test_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds the partitioned disk images once per test process and hands them to every test by name;
// if building failed, each test stops in SetUp instead of running on missing images.
class CliPartitions : public ::testing::Test {
protected:
    // dir_ is held on the heap so the path outlives this call and serves every test of the suite;
    // the folder name carries the process id, so parallel processes never share or overwrite each
    // other's images.
    static void SetUpTestSuite() {
        // One folder per process: CTest runs the tests of this suite in parallel processes.
        dir_ = new fs::path(test::scratch_dir("partitions-" + std::to_string(::getpid())));
        // The script gets the target folder and the two fixture volumes (fat32-512 and ntfs-4k) to
        // place in its partitions; its stderr is discarded, so a failure shows only in the exit
        // status.
        const std::string cmd = (test::fixture_dir() / "make_partitioned_images.sh").string() + " '" + dir_->string() +
                                "' '" + test::fixture_image("fat32-512").string() + "' '" +
                                test::fixture_image("ntfs-4k").string() + "' 2>/dev/null";
        // Any nonzero result from std::system leaves made_ false, and every test then fails in
        // SetUp with the setup hint.
        made_ = std::system(cmd.c_str()) == 0;
    }
    // Frees the path made in SetUpTestSuite and resets the pointer to null, so nothing is left
    // pointing at freed memory.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Asserting here ends each test before its body runs when the images could not be built.
    void SetUp() override { ASSERT_TRUE(made_) << "make_partitioned_images.sh failed (run scripts/setup)"; }

    // For example, img("gpt-two") gives "<dir_>/gpt-two.img".
    static std::string img(const std::string& name) { return (*dir_ / (name + ".img")).string(); }

    // scan --json; the records without drive_index, which is the drive's place in the
    // drive table and so differs between a partition and its volume on its own.
    static json scan_json(const std::vector<std::string>& args) {
        // The fixed options come first and the caller's source and options follow, e.g. {"scan",
        // "--json", "--quiet", "<disk>", "--partition", "2"}.
        std::vector<std::string> all{"scan", "--json", "--quiet"};
        all.insert(all.end(), args.begin(), args.end());
        const auto r = test::run_cli(all);
        EXPECT_EQ(r.status, 0) << r.err;
        // A failed run returns an empty object instead of parsing error text, so the caller's own
        // checks report the failure.
        if (r.status != 0) return json::object();
        json j = json::parse(r.out);
        // Each record loses drive_index, so a partition's records can equal those of the same
        // volume scanned as an image of its own.
        for (auto& rec : j["records"]) rec.erase("drive_index");
        return j;
    }

    // The suite's image folder; null outside the suite.
    static fs::path* dir_;
    // Whether the image script exited with status 0.
    static bool made_;
};
fs::path* CliPartitions::dir_ = nullptr;
bool CliPartitions::made_ = false;

// Every file and folder under root with its content hash, by relative path.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        // Anything that is not a regular file is stored as "folder", so only its name counts.
        out[rel] = e.is_regular_file() ? test::file_sha256(e.path()) : std::string("folder");
    }
    return out;
}

// A GPT disk whose single partition holds FAT32 needs no --partition option, and its records match
// the volume's own scan field for field, in the same order.
TEST_F(CliPartitions, OnlyFatPartitionIsScannedWithoutOptionAndGivesTheVolumesOwnScan) {
    const json whole = scan_json({test::fixture_image("fat32-512").string()});
    const json part = scan_json({img("gpt-one")});
    ASSERT_TRUE(part.contains("records"));
    EXPECT_FALSE(part["records"].empty());
    EXPECT_EQ(part["records"], whole["records"]);
    EXPECT_EQ(part["drive"]["fs_name"], "FAT32");
    // The display name must name the image file and partition 1.
    EXPECT_NE(part["drive"]["display_name"].get<std::string>().find("gpt-one.img partition 1 ("), std::string::npos)
        << part["drive"]["display_name"];
}

TEST_F(CliPartitions, SeveralPartitionsAskForAChoiceAndEachScansAndRecoversLikeItsVolume) {
    // The hash taken here is compared at the end, to show that refusing, scanning and recovering
    // left the disk image unchanged.
    const std::string before = test::file_sha256(img("gpt-two"));
    const auto refused = test::run_cli({"scan", "--quiet", img("gpt-two")});
    // With two partitions and no choice, the run exits 2, prints nothing on stdout and lists the
    // partitions on stderr.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("several partitions; choose one with --partition N"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("partition 2:"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");

    // Each partition is paired with the fixture volume it was copied from and the file system name
    // its scan must report.
    struct Case {
        const char* partition;
        const char* volume;
        const char* fs;
    } cases[] = {{"1", "fat32-512", "FAT32"}, {"2", "ntfs-4k", "NTFS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        const std::string volume = test::fixture_image(c.volume).string();
        const json part = scan_json({img("gpt-two"), "--partition", c.partition});
        EXPECT_EQ(part["drive"]["fs_name"], c.fs);
        EXPECT_EQ(part["records"], scan_json({volume})["records"]);

        const fs::path out = test::scratch_dir(std::string("partitions-recover-") + c.partition);
        // The same recovery runs from the partition and from its volume image into sibling folders
        // p and v.
        const auto from_part =
            test::run_cli({"recover", "--quiet", img("gpt-two"), "--partition", c.partition, "--to", (out / "p").string()});
        const auto from_volume = test::run_cli({"recover", "--quiet", volume, "--to", (out / "v").string()});
        EXPECT_EQ(from_part.status, from_volume.status) << from_part.err;
        const auto got = tree_of(out / "p");
        // A non-empty tree is required, so two recoveries that both wrote nothing cannot pass as
        // equal.
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(got, tree_of(out / "v"));
    }
    EXPECT_EQ(test::file_sha256(img("gpt-two")), before);
}

TEST_F(CliPartitions, ProbeJsonShowsThePartitionTable) {
    const auto listing = test::run_cli({"probe", "--json", img("gpt-two")});
    // Without a chosen partition, probe still prints the table as JSON, then exits 2.
    EXPECT_EQ(listing.status, 2);  // no partition chosen, but the table is printed
    const json table = json::parse(listing.out);
    EXPECT_EQ(table["partition_table"], "gpt");
    ASSERT_EQ(table["partitions"].size(), 2u);
    EXPECT_EQ(table["partitions"][0]["index"], 1);
    // Partition 1 starts at 1048576 bytes, which is 1 MiB into the disk.
    EXPECT_EQ(table["partitions"][0]["start"], 1048576);
    EXPECT_EQ(table["partitions"][0]["type"], "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7");
    EXPECT_EQ(table["partitions"][0]["fs_name"], "FAT32");
    EXPECT_EQ(table["partitions"][0]["name"], "DATA");
    EXPECT_EQ(table["partitions"][1]["fs_name"], "NTFS");
    // Partition 2 is exactly as long as the ntfs-4k image that was copied into it.
    EXPECT_EQ(table["partitions"][1]["length"], fs::file_size(test::fixture_image("ntfs-4k")));

    // Once a partition is chosen, probe exits 0 and reports that index, the upper-case letter and
    // that partition's file system, and it still lists the whole table.
    const auto chosen = test::run_cli({"probe", "--json", img("gpt-two"), "--partition", "2", "--letter", "R"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    const json j = json::parse(chosen.out);
    EXPECT_EQ(j["partition"], 2);
    EXPECT_EQ(j["letter"], "R");
    EXPECT_EQ(j["drive"]["fs_name"], "NTFS");
    EXPECT_EQ(j["partitions"].size(), 2u);
}

TEST_F(CliPartitions, LogicalPartitionsOfAnExtendedPartitionAreDrivesOfTheirOwn) {
    // An MBR disk reports its table as "dos".
    const json table = json::parse(test::run_cli({"probe", "--json", img("mbr-logical")}).out);
    EXPECT_EQ(table["partition_table"], "dos");
    std::vector<std::tuple<int, bool, json>> seen;
    for (const auto& p : table["partitions"]) seen.emplace_back(p["index"], p["extended"], p["fs_name"]);
    // Entry 1 is the extended container, with no file system (null); logical partitions 5 and 6
    // each hold FAT. Comparing the tuples as vectors checks their order too.
    const std::vector<std::tuple<int, bool, json>> want{{1, true, nullptr}, {5, false, "FAT"}, {6, false, "FAT"}};
    EXPECT_EQ(seen, want);

    // Each logical partition is recovered on its own; its GONE.BIN must match the gone-N.bin the
    // script left in dir_, and KEEP.TXT, which was never deleted, must not come back.
    for (const char* n : {"5", "6"}) {
        SCOPED_TRACE(n);
        const fs::path out = test::scratch_dir(std::string("partitions-logical-") + n);
        const auto r = test::run_cli({"recover", "--quiet", img("mbr-logical"), "--partition", n, "--to", out.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        const auto gone = test::recovered_path(out, "GONE.BIN");
        ASSERT_TRUE(gone.has_value());
        EXPECT_EQ(test::file_bytes(*gone), test::file_bytes(*dir_ / (std::string("gone-") + n + ".bin")));
        EXPECT_FALSE(test::recovered_path(out, "KEEP.TXT").has_value());  // not deleted
    }
    // The extended container holds no volume of its own, so choosing it is refused with status 2.
    const auto extended = test::run_cli({"scan", "--quiet", img("mbr-logical"), "--partition", "1"});
    EXPECT_EQ(extended.status, 2);
    EXPECT_NE(extended.err.find("has no partition 1 that can be read"), std::string::npos) << extended.err;
}

TEST_F(CliPartitions, EntriesPastTheEndAreListedWithANoteAndNothingOutsideIsRead) {
    // The three entries lie fully inside the source, partly past its end, and wholly past its end;
    // only the last two carry a note.
    const json table = json::parse(test::run_cli({"probe", "--json", img("past-end")}).out);
    ASSERT_EQ(table["partitions"].size(), 3u);
    EXPECT_EQ(table["partitions"][0]["note"], nullptr);
    EXPECT_EQ(table["partitions"][0]["fs_name"], "FAT");
    EXPECT_EQ(table["partitions"][1]["note"], "reaches past the end of the source; read up to its end");
    EXPECT_EQ(table["partitions"][2]["note"], "starts past the end of the source");

    // Partition 1 lies fully inside the source, so probing it succeeds.
    EXPECT_EQ(test::run_cli({"probe", img("past-end"), "--partition", "1"}).status, 0);
    // Partition 2 holds no volume in the part that exists: a drive that is not accessible.
    const auto cut = test::run_cli({"scan", "--quiet", img("past-end"), "--partition", "2"});
    // Only a nonzero status is required here, not a particular one.
    EXPECT_NE(cut.status, 0);
    EXPECT_NE(cut.err.find(": is not accessible"), std::string::npos) << cut.err;
    // Partition 3 has no byte inside the source, so it counts as absent and the scan exits 2.
    const auto outside = test::run_cli({"scan", "--quiet", img("past-end"), "--partition", "3"});
    EXPECT_EQ(outside.status, 2);
    EXPECT_NE(outside.err.find("has no partition 3 that can be read"), std::string::npos) << outside.err;
}

TEST_F(CliPartitions, PartitionOptionNeedsATableAndDestinationMayNotBeTheDisk) {
    // A plain volume image has no partition table, so --partition is refused with status 2.
    const auto plain = test::run_cli({"scan", "--quiet", test::fixture_image("fat16-small").string(), "--partition", "1"});
    EXPECT_EQ(plain.status, 2);
    EXPECT_NE(plain.err.find("has no partition table"), std::string::npos) << plain.err;

    // The destination is the disk image that holds the chosen partition; recovery refuses it with
    // status 2 before writing anything.
    const auto onto = test::run_cli({"recover", "--quiet", img("gpt-two"), "--partition", "1", "--to", img("gpt-two")});
    EXPECT_EQ(onto.status, 2);
    EXPECT_NE(onto.err.find("You cannot save the files to the drive where they were located."), std::string::npos)
        << onto.err;
}

}  // namespace
}  // namespace kestrova
