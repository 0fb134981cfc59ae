// kestrova-cli on disk images in container formats, made at test time from raw
// fixtures with qemu-img (QCOW2, VMDK, VHD, VHDX) and ewfacquire (E01, also split into
// 1 MiB segments): every format gives the raw image's scan records and recovers the
// same bytes, partitions inside an image read as in the raw disk, the image files stay
// unchanged, and images that cannot be read or need more than their own files are
// refused with a clear line.
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every file and folder under root with its content hash, by relative path.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out[rel] = e.is_regular_file() ? test::file_sha256(e.path()) : std::string("folder");
    }
    return out;
}

// The hashes of all files in dir whose names begin with prefix.
std::map<std::string, std::string> hashes_of(const fs::path& dir, const std::string& prefix) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out[e.path().filename()] = test::file_sha256(e.path());
    return out;
}

class CliImageFormats : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One folder per process: CTest runs the tests of this suite in parallel processes.
        dir_ = new fs::path(test::scratch_dir("image-formats-" + std::to_string(::getpid())));
        const std::string fixtures = test::fixture_dir().string();
        const std::string parts = (*dir_ / "parts").string();
        const std::string make_parts = fixtures + "/make_partitioned_images.sh '" + parts + "' '" +
                                       test::fixture_image("fat32-512").string() + "' '" +
                                       test::fixture_image("ntfs-4k").string() + "' 2>/dev/null";
        const std::string make = fixtures + "/make_container_images.sh '" + dir_->string() + "' fat='" +
                                 test::fixture_image("fat16-4k").string() + "' ntfs='" +
                                 test::fixture_image("ntfs-4k").string() + "' logical='" + parts +
                                 "/mbr-logical.img' gpt='" + parts + "/gpt-two.img' 2>/dev/null";
        made_ = std::system(make_parts.c_str()) == 0 && std::system(make.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(made_) << "making the container images failed (run scripts/setup)"; }

    static std::string at(const std::string& name) { return (*dir_ / name).string(); }

    // scan --json's records without drive_index (the drive's place in the table).
    static json records(const std::vector<std::string>& args) {
        std::vector<std::string> all{"scan", "--json", "--quiet"};
        all.insert(all.end(), args.begin(), args.end());
        const auto r = test::run_cli(all);
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0) return json::array();
        json j = json::parse(r.out)["records"];
        for (auto& rec : j) rec.erase("drive_index");
        return j;
    }

    static fs::path* dir_;
    static bool made_;
};
fs::path* CliImageFormats::dir_ = nullptr;
bool CliImageFormats::made_ = false;

TEST_F(CliImageFormats, EveryFormatScansAndRecoversLikeTheRawVolume) {
    const char* formats[] = {".qcow2", ".vmdk", ".vhd", ".vhdx", ".E01", "-split.E01"};
    for (const auto& [name, fixture] : {std::pair{"fat", "fat16-4k"}, std::pair{"ntfs", "ntfs-4k"}}) {
        const std::string raw = test::fixture_image(fixture).string();
        const json want = records({raw});
        ASSERT_GT(want.size(), 3u) << fixture;
        const fs::path out = test::scratch_dir(std::string("image-formats-recover-") + name);
        const int want_status = test::run_cli({"recover", "--quiet", raw, "--to", (out / "raw").string()}).status;
        const auto want_tree = tree_of(out / "raw");
        ASSERT_FALSE(want_tree.empty());
        const auto before = hashes_of(*dir_, name);

        for (const char* format : formats) {
            const std::string image = at(name + std::string(format));
            SCOPED_TRACE(image);
            EXPECT_EQ(records({image}), want);
            const fs::path to = out / format;
            const auto r = test::run_cli({"recover", "--quiet", image, "--to", to.string()});
            EXPECT_EQ(r.status, want_status) << r.err;
            EXPECT_EQ(tree_of(to), want_tree);
        }
        EXPECT_EQ(hashes_of(*dir_, name), before);
    }
}

