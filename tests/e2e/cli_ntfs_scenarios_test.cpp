// kestrova-cli scan, list and recover on ntfs-scenarios, an NTFS image written through
// ntfs-3g with compressed, sparse, partly reused, resident and nested deleted files
// (tests/fixtures/README.md). The expected chance texts, compressed sizes and the
// clusters now in use come from the ground truth, which the fixture script computed
// from The Sleuth Kit and the image's $Bitmap, not from the program.
#include "test_support.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* image_name = "ntfs-scenarios";

// The scan's file and folder records by path, from their depths; a path listed twice
// keeps both records.
std::multimap<std::string, json> records_by_path(const json& records) {
    std::multimap<std::string, json> out;
    for (const auto& item : test::scanned_items(records)) out.emplace(test::join_path(item.path), item.record);
    return out;
}

// Size text: the size, and for compressed files "  compressed" (at most 4096 bytes) or
// "  compressed:" and the compressed size.
std::string expected_size_text(const json& f) {
    const std::uint64_t size = f["size"];
    std::string text = std::to_string(size);
    if (f.value("compressed", false))
        text += size > 4096 ? "  compressed:" + std::to_string(f["compressed_size"].get<std::uint64_t>()) : "  compressed";
    return text;
}

std::vector<json> deleted_files(const json& truth) {
    std::vector<json> out;
    for (const auto& f : truth["files"])
        if (f["type"] == "file" && f["deleted"] == true) out.push_back(f);
    return out;
}

const json& truth_entry(const json& truth, const std::string& path) {
    for (const auto& f : truth["files"])
        if (f["path"] == path) return f;
    throw std::runtime_error("no ground truth for " + path);
}

std::string sparse_messages() {
    return "Recovery of sparse files not yet supported.\nSome file(s) could not be recovered.\n";
}

// Every regular file below root, as paths relative to it.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
    return out;
}

TEST(CliNtfsScenarios, GroundTruthHasEveryCase) {
    // The image keeps the shapes the tests below rely on.
    const json truth = test::fixture_truth(image_name);
    EXPECT_EQ(truth["cluster_size"], 4096);
    std::size_t compressed = 0, sparse = 0, overwritten = 0, resident = 0, sampled = 0;
    for (const auto& f : deleted_files(truth)) {
        compressed += f.value("compressed", false);
        sparse += f.value("sparse", false);
        overwritten += f.value("overwritten", false);
        resident += f.value("resident", false);
        if (f.value("overwritten", false) && f["size"].get<std::uint64_t>() >= 2000 * 4096) ++sampled;
    }
    EXPECT_GE(compressed, 10u);
    EXPECT_EQ(sparse, 1u);
    EXPECT_EQ(overwritten, 3u);
    EXPECT_EQ(sampled, 1u);
    EXPECT_GE(resident, 5u);
}

