// kestrova-cli scan and list on NTFS images made by mkntfs and written through
// ntfs-3g, against the ground truth the fixture scripts recorded; volumes without
// deleted items; volumes whose scan fails (MFT record 0 broken or cut off); lost
// folders.
#include "ntfs_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs scan with --json --quiet plus any extra arguments, checks the exit status against the one
// expected (0 by default, 1 for a failed scan) and parses standard output as JSON. The output is
// parsed even when the status differs, which the failed-scan tests rely on to read the error node,
// and nlohmann's parse throws if it is not JSON.
json scan_json(const fs::path& img, std::vector<std::string> extra = {}, int status = 0) {
    std::vector<std::string> args = {"scan", img.string(), "--json", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = test::run_cli(args);
    EXPECT_EQ(r.status, status) << r.err;
    return json::parse(r.out);
}

// Texts of the drive node's children that are message nodes (code 0).
std::vector<std::string> message_children(const json& out) {
    std::vector<std::string> texts;
    // Only the drive node's direct children are looked at, so a message nested under a folder node
    // is not returned.
    for (const auto& n : out["tree"])
        if (n["code"] == 0) texts.push_back(n["text"]);
    return texts;
}

// Parameterized by fixture name; the instantiation below takes every fixture the support code
// lists for NTFS.
class CliScanNtfs : public testing::TestWithParam<std::string> {};

TEST_P(CliScanNtfs, ListsWhatWasDeletedAtItsPlace) {
    const std::string name = GetParam();
    const json truth = test::fixture_truth(name);
    const fs::path img = test::fixture_image(name);
    // Hashed before any run, so that the final check shows both passes left the image unchanged.
    const std::string before = test::file_sha256(img);

    // Two passes: without --include-empty, deleted files of size 0 in the truth are skipped
    // because the scan leaves them out; with it they must appear too.
    for (bool include_empty : {false, true}) {
        SCOPED_TRACE(include_empty ? "--include-empty" : "default");
        const json out =
            scan_json(img, include_empty ? std::vector<std::string>{"--include-empty"} : std::vector<std::string>{});
        EXPECT_EQ(out["result"]["scan_error_code"], 0);
        EXPECT_EQ(out["drive"]["volume_info_missing"], 0);
        const auto items = test::scanned_items(out["records"]);

        for (const auto& f : truth["files"]) {
            // Only items deleted and not overwritten are required; overwritten ones are neither
            // required nor forbidden.
            if (f["deleted"] != true || f.value("overwritten", false)) continue;
            const bool folder = f["type"] == "folder";
            if (!folder && f["size"] == 0 && !include_empty) continue;
            const auto want = test::split_path(f["path"]);
            std::size_t found = 0;
            // Each required path must match exactly one scanned item, so a missing item and a
            // duplicate both fail on found.
            for (const auto& it : items) {
                if (it.path != want) continue;
                ++found;
                // Kind 4 marks a folder and 2 a file; lost 0 means the item sits under its real
                // parent, not under a placeholder.
                EXPECT_EQ(it.record["kind"], folder ? 4 : 2) << f["path"];
                EXPECT_EQ(it.record["lost"], 0) << f["path"];
                if (!folder) {
                    EXPECT_EQ(it.record["size"], f["size"]) << f["path"];
                }
            }
            EXPECT_EQ(found, 1u) << "listed " << found << " times: " << f["path"].get<std::string>();
        }
        // The reverse check: no item of kind 8 may appear, and each kind-2 item must be deleted
        // itself or lie under a deleted folder in the truth, so no live file is listed.
        for (const auto& it : items) {
            const int kind = it.record["kind"];
            EXPECT_NE(kind, 8) << "file in use listed: " << test::join_path(it.path);
            if (kind != 2) continue;
            EXPECT_TRUE(test::deleted_or_under_deleted(truth, test::join_path(it.path)))
                << "live file listed: " << test::join_path(it.path);
        }
        // Every folder record is a tree node with the code drive code + 64 x index.
        std::optional<int> drive_code;
        std::size_t folder_nodes = 0;
        // Walks the tree recursively, skipping message nodes (code 0) but still visiting their
        // children. For a folder node, code % 64 is the drive code, equal on every node and at
        // least 2, and code / 64 indexes out["records"]; code 130, for example, gives drive code 2
        // and record 2.
        std::function<void(const json&)> count = [&](const json& nodes) {
            for (const auto& n : nodes) {
                if (n["code"] != 0) {
                    ++folder_nodes;
                    const int code = n["code"];
                    if (!drive_code) drive_code = code % 64;
                    EXPECT_EQ(code % 64, *drive_code);
                    EXPECT_GE(*drive_code, 2);
                    const json& r = out["records"][static_cast<std::size_t>(code / 64)];
                    EXPECT_EQ(r["name"], n["text"]);
                    // Image 3 when the record is not a folder, 6 for a lost folder, 4 for any
                    // other folder.
                    EXPECT_EQ(n["image"], r["kind"] != 4 ? 3 : r["lost"] == 1 ? 6 : 4);
                }
                count(n["children"]);
            }
        };
        count(out["tree"]);
        std::size_t folder_records = 0;
        // Folder records are counted by the 0x10 bit of their attributes; there must be at least
        // one, and exactly one tree node for each.
        for (const auto& it : items) folder_records += (it.record["attributes"].get<int>() & 0x10) ? 1 : 0;
        EXPECT_GT(folder_records, 0u);
        EXPECT_EQ(folder_nodes, folder_records);
        const auto& records = out["records"];
        // The records end with the entries "scan2 dummy" and "scan2 d", so at least three (the
        // drive plus those two) must exist before indexing from the end.
        ASSERT_GE(records.size(), 3u);
        EXPECT_EQ(records[records.size() - 2]["name"], "scan2 dummy");
        EXPECT_EQ(records.back()["name"], "scan2 d");
        // status is an array of lines; only the last is checked for the completion message.
        const std::string last_status = out["status"].back();
        EXPECT_NE(last_status.find(": NTFS scan completed."), std::string::npos) << last_status;
    }
    EXPECT_EQ(test::file_sha256(img), before) << "scanning changed the source";
}

// Test names may not contain '-', so a fixture name such as ntfs-4k becomes ntfs_4k.
INSTANTIATE_TEST_SUITE_P(RealImages, CliScanNtfs, testing::ValuesIn(test::fixture_names("NTFS")), [](const auto& info) {
    std::string n = info.param;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
});

// The start column of an NTFS row is the first sector of the item's MFT record: the
// record found there is a FILE record that carries the row's name.
TEST(CliListNtfs, StartColumnIsTheSectorOfTheItemsRecord) {
    const fs::path img = test::fixture_image("ntfs-4k");
    // --include-empty is needed for empty.log to be among the rows checked at the end.
    auto r = test::run_cli({"list", img.string(), "Old Stuff", "--json", "--quiet", "--include-empty"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = json::parse(r.out);
    EXPECT_EQ(out["columns"], json({"Name", "Size", "Recovery Chances", "Start Sector"}));
    const std::string image = test::file_bytes(img);
    const std::size_t sector = test::fixture_truth("ntfs-4k")["sector_size"];
    std::vector<std::string> names;
    for (const auto& row : out["rows"]) {
        const std::string name = row["name"];
        names.push_back(name);
        // start is a sector number held as a string; times the fixture's sector size it is the
        // byte offset of the 1 KiB record, e.g. sector 8200 at 512 bytes gives offset 4,198,400.
        const std::size_t at = std::stoull(row["start"].get<std::string>()) * sector;
        ASSERT_LE(at + 1024, image.size()) << name;
        std::string record = image.substr(at, 1024);
        ASSERT_EQ(record.substr(0, 4), "FILE") << name << ": no record at sector " << row["start"];
        // Undo the update sequence so that a name across a sector's end reads whole.
        const std::size_t usa = static_cast<unsigned char>(record[4]) | static_cast<unsigned char>(record[5]) << 8;
        for (std::size_t i = 1; i * sector <= record.size() && usa + 2 * i + 1 < record.size(); ++i) {
            record[i * sector - 2] = record[usa + 2 * i];
            record[i * sector - 1] = record[usa + 2 * i + 1];
        }
        std::string utf16;
        // Names are searched as UTF-16LE by pairing each byte with a zero byte, which matches the
        // ASCII names checked here.
        for (char c : name) utf16 += {c, '\0'};
        EXPECT_NE(record.find(utf16), std::string::npos) << name << ": the record at sector " << row["start"]
                                                         << " is another item's";
    }
    for (const char* want : {"Inner", "letter.txt", "data.bin", "empty.log"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
}

// The builder's bytes are std::byte, so they are reinterpreted as char for the stream.
void write_file(const fs::path& path, const test::bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A small volume built byte by byte: $MFT, the root folder, a live folder with a live
// file, and, when asked, one deleted file in the live folder and one deleted file
// whose folder record (30) is gone.
test::bytes small_volume(bool with_deleted_file, bool with_orphan = false) {
    test::ntfs_boot boot;  // 512-byte sectors, 4 KiB clusters, 1 KiB records, MFT at cluster 4
    test::ntfs_image img(boot, boot.total_sectors * boot.bytes_per_sector);
    constexpr std::uint64_t mft_clusters = 8;  // 32 records
    // Record n is passed to put_cluster at offset n * 1024 from the MFT's cluster, so record 22
    // lands 22,528 bytes in.
    const auto put_record = [&](std::uint64_t n, const test::mft_record& r) {
        img.put_cluster(boot.mft_cluster, r.build(), n * 1024);
    };
    const auto named = [](std::uint64_t parent, const std::u16string& name, std::uint32_t flags = 0) {
        return test::resident_attribute(0x30,
                                        test::file_name_value(parent, name, 3, flags, 132'000'000'000'000'000ull));
    };
    const test::bytes info = test::resident_attribute(0x10, test::standard_info_value(131'000'000'000'000'000ull));

    test::non_resident_attribute mft_data;
    // $MFT's data attribute maps the single run of 8 clusters starting at mft_cluster, so records
    // 0 to 31 can be read; last_vcn is 7 and all three sizes are 8 clusters of bytes.
    mft_data.runlist = test::encode_runlist({{mft_clusters, static_cast<std::int64_t>(boot.mft_cluster)}});
    mft_data.last_vcn = mft_clusters - 1;
    mft_data.allocated_size = mft_data.data_size = mft_data.initialized_size = mft_clusters * img.cluster_size();
    // Record flags: 0x0001 in use, 0x0003 in use and a folder, 0x0000 deleted; 0x10000000 in the
    // name attribute is passed only for folders.
    put_record(0, {.flags = 0x0001, .attributes = {info, named(5, u"$MFT"), mft_data.build()}});
    put_record(5, {.flags = 0x0003, .attributes = {info, named(5, u".", 0x10000000)}});
    put_record(20, {.flags = 0x0003, .attributes = {info, named(5, u"Docs", 0x10000000)}});
    const test::bytes content = test::resident_attribute(0x80, test::bytes(100, std::byte{'x'}));
    put_record(21, {.flags = 0x0001, .attributes = {info, named(20, u"live.txt"), content}});
    // Record 22 is deleted while its parent 20 stays live; record 23 names parent 30, which lies
    // inside the 32 records but is never written, so it becomes an orphan.
    if (with_deleted_file) put_record(22, {.flags = 0x0000, .attributes = {info, named(20, u"gone.txt"), content}});
    if (with_orphan) put_record(23, {.flags = 0x0000, .attributes = {info, named(30, u"orphan.txt"), content}});
    return img.image;
}

struct empty_volume_case {
    const char* name;
    bool deleted_file;
};

class CliScanNtfsBuilt : public testing::TestWithParam<empty_volume_case> {};

TEST_P(CliScanNtfsBuilt, SaysWhenNothingWasDeleted) {
    const fs::path img = test::scratch_dir(std::string("ntfs-built-") + GetParam().name) / "volume.img";
    write_file(img, small_volume(GetParam().deleted_file));
    const json out = scan_json(img);
    EXPECT_EQ(out["drive"]["fs_name"], "NTFS");
    EXPECT_EQ(out["result"]["scan_error_code"], 0);
    std::vector<std::string> names;
    for (const auto& r : out["records"]) names.push_back(r["name"]);
    if (GetParam().deleted_file) {
        // Expected order: drive, the folder holding the deleted file, the file, then the two
        // closing entries.
        EXPECT_EQ(names, (std::vector<std::string>{"drive", "Docs", "gone.txt", "scan2 dummy", "scan2 d"}));
        // The folder node is the drive's only child: no message follows it.
        ASSERT_EQ(out["tree"].size(), 1u);
        EXPECT_EQ(out["tree"][0]["text"], "Docs");
        // Docs is record 1, so its node code divided by 64 is 1.
        EXPECT_EQ(out["tree"][0]["code"].get<int>() / 64, 1);
        EXPECT_EQ(out["result"]["deleted_files_found"], 1);
    } else {
        EXPECT_EQ(names, (std::vector<std::string>{"drive", "scan2 dummy", "scan2 d"}));
        EXPECT_EQ(message_children(out), std::vector<std::string>{"No deleted files found."});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliScanNtfsBuilt,
                         testing::Values(empty_volume_case{"NothingDeleted", false},
                                         empty_volume_case{"OneDeletedFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliScanNtfs, FreshMkntfsVolumeHasNoDeletedFiles) {
    // Skipped rather than failed when mkntfs is missing; the 4 MiB file is created empty and sized
    // before formatting.
    if (std::system("command -v mkntfs > /dev/null 2>&1") != 0) GTEST_SKIP() << "mkntfs is not installed";
    const fs::path img = test::scratch_dir("ntfs-fresh") / "fresh.img";
    std::ofstream(img).close();
    fs::resize_file(img, 4 * 1024 * 1024);
    const std::string cmd = "mkntfs -F -Q -T -q -s 512 -c 4096 '" + img.string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const json out = scan_json(img);
    EXPECT_EQ(out["result"]["scan_error_code"], 0);
    // A fresh volume yields only the three fixed records: drive and the two closing entries.
    EXPECT_EQ(out["records"].size(), 3u) << out["records"].dump();
    EXPECT_EQ(message_children(out), std::vector<std::string>{"No deleted files found."});
}

// A copy of ntfs-4k whose MFT record 0 has an update sequence count of 0: its
// fixups are rejected (error code 8).
fs::path broken_record_zero(const std::string& scratch) {
    const fs::path img = test::scratch_dir(scratch) / "broken.img";
    fs::copy_file(test::fixture_image("ntfs-4k"), img);
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char boot[512];
    f.read(reinterpret_cast<char*>(boot), sizeof boot);
    // Boot sector fields, little-endian: bytes per sector at 11, sectors per cluster at 13, the
    // MFT's cluster number in 8 bytes at 0x30. Record 0 starts at mft_cluster × sectors per
    // cluster × bytes per sector, and its update sequence count lies at offset 6, which is zeroed.
    const std::uint64_t bytes_per_sector = boot[11] | (boot[12] << 8);
    std::uint64_t mft_cluster = 0;
    for (int i = 7; i >= 0; --i) mft_cluster = (mft_cluster << 8) | boot[0x30 + i];
    f.seekp(static_cast<std::streamoff>(mft_cluster * boot[13] * bytes_per_sector + 6));
    const char zero[2] = {0, 0};
    f.write(zero, 2);
    return img;
}

TEST(CliScanNtfs, BrokenRecordZeroShowsTheErrorNode) {
    const fs::path img = broken_record_zero("ntfs-broken-record0");
    // Exit status 1 is expected; the JSON still carries the result with the error code.
    const json out = scan_json(img, {}, 1);
    EXPECT_EQ(out["result"]["scan_error_code"], 8);
    EXPECT_EQ(out["result"]["first_scan_record_count"], 0);
    EXPECT_EQ(out["tree"].size(), 2u);
    // The error text is followed by an empty message node.
    EXPECT_EQ(message_children(out),
              (std::vector<std::string>{"An error occured while trying to scan the drive (error code 8).", ""}));
    std::vector<std::string> names;
    for (const auto& r : out["records"]) names.push_back(r["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"drive", "scan2 dummy", "scan2 d"}));
}

// A scan that failed is not an empty result: scan shows the error node's text, and
// scan, list and recover exit 1 with that text on standard error.
TEST(CliScanNtfs, FailedScanIsReportedNotShownAsEmpty) {
    struct Case {
        const char* name;
        // image gives nullopt when the source is not available, and the case is then reported as
        // skipped instead of failing.
        std::function<std::optional<fs::path>()> image;
        std::string text;
        bool short_copy = false;  // said to be short before the failure
    } cases[] = {
        {"first MiB of DFTT #7 (MFT record 0 lies beyond it)",
         []() -> std::optional<fs::path> {
             const fs::path full = fs::path(KESTROVA_CORPUS_DIR) / "dftt-07-ntfs-undel" / "7-ntfs-undel.dd";
             if (!fs::exists(full)) return std::nullopt;
             const fs::path img = test::scratch_dir("ntfs-dftt7-cut") / "7-first-mib.dd";
             // Keeps only the first MiB; MFT record 0 lies beyond it, so the scan fails with code
             // 7 after warning that the source is short.
             const std::string cmd = "head -c 1048576 '" + full.string() + "' > '" + img.string() + "'";
             if (std::system(cmd.c_str()) != 0) return std::nullopt;
             return img;
         },
         "An error occured while trying to scan the drive (error code 7).", true},
        {"record 0's fixups broken", [] { return std::optional(broken_record_zero("ntfs-failed-scan")); },
         "An error occured while trying to scan the drive (error code 8)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto img = c.image();
        if (!img) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << KESTROVA_CORPUS_DIR << " does not hold it\n";
            continue;
        }
        // The same standard error is expected from scan, list and recover; for the short copy the
        // warning line comes first.
        std::string line = "kestrova-cli: " + img->string() + ": " + c.text + "\n";
        if (c.short_copy)  // 2,048 of the volume's 12,032 sectors (clusters of 2) are there
            line = "kestrova-cli: " + img->string() +
                   ": the source is shorter than its volume: it holds 2048 of the 12032 sectors the file system uses "
                   "(the copy may have been cut short); deleted files and folders stored in the missing 9984 sectors "
                   "are missing from the results\n" +
                   line;

        auto scan = test::run_cli({"scan", img->string(), "--quiet"});
        EXPECT_EQ(scan.status, 1);
        // The text view shows the error as an indented line and never the empty-result message.
        EXPECT_NE(scan.out.find("\n  " + c.text + "\n"), std::string::npos) << scan.out;
        EXPECT_EQ(scan.out.find("No deleted files found."), std::string::npos) << scan.out;
        EXPECT_EQ(scan.err, line);

        const json out = scan_json(*img, {}, 1);
        EXPECT_EQ(message_children(out), (std::vector<std::string>{c.text, ""}));

        auto list = test::run_cli({"list", img->string(), "--quiet"});
        EXPECT_EQ(list.status, 1);
        EXPECT_EQ(list.out, "");
        EXPECT_EQ(list.err, line);

        const fs::path to = test::scratch_dir("ntfs-failed-scan-out") / "out";
        auto recover = test::run_cli({"recover", img->string(), "--to", to.string(), "--quiet"});
        EXPECT_EQ(recover.status, 1);
        EXPECT_EQ(recover.out, "");
        EXPECT_EQ(recover.err, line);
        // A failed scan must leave the destination folder uncreated.
        EXPECT_FALSE(fs::exists(to));
    }
}

// Folders made up for parents that are gone (named by the parent's record number),
// and what lies under them, are marked as lost in the text output.
TEST(CliScanNtfs, PlaceholderFolderIsMarkedLost) {
    const fs::path img = test::scratch_dir("ntfs-built-orphan") / "volume.img";
    write_file(img, small_volume(true, true));
    const json out = scan_json(img);
    std::vector<std::string> names;
    for (const auto& r : out["records"]) names.push_back(r["name"]);
    ASSERT_EQ(names, (std::vector<std::string>{"drive", "Docs", "gone.txt", "30", "orphan.txt", "scan2 dummy", "scan2 d"}));
    // Record 3 is the placeholder named after the missing parent's record number, and it is marked
    // lost.
    EXPECT_EQ(out["records"][3]["lost"], 1);

    auto scan = test::run_cli({"scan", img.string(), "--quiet"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    // The first line of the text output is dropped; only the tree below it is compared.
    const std::string tail = scan.out.substr(scan.out.find('\n') + 1);
    EXPECT_EQ(tail,
              "  Docs/\n"
              "    gone.txt  100 bytes  [deleted, good]\n"
              "  30/  [lost folder]\n"
              "    orphan.txt  100 bytes  [deleted, good]\n");

    auto list = test::run_cli({"list", img.string(), "--quiet"});
    EXPECT_EQ(list.status, 0) << list.err;
    // Each list row begins on a new line, and a tab follows the name column.
    EXPECT_NE(list.out.find("\n30/  [lost folder]\t"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\nDocs/\t"), std::string::npos) << list.out;
}

// DFTT #7, made by Windows XP: sing2.dat's folder record was reused, so it lies under a
// placeholder named by that record's number.
TEST(CliScanNtfs, Dftt7OrphanLiesInALostFolder) {
    const fs::path img = fs::path(KESTROVA_CORPUS_DIR) / "dftt-07-ntfs-undel" / "7-ntfs-undel.dd";
    if (!fs::exists(img)) GTEST_SKIP() << img << " is not there";
    const json out = scan_json(img);
    std::optional<std::string> placeholder;
    for (const auto& item : test::scanned_items(out["records"]))
        if (item.path.size() == 2 && item.path[1] == "sing2.dat") placeholder = item.path[0];
    ASSERT_TRUE(placeholder.has_value());
    auto scan = test::run_cli({"scan", img.string(), "--quiet"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("\n  " + *placeholder + "/  [lost folder]\n    sing2.dat  "), std::string::npos)
        << scan.out;
    // The folders deleted in place stay marked as such.
    EXPECT_NE(scan.out.find("\n  dir1/  [deleted folder]\n"), std::string::npos) << scan.out;
}

}  // namespace
}  // namespace kestrova