TEST_F(CliImageFormats, PartitionsInsideAnImageReadAsInTheRawDisk) {
    const std::string parts = (*dir_ / "parts").string();
    // GPT with two partitions inside VHDX: the choice is asked for, then each reads
    // as from the raw disk.
    const auto refused = test::run_cli({"scan", "--quiet", at("gpt.vhdx")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("several partitions; choose one with --partition N"), std::string::npos) << refused.err;
    for (const char* n : {"1", "2"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(records({at("gpt.vhdx"), "--partition", n}), records({parts + "/gpt-two.img", "--partition", n}));
    }
    // drives lists them as drives of their own.
    const auto listed = test::run_cli({"drives", "--source", at("gpt.vhdx")});
    EXPECT_EQ(listed.status, 0) << listed.err;
    for (const char* n : {"1", "2"})
        EXPECT_NE(listed.out.find(std::string("gpt.vhdx partition ") + n + " ("), std::string::npos) << listed.out;
    EXPECT_EQ(test::run_cli({"drives", "--source", (*dir_ / "no-such.img").string()}).status, 2);
    // Logical partitions chained through an extended one, inside QCOW2 and split E01.
    for (const char* image : {"logical.qcow2", "logical-split.E01"}) {
        const json table = json::parse(test::run_cli({"probe", "--json", at(image)}).out);
        std::vector<int> numbers;
        for (const auto& p : table["partitions"]) numbers.push_back(p["index"]);
        EXPECT_EQ(numbers, (std::vector<int>{1, 5, 6})) << image;
        for (const char* n : {"5", "6"}) {
            SCOPED_TRACE(std::string(image) + " partition " + n);
            const fs::path out = test::scratch_dir(std::string("image-formats-logical-") + n);
            const auto r = test::run_cli({"recover", "--quiet", at(image), "--partition", n, "--to", out.string()});
            EXPECT_EQ(r.status, 0) << r.err;
            const auto gone = test::recovered_path(out, "GONE.BIN");
            ASSERT_TRUE(gone.has_value());
            EXPECT_EQ(test::file_bytes(*gone), test::file_bytes(fs::path(parts) / (std::string("gone-") + n + ".bin")));
        }
    }
}

TEST_F(CliImageFormats, ImagesThatCannotBeReadAreRefusedWithAClearLine) {
    // A split E01 without its third segment, a QCOW2 cut after its header, and a QCOW2
    // that holds only the changes to a backing file.
    const fs::path broken = *dir_ / "broken";
    fs::create_directories(broken);
    for (const auto& e : fs::directory_iterator(*dir_))
        if (e.path().filename().string().rfind("ntfs-split.E", 0) == 0 && e.path().extension() != ".E03")
            fs::copy_file(e.path(), broken / e.path().filename(), fs::copy_options::overwrite_existing);
    fs::copy_file(at("ntfs.qcow2"), broken / "cut.qcow2", fs::copy_options::overwrite_existing);
    fs::resize_file(broken / "cut.qcow2", 4096);
    const std::string overlay = (broken / "overlay.qcow2").string();
    const std::string make_overlay =
        "qemu-img create -q -f qcow2 -F qcow2 -b '" + at("ntfs.qcow2") + "' '" + overlay + "'";
    ASSERT_EQ(std::system(make_overlay.c_str()), 0);

    struct Case {
        std::string image;
        std::string text;
    } cases[] = {
        {(broken / "ntfs-split.E01").string(),
         "disk image cannot be read (damaged, or a segment or extent file is missing)"},
        {(broken / "cut.qcow2").string(),
         "disk image cannot be read (damaged, or a segment or extent file is missing)"},
        {overlay,
         "disk image not supported (differencing, with a backing file, encrypted, or with extents outside its folder)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        for (const char* command : {"probe", "scan"}) {
            const auto r = test::run_cli({command, c.image});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "kestrova-cli: " + c.image + ": " + c.text + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

}  // namespace
}  // namespace kestrova