TEST(CliNtfsScenarios, ScanShowsSizeAndChanceOfEveryDeletedFile) {
    const json truth = test::fixture_truth(image_name);
    const fs::path img = test::fixture_image(image_name);
    const std::string before = test::file_sha256(img);
    auto r = test::run_cli({"scan", img.string(), "--json", "--quiet", "--include-empty"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = json::parse(r.out);
    EXPECT_EQ(out["result"]["scan_error_code"], 0);
    const auto records = records_by_path(out["records"]);
    const std::uint64_t cluster = truth["cluster_size"];

    for (const auto& f : deleted_files(truth)) {
        const std::string path = f["path"];
        SCOPED_TRACE(path);
        ASSERT_EQ(records.count(path), 1u) << "listed " << records.count(path) << " times";
        const json& rec = records.find(path)->second;
        EXPECT_EQ(rec["kind"], 2);
        EXPECT_EQ(rec["lost"], 0);
        EXPECT_EQ(rec["size"], f["size"]);
        EXPECT_EQ(rec["data_resident"], f["resident"].get<bool>() ? 1 : 0);
        EXPECT_EQ(rec["data_flags"], f.value("compressed", false) ? 1 : f.value("sparse", false) ? 4 : 0);
        if (f.value("compressed", false)) {
            EXPECT_EQ(rec["compressed_size"], f["compressed_size"]);
        }
        EXPECT_EQ(rec["size_text"], expected_size_text(f));
        EXPECT_EQ(rec["chance"], f["expected_chance"]);
        if (f.value("overwritten", false)) {
            // The same text again from the recorded cluster counts: p = floor(100 used /
            // tested), at least 1; " ca." when 2000 clusters or more were sampled.
            const std::uint64_t used = f["clusters_tested_in_use"], tested = f["clusters_tested"];
            const std::uint64_t p = std::max<std::uint64_t>(1, 100 * used / tested);
            const std::uint64_t total = (f["size"].get<std::uint64_t>() + cluster - 1) / cluster;
            std::string want = "none: ";
            if (total >= 2000) want += " ca.";
            want += std::to_string(p) + "% of data is overwritten";
            if (p != 100) want += " (only partially recoverable)";
            EXPECT_EQ(rec["chance"], want);
            std::uint64_t in_use = 0;
            for (const auto& range : f["clusters_in_use"]) in_use += range[1].get<std::uint64_t>();
            EXPECT_GT(in_use, 0u);
        }
    }

    // The exact texts spelled out, for the cases that matter.
    const std::map<std::string, std::pair<std::string, std::string>> pinned = {
        {"Compressed/text 4096.txt", {"4096  compressed", "good"}},
        {"Compressed/random 4096.bin", {"4096  compressed", "good"}},
        {"Compressed/random 4097.bin", {"4097  compressed:8192", "good"}},
        {"Compressed/text 4097.txt", {"4097  compressed:4096", "good"}},
        {"Compressed/small.txt", {"300", "good"}},  // resident: flags 0x0001 do not count
        {"Sparse/holes.bin", {"122980", "None. Sparse files not supported"}},
        {"Reused/old report.txt", {"122880", "none: 33% of data is overwritten (only partially recoverable)"}},
        {"Reused/old photo.bin", {"32468", "none: 100% of data is overwritten"}},
        {"Reused/old archive.txt",
         {"8192000", "none:  ca.15% of data is overwritten (only partially recoverable)"}},
        {"Empty.dat", {"0", "only empty file recoverable (because size is 0)"}},
        {"Tree/Level 1/Level 2/Level 3/f.txt", {"1", "good"}},
    };
    for (const auto& [path, texts] : pinned) {
        SCOPED_TRACE(path);
        ASSERT_EQ(records.count(path), 1u);
        const json& rec = records.find(path)->second;
        EXPECT_EQ(rec["size_text"], texts.first);
        EXPECT_EQ(rec["chance"], texts.second);
    }

    // Live files are not listed; the live folders that hold deleted files are.
    for (const auto& f : truth["files"]) {
        if (f["deleted"] == true) continue;
        const std::string path = f["path"];
        if (f["type"] == "file") {
            EXPECT_EQ(records.count(path), 0u) << "live file listed: " << path;
        } else if (path != "Live") {
            ASSERT_EQ(records.count(path), 1u) << path;
            EXPECT_EQ(records.find(path)->second["kind"], 3) << path;
        }
    }
    for (const char* folder : {"Compressed/Old", "Tree", "Tree/Level 1", "Tree/Level 1/Level 2",
                               "Tree/Level 1/Level 2/Level 3"}) {
        ASSERT_EQ(records.count(folder), 1u) << folder;
        EXPECT_EQ(records.find(folder)->second["kind"], 4) << folder;
    }
    EXPECT_EQ(test::file_sha256(img), before) << "scanning changed the source";
}

TEST(CliNtfsScenarios, ListShowsTheFolderRowsWithTheirTexts) {
    const json truth = test::fixture_truth(image_name);
    const fs::path img = test::fixture_image(image_name);
    for (const std::string folder : {"Compressed", "Reused", "Sparse", "Tree/Level 1/Level 2", ""}) {
        SCOPED_TRACE("folder " + folder);
        std::vector<std::string> args = {"list", img.string()};
        if (!folder.empty()) args.push_back(folder);
        for (const char* a : {"--json", "--quiet", "--include-empty"}) args.push_back(a);
        auto r = test::run_cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const json out = json::parse(r.out);
        EXPECT_EQ(out["columns"], json({"Name", "Size", "Recovery Chances", "Start Sector"}));
        std::map<std::string, json> rows;
        for (const auto& row : out["rows"]) rows[row["name"]] = row;

        // Every deleted file directly in the folder is a row with its texts.
        std::size_t files = 0;
        const std::size_t depth = folder.empty() ? 1 : test::split_path(folder).size() + 1;
        for (const auto& f : deleted_files(truth)) {
            const auto parts = test::split_path(f["path"]);
            if (parts.size() != depth || (!folder.empty() && f["path"].get<std::string>().rfind(folder + "/", 0) != 0))
                continue;
            ++files;
            const auto row = rows.find(parts.back());
            ASSERT_NE(row, rows.end()) << f["path"];
            EXPECT_EQ(row->second["size"], expected_size_text(f)) << f["path"];
            EXPECT_EQ(row->second["chance"], f["expected_chance"]) << f["path"];
        }
        EXPECT_GT(files, 0u);
    }
}

// The line recover prints on standard error for a written file whose clusters are
// partly in use again (the percentage of the chance text; "about" when sampled).
std::string overwritten_warning(const fs::path& out, const json& f) {
    const std::uint64_t clusters = (f["size"].get<std::uint64_t>() + 4095) / 4096;
    const bool sampled = f["clusters_tested"].get<std::uint64_t>() < clusters;
    return "kestrova-cli: warning: " + (out / f["path"].get<std::string>()).string() + ": not a complete copy: " +
           (sampled ? "about " : "") + std::to_string(f["overwritten_percent"].get<int>()) +
           "% of the file's clusters are in use by other data now\n";
}

TEST(CliNtfsScenarios, RecoverWritesEveryDeletedFileButTheSparseOne) {
    const json truth = test::fixture_truth(image_name);
    const fs::path img = test::fixture_image(image_name);
    const std::string before = test::file_sha256(img);
    const fs::path out = test::scratch_dir("ntfs-scenarios-all") / "out";

    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet", "--include-empty"});
    // docs/cli.md: 1 when some items were not written completely (the sparse file).
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "File(s) were recovered to:\n" + out.string() + "\n" + sparse_messages());
    // One warning for each partly reused file, none for the others.
    std::size_t warnings = 0;
    for (const auto& f : deleted_files(truth)) {
        if (!f.value("overwritten", false)) continue;
        ++warnings;
        EXPECT_NE(r.err.find(overwritten_warning(out, f)), std::string::npos) << r.err;
    }
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.err.begin(), r.err.end(), '\n')), warnings) << r.err;

    std::set<std::string> expected;
    for (const auto& f : deleted_files(truth)) {
        const std::string path = f["path"];
        SCOPED_TRACE(path);
        if (f.value("sparse", false)) {
            EXPECT_FALSE(fs::exists(out / path)) << "a sparse file was written";
            continue;
        }
        expected.insert(path);
        ASSERT_TRUE(fs::is_regular_file(out / path)) << "not recovered";
        EXPECT_EQ(fs::file_size(out / path), f["size"].get<std::uint64_t>());
        if (f.value("overwritten", false)) {
            // The writer reads the clusters of the runlist whatever holds them now: the
            // bytes the script read from the same clusters, not the original ones.
            EXPECT_EQ(test::file_sha256(out / path), f["sha256_now"].get<std::string>());
            EXPECT_NE(test::file_sha256(out / path), f["sha256"].get<std::string>());
        } else {
            EXPECT_EQ(test::file_sha256(out / path), f["sha256"].get<std::string>());
        }
    }
    // Folders as on the volume, nothing else written, no probe file left.
    EXPECT_EQ(files_below(out), expected);
    EXPECT_TRUE(fs::is_directory(out / "Tree" / "Level 1" / "Level 2" / "Level 3"));
    EXPECT_TRUE(fs::is_directory(out / "Sparse"));
    EXPECT_EQ(test::file_sha256(img), before) << "recovering changed the source";
}

