// Questions about a record's $DATA (data_info_of_record, sizes, one cluster of its
// content) and the cluster bitmap, on a byte-level volume in memory.
#include "ntfs/cluster_bitmap.hpp"
#include "ntfs/record_data.hpp"
#include "ntfs/runlist.hpp"
#include "ntfs_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;

// Cluster size of the test volume: eight 512-byte sectors.
constexpr std::uint64_t cluster = 4096;

// Content of volume cluster c: never zero, different per cluster.
bytes cluster_content(std::uint64_t c) {
    bytes b(cluster);
    // The low bit is forced to 1, so no byte is zero and a read that left zeros shows. For
    // example, cluster 100 starts with 100 | 1 = 101.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::byte>(((c + i * 7) & 0xFF) | 1);
    return b;
}

bytes data_value(std::size_t n) {
    bytes b(n);
    // The bytes run 1, 4, 7, ..., wrapping at 256.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>(i * 3 + 1);
    return b;
}

test::non_resident_attribute plain_data(std::vector<test::run_spec> runs, std::uint64_t size, std::uint64_t clusters) {
    test::non_resident_attribute a;
    a.runlist = test::encode_runlist(runs);
    a.last_vcn = clusters - 1;
    a.allocated_size = clusters * cluster;
    a.data_size = a.initialized_size = size;
    // 0x1111 is a marker. Non-compressed cases expect it back as the reported compressed size.
    a.compressed_size = 0x1111;
    return a;
}

bytes with_flags(test::non_resident_attribute a, std::uint16_t flags) {
    // Takes the attribute by value, so each call changes only its own copy.
    a.flags = flags;
    return a.build();
}

struct volume_options {
    // When set, record 6 holds its data resident instead of in a run.
    bool bitmap_resident = false;
    // When set, the 16-bit field at byte 6 of record 6 is zeroed.
    bool bitmap_fixups_broken = false;
};

// MFT of 32 records in clusters 4-11 (no list). The records used below:
//   6  $Bitmap, runlist 1 cluster at 300     13 compressed, unit 4, 16 clusters at 120
//  10  resident, 100 bytes                   14 no $DATA
//  11  5,000 bytes in clusters 100-101       15 runlist with a length width of 9
//  12  3 clusters at 150, 50, 200            16-20 flag and residency variants
//  21  resident value reaching past the record
bytes files_volume(const volume_options& o = {}) {
    test::ntfs_boot b;
    b.total_sectors = 4096;
    b.mft_cluster = 4;
    test::ntfs_image img(b, 4096 * 512);
    auto put = [&](std::uint64_t n, std::vector<bytes> attrs) {
        test::mft_record r;
        const std::string name = "file " + std::to_string(n);
        r.attributes.push_back(
            test::resident_attribute(0x30, test::file_name_value(5, std::u16string(name.begin(), name.end()), 1)));
        for (bytes& a : attrs) r.attributes.push_back(std::move(a));
        // The MFT is one contiguous run from cluster 4, so record n lies at 4 * 4,096 + n * 1,024.
        img.put(4 * cluster + n * 1024, r.build());
        return r;
    };
    // The MFT takes eight clusters, which is 32 records; record 40 lies beyond them.
    test::non_resident_attribute mft = plain_data({{8, 4}}, 8 * cluster, 8);
    put(0, {mft.build()});
    if (o.bitmap_resident) {
        put(6, {test::resident_attribute(0x80, bytes(16, std::byte{0xFF}))});
    } else {
        // The 64 bytes lie in one cluster at LCN 300.
        put(6, {plain_data({{1, 300}}, 64, 1).build()});
    }
    if (o.bitmap_fixups_broken) test::put_u16(img.image, 4 * cluster + 6 * 1024 + 6, 0);
    put(10, {test::resident_attribute(0x80, data_value(100))});
    put(11, {plain_data({{2, 100}}, 5000, 2).build()});
    // Each change is taken from the previous LCN: 150, then 150 - 100 = 50, then 50 + 150 = 200.
    put(12, {plain_data({{1, 150}, {1, -100}, {1, 150}}, 3 * cluster, 3).build()});
    test::non_resident_attribute compressed = plain_data({{16, 120}}, 70000, 16);
    compressed.flags = 0x0001;
    compressed.compression_unit = 4;
    compressed.compressed_size = 12345;
    put(13, {compressed.build()});
    put(14, {test::resident_attribute(0x10, test::standard_info_value(1))});
    test::non_resident_attribute bad = plain_data({{1, 100}}, 100, 1);
    // The run header's low nibble gives a length field nine bytes wide.
    bad.runlist = {std::byte{0x19}, std::byte{0x01}};
    put(15, {bad.build()});
    // The compressed flag is set on resident data, which DataInfo expects to be reported as no
    // flag.
    put(16, {test::resident_attribute(0x80, data_value(10), 0, 0x0001)});
    put(17, {with_flags(plain_data({{1, 100}}, 10, 1), 0x4000)});
    put(18, {with_flags(plain_data({{1, 100}}, 10, 1), 0x8000)});
    put(19, {with_flags(plain_data({{1, 100}}, 10, 1), 0x8001)});
    bytes odd = plain_data({{1, 100}}, 10, 1).build();
    // Byte 8 of the attribute is set to 2. The OddResidencyFlag case expects code 7 for it.
    test::put_u8(odd, 8, 2);
    put(20, {odd});
    bytes long_value = test::resident_attribute(0x80, data_value(16));
    // A value length of 2,000 reaches past the 1,024-byte record.
    test::put_u32(long_value, 16, 2000);
    put(21, {long_value});
    // Only the clusters of records 11 and 12 get content. Clusters 120-135 of record 13 stay zero.
    for (std::uint64_t c : {100, 101, 150, 50, 200}) img.put_cluster(c, cluster_content(c));
    return img.image;
}

