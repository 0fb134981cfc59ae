// The search by content on volumes made by real tools and quick-formatted over their
// files (make_carve_images.sh): every sample that still lies whole and contiguous in
// the image is found at its cluster, called whole, and read back byte-identical; no
// file is called whole whose bytes are not a sample's.
#include "carve/fat_space.hpp"
#include "carve/ntfs_space.hpp"
#include "carve_samples.hpp"
#include "fat_builder.hpp"
#include "fat_tool_image.hpp"
#include "ntfs/cluster_bitmap.hpp"
#include "ntfs_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace kt = kestrova::test;
using namespace kestrova;

namespace {

struct carve_images {
    std::filesystem::path dir;
    bool made = false;
};

const carve_images& images() {
    static const carve_images made = [] {
        carve_images out;
        // One folder per test process: CTest runs the tests of this binary side by side.
        out.dir = kt::scratch_dir("carve_images-" + std::to_string(::getpid()));
        const std::string kinds = getuid() == 0 ? "fat ntfs" : "fat";
        const std::string cmd = (kt::fixture_dir() / "make_carve_images.sh").string() + " '" + out.dir.string() + "' " +
                                kinds + " >'" + (out.dir / "make.log").string() + "' 2>&1";
        out.made = std::system(cmd.c_str()) == 0;
        return out;
    }();
    return made;
}

// Checks the finds against the ground truth written beside the image.
void check(carve_space& space, const std::vector<carve_find>& finds, const std::filesystem::path& truth_file) {
    std::ifstream in(truth_file);
    ASSERT_TRUE(in) << truth_file;
    const auto truth = nlohmann::json::parse(in);
    ASSERT_EQ(truth["cluster_bytes"].get<std::uint64_t>(), space.cluster_size());
    ASSERT_GE(truth["files"].size(), 15u) << "quick format left too few samples whole";
    std::set<std::uint64_t> expected;
    for (const auto& t : truth["files"]) {
        SCOPED_TRACE(t["file"].get<std::string>());
        const std::uint64_t cluster = t["cluster"];
        expected.insert(cluster);
        const auto it =
            std::find_if(finds.begin(), finds.end(), [&](const carve_find& f) { return f.start_cluster == cluster; });
        ASSERT_NE(it, finds.end());
        EXPECT_EQ(it->result.verdict, carve_verdict::whole) << it->result.reason;
        EXPECT_EQ(carve_extension(it->result.format), t["ext"].get<std::string>());
        const auto bytes = kt::carved_bytes(space, *it);
        const auto sample = std::find_if(kt::carve_samples().begin(), kt::carve_samples().end(),
                                         [&](const kt::carve_sample& s) { return s.file == t["file"]; });
        ASSERT_NE(sample, kt::carve_samples().end());
        EXPECT_TRUE(bytes == sample->bytes);
    }
    // Whatever else is called whole must be one of the samples' bytes (a copy the tools left).
    for (const auto& f : finds) {
        if (f.result.verdict != carve_verdict::whole || expected.contains(f.start_cluster)) continue;
        const auto bytes = kt::carved_bytes(space, f);
        const bool a_sample = std::any_of(kt::carve_samples().begin(), kt::carve_samples().end(),
                                          [&](const kt::carve_sample& s) { return s.bytes == bytes; });
        EXPECT_TRUE(a_sample) << "whole but no sample's bytes at cluster " << f.start_cluster;
    }
}

TEST(CarveImages, QuickFormattedFat32) {
    if (!kt::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed (run scripts/setup)";
    ASSERT_TRUE(images().made) << kt::file_bytes(images().dir / "make.log");
    const std::string bytes = kt::file_bytes(images().dir / "carve-fat32.img");
    kt::fat_drive drive(kt::bytes(reinterpret_cast<const std::byte*>(bytes.data()),
                                  reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size()));
    ASSERT_TRUE(drive.prepare());
    FatVolume v = drive.volume();
    fat_space space(v);
    EXPECT_EQ(space.cluster_size(), 512u);
    const auto finds = carve_free_space(space, {});
    check(space, finds, images().dir / "carve-fat32.json");
}

TEST(CarveImages, QuickFormattedNtfs) {
    if (getuid() != 0) GTEST_SKIP() << "the NTFS image is written through ntfs-3g (FUSE): run as root";
    ASSERT_TRUE(images().made) << kt::file_bytes(images().dir / "make.log");
    auto d = kt::open_file_ntfs(images().dir / "carve-ntfs.img");
    ASSERT_NE(d, nullptr);
    std::string subcode;
    ASSERT_EQ(load_mft_layout(d->nv(), subcode), 0) << subcode;
    ASSERT_EQ(prepare_cluster_bitmap(d->nv(), *d->vol->current_drive), 1);
    ntfs_space space(d->nv());
    EXPECT_EQ(space.cluster_size(), 4096u);
    const auto finds = carve_free_space(space, {});
    check(space, finds, images().dir / "carve-ntfs.json");
}

}  // namespace