TEST(CliNtfsScenarios, SparseFileIsRefusedAndNothingIsWritten) {
    const fs::path img = test::fixture_image(image_name);
    const fs::path out = test::scratch_dir("ntfs-scenarios-sparse") / "out";
    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "Sparse/holes.bin", "--quiet"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, sparse_messages());
    EXPECT_FALSE(fs::exists(out / "holes.bin"));
    if (fs::exists(out)) {
        EXPECT_EQ(files_below(out), std::set<std::string>{});
    }
}

TEST(CliNtfsScenarios, CompressedFilesComeBackOneByOne) {
    const json truth = test::fixture_truth(image_name);
    const fs::path img = test::fixture_image(image_name);
    const fs::path dir = test::scratch_dir("ntfs-scenarios-compressed");
    std::size_t n = 0;
    for (const auto& f : deleted_files(truth)) {
        if (!f.value("compressed", false)) continue;
        const std::string path = f["path"];
        SCOPED_TRACE(path);
        const fs::path out = dir / std::to_string(n++);
        auto r = test::run_cli({"recover", img.string(), "--to", out.string(), path, "--quiet"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "File(s) were recovered to:\n" + out.string() + "\n");
        EXPECT_EQ(r.err, "");  // a good copy: no warning
        const fs::path got = out / test::split_path(path).back();
        EXPECT_EQ(test::file_sha256(got), f["sha256"].get<std::string>());
    }
    EXPECT_GE(n, 10u);
}

TEST(CliNtfsScenarios, PartlyReusedFileIsWrittenFromItsClusters) {
    // The percentage is shown before recovering (the chance text); the writer itself
    // does not test the bitmap, so the run reports the file as written, its reused
    // clusters holding the new file's bytes, and the command warns that the copy is
    // not complete.
    const json truth = test::fixture_truth(image_name);
    const fs::path img = test::fixture_image(image_name);
    for (const std::string path : {"Reused/old report.txt", "Reused/old archive.txt", "Reused/old photo.bin"}) {
        SCOPED_TRACE(path);
        const json& f = truth_entry(truth, path);
        ASSERT_TRUE(f.value("overwritten", false));
        const fs::path out = test::scratch_dir("ntfs-scenarios-reused") / "out";
        auto r = test::run_cli({"recover", img.string(), "--to", out.string(), path, "--quiet"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "File(s) were recovered to:\n" + out.string() + "\n");
        json flat = f;
        flat["path"] = test::split_path(path).back();
        EXPECT_EQ(r.err, overwritten_warning(out, flat));
        const fs::path got = out / test::split_path(path).back();
        EXPECT_EQ(fs::file_size(got), f["size"].get<std::uint64_t>());
        EXPECT_EQ(test::file_sha256(got), f["sha256_now"].get<std::string>());
    }
}

TEST(CliNtfsScenarios, DeletedTreeComesBackWithItsFolders) {
    const json truth = test::fixture_truth(image_name);
    const fs::path img = test::fixture_image(image_name);
    const fs::path out = test::scratch_dir("ntfs-scenarios-tree") / "out";
    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "Tree", "Root note.txt", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // good copies: no warning
    EXPECT_EQ(r.out, "File(s) were recovered to:\n" + out.string() + "\n");
    std::set<std::string> expected = {"Root note.txt"};
    for (const auto& f : deleted_files(truth)) {
        const std::string path = f["path"];
        if (path.rfind("Tree/", 0) != 0) continue;
        expected.insert(path);
        EXPECT_EQ(test::file_sha256(out / path), f["sha256"].get<std::string>()) << path;
    }
    EXPECT_EQ(expected.size(), 8u);
    EXPECT_EQ(files_below(out), expected);
    EXPECT_EQ(test::file_sha256(out / "Root note.txt"), truth_entry(truth, "Root note.txt")["sha256"].get<std::string>());
}


// recover --json: the outcome messages of the text output, and for every file the
// writer was given its path, where it went (null when nowhere), its outcome word with
// the bits set, and its warnings.
TEST(CliNtfsScenarios, RecoverJsonReportsEveryFile) {
    const json truth = test::fixture_truth(image_name);
    const fs::path img = test::fixture_image(image_name);
    const std::vector<std::string> items = {"Sparse/holes.bin", "Reused/old report.txt", "Root note.txt"};
    const fs::path dir = test::scratch_dir("ntfs-scenarios-json");
    auto args = [&](const fs::path& out, bool as_json) {
        std::vector<std::string> a = {"recover", img.string(), "--to", out.string(), "--quiet"};
        if (as_json) a.push_back("--json");
        a.insert(a.end(), items.begin(), items.end());
        return a;
    };
    const auto text = test::run_cli(args(dir / "text", false));
    const auto r = test::run_cli(args(dir / "json", true));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text.status, 1);
    const json out = json::parse(r.out);

    std::string joined;
    for (const auto& m : out["messages"]) joined += m.get<std::string>() + "\n";
    EXPECT_EQ(joined, "File(s) were recovered to:\n" + (dir / "json").string() + "\n" + sparse_messages());
    EXPECT_EQ(out["destination"], (dir / "json").string());

    const json& reused = truth_entry(truth, "Reused/old report.txt");
    json flat = reused;
    flat["path"] = "old report.txt";
    const std::string warning = overwritten_warning(dir / "json", flat);
    EXPECT_EQ(r.err, warning);  // the warnings stay on standard error too
    const std::string warning_text = warning.substr(warning.find(": not a complete copy: ") + 2);

    ASSERT_EQ(out["items"].size(), 3u) << out.dump(2);
    const json& sparse = out["items"][0];
    EXPECT_EQ(sparse["path"], "Sparse/holes.bin");
    EXPECT_TRUE(sparse["output"].is_null());
    EXPECT_EQ(sparse["outcome"], 1ull << 32);
    EXPECT_EQ(sparse["bits"], json({32}));
    EXPECT_EQ(sparse["warnings"], json::array());
    const json& partly = out["items"][1];
    EXPECT_EQ(partly["path"], "Reused/old report.txt");
    EXPECT_EQ(partly["output"], (dir / "json" / "old report.txt").string());
    EXPECT_EQ(partly["bits"], json({1}));
    EXPECT_EQ(partly["warnings"], json({warning_text.substr(0, warning_text.size() - 1)}));
    const json& whole = out["items"][2];
    EXPECT_EQ(whole["path"], "Root note.txt");
    EXPECT_EQ(whole["outcome"], 2);
    EXPECT_EQ(whole["warnings"], json::array());
    EXPECT_EQ(test::file_sha256(whole["output"].get<std::string>()),
              truth_entry(truth, "Root note.txt")["sha256"].get<std::string>());
    // Each item's index is its catalogue record, which #INDEX names.
    const json scan = json::parse(test::run_cli({"scan", img.string(), "--json", "--quiet"}).out);
    for (const auto& item : out["items"])
        EXPECT_EQ(scan["records"][item["index"].get<std::size_t>()]["name"],
                  test::split_path(item["path"].get<std::string>()).back());
}

}  // namespace
}  // namespace kestrova