std::unique_ptr<test::open_ntfs> open_files(const volume_options& o = {}) {
    auto d = test::open_memory_ntfs(files_volume(o));
    if (!d) return nullptr;
    std::string subcode;
    // Returns null on a failed probe or layout alike, so one ASSERT_TRUE covers both.
    if (load_mft_layout(d->nv(), subcode) != 0) return nullptr;
    return d;
}

struct info_case {
    const char* name;
    std::uint64_t record;
    std::int32_t result;
    std::int32_t resident;
    std::uint8_t flags;
    std::uint64_t size;
    std::uint64_t compressed_size;
};

class DataInfo : public testing::TestWithParam<info_case> {};

TEST_P(DataInfo, ResidencyFlagsAndSizes) {
    const info_case& c = GetParam();
    auto d = open_files();
    ASSERT_TRUE(d);
    // The sentinel values show which outputs a call writes. NoData expects all of them untouched.
    std::int32_t resident = -1;
    std::uint8_t flags = 0xEE;
    std::uint64_t size = 0xEE;
    std::uint64_t compressed = 0xEE;
    std::uint64_t sector = 0;
    EXPECT_EQ(data_info_of_record(d->nv(), c.record, resident, flags, size, compressed, sector), c.result);
    EXPECT_EQ(resident, c.resident);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(compressed, c.compressed_size);
    // Every case, including NoData, reports the sector where the record lay.
    EXPECT_EQ(sector, (4 * cluster + c.record * 1024) / 512);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataInfo,
                         testing::Values(info_case{"Resident", 10, 0, 1, 0, 100, 100},
                                         info_case{"NonResident", 11, 0, 0, 0, 5000, 0x1111},
                                         info_case{"CompressedNonResident", 13, 0, 0, 1, 70000, 12345},
                                         info_case{"CompressedFlagOnResidentData", 16, 0, 1, 0, 10, 10},
                                         info_case{"Encrypted", 17, 0, 0, 2, 10, 0x1111},
                                         info_case{"Sparse", 18, 0, 0, 4, 10, 0x1111},
                                         info_case{"SparseAndCompressedGivesNoFlag", 19, 0, 0, 0, 10, 0x1111},
                                         info_case{"OddResidencyFlag", 20, 7, 1, 0, 0, 0},
                                         info_case{"NoDataLeavesTheOutsAlone", 14, 256, -1, 0xEE, 0xEE, 0xEE}),
                         [](const testing::TestParamInfo<info_case>& info) { return std::string(info.param.name); });

