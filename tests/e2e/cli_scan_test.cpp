// kestrova-cli scan on FAT images made by mkfs.fat and mtools, against the ground
// truth the fixture scripts recorded: every deleted file and folder whose entry
// survives is listed at its place, and no live file outside a deleted folder.
#include "test_support.hpp"

#include "platform/code_page.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A thin wrapper so the path comparisons below share one name rule with the rest of the suite.
bool name_matches(const std::string& scanned, const std::string& real) {
    return test::volume_name_matches(scanned, real);
}

// Paths of different lengths never match. Otherwise every component must match under the volume
// name rule, checked from the root down.
bool path_matches(const std::vector<std::string>& scanned, const std::vector<std::string>& real) {
    if (scanned.size() != real.size()) return false;
    for (std::size_t i = 0; i < real.size(); ++i)
        if (!name_matches(scanned[i], real[i])) return false;
    return true;
}

// The scanned path is first mapped to its ground-truth form by the helper. The first truth entry
// whose path matches is returned, or nullptr when none does.
const json* truth_item(const json& truth, const std::vector<std::string>& scanned) {
    const std::vector<std::string> path = test::truth_path_of_scanned(truth, scanned);
    for (const auto& f : truth["files"])
        if (path_matches(path, test::split_path(f["path"]))) return &f;
    return nullptr;
}

class CliScanFat : public testing::TestWithParam<std::string> {};

TEST_P(CliScanFat, ListsWhatWasDeletedAtItsPlace) {
    const std::string name = GetParam();
    const json truth = test::fixture_truth(name);
    const fs::path img = test::fixture_image(name);
    // Hashed before both scans and compared once after both, so neither scan mode may write to the
    // image.
    const std::string before = test::file_sha256(img);

    // The image is scanned twice, without and then with --include-empty. Both runs must satisfy
    // all the checks, with deleted empty files expected only in the second run.
    for (bool include_empty : {false, true}) {
        SCOPED_TRACE(include_empty ? "--include-empty" : "default");
        std::vector<std::string> args = {"scan", img.string(), "--json", "--quiet"};
        if (include_empty) args.push_back("--include-empty");
        auto r = test::run_cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const json out = json::parse(r.out);
        // A scanned item pairs a record with its folder path.
        const auto items = test::scanned_items(out["records"]);

        for (const auto& f : truth["files"]) {
            // Live files and files whose data was overwritten are not expected in the scan.
            if (f["deleted"] != true || f.value("overwritten", false)) continue;
            if (test::lost_with_its_folder(truth, f["path"])) continue;
            const bool folder = f["type"] == "folder";
            // Deleted empty files need the option (mdeltree marks the entries inside a
            // deleted folder deleted too, so the option counts there as well).
            if (!folder && f["size"] == 0 && !include_empty) continue;
            const auto want = test::split_path(f["path"]);
            // Every scanned item at the wanted path is checked, not just the first. The entry
            // counts as listed if at least one matches.
            bool found = false;
            for (const auto& it : items) {
                if (!path_matches(it.path, want)) continue;
                found = true;
                // Kind 4 marks a deleted folder and kind 2 a deleted file. Size is compared only
                // for files.
                EXPECT_EQ(it.record["kind"], folder ? 4 : 2) << f["path"];
                if (!folder) {
                    EXPECT_EQ(it.record["size"], f["size"]) << f["path"];
                }
            }
            EXPECT_TRUE(found) << "not listed: " << f["path"].get<std::string>();
        }
        // This is the reverse check: each file record must map to a truth entry that is deleted or
        // lies under a deleted folder, so no live file is listed.
        for (const auto& it : items) {
            if (it.record["kind"] != 2) continue;
            const json* t = truth_item(truth, it.path);
            ASSERT_NE(t, nullptr) << "listed but not in the ground truth: " << it.record["name"];
            EXPECT_TRUE(test::deleted_or_under_deleted(truth, (*t)["path"])) << "live file listed: " << (*t)["path"];
        }
        // Every folder record is a tree node with the code drive code + 64 x index.
        std::size_t folder_nodes = 0;
        // Walks the whole tree recursively. Nodes with code 0 are not counted, but their children
        // are still visited.
        std::function<void(const json&)> count = [&](const json& nodes) {
            for (const auto& n : nodes) {
                if (n["code"] != 0) {
                    ++folder_nodes;
                    // Integer division drops the drive part of the code. For example, code 323
                    // with drive part 3 gives record index 5.
                    const int index = (n["code"].get<int>()) / 64;
                    EXPECT_EQ(out["records"][static_cast<std::size_t>(index)]["name"], n["text"]);
                    // The node's icon follows its record: 4 for a kind-4 folder record, 3 for any
                    // other.
                    EXPECT_EQ(n["image"], out["records"][static_cast<std::size_t>(index)]["kind"] == 4 ? 4 : 3);
                }
                count(n["children"]);
            }
        };
        count(out["tree"]);
        std::size_t folder_records = 0;
        // Attribute bit 0x10 is the FAT directory flag, so every directory record, live or
        // deleted, needs exactly one tree node.
        for (const auto& it : items) folder_records += (it.record["attributes"].get<int>() & 0x10) ? 1 : 0;
        EXPECT_EQ(folder_nodes, folder_records);
        // In both modes the record list must end with this entry.
        EXPECT_EQ(out["records"].back()["name"], "scan2 d");
    }
    EXPECT_EQ(test::file_sha256(img), before) << "scanning changed the source";
}

