// kestrova-cli --second-scan on a FAT16 image made by mkfs.fat and mtools in which a
// folder's parent was deleted and both their entries are gone: the sweep finds the
// folder under its cluster number with its deleted files, list shows them, recover
// writes them byte-identical, and the source stays unchanged.
#include "test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* fixture = "fat16-lost-folders";

std::uint32_t cluster_of(const json& truth, const std::string& path) {
    for (const auto& f : truth["files"])
        if (f["path"] == path) return f["cluster"].get<std::uint32_t>();
    ADD_FAILURE() << "no ground truth for " << path;
    return 0;
}

json scan_json(const fs::path& img, bool second_scan) {
    std::vector<std::string> args = {"scan", img.string(), "--json", "--quiet"};
    if (second_scan) args.push_back("--second-scan");
    auto r = test::run_cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
}

TEST(CliSecondScan, FindsTheLostFolderUnderItsClusterNumber) {
    const json truth = test::fixture_truth(fixture);
    const fs::path img = test::fixture_image(fixture);
    const std::string before = test::file_sha256(img);
    const std::string lost = std::to_string(cluster_of(truth, "Parent/Lost"));
    const std::string parent = std::to_string(cluster_of(truth, "Parent"));

    const json out = scan_json(img, true);
    const auto items = test::scanned_items(out["records"]);
    std::vector<std::string> in_lost;
    for (const auto& it : items) {
        EXPECT_NE(it.record["name"], "xxx");
        EXPECT_NE(it.path.front(), parent) << "a cluster listing only . and .. was accepted";
        if (it.path.front() != lost) continue;
        if (it.path.size() == 1) {
            EXPECT_EQ(it.record["depth"], 1);
            EXPECT_EQ(it.record["kind"], 4);
            continue;
        }
        EXPECT_EQ(it.record["kind"], 2);
        in_lost.push_back(it.path.back());
    }
    std::sort(in_lost.begin(), in_lost.end());
    EXPECT_EQ(in_lost, (std::vector<std::string>{"Photo.bin", "Report.txt"}));

    // The first scan's deleted folder is listed once, not found again by the sweep.
    const std::string old_cluster = std::to_string(cluster_of(truth, "Old"));
    int old_records = 0;
    for (const auto& it : items) {
        EXPECT_NE(it.path.front(), old_cluster);
        old_records += (it.record["kind"] == 4 && it.record["start_position"] == cluster_of(truth, "Old")) ? 1 : 0;
    }
    EXPECT_EQ(old_records, 1);

    // Status texts in their order; the lost folder's node is drawn as a found folder.
    std::vector<std::string> status = out["status"];
    ASSERT_GE(status.size(), 3u);
    const std::string letter = out["drive"]["letter"];
    EXPECT_EQ(status[0], letter + ": first FAT scan is in progress...");
    EXPECT_EQ(status[1], letter + ": first scan completed.");
    EXPECT_EQ(status.back(), letter + ": all scans completed.");
    bool node = false;
    for (const auto& n : out["tree"]) node = node || (n["text"] == lost && n["image"] == 6);
    EXPECT_TRUE(node);
    EXPECT_EQ(out["tree"].back()["text"], lost);

    // Without the option the folder stays unknown.
    const json first_only = scan_json(img, false);
    for (const auto& it : test::scanned_items(first_only["records"])) EXPECT_NE(it.path.front(), lost);
    EXPECT_EQ(test::file_sha256(img), before) << "scanning changed the source";
}

TEST(CliSecondScan, ListAndRecoverTheLostFilesByteIdentical) {
    const json truth = test::fixture_truth(fixture);
    const fs::path img = test::fixture_image(fixture);
    const std::string before = test::file_sha256(img);
    const std::string lost = std::to_string(cluster_of(truth, "Parent/Lost"));

    auto listed = test::run_cli({"list", img.string(), lost, "--second-scan", "--json", "--quiet"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> names;
    const json rows = json::parse(listed.out)["rows"];
    for (const auto& row : rows) names.push_back(row["name"]);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Photo.bin", "Report.txt"}));

    const fs::path out = test::scratch_dir("second-scan-recover") / "out";
    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), lost, "--second-scan", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"Report.txt", "Photo.bin"}) {
        std::string sha;
        for (const auto& f : truth["files"])
            if (f["path"] == std::string("Parent/Lost/") + name) sha = f["sha256"];
        const fs::path written = out / lost / name;
        ASSERT_TRUE(fs::exists(written)) << written;
        EXPECT_EQ(test::file_sha256(written), sha) << name;
    }
    EXPECT_EQ(test::file_sha256(img), before) << "recovering changed the source";
}

}  // namespace
}  // namespace kestrova
