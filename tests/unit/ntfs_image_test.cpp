// MFT decoding and record reading on NTFS images made by mkntfs and written through
// ntfs-3g, against the ground truth recorded beside them.
#include "ntfs/attribute_header.hpp"
#include "ntfs/cluster_bitmap.hpp"
#include "ntfs/file_name.hpp"
#include "ntfs/record_data.hpp"
#include "ntfs/runlist.hpp"
#include "ntfs_builder.hpp"
#include "platform/code_page.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>

namespace kestrova {
namespace {

using test::bytes;

// SHA-256 of a byte string, as lower-case hex, to compare with the ground truth.
std::string sha256_hex(const bytes& data) {
    // The 64 round constants and 8 initial words are those fixed by SHA-256; KnownDigests guards
    // them, since any altered entry changes every digest.
    static constexpr std::array<std::uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<std::uint8_t> m;
    for (std::byte b : data) m.push_back(std::to_integer<std::uint8_t>(b));
    // The length in bits is taken before padding, because the trailer must record the original
    // size.
    const std::uint64_t bits = std::uint64_t{data.size()} * 8;
    // Padding is a 0x80 byte, then zeros until the length is 56 mod 64, then the bit count as 8
    // big-endian bytes. For "abc", the 0x80 goes at byte 3, zeros follow up to byte 55, and 24
    // sits in the last byte, giving one 64-byte block.
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 7; i >= 0; --i) m.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (std::size_t block = 0; block < m.size(); block += 64) {
        std::array<std::uint32_t, 64> w{};
        // Message words are read big-endian, four bytes each.
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t{m[block + 4 * i]} << 24 | std::uint32_t{m[block + 4 * i + 1]} << 16 |
                   std::uint32_t{m[block + 4 * i + 2]} << 8 | m[block + 4 * i + 3];
        // Expands the 16 message words to the 64 that the rounds consume.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The rounds work on a copy, and the block's result is added back into h afterwards.
        auto v = h;
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            const std::uint32_t t2 = s0 + maj;
            // Shifts the eight working words down one place, with t1+t2 entering at the top and t1
            // added into the fifth.
            v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    }
    std::string out;
    char hex[9];
    for (std::uint32_t x : h) {
        // Each word becomes eight lower-case hex digits; hex has room for the terminating zero.
        std::snprintf(hex, sizeof hex, "%08x", x);
        out += hex;
    }
    return out;
}

TEST(Sha256Helper, KnownDigests) {
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    bytes abc;
    for (char c : std::string("abc")) abc.push_back(static_cast<std::byte>(c));
    EXPECT_EQ(sha256_hex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// What the decoder makes of one MFT record.
struct record_facts {
    // Flags come from the record header; name, parent and name space stay at their defaults when
    // no usable $FILE_NAME is found.
    std::uint16_t flags = 0;
    std::string name;
    std::uint64_t parent = 0;
    std::uint8_t name_space = 0;
};

class NtfsImage : public testing::TestWithParam<const char*> {
protected:
    // A missing image skips rather than fails; otherwise the truth file, the NTFS probe and
    // load_mft_layout (0 on success) must all succeed before the records are read once for every
    // test.
    void SetUp() override {
        const std::string name = GetParam();
        if (!std::filesystem::exists(test::fixture_dir() / "images" / (name + ".img.gz")))
            GTEST_SKIP() << "fixture image " << name << " is not in tests/fixtures/images";
        truth_ = test::fixture_truth(name);
        d_ = test::open_file_ntfs(test::fixture_image(name));
        ASSERT_TRUE(d_) << name << " did not probe as NTFS";
        std::string subcode;
        ASSERT_EQ(load_mft_layout(d_->nv(), subcode), 0);
        read_all_records();
    }

    void read_all_records() {
        MftState& m = d_->mft;
        bytes buf(m.mft_record_size);
        // Visits each record slot the MFT allocation covers: n runs while n times the record size
        // stays under mft_allocated_size.
        for (std::uint64_t n = 0; n * m.mft_record_size < m.mft_allocated_size; ++n) {
            std::uint64_t sector = 0;
            // A slot that cannot be read is skipped and not counted, which LayoutMatchesTheVolume
            // checks.
            if (read_mft_record(d_->nv(), n, buf, sector) != 1) continue;
            ++readable_;
            record_header h;
            copy_record_header(buf, h);
            // Records whose fixups fail are left out of records_, so path lookups can never reach
            // them.
            if (apply_fixups(m, buf, h) != 1) continue;
            record_facts f;
            f.flags = h.flags();
            if (find_attribute(m, buf, h, attr_file_name) == 1) {
                // The value starts value_offset bytes into the attribute found at
                // attribute_position; its first 66 bytes are the fixed part, and the name's units
                // follow.
                const std::size_t value = std::size_t{m.attribute_position} + m.attribute_header_copy.value_offset();
                // Only a fixed part lying wholly inside the record is read; convert_name then gets
                // the rest of the buffer and refuses a name that runs past it.
                if (value + 66 <= m.mft_record_size) {
                    load_file_name(m, std::span<const std::byte>(buf).subspan(value));
                    convert_name(m, std::span<const std::byte>(buf).subspan(value + 66), m.file_name_copy.name_length(),
                                 f.name);
                    f.parent = m.file_name_copy.parent_record();
                    f.name_space = m.file_name_copy.name_space();
                }
            }
            // Every record that passes its fixups is stored, with an empty name if it had no
            // usable $FILE_NAME.
            records_[n] = f;
        }
    }

    // Records whose path of names up to the root (record 5) is `path`.
    std::vector<std::uint64_t> records_at(const std::string& path) const {
        // Path parts are converted from UTF-8 to the ANSI form that convert_name produced, so they
        // compare byte for byte.
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
            parts.push_back(platform::utf8_to_ansi(path.substr(start, slash - start)));
        parts.push_back(platform::utf8_to_ansi(path.substr(start)));
        std::vector<std::uint64_t> out;
        // Each record is tried as the last part: walking parents upward, each name must match its
        // part, and the walk must end at record 5. For "a/b", a record named b whose parent is
        // named a, whose parent is 5, matches.
        for (const auto& [n, f] : records_) {
            std::uint64_t at = n;
            bool match = true;
            for (std::size_t i = parts.size(); i-- > 0;) {
                const auto it = records_.find(at);
                if (it == records_.end() || it->second.name != parts[i]) {
                    match = false;
                    break;
                }
                at = it->second.parent;
            }
            // The root is not one of the parts, so its own name never has to match.
            if (match && at == 5) out.push_back(n);
        }
        return out;
    }

    // The first `size` bytes of a record's data stream, cluster by cluster.
    bytes stream_of(std::uint64_t record, std::uint64_t size) {
        // Reads whole clusters, ceil(size/cs) of them, then trims: a size of 5000 with 4096-byte
        // clusters reads two clusters and keeps 5000 bytes.
        const std::uint64_t cs = d_->vol->current_drive->cluster_size;
        bytes out;
        bytes c(cs);
        for (std::uint64_t i = 0; i * cs < size; ++i) {
            // read_record_cluster returns 0 on success; a failure is reported, but the cluster
            // buffer is appended anyway.
            EXPECT_EQ(read_record_cluster(d_->nv(), record, i, c), 0) << "cluster " << i;
            out.insert(out.end(), c.begin(), c.end());
        }
        out.resize(size);
        return out;
    }

    nlohmann::json truth_;
    std::unique_ptr<test::open_ntfs> d_;
    std::map<std::uint64_t, record_facts> records_;
    std::uint64_t readable_ = 0;
};

TEST_P(NtfsImage, LayoutMatchesTheVolume) {
    // Each image here is expected to use 1024-byte records, and every allocated slot must have
    // been read.
    EXPECT_EQ(d_->mft.mft_record_size, 1024u);
    EXPECT_EQ(d_->vol->current_drive->cluster_size, truth_["cluster_size"].get<std::uint32_t>());
    EXPECT_GT(d_->mft.mft_allocated_size, 0u);
    EXPECT_EQ(readable_, d_->mft.mft_allocated_size / d_->mft.mft_record_size) << "every record is readable";
}

TEST_P(NtfsImage, SystemFilesAndTheRoot) {
    // Records 0, 5 and 6 are $MFT, the root and $Bitmap.
    ASSERT_TRUE(records_.count(0) && records_.count(5) && records_.count(6));
    EXPECT_EQ(records_[0].name, "$MFT");
    EXPECT_EQ(records_[6].name, "$Bitmap");
    const record_facts& root = records_[5];
    EXPECT_EQ(root.name, ".");
    EXPECT_EQ(root.parent, 5u);
    EXPECT_EQ(root.flags & 3, 3) << "the root is a folder in use";
}

TEST_P(NtfsImage, FoldersAndFilesOfTheGroundTruthAreFound) {
    int live_checked = 0;
    int deleted_found = 0;
    // Live paths must resolve to exactly one record; deleted paths may resolve to none or to
    // several, since their names can survive in freed records.
    for (const auto& entry : truth_["files"]) {
        const std::string path = entry["path"];
        const bool deleted = entry["deleted"];
        const bool folder = entry["type"] == "folder";
        const auto hits = records_at(path);
        if (!deleted) {
            ASSERT_EQ(hits.size(), 1u) << path;
            ++live_checked;
        }
        for (std::uint64_t n : hits) {
            const record_facts& f = records_[n];
            EXPECT_NE(f.name_space, namespace_dos) << path;
            EXPECT_EQ((f.flags & record_flag_folder) != 0, folder) << path;
            if (deleted && (f.flags & record_flag_in_use) != 0) continue;  // the name was reused
            EXPECT_EQ((f.flags & record_flag_in_use) == 0, deleted) << path;
            if (deleted) ++deleted_found;
            if (!folder) {
                // For files, the size that data_size_of_record reports must equal the recorded
                // size, for deleted hits as well.
                EXPECT_EQ(data_size_of_record(d_->nv(), n), entry["size"].get<std::uint64_t>()) << path;
            }
        }
    }
    EXPECT_GT(live_checked, 10);
    EXPECT_GT(deleted_found, 0) << "some deleted records keep their names";
}

TEST_P(NtfsImage, LiveFileContentMatchesItsHash) {
    int checked = 0;
    for (const auto& entry : truth_["files"]) {
        // Only live files are hashed; each stream, cut to its recorded size, must match the
        // recorded SHA-256.
        if (entry["type"] != "file" || entry["deleted"]) continue;
        const std::string path = entry["path"];
        const auto hits = records_at(path);
        ASSERT_EQ(hits.size(), 1u) << path;
        const std::uint64_t size = entry["size"];
        EXPECT_EQ(sha256_hex(stream_of(hits[0], size)), entry["sha256"].get<std::string>()) << path;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

TEST_P(NtfsImage, ClusterBitmapMapsItsFirstCluster) {
    // prepare_cluster_bitmap returns 1 on success and fills the bitmap runlist; VCN 0 must map to
    // an LCN above 0 and below cluster_limit.
    ASSERT_EQ(prepare_cluster_bitmap(d_->nv(), *d_->vol->current_drive), 1);
    const auto runlist = d_->mft.bitmap_runlist();
    ASSERT_FALSE(runlist.empty());
    const std::int64_t lcn = vcn_to_lcn(runlist, 0);
    EXPECT_GT(lcn, 0);
    EXPECT_LT(static_cast<std::uint64_t>(lcn), d_->vol->current_drive->cluster_limit);
    // Releases what prepare_cluster_bitmap set up in MftState.
    release_cluster_bitmap(d_->mft);
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsImage, testing::Values("ntfs-4k", "ntfs-c1k", "ntfs-128k"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so each
                             // '-' in the image name becomes '_'.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace kestrova