// Maps hyphens in fixture names to underscores, because gtest test names allow only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(RealImages, CliScanFat, testing::ValuesIn(test::fixture_names("FAT")), [](const auto& info) {
    std::string n = info.param;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
});

TEST(CliScanFat, FolderWhoseClusterWentToAnotherFolder) {
    // fat16-quirks: Alpha was deleted, its cluster went to Sub/Beta, deleted too. Both
    // list what the cluster holds (Beta's b.txt), and recovering Sub/Beta brings it back.
    const json truth = test::fixture_truth("fat16-quirks");
    const fs::path img = test::fixture_image("fat16-quirks");
    // The hash stays empty if the truth has no such entry, and the assert then stops the test.
    std::string b_sha;
    for (const auto& f : truth["files"])
        if (f["path"] == "Sub/Beta/b.txt") b_sha = f["sha256"];
    ASSERT_FALSE(b_sha.empty());
    std::vector<json> starts;
    for (const char* folder : {"Alpha", "Sub/Beta"}) {
        SCOPED_TRACE(folder);
        auto r = test::run_cli({"list", img.string(), folder, "--json", "--quiet"});
        ASSERT_EQ(r.status, 0) << r.err;
        const json rows = json::parse(r.out)["rows"];
        // Each folder must show exactly one row, whose listed name starts with "?".
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["name"], "?.TXT");
        starts.push_back(rows[0]["start"]);
    }
    // An equal start cluster shows that both folders list the same entry from the shared cluster.
    EXPECT_EQ(starts[0], starts[1]) << "one entry, seen through both folders";
    const fs::path out = test::scratch_dir("quirks-beta") / "out";
    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "Sub/Beta", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Recovering a folder writes it under its own name at the destination root, and the entry
    // listed as "?.TXT" comes back as "_.TXT" with Beta's b.txt content.
    EXPECT_EQ(test::file_sha256(out / "Beta" / "_.TXT"), b_sha);
}

TEST(CliScanFat, LongNamesOption) {
    const fs::path img = test::fixture_image("fat16-small");
    auto with = json::parse(test::run_cli({"scan", img.string(), "--json", "--quiet"}).out);
    auto without = json::parse(test::run_cli({"scan", img.string(), "--json", "--quiet", "--no-long-names"}).out);
    auto names = [](const json& out) {
        std::vector<std::string> v;
        for (const auto& r : out["records"])
            if (r["kind"] == 2) v.push_back(r["name"]);
        return v;
    };
    const auto a = names(with), b = names(without);
    // The option changes only the names, never how many file records are listed.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(std::find(a.begin(), a.end(), "Meeting Minutes.txt"), a.end());
    // Names without the long-name option must be 8.3 names, which hold no spaces, so "Meeting
    // Minutes.txt" cannot appear.
    for (const auto& n : b) EXPECT_EQ(n.find(' '), std::string::npos) << n << " is not an 8.3 name";
}

TEST(CliList, RowsOfAFolder) {
    const fs::path img = test::fixture_image("fat16-small");
    auto r = test::run_cli({"list", img.string(), "Photos 2023", "--json", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = json::parse(r.out);
    // The JSON carries the list's column headers in this exact order.
    EXPECT_EQ(out["columns"], json({"Name", "Size", "Recovery Chances", "Start Cluster"}));
    std::vector<std::string> names;
    for (const auto& row : out["rows"]) names.push_back(row["name"]);
    EXPECT_NE(std::find(names.begin(), names.end(), "Beach Sunset.jpg"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Summer Trip"), names.end());
    auto missing = test::run_cli({"list", img.string(), "No/Such/Folder", "--quiet"});
    // An unknown folder is a usage error: status 2, with the reason on stderr.
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no folder"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