TEST(DataSize, SizesAndClusterCounts) {
    auto d = open_files();
    ASSERT_TRUE(d);
    struct {
        std::uint64_t record, size, clusters;
    } cases[] = {{10, 100, 1}, {11, 5000, 2}, {12, 12288, 3}, {14, 0, 0}, {20, 0, 0}, {40, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(data_size_of_record(d->nv(), c.record), c.size) << c.record;
        EXPECT_EQ(clusters_of_record(d->nv(), c.record), c.clusters) << c.record;
    }
}

TEST(DataAttribute, UnreadableRecordHasNoData) {
    auto d = open_files();
    ASSERT_TRUE(d);
    int found = 7;
    std::uint64_t sector = 0;
    // Record 40 lies past the 32-record MFT, so found is overwritten from 7 to 0.
    data_attribute_of_record(d->nv(), 40, found, sector);
    EXPECT_EQ(found, 0);
    const attribute_header h = data_attribute_of_record(d->nv(), 11, found, sector);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(h.initialized_size(), 5000u);
    EXPECT_EQ(sector, (4 * cluster + 11 * 1024) / 512);
}

// Expected content of cluster `index` of a record: `source` bytes up to `valid`,
// zeros behind.
bytes expected_cluster(const bytes& source, std::size_t valid) {
    bytes out(cluster, std::byte{0});
    // The first valid bytes come from source and the rest of the cluster stays zero.
    std::copy_n(source.begin(), valid, out.begin());
    return out;
}

struct cluster_case {
    const char* name;
    std::uint64_t record;
    std::uint64_t index;
    int result;
    bytes expected;  // empty: the destination must be all zeros
};

class ReadRecordCluster : public testing::TestWithParam<cluster_case> {};

TEST_P(ReadRecordCluster, CopiesTheClusterAndZerosTheRest) {
    const cluster_case& c = GetParam();
    auto d = open_files();
    ASSERT_TRUE(d);
    // Sixteen 0xEE bytes follow the cluster so that any write past it shows.
    bytes dest(cluster + 16, std::byte{0xEE});
    EXPECT_EQ(read_record_cluster(d->nv(), c.record, c.index, dest), c.result);
    const bytes got(dest.begin(), dest.begin() + cluster);
    EXPECT_EQ(got, c.expected.empty() ? bytes(cluster, std::byte{0}) : c.expected);
    EXPECT_EQ(dest[cluster], std::byte{0xEE}) << "nothing written behind the cluster";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRecordCluster,
    testing::Values(cluster_case{"ResidentValue", 10, 0, 0, expected_cluster(data_value(100), 100)},
                    cluster_case{"ResidentHasOnlyClusterZero", 10, 1, 1, {}},
                    cluster_case{"FirstClusterOf5000Bytes", 11, 0, 0, cluster_content(100)},
                    cluster_case{"TailOf5000BytesIs904", 11, 1, 0, expected_cluster(cluster_content(101), 904)},
                    cluster_case{"BeyondTheDataIsZero", 11, 2, 0, {}},
                    cluster_case{"FarBeyondTheDataIsZero", 11, UINT64_MAX / 2, 0, {}},
                    cluster_case{"FragmentFirst", 12, 0, 0, cluster_content(150)},
                    cluster_case{"FragmentSecondMovesBack", 12, 1, 0, cluster_content(50)},
                    cluster_case{"FragmentThird", 12, 2, 0, cluster_content(200)}, cluster_case{"NoData", 14, 0, 3, {}},
                    cluster_case{"RecordUnreadable", 40, 0, 6, {}}, cluster_case{"MalformedRunlist", 15, 0, 60, {}},
                    cluster_case{"ResidentValuePastTheRecord", 21, 0, 1, {}},
                    cluster_case{"CompressedWithoutARangeReader", 13, 0, 1, {}}),
    [](const testing::TestParamInfo<cluster_case>& info) { return std::string(info.param.name); });

TEST(ReadRecordClusterCompressed, HandsTheAttributeToTheRangeReader) {
    auto d = open_files();
    ASSERT_TRUE(d);
    compressed_range_request seen;
    bytes runlist_seen;
    int answer = 0;
    // The callback records the request and fills the destination with 0x42. Its return value
    // decides the outcome.
    d->mft.read_compressed_range = [&](VolumeState& vol, const compressed_range_request& r) {
        EXPECT_EQ(&vol, d->vol.get());
        seen = r;
        runlist_seen.assign(r.runlist.begin(), r.runlist.end());
        std::fill(r.destination.begin(), r.destination.end(), std::byte{0x42});
        return answer;
    };
    bytes dest(cluster);
    ASSERT_EQ(read_record_cluster(d->nv(), 13, 3, dest), 0);
    // The upper 16 bits carry the compression unit 4 set on record 13.
    EXPECT_EQ(seen.runlist_word, (4u << 16) | 72u);
    EXPECT_EQ(seen.initialized_size, 70000u);
    EXPECT_EQ(seen.compressed_size, 12345u);
    // Cluster index 3 becomes byte offset 3 * 4,096.
    EXPECT_EQ(seen.start, 3 * cluster);
    EXPECT_EQ(seen.destination.size(), cluster);
    // The callback writes straight into the caller's buffer.
    EXPECT_EQ(seen.destination.data(), dest.data());
    const bytes runlist = test::encode_runlist({{16, 120}});
    ASSERT_GE(runlist_seen.size(), runlist.size());
    EXPECT_TRUE(std::equal(runlist.begin(), runlist.end(), runlist_seen.begin()));
    EXPECT_EQ(dest, bytes(cluster, std::byte{0x42}));

    answer = 33;
    // A nonzero answer from the range reader turns into code 1.
    EXPECT_EQ(read_record_cluster(d->nv(), 13, 0, dest), 1);
}

TEST(ReadRecordClusterLimits, RefusedSizesLeaveTheDestinationAlone) {
    auto d = open_files();
    ASSERT_TRUE(d);
    bytes small(cluster - 1, std::byte{0xEE});
    // A buffer one byte short of a cluster is refused and left untouched.
    EXPECT_EQ(read_record_cluster(d->nv(), 11, 0, small), 1);
    EXPECT_EQ(small, bytes(cluster - 1, std::byte{0xEE}));

    // Even a buffer large enough for 4 MiB clusters is refused.
    d->vol->current_drive->sectors_per_cluster = 8192;  // 4 MiB clusters: above the NTFS maximum
    bytes big(8192 * 512, std::byte{0xEE});
    EXPECT_EQ(read_record_cluster(d->nv(), 11, 0, big), 1);
    EXPECT_EQ(big, bytes(8192 * 512, std::byte{0xEE}));
}

TEST(ClusterBitmap, PreparesTheBitmapRunlist) {
    auto d = open_files();
    ASSERT_TRUE(d);
    ASSERT_EQ(prepare_cluster_bitmap(d->nv(), *d->vol->current_drive), 1);
    EXPECT_EQ(d->mft.bitmap_prepared, 1);
    // 4,096 bytes times 8 bits make 32,768 bits per bitmap cluster.
    EXPECT_EQ(d->mft.bits_per_bitmap_cluster, 32768u);
    EXPECT_EQ(d->mft.bitmap_record.size(), 65536u);
    EXPECT_EQ(d->mft.bitmap_cluster.size(), 65536u);
    const auto runlist = d->mft.bitmap_runlist();
    ASSERT_FALSE(runlist.empty());
    EXPECT_EQ(vcn_to_lcn(runlist, 0), 300);
    // VCN 1 lies past the bitmap's one-cluster run and maps to 0.
    EXPECT_EQ(vcn_to_lcn(runlist, 1), 0);

    release_cluster_bitmap(d->mft);
    EXPECT_EQ(d->mft.bitmap_prepared, 0);
    EXPECT_TRUE(d->mft.bitmap_record.empty());
    EXPECT_TRUE(d->mft.bitmap_cluster.empty());
    EXPECT_TRUE(d->mft.bitmap_runlist().empty());
}

TEST(ClusterBitmap, ResidentBitmapDataGivesNoRunlist) {
    volume_options o;
    o.bitmap_resident = true;
    auto d = open_files(o);
    ASSERT_TRUE(d);
    EXPECT_EQ(prepare_cluster_bitmap(d->nv(), *d->vol->current_drive), 1);
    // Resident data gives no runlist, yet preparing still succeeds and keeps the record.
    EXPECT_TRUE(d->mft.bitmap_runlist().empty());
    EXPECT_FALSE(d->mft.bitmap_record.empty());
}

TEST(ClusterBitmap, RejectedFixupsFreeTheBuffers) {
    volume_options o;
    o.bitmap_fixups_broken = true;
    auto d = open_files(o);
    ASSERT_TRUE(d);
    EXPECT_EQ(prepare_cluster_bitmap(d->nv(), *d->vol->current_drive), 0);
    EXPECT_EQ(d->mft.bitmap_prepared, 0);
    EXPECT_TRUE(d->mft.bitmap_record.empty());
    EXPECT_TRUE(d->mft.bitmap_cluster.empty());
}

TEST(ClusterBitmap, UnreadableRecordSixStillPrepares) {
    auto d = open_files();
    ASSERT_TRUE(d);
    // Allocated size 4,096 holds records 0-3, so record 6 cannot be read.
    d->mft.mft_allocated_size = 4 * 1024;  // the MFT's run now reaches past it: nothing is readable
    EXPECT_EQ(prepare_cluster_bitmap(d->nv(), *d->vol->current_drive), 1);
    EXPECT_TRUE(d->mft.bitmap_runlist().empty());
    EXPECT_FALSE(d->mft.bitmap_cluster.empty());
}

TEST(ClusterBitmap, TheClusterBufferHoldsOneCluster) {
    struct Case {
        std::uint32_t sectors_per_cluster;
        int result;
        std::size_t buffer;
    } cases[] = {
        {8, 1, 65536},            // 4 KiB clusters: the 65,536-byte buffer
        {256, 1, 131072},         // 128 KiB
        {4096, 1, 2097152},       // 2 MiB, the largest NTFS cluster
        {8192, 0, 0},             // 4 MiB: refused, nothing held
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sectors_per_cluster);
        auto d = open_files();
        ASSERT_TRUE(d);
        CDriveRecord drive;
        drive.bytes_per_sector = 512;
        drive.sectors_per_cluster = c.sectors_per_cluster;
        drive.cluster_size = c.sectors_per_cluster * 512;
        EXPECT_EQ(prepare_cluster_bitmap(d->nv(), drive), c.result);
        EXPECT_EQ(d->mft.bitmap_cluster.size(), c.buffer);
        EXPECT_EQ(d->mft.bitmap_record.empty(), c.result == 0);
        // The bit count is set even when the cluster size is refused, for example 8,192 * 512 * 8.
        EXPECT_EQ(d->mft.bits_per_bitmap_cluster, std::uint64_t{c.sectors_per_cluster} * 512 * 8);
    }
}

}  // namespace
}  // namespace kestrova
