// kestrova-cli on big and strange sources: sparse 1 TiB images, an MFT that claims
// 2^40 records, BPBs that claim far more clusters than the image holds, and a FAT
// whose every cluster points to itself. Each scan (and FAT second scan) must end
// with its result or its refusal; a hang shows as the test's timeout.
#include "test_support.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::bytes;

bytes read_bytes(const fs::path& path) {
    const std::string s = test::file_bytes(path);
    bytes b(s.size());
    std::memcpy(b.data(), s.data(), s.size());
    return b;
}

fs::path write_bytes(const fs::path& path, const bytes& b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return path;
}

// A sparse file of `size` bytes whose start holds `head`.
fs::path sparse_file(const fs::path& path, std::uint64_t size, const bytes& head) {
    write_bytes(path, head);
    fs::resize_file(path, size);
    return path;
}

TEST(CliStrangeSources, SparseTerabyteImagesAreRefusedAtOnce) {
    const fs::path dir = test::scratch_dir("strange-sparse");
    std::mt19937 rng(16);
    bytes random(1 << 20);
    for (auto& b : random) b = static_cast<std::byte>(rng());
    const std::uint64_t tebibyte = std::uint64_t{1} << 40;
    for (const fs::path& image : {sparse_file(dir / "zeros.img", tebibyte, {}),
                                  sparse_file(dir / "random.img", tebibyte, random)}) {
        SCOPED_TRACE(image.string());
        const auto r = test::run_cli({"scan", image.string()});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("is not accessible"), std::string::npos) << r.err;
    }
}

// MFT record 0 of ntfs-c1k (mkntfs, 1 KiB records at cluster 16) with its $DATA
// claiming 2^40 records: sizes, last VCN and one run of 2^40 clusters.
TEST(CliStrangeSources, MftClaimingTwoToTheFortyRecordsScansWhatTheVolumeHolds) {
    bytes image = read_bytes(test::fixture_image("ntfs-c1k"));
    const std::size_t record0 = 16 * 1024;
    std::size_t at = record0 + (std::to_integer<std::size_t>(image[record0 + 20]) |
                                std::to_integer<std::size_t>(image[record0 + 21]) << 8);
    while (test::le_u32(image, at) != 0x80) at += test::le_u32(image, at + 4);
    const std::uint64_t records = std::uint64_t{1} << 40;
    test::put_u64(image, at + 24, records - 1);
    for (std::size_t field : {40, 48, 56}) test::put_u64(image, at + field, records * 1024);
    const bytes run = {std::byte{0x16}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0},
                       std::byte{1},    std::byte{16}};  // 2^40 clusters at LCN 16, then the end
    std::copy(run.begin(), run.end(), image.begin() + static_cast<std::ptrdiff_t>(at + 64));
    const fs::path path = write_bytes(test::scratch_dir("strange-mft") / "mft.img", image);
    const auto r = test::run_cli({"scan", path.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("tiny.txt"), std::string::npos) << r.out;
}

struct fat_case {
    const char* name;
    bytes image;
    const char* expected;  // a line the scan prints
    int status = 0;
    const char* warning = "";   // a part of what standard error says
    bool short_source = false;  // claims more sectors than the image holds: said so, exit 1
};

// A FAT32 BPB claiming 2^28 clusters (a FAT of 2^21 sectors) on a 1 MiB image.
bytes fat32_claiming_2p28() {
    test::fat32_bpb bpb;
    bpb.sectors_per_fat = 1u << 21;
    bpb.total32 = (1u << 28) + 32 + 2 * bpb.sectors_per_fat;
    bytes image = test::image_of(bpb.build(), 1 << 20);
    test::put_u32(image, 32 * 512, 0x0FFFFFF8);
    test::put_u32(image, 32 * 512 + 4, 0x0FFFFFFF);
    test::put_u32(image, 32 * 512 + 8, 0x0FFFFFFF);
    return image;
}

// fat16-quirks (mkfs.fat, two FATs of 32 sectors from sector 2) with every FAT entry
// pointing to its own cluster.
bytes fat16_self_loops() {
    bytes image = read_bytes(test::fixture_image("fat16-quirks"));
    for (std::size_t fat : {2, 34})
        for (std::uint16_t c = 2; c < 8192; ++c) test::put_u16(image, fat * 512 + 2 * c, c);
    return image;
}

// fat16-quirks with its total sectors claiming about 2^32 clusters.
bytes fat16_claiming_2p32() {
    bytes image = read_bytes(test::fixture_image("fat16-quirks"));
    test::put_u16(image, 19, 0);
    test::put_u32(image, 32, 0xFFFFFFF0u);
    return image;
}

TEST(CliStrangeSources, FatVolumesThatClaimTooMuchOrLoopEndWithTheirResult) {
    const fs::path dir = test::scratch_dir("strange-fat");
    const fat_case cases[] = {
        {"fat32-2p28.img", fat32_claiming_2p28(), "No deleted files found.", 1, "", true},
        // Each folder is read up to its loop (its one cluster); the folder whose loop
        // hides its other clusters is named, and the results count as incomplete.
        {"fat16-self-loops.img", fat16_self_loops(), "No deleted files found.", 1,
         ": warning: D: the cluster chain of the folder \"Sub\" loops back on itself"},
        // The deleted file of the unchanged image is found as before.
        {"fat16-2p32.img", fat16_claiming_2p32(), "\xC3\xBC" "ber alles.txt", 1, "", true},
    };
    for (const auto& c : cases) {
        const fs::path path = write_bytes(dir / c.name, c.image);
        for (const bool second : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (second ? " --second-scan" : ""));
            std::vector<std::string> args = {"scan", path.string()};
            if (second) args.push_back("--second-scan");
            const auto r = test::run_cli(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.err.find("the source is shorter than its volume") != std::string::npos, c.short_source)
                << r.err;
            EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        }
    }
}

}  // namespace
}  // namespace kestrova
