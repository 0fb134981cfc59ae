// Results that are not what they seem are said so: two deleted FAT files that were
// interleaved are marked on both sides (scan, list, JSON, recover), a file fragmented
// around a live file is not; a recovered JPEG or .docx whose start was overwritten gets
// a content warning and intact ones do not. Over every fixture image, no recovered file
// whose bytes differ from the ground truth goes out as "good"/"perfect" without a warning.
#include "fat_tool_image.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#define REQUIRE_FAT_TOOLS() \
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed (scripts/setup)"

// The catalogue index of the record of `scan --json` named `name` (its real name).
std::size_t index_named(const json& scan, const std::string& name) {
    const auto& records = scan["records"];
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].value("unicode_name", records[i]["name"].get<std::string>()) == name) return i;
    ADD_FAILURE() << "no record named " << name;
    return 0;
}

std::vector<std::size_t> overlaps_of(const json& record) {
    return record.contains("overlaps") ? record["overlaps"].get<std::vector<std::size_t>>()
                                       : std::vector<std::size_t>{};
}


TEST(CliHonestResults, InterleavedDeletedFilesAreMarkedBothWays) {
    REQUIRE_FAT_TOOLS();
    const fs::path dir = test::scratch_dir("overlap-interleaved");
    const fs::path img = dir / "i.img";
    ASSERT_EQ(test::make_fat_tool_image(img, 8192, "-F 16 -s 1",
                                        {"content a 1536", "content b 1536", "content frag 2048", "content f1 1024",
                                         "content live 512", "m mcopy a ::/Alpha.dat", "m mcopy b ::/Beta.dat",
                                         test::interleave_alpha_beta,
                                         // A file fragmented around a live one: its slot and first
                                         // clusters are those of F1, which mcopy reuses (an 8.3
                                         // name takes one slot).
                                         "m mmd ::/Frag", "m mcopy f1 ::/Frag/F1.DAT", "m mcopy live ::/Frag/LIVE.DAT",
                                         "m mdel ::/Frag/F1.DAT", "m mcopy frag ::/Frag/AROUND.DAT",
                                         // Nothing is written after the deletions.
                                         "m mdel ::/Alpha.dat ::/Beta.dat ::/Frag/AROUND.DAT"}),
              "");

    auto scan = test::run_cli({"scan", img.string(), "--json", "--quiet"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const json j = json::parse(scan.out);
    const std::size_t alpha = index_named(j, "Alpha.dat"), beta = index_named(j, "Beta.dat");
    const std::size_t around = index_named(j, "?ROUND.DAT");
    EXPECT_EQ(j["records"][alpha]["chance"], "good");  // the chance text stays as it is
    EXPECT_EQ(j["records"][beta]["chance"], "good");
    EXPECT_EQ(overlaps_of(j["records"][alpha]), std::vector<std::size_t>{beta});
    EXPECT_EQ(overlaps_of(j["records"][beta]), std::vector<std::size_t>{alpha});
    EXPECT_EQ(j["records"][around]["chance"], "fair");
    EXPECT_TRUE(overlaps_of(j["records"][around]).empty());

    auto text = test::run_cli({"scan", img.string()});
    EXPECT_NE(text.out.find("Alpha.dat  1536 bytes  [deleted, good; may hold data of another deleted file: Beta.dat]"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Beta.dat  1536 bytes  [deleted, good; may hold data of another deleted file: Alpha.dat]"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("?ROUND.DAT  2048 bytes  [deleted, fair]\n"), std::string::npos) << text.out;

    auto list = test::run_cli({"list", img.string()});
    EXPECT_NE(list.out.find("Alpha.dat\t1536\tgood; may hold data of another deleted file: Beta.dat\t"),
              std::string::npos)
        << list.out;
    auto list_json = test::run_cli({"list", img.string(), "--json"});
    const json rows = json::parse(list_json.out)["rows"];
    for (const auto& row : rows) {
        if (row["name"] == "Beta.dat") {
            EXPECT_EQ(row["overlaps"], json::array({alpha}));
        }
    }

    const fs::path out = dir / "out";
    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + (out / "Alpha.dat").string() +
                         ": may hold data of another deleted file: Beta.dat"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("warning: " + (out / "Beta.dat").string() +
                         ": may hold data of another deleted file: Alpha.dat"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("ROUND.DAT"), std::string::npos) << r.err;
    // The warnings are true: the copies are not what was deleted; the one around the
    // live file is.
    EXPECT_NE(test::file_bytes(out / "Alpha.dat"), test::file_bytes(dir / "a"));
    EXPECT_NE(test::file_bytes(out / "Beta.dat"), test::file_bytes(dir / "b"));
    EXPECT_EQ(test::file_bytes(out / "Frag" / "_ROUND.DAT"), test::file_bytes(dir / "frag"));
}


TEST(CliHonestResults, OverwrittenStartsGetAContentWarning) {
    REQUIRE_FAT_TOOLS();
    const fs::path dir = test::scratch_dir("content-check");
    const fs::path img = dir / "c.img";
    ASSERT_EQ(test::make_fat_tool_image(
                  img, 8192, "-F 16 -s 1",
                  {test::make_documents, "m mmd ::/Tmp", "m mcopy ok.jpg ::/Keep.jpg", "m mcopy photo.jpg ::/Photo.jpg",
                   "m mcopy report.docx ::/Report.docx", "m mcopy ok.jpg ::/Intact.jpg",
                   "m mdel ::/Photo.jpg ::/Report.docx",
                   // A later file took Photo.jpg's clusters and Report.docx's first one and was
                   // deleted in turn: both runs are free, their chances "good".
                   "m mcopy note.txt ::/Tmp/Note.txt", "m mdel ::/Tmp/Note.txt", "m mdel ::/Keep.jpg ::/Intact.jpg"}),
              "");
    ASSERT_GT(fs::file_size(dir / "report.docx"), 1024u);

    const fs::path out = dir / "out";
    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json report = json::parse(r.out);
    std::map<std::string, json> items;
    for (const auto& item : report["items"]) items[item["path"]] = item;
    ASSERT_TRUE(items.contains("Photo.jpg") && items.contains("Report.docx") && items.contains("Keep.jpg") &&
                items.contains("Intact.jpg"))
        << r.out;
    const auto content_warned = [&](const std::string& path) {
        for (const auto& w : items[path]["warnings"])
            if (w.get<std::string>().starts_with("does not look like a")) return true;
        return false;
    };
    EXPECT_TRUE(content_warned("Photo.jpg")) << items["Photo.jpg"];
    EXPECT_EQ(items["Photo.jpg"]["detected_type"], "text/plain");
    EXPECT_TRUE(content_warned("Report.docx")) << items["Report.docx"];
    for (const char* intact : {"Keep.jpg", "Intact.jpg"}) {
        EXPECT_FALSE(content_warned(intact)) << items[intact];
        EXPECT_EQ(items[intact]["detected_type"], "image/jpeg");
        EXPECT_EQ(test::file_bytes(out / intact), test::file_bytes(dir / "ok.jpg"));
    }
    EXPECT_FALSE(items["Tmp/Note.txt"].contains("detected_type")) << "a .txt is not judged";
    EXPECT_NE(r.err.find("Photo.jpg: does not look like a JPEG file (its content is text/plain)"), std::string::npos)
        << r.err;
}

// Over every fixture image: a recovered file whose bytes match no version of its path
// in the ground truth carries a chance other than "good"/"perfect", or a warning.
TEST(CliHonestResults, NoWrongCopyGoesOutLookingGood) {
    std::vector<std::string> images = test::fixture_names("FAT");
    for (const auto& n : test::fixture_names("NTFS")) images.push_back(n);
    ASSERT_FALSE(images.empty());
    for (const std::string& name : images) {
        SCOPED_TRACE(name);
        const json truth = test::fixture_truth(name);
        const fs::path img = test::fixture_image(name);
        auto scan = test::run_cli({"scan", img.string(), "--json", "--quiet", "--include-empty"});
        ASSERT_EQ(scan.status, 0) << scan.err;
        const json records = json::parse(scan.out)["records"];
        const fs::path out = test::scratch_dir("honest-" + name) / "out";
        auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet", "--include-empty", "--json"});
        ASSERT_LE(r.status, 1) << r.err;
        std::size_t judged = 0;
        const json report = json::parse(r.out);
        for (const auto& item : report["items"]) {
            if (item["output"].is_null()) continue;
            const std::size_t index = item["index"];
            const json& rec = records.at(index);
            if (rec["kind"] != 2) continue;
            const std::vector<std::string> path =
                test::truth_path_of_scanned(truth, test::split_path(item["path"].get<std::string>()));
            std::vector<std::string> versions;
            for (const auto& f : truth["files"]) {
                if (f["type"] != "file") continue;
                const auto real = test::split_path(f["path"]);
                bool same = real.size() == path.size();
                for (std::size_t k = 0; same && k < real.size(); ++k) same = test::volume_name_matches(path[k], real[k]);
                if (same) versions.push_back(f["sha256"]);
            }
            if (versions.empty()) continue;  // not in the ground truth (a lost folder's find)
            ++judged;
            const std::string got = test::file_sha256(item["output"].get<std::string>());
            if (std::find(versions.begin(), versions.end(), got) != versions.end()) continue;
            const std::string chance = rec.value("chance", "");
            EXPECT_TRUE(!item["warnings"].empty() || (chance != "good" && chance != "perfect"))
                << item["path"] << " differs from what was deleted, yet goes out as \"" << chance
                << "\" without a warning";
        }
        EXPECT_GT(judged, 0u);
    }
}

}  // namespace
}  // namespace kestrova
