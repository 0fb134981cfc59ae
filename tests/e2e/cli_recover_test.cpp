// kestrova-cli recover on FAT images made by mkfs.fat and mtools: what comes back
// is byte-identical to what was deleted, in its folders; the destination checks; the
// outcome messages; the source stays unchanged.
#include "test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each parameter is a fixture name. Both the FAT and the NTFS instantiations below use this one
// class, so the sparse-file branch only matters for the NTFS images.
class CliRecoverFat : public testing::TestWithParam<std::string> {};

TEST_P(CliRecoverFat, DeletedFilesComeBackByteIdentical) {
    const std::string name = GetParam();
    const json truth = test::fixture_truth(name);
    const fs::path img = test::fixture_image(name);
    // The image's hash is taken before the run and compared at the end, so any write to the
    // source, even one byte, fails the test.
    const std::string before = test::file_sha256(img);
    const fs::path dir = test::scratch_dir("recover-" + name);
    // The destination sits inside a scratch folder of its own, so any entry found beside it later
    // can only have been written by the run.
    const fs::path out = dir / "out";

    // Sparse NTFS files are refused; the run then reports them.
    bool sparse = false;
    // A single deleted file marked sparse in the ground truth is enough to change the expected
    // exit status and the expected report. Live sparse files do not count.
    for (const auto& f : truth["files"]) sparse = sparse || (f["deleted"] == true && f.value("sparse", false));

    // With --include-empty, deleted files of size zero are written too, so the truth's empty files
    // are expected on disk as well.
    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet", "--include-empty"});
    // When there are sparse files, status 1 is expected and the two extra report lines follow the
    // destination line. Otherwise status is 0 and the output is just the two-line header.
    EXPECT_EQ(r.status, sparse ? 1 : 0) << r.out << r.err;
    EXPECT_EQ(r.out, "File(s) were recovered to:\n" + out.string() + "\n" +
                         (sparse ? "Recovery of sparse files not yet supported.\nSome file(s) could not be recovered.\n"
                                 : ""));

    for (const auto& f : truth["files"]) {
        // Only deleted regular files whose data was not overwritten are expected back. Folders,
        // live files and overwritten files are not checked.
        if (f["type"] != "file" || f["deleted"] != true || f.value("overwritten", false)) continue;
        const std::string path = f["path"];
        if (test::lost_with_its_folder(truth, path)) continue;
        if (f.value("sparse", false)) {
            // A refused sparse file must not leave even a partial output file behind.
            EXPECT_FALSE(test::recovered_path(out, path).has_value()) << "sparse file written: " << path;
            continue;
        }
        auto got = test::recovered_path(out, path);
        // An ASSERT is used so that a missing file stops the test before its null path is hashed.
        ASSERT_TRUE(got.has_value()) << "not recovered: " << path;
        if (f.value("fragmented", false)) continue;  // the free-cluster walk's guess; checked byte-level elsewhere
        EXPECT_EQ(test::file_sha256(*got), f["sha256"].get<std::string>()) << path;
    }
    // Nothing beside the destination.
    std::vector<fs::path> outside;
    // Every entry of the scratch folder other than the destination counts as written outside it.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path() != out) outside.push_back(e.path());
    EXPECT_TRUE(outside.empty());
    EXPECT_FALSE(fs::exists(out / "~WIN#&.TMP"));
    EXPECT_EQ(test::file_sha256(img), before) << "recovering changed the source";
}

// Test names in gtest may hold only letters, digits and underscores, so "fat16-small" becomes
// "fat16_small".
auto param_name = [](const auto& info) {
    std::string n = info.param;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
};
INSTANTIATE_TEST_SUITE_P(RealImages, CliRecoverFat, testing::ValuesIn(test::fixture_names("FAT")), param_name);
// The different prefix keeps the NTFS test names apart from the FAT ones, even though both suites
// run the same test body.
INSTANTIATE_TEST_SUITE_P(RealNtfsImages, CliRecoverFat, testing::ValuesIn(test::fixture_names("NTFS")), param_name);

// The first run writes DOCS. The second run, into the same destination, must not overwrite or
// rename anything. It must report the conflict and exit with 1, which is why DOCS_1 must not
// exist.
TEST(CliRecover, SameFolderTwiceIsANameConflict) {
    const fs::path img = test::fixture_image("fat16-small");
    const fs::path out = test::scratch_dir("recover-twice") / "out";
    auto first = test::run_cli({"recover", img.string(), "--to", out.string(), "DOCS", "--quiet"});
    EXPECT_EQ(first.status, 0) << first.err;
    auto second = test::run_cli({"recover", img.string(), "--to", out.string(), "DOCS", "--quiet"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out,
              "Name conflict: 2 or more files had the same name. At least 1 file could thus not be recovered.\n\n");
    EXPECT_TRUE(fs::exists(out / "DOCS" / "Meeting Minutes.txt"));
    EXPECT_FALSE(fs::exists(out / "DOCS_1"));
}

TEST(CliRecover, SingleItemsAndRelativeDestination) {
    const fs::path img = test::fixture_image("fat16-small");
    const fs::path dir = test::scratch_dir("recover-items");

    // The command prefix runs the tool from inside the scratch folder, so the relative "rel/out"
    // resolves against it.
    auto r = test::run_cli({"recover", img.string(), "--to", "rel/out", "DOCS/Meeting Minutes.txt", "--quiet"},
                           "cd '" + dir.string() + "' &&");

    EXPECT_EQ(r.status, 0) << r.err;
    // The report prints the destination resolved to a full path, not the relative text that was
    // given.
    EXPECT_EQ(r.out, "File(s) were recovered to:\n" + (dir / "rel/out").string() + "\n");
    EXPECT_TRUE(fs::exists(dir / "rel/out/Meeting Minutes.txt"));
    // A single file asked for by its path is written straight into the destination, without its
    // DOCS folder, so exactly one entry is expected.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "rel/out"), fs::directory_iterator()), 1);

    // An item that is not on the volume is a usage error, status 2, and no destination folder may
    // be created for it.
    auto missing = test::run_cli({"recover", img.string(), "--to", (dir / "x").string(), "No/Such.txt", "--quiet"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(CliRecover, DestinationChecks) {
    const fs::path img = test::fixture_image("fat16-small");
    const fs::path dir = test::scratch_dir("recover-dest");
    struct Case {
        std::string to;
        std::string message;
    } cases[] = {
        {(dir / "a").string() + "//", "Invalid Path."},
        {img.string(), "You cannot save the files to the drive where they were located."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        auto r = test::run_cli({"recover", img.string(), "--to", c.to, "--quiet"});
        EXPECT_EQ(r.status, 2);
        // A rejected destination reports only on stderr, with status 2 and nothing on stdout.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(dir / "a"));
}

}  // namespace
}  // namespace kestrova
