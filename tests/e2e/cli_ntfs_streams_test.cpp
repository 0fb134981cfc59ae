// Named $DATA streams and attribute lists of deleted NTFS files, on the image that
// tests/fixtures/make_ntfs_stream_image.sh makes with mkntfs and ntfs-3g: each named
// stream of a deleted file is a row "file:stream" of its own beside the file's row,
// and comes back as "file_stream"; a file whose attributes continue in an extension
// record (named by a non-resident $ATTRIBUTE_LIST, its $FILE_NAME there too) is
// listed with all its streams and comes back whole.
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <filesystem>
#include <map>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(CliNtfsStreams, StreamsOfDeletedFilesAreRowsOfTheirOwn) {
    const fs::path img = test::fixture_image("ntfs-streams");
    const json truth = test::fixture_truth("ntfs-streams");
    const std::string before = test::file_sha256(img);

    const auto scan = test::run_cli({"scan", img.string(), "--json", "--quiet"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const json out = json::parse(scan.out);
    std::map<std::string, json> listed;  // deleted files by path
    for (const auto& it : test::scanned_items(out["records"]))
        if (it.record["kind"] == 2) listed[test::join_path(it.path)] = it.record;

    ASSERT_EQ(truth["rows"].size(), 15u);
    for (const auto& row : truth["rows"]) {
        const std::string path = row["path"];
        SCOPED_TRACE(path);
        ASSERT_EQ(listed.count(path), 1u) << "not listed";
        const json& r = listed[path];
        EXPECT_EQ(r["size"], row["size"]);
        EXPECT_EQ(r["chance"], "good");
        const std::size_t colon = path.rfind(':');
        if (colon == std::string::npos) {
            EXPECT_FALSE(r.contains("stream"));
        } else {
            EXPECT_EQ(r["stream"], path.substr(colon + 1));
        }
    }
    // Nothing else: the live file's stream is not a deleted file.
    EXPECT_EQ(listed.size(), truth["rows"].size());
    for (const auto& live : truth["live"]) EXPECT_EQ(listed.count(live.get<std::string>()), 0u) << live;

    // The folder's rows, as the desktop program's list fills them (both take the same
    // folder rows): the stream rows sit in the file's folder.
    const auto list = test::run_cli({"list", img.string(), "Docs", "--quiet"});
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char* row : {"many.bin\t3000\tgood", "many.bin:big\t7000\tgood", "many.bin:s10\t150\tgood"})
        EXPECT_NE(list.out.find(std::string("\n") + row + "\t"), std::string::npos) << row << "\n" << list.out;

    const fs::path to = test::scratch_dir("ntfs-streams-recover") / "out";
    const auto rec = test::run_cli({"recover", img.string(), "--to", to.string(), "--quiet"});
    EXPECT_EQ(rec.status, 0) << rec.out << rec.err;
    EXPECT_EQ(rec.out, "File(s) were recovered to:\n" + to.string() + "\n");
    std::size_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(to)) written += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(written, truth["rows"].size());
    for (const auto& row : truth["rows"]) {
        const fs::path got = to / row["written"].get<std::string>();
        SCOPED_TRACE(got.string());
        ASSERT_TRUE(fs::exists(got));
        EXPECT_EQ(test::file_sha256(got), row["sha256"]);
    }
    EXPECT_EQ(test::file_sha256(img), before) << "the image changed";
}

}  // namespace
}  // namespace kestrova
