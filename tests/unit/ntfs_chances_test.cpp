// Recovery chances on NTFS, on byte-level volumes with a $Bitmap: which clusters of a
// deleted file are tested (all, or a sample), how the overwritten percentage follows
// from the bits set, the records that count as wholly overwritten, the order of the
// rules, and the cluster-in-use test on the edges of the bitmap.
#include "recovery/ntfs_chances.hpp"
#include "ntfs/cluster_bitmap.hpp"
#include "ntfs_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <functional>
#include <set>

namespace kestrova {
namespace {

using test::bytes;
using test::run_spec;

// One sector per cluster keeps a volume with files of a few thousand clusters small:
// 8192 clusters of 512 bytes, so the bitmap is two clusters of 4096 bits each and a
// file can straddle the boundary between them.
constexpr std::uint64_t cluster = 512;
constexpr std::uint64_t volume_clusters = 8192;
constexpr std::uint64_t bits_per_bitmap_cluster = cluster * 8;
constexpr std::uint64_t mft_lcn = 16;  // 32 records of 1024 bytes: clusters 16-79
constexpr std::uint64_t unreadable_sector = 1'000'000;

constexpr const char* all_overwritten = "none: 100% of data is overwritten";

// A volume under construction. The test keeps its own map of where each bitmap
// cluster lies (`bitmap_lcns`, 0 for a sparse run) and writes record 6 from it, so the
// bits a test sets are exactly where the engine must find them.
struct chance_volume {
    test::ntfs_image img{boot(), volume_clusters* cluster};
    std::vector<std::optional<std::int64_t>> bitmap_lcns{100, 101};
    bool bitmap_resident = false;
    std::uint64_t next_record = 16;

    static test::ntfs_boot boot() {
        test::ntfs_boot b;
        b.sectors_per_cluster = 1;
        b.total_sectors = volume_clusters;
        b.mft_cluster = mft_lcn;
        return b;
    }

    chance_volume() {
        test::non_resident_attribute mft;
        mft.runlist = test::encode_runlist({{64, static_cast<std::int64_t>(mft_lcn)}});
        mft.last_vcn = 63;
        mft.allocated_size = mft.data_size = mft.initialized_size = 64 * cluster;
        put_record(0, record_of({mft.build()}));
    }

    static test::mft_record record_of(std::vector<bytes> attributes) {
        test::mft_record r;
        r.attributes = std::move(attributes);
        return r;
    }

    static std::uint64_t record_sector(std::uint64_t number) { return (mft_lcn * cluster + number * 1024) / 512; }

    void put_record(std::uint64_t number, const test::mft_record& r) {
        img.put(mft_lcn * cluster + number * 1024, r.build());
    }

    // Adds a file record; returns its first sector.
    std::uint64_t add(const test::mft_record& r) {
        const std::uint64_t n = next_record++;
        put_record(n, r);
        return record_sector(n);
    }

    // Marks `c` in use in the bitmap cluster that holds its bit.
    void use(std::uint64_t c) {
        const std::uint64_t index = c / bits_per_bitmap_cluster;
        ASSERT_LT(index, bitmap_lcns.size());
        ASSERT_TRUE(bitmap_lcns[index] && *bitmap_lcns[index] >= 100) << "bitmap cluster " << index << " has no room";
        const std::uint64_t at =
            static_cast<std::uint64_t>(*bitmap_lcns[index]) * cluster + (c % bits_per_bitmap_cluster) / 8;
        img.image.at(at) |= std::byte{static_cast<unsigned char>(1u << (c % 8))};
    }

    bytes finished_image() {
        test::mft_record bitmap;
        if (bitmap_resident) {
            bitmap.attributes.push_back(test::resident_attribute(0x80, bytes(volume_clusters / 8, std::byte{0xFF})));
        } else {
            std::vector<run_spec> runs;
            std::int64_t last = 0;
            for (const auto& lcn : bitmap_lcns) {
                if (!lcn) {
                    runs.push_back({1, std::nullopt});
                    continue;
                }
                runs.push_back({1, *lcn - last});
                last = *lcn;
            }
            test::non_resident_attribute a;
            a.runlist = test::encode_runlist(runs);
            a.last_vcn = bitmap_lcns.size() - 1;
            a.allocated_size = bitmap_lcns.size() * cluster;
            a.data_size = a.initialized_size = volume_clusters / 8;
            bitmap.attributes.push_back(a.build());
        }
        put_record(6, bitmap);
        return img.image;
    }

    // The volume opened as a scan leaves it: MFT layout loaded, bitmap prepared.
    std::unique_ptr<test::open_ntfs> open() {
        auto d = test::open_memory_ntfs(finished_image());
        if (!d) return nullptr;
        std::string subcode;
        if (load_mft_layout(d->nv(), subcode) != 0) return nullptr;
        if (prepare_cluster_bitmap(d->nv(), *d->vol->current_drive) != 1) return nullptr;
        return d;
    }
};

// A record whose non-resident $DATA has these runs and initialized size.
test::mft_record data_record(std::vector<run_spec> runs, std::uint64_t initialized, std::uint16_t compression_unit = 0,
                             std::uint16_t flags = 0) {
    test::non_resident_attribute a;
    a.runlist = test::encode_runlist(runs);
    const std::uint64_t clusters = (initialized + cluster - 1) / cluster;
    a.last_vcn = clusters ? clusters - 1 : 0;
    a.allocated_size = clusters * cluster;
    a.data_size = a.initialized_size = initialized;
    a.compression_unit = compression_unit;
    a.flags = flags;
    return chance_volume::record_of({a.build()});
}

CCatalogueRecord deleted(std::uint64_t record_sector, std::uint64_t size = 1000, std::uint8_t data_flags = 0) {
    CCatalogueRecord r;
    r.kind = kind_deleted_file;
    r.size = size;
    r.record_sector = record_sector;
    r.data_flags = data_flags;
    return r;
}

std::string chance(test::open_ntfs& d, const CCatalogueRecord& r) {
    recovery::ChanceEvaluation eval;
    return recovery::ntfs_chance_text(d.nv(), r, eval);
}

recovery::overwritten percentage(test::open_ntfs& d, std::uint64_t record_sector) {
    recovery::ChanceEvaluation eval;
    return recovery::overwritten_percentage(d.nv(), record_sector, eval);
}

// ---- Which clusters are tested ------------------------------------------------------

struct sample_case {
    const char* name;
    std::uint64_t clusters;                   // one run at first_lcn
    std::function<bool(std::uint64_t)> used;  // offset within the file -> in use
    std::uint64_t tested_every;               // 1: every cluster, 2: every second, ...
    std::uint32_t percent;
    const char* text;
};

constexpr std::uint64_t first_lcn = 3000;  // the files straddle the two bitmap clusters

class ChanceNtfsSampling : public testing::TestWithParam<sample_case> {};

TEST_P(ChanceNtfsSampling, PercentOfTheTestedClustersInUse) {
    const sample_case& c = GetParam();
    chance_volume v;
    // Stored a little short of whole clusters: the last cluster still counts.
    const std::uint64_t sector =
        v.add(data_record({{c.clusters, static_cast<std::int64_t>(first_lcn)}}, c.clusters * cluster - 100));
    std::uint64_t used_tested = 0, tested = 0;
    for (std::uint64_t k = 0; k < c.clusters; ++k) {
        if (c.used(k)) v.use(first_lcn + k);
        if (k % c.tested_every == 0) {
            ++tested;
            if (c.used(k)) ++used_tested;
        }
    }
    // The independent count of what the case expects.
    std::uint32_t counted = static_cast<std::uint32_t>(100 * used_tested / tested);
    if (used_tested > 0 && counted == 0) counted = 1;
    ASSERT_EQ(counted, c.percent) << "the case's own numbers disagree";

    auto d = v.open();
    ASSERT_TRUE(d);
    const recovery::overwritten p = percentage(*d, sector);
    EXPECT_EQ(p.percent, c.percent);
    EXPECT_EQ(p.sampled, c.tested_every >= 2);
    EXPECT_EQ(chance(*d, deleted(sector, c.clusters * cluster - 100)), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    , ChanceNtfsSampling,
    testing::Values(sample_case{"Every1999ClusterTested", 1999, [](std::uint64_t k) { return k % 2 == 1 || k < 600; },
                                1, 64, "none: 64% of data is overwritten (only partially recoverable)"},
                    sample_case{"EverySecondOf2000Tested", 2000, [](std::uint64_t k) { return k % 2 == 1 || k < 600; },
                                2, 30, "none:  ca.30% of data is overwritten (only partially recoverable)"},
                    sample_case{"UntestedClustersDoNotCount", 2000, [](std::uint64_t k) { return k % 2 == 1; }, 2, 0,
                                "good"},
                    sample_case{"EveryThirdOf3500Tested", 3500, [](std::uint64_t k) { return k < 1500; }, 3, 42,
                                "none:  ca.42% of data is overwritten (only partially recoverable)"},
                    sample_case{"OneUsedAmong1000IsOnePercent", 1000, [](std::uint64_t k) { return k == 999; }, 1, 1,
                                "none: 1% of data is overwritten (only partially recoverable)"},
                    sample_case{"OneUsedAmong1000SampledIsOnePercent", 2000, [](std::uint64_t k) { return k == 1998; },
                                2, 1, "none:  ca.1% of data is overwritten (only partially recoverable)"},
                    sample_case{"AlmostAllUsedKeepsThePartialNote", 1000, [](std::uint64_t k) { return k < 995; }, 1,
                                99, "none: 99% of data is overwritten (only partially recoverable)"},
                    sample_case{"AllUsed", 1000, [](std::uint64_t) { return true; }, 1, 100, all_overwritten},
                    sample_case{"AllUsedSampled", 2000, [](std::uint64_t) { return true; }, 2, 100,
                                "none:  ca.100% of data is overwritten"},
                    sample_case{"NoneUsed", 1999, [](std::uint64_t) { return false; }, 1, 0, "good"}),
    [](const testing::TestParamInfo<sample_case>& info) { return std::string(info.param.name); });

// ---- Runlist shapes -------------------------------------------------------------------

struct runs_case {
    const char* name;
    std::vector<run_spec> runs;
    std::uint64_t initialized;  // bytes
    std::uint16_t compression_unit;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> used;  // [first, first + count) in use
    const char* text;
};

class ChanceNtfsRuns : public testing::TestWithParam<runs_case> {};

TEST_P(ChanceNtfsRuns, TestsTheClustersTheRunsName) {
    const runs_case& c = GetParam();
    chance_volume v;
    const std::uint64_t sector = v.add(data_record(c.runs, c.initialized, c.compression_unit));
    for (const auto& [first, count] : c.used)
        for (std::uint64_t k = 0; k < count; ++k) v.use(first + k);
    auto d = v.open();
    ASSERT_TRUE(d);
    EXPECT_EQ(chance(*d, deleted(sector, c.initialized)), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    , ChanceNtfsRuns,
    testing::Values(
        // 1000 clusters in 5000-5299, 1000-1199, 4500-4999; 100 of them used, and
        // used neighbours just outside every run.
        runs_case{"FragmentedBackAndForth",
                  {{300, 5000}, {200, -4000}, {500, 3500}},
                  1000 * cluster,
                  0,
                  {{5000, 50}, {1000, 10}, {4500, 40}, {4499, 1}, {5300, 1}, {999, 1}, {1200, 1}},
                  "none: 10% of data is overwritten (only partially recoverable)"},
        runs_case{"SparseRunIsNotTested",
                  {{500, std::nullopt}, {500, 2000}},
                  1000 * cluster,
                  0,
                  {{2000, 100}},
                  "none: 20% of data is overwritten (only partially recoverable)"},
        runs_case{"ClusterBeyondTheSizeIsNotTested", {{501, 2000}}, 500 * cluster, 0, {{2500, 1}}, "good"},
        runs_case{
            "RunOneClusterLongerThanTheSizeIsTested", {{501, 2000}}, 500 * cluster, 0, {{2000, 501}}, all_overwritten},
        runs_case{"RunTwoClustersLongerThanTheSizeEndsTheWalk", {{502, 2000}}, 500 * cluster, 0, {{2000, 502}}, "good"},
        runs_case{"CompressionUnitWidensTheAllowance", {{516, 2000}}, 500 * cluster, 4, {{2000, 516}}, all_overwritten},
        runs_case{"BeyondTheCompressionUnitEndsTheWalk", {{517, 2000}}, 500 * cluster, 4, {{2000, 517}}, "good"},
        // A hostile exponent: the allowance is huge, never wrapped round to a small one.
        runs_case{"HugeCompressionUnitAllowsAnyRun", {{500, 2000}}, 500 * cluster, 64, {{2000, 500}}, all_overwritten},
        runs_case{"RunlistShorterThanTheSize", {{500, 2000}}, 1000 * cluster, 0, {}, all_overwritten},
        // A run the file uses that lies outside the volume (clusters 0 .. 8191) is
        // corrupt: none of the file's data is there.
        runs_case{"RunBeforeTheVolumeStart", {{10, -5}}, 10 * cluster, 0, {}, all_overwritten},
        runs_case{"RunPastTheVolumeEnd", {{10, 8190}}, 10 * cluster, 0, {}, all_overwritten},
        runs_case{"RunFarPastTheVolumeEnd", {{1, 4000}, {10, 1'000'000}}, 11 * cluster, 0, {}, all_overwritten},
        runs_case{"RunEndingAtTheVolumeEnd", {{10, 8182}}, 10 * cluster, 0, {}, "good"},
        // Only the clusters the size needs are judged.
        runs_case{"TailBeyondTheSizePastTheVolumeEnd", {{11, 8182}}, 10 * cluster, 0, {}, "good"}),
    [](const testing::TestParamInfo<runs_case>& info) { return std::string(info.param.name); });

// ---- Records that count as wholly overwritten -----------------------------------------

struct broken_case {
    const char* name;
    std::function<std::uint64_t(chance_volume&)> add;  // adds the record, returns its sector
};

class ChanceNtfsBrokenRecord : public testing::TestWithParam<broken_case> {};

TEST_P(ChanceNtfsBrokenRecord, IsAHundredPercentOverwritten) {
    chance_volume v;
    const std::uint64_t sector = GetParam().add(v);
    auto d = v.open();
    ASSERT_TRUE(d);
    const recovery::overwritten p = percentage(*d, sector);
    EXPECT_EQ(p.percent, 100u);
    EXPECT_FALSE(p.sampled);
    EXPECT_EQ(chance(*d, deleted(sector)), all_overwritten);
}

test::mft_record with_raw_runlist(bytes runlist, std::uint64_t clusters) {
    test::non_resident_attribute a;
    a.runlist = std::move(runlist);
    a.last_vcn = clusters - 1;
    a.allocated_size = a.data_size = a.initialized_size = clusters * cluster;
    return chance_volume::record_of({a.build()});
}

INSTANTIATE_TEST_SUITE_P(
    , ChanceNtfsBrokenRecord,
    testing::Values(
        broken_case{"UnreadableRecord", [](chance_volume&) { return unreadable_sector; }},
        broken_case{"RejectedFixups",
                    [](chance_volume& v) {
                        const std::uint64_t sector = v.add(data_record({{10, 2000}}, 10 * cluster));
                        test::put_u16(v.img.image, sector * 512 + 6, 0);  // update sequence array of no words
                        return sector;
                    }},
        broken_case{"NoDataAttribute",
                    [](chance_volume& v) {
                        return v.add(
                            chance_volume::record_of({test::resident_attribute(0x10, test::standard_info_value(1))}));
                    }},
        broken_case{"ZeroLengthFirstRun",
                    [](chance_volume& v) {
                        return v.add(data_record({{0, 2000}}, 10 * cluster));
                    }},
        broken_case{"ZeroLengthLaterRun",
                    [](chance_volume& v) {
                        return v.add(data_record({{5, 2000}, {0, 10}, {5, 10}}, 10 * cluster));
                    }},
        broken_case{"LengthFieldTooWide",
                    [](chance_volume& v) {
                        return v.add(with_raw_runlist({std::byte{0x09}, std::byte{0x01}}, 10));
                    }},
        broken_case{"OffsetFieldTooWide",
                    [](chance_volume& v) {
                        return v.add(with_raw_runlist({std::byte{0x91}, std::byte{0x0A}, std::byte{0x01}}, 10));
                    }},
        broken_case{"RunlistEndsAtOnce", [](chance_volume& v) { return v.add(data_record({}, 10 * cluster)); }}),
    [](const testing::TestParamInfo<broken_case>& info) { return std::string(info.param.name); });

// A $DATA whose runlist starts at offset 1000 of the 1024-byte record. The third run
// starts at 1006 after two runs of three bytes (1006 + 17 = 1023: still inside), or at
// 1007 when the second run has a two-byte offset (1007 + 17 reaches the record size).
TEST(ChanceNtfsRunlistAtTheRecordEnd, ARunStartingWithin17BytesOfTheEndIsAHundredPercent) {
    struct {
        const char* what;
        std::vector<run_spec> runs;
        const char* text;
    } cases[] = {{"third run at 1006",
                  {{10, 120}, {10, 20}, {10, 20}},
                  "none: 3% of data is overwritten (only partially recoverable)"},
                 {"third run at 1007", {{10, 120}, {10, 300}, {10, 20}}, all_overwritten}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chance_volume v;
        test::non_resident_attribute a;
        a.runlist = test::encode_runlist(c.runs);
        a.last_vcn = 29;
        a.allocated_size = a.data_size = a.initialized_size = 30 * cluster;
        test::mft_record r;
        r.attributes.push_back(test::resident_attribute(0x40, bytes(848, std::byte{0x11})));
        r.attributes.push_back(a.build());
        ASSERT_EQ(r.attribute_offset(1) + 72, 1000u);
        ASSERT_LE(r.attribute_offset(2) + 8, r.size);
        const std::uint64_t sector = v.add(r);
        v.use(125);  // one of the 30 clusters
        auto d = v.open();
        ASSERT_TRUE(d);
        EXPECT_EQ(chance(*d, deleted(sector, 30 * cluster)), c.text);
    }
}

// ---- The rules -------------------------------------------------------------------------

enum class file_state { free, half_used, resident, unreadable };

struct rule_case {
    const char* name;
    file_state state;
    std::int32_t kind;
    std::uint64_t size;
    std::uint8_t data_flags;
    std::int32_t whole_copy;
    const char* text;
};

constexpr const char* empty_text = "only empty file recoverable (because size is 0)";
constexpr const char* half_text = "none: 50% of data is overwritten (only partially recoverable)";
constexpr const char* efs_text = "None. EFS encrypted files not supported";
constexpr const char* sparse_text = "None. Sparse files not supported";

class ChanceNtfsRules : public testing::TestWithParam<rule_case> {};

TEST_P(ChanceNtfsRules, FirstRuleThatApplies) {
    const rule_case& c = GetParam();
    chance_volume v;
    std::uint64_t sector = unreadable_sector;
    switch (c.state) {
        case file_state::free:
            sector = v.add(data_record({{100, 2000}}, 100 * cluster));
            break;
        case file_state::half_used:
            sector = v.add(data_record({{100, 3000}}, 100 * cluster));
            for (std::uint64_t k = 0; k < 50; ++k) v.use(3000 + 2 * k);
            break;
        case file_state::resident:
            sector = v.add(chance_volume::record_of({test::resident_attribute(0x80, bytes(700, std::byte{7}))}));
            break;
        case file_state::unreadable:
            break;
    }
    // The clusters of the free file's neighbours are in use: only its own count.
    for (std::uint64_t k = 0; k < 10; ++k) v.use(1990 + k);
    auto d = v.open();
    ASSERT_TRUE(d);
    CCatalogueRecord r = deleted(sector, c.size, c.data_flags);
    r.kind = c.kind;
    r.whole_copy = c.whole_copy;
    EXPECT_EQ(chance(*d, r), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    , ChanceNtfsRules,
    testing::Values(
        rule_case{"FreeClusters", file_state::free, kind_deleted_file, 1000, 0, 0, "good"},
        rule_case{"HalfOverwritten", file_state::half_used, kind_deleted_file, 1000, 0, 0, half_text},
        rule_case{"ResidentData", file_state::resident, kind_deleted_file, 700, 0, 0, "good"},
        rule_case{"EmptyFile", file_state::half_used, kind_deleted_file, 0, 0, 0, empty_text},
        rule_case{"EmptyFileBeatsWholeCopy", file_state::unreadable, kind_deleted_file, 0, 0, 1, empty_text},
        rule_case{"WholeCopyBeatsOverwritten", file_state::half_used, kind_deleted_file, 1000, 0, 1, "perfect"},
        rule_case{"WholeCopyOfAnUnreadableRecord", file_state::unreadable, kind_deleted_file, 1000, 0, 1, "perfect"},
        rule_case{"Compressed", file_state::free, kind_deleted_file, 1000, 1, 0, "good"},
        rule_case{"CompressedAndEncrypted", file_state::free, kind_deleted_file, 1000, 1 | 2, 0, "good"},
        rule_case{"EncryptedFree", file_state::free, kind_deleted_file, 1000, 2, 0, efs_text},
        rule_case{"EncryptedOverwritten", file_state::half_used, kind_deleted_file, 1000, 2, 0, half_text},
        rule_case{"EncryptedAndSparse", file_state::free, kind_deleted_file, 1000, 2 | 4, 0, efs_text},
        rule_case{"SparseFree", file_state::free, kind_deleted_file, 1000, 4, 0, sparse_text},
        rule_case{"SparseOverwritten", file_state::half_used, kind_deleted_file, 1000, 4, 0, half_text},
        rule_case{"UnknownFlag", file_state::free, kind_deleted_file, 1000, 8, 0, ""},
        rule_case{"FileInUseIsGoodWhateverItsRecord", file_state::unreadable, kind_ntfs_file_in_use, 1000, 2, 0,
                  "good"},
        rule_case{"FolderInUse", file_state::free, kind_folder_in_use, 1000, 0, 0, ""},
        rule_case{"DeletedFolder", file_state::half_used, kind_deleted_folder, 1000, 0, 0, ""},
        rule_case{"DirectoryWithoutFlag", file_state::free, kind_ntfs_dir_without_flag, 1000, 0, 0, ""},
        rule_case{"OtherRecord", file_state::free, kind_ntfs_other, 1000, 0, 1, ""}),
    [](const testing::TestParamInfo<rule_case>& info) { return std::string(info.param.name); });

// ---- The cluster-in-use test -----------------------------------------------------------

// Every 7th cluster and a block at the start of the second bitmap cluster in use.
bool model_used(std::uint64_t c) {
    return (c % 7 == 3) || (c >= 4096 && c < 4200);
}

TEST(ChanceClusterInUse, BitsOfBothBitmapClustersAndTheVolumeLimit) {
    chance_volume v;
    for (std::uint64_t c = 0; c < volume_clusters; ++c)
        if (model_used(c)) v.use(c);
    auto d = v.open();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->vol->current_drive->cluster_limit, volume_clusters);
    recovery::ChanceEvaluation shared;
    for (std::uint64_t c = 0; c < volume_clusters + 8; ++c) {
        // The limit itself has no bitmap cluster (free); past it everything is in use.
        const bool expected = c < volume_clusters ? model_used(c) : c > volume_clusters;
        ASSERT_EQ(recovery::cluster_in_use(d->nv(), c, shared), expected) << "cluster " << c;
        if (c % 97 == 0) {
            recovery::ChanceEvaluation fresh;
            ASSERT_EQ(recovery::cluster_in_use(d->nv(), c, fresh), expected) << "cluster " << c << ", uncached";
        }
    }
    EXPECT_TRUE(recovery::cluster_in_use(d->nv(), UINT64_MAX, shared));
    EXPECT_TRUE(recovery::cluster_in_use(d->nv(), UINT64_MAX / 2, shared));
}

TEST(ChanceClusterInUse, NoBitmapRunlistMeansFreeEvenBeyondTheVolume) {
    chance_volume v;
    v.bitmap_resident = true;
    auto d = v.open();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->mft.bitmap_runlist().empty());
    recovery::ChanceEvaluation eval;
    for (std::uint64_t c : {std::uint64_t{0}, std::uint64_t{100}, volume_clusters + 1, std::uint64_t{UINT64_MAX}})
        EXPECT_FALSE(recovery::cluster_in_use(d->nv(), c, eval)) << c;
}

// The second bitmap cluster cannot be had: its clusters are free, while the first
// still answers from its bits. Each case first reads a set bit at the same place in
// the first cluster, so a stale buffer would show.
struct mapping_case {
    const char* name;
    std::optional<std::int64_t> second_lcn;  // nullopt: a sparse run
};

class ChanceUnmappedBitmap : public testing::TestWithParam<mapping_case> {};

TEST_P(ChanceUnmappedBitmap, ClustersOfThatBitmapClusterAreFree) {
    chance_volume v;
    v.bitmap_lcns = {100, GetParam().second_lcn};
    for (std::uint64_t c = 0; c < bits_per_bitmap_cluster; ++c) v.use(c);
    const bytes image = v.finished_image();
    // What a read of volume cluster 0 (the boot sector) would claim: some bits are set.
    std::set<std::uint64_t> boot_bits;
    for (std::uint64_t b = 0; b < bits_per_bitmap_cluster; ++b)
        if ((std::to_integer<unsigned>(image[b / 8]) >> (b % 8)) & 1u) boot_bits.insert(b);
    ASSERT_FALSE(boot_bits.empty());
    auto d = v.open();
    ASSERT_TRUE(d);
    recovery::ChanceEvaluation eval;
    for (std::uint64_t b = 0; b < bits_per_bitmap_cluster; ++b) {
        ASSERT_TRUE(recovery::cluster_in_use(d->nv(), b, eval)) << b;
        ASSERT_FALSE(recovery::cluster_in_use(d->nv(), bits_per_bitmap_cluster + b, eval))
            << bits_per_bitmap_cluster + b << (boot_bits.count(b) ? " (set in the boot sector)" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(, ChanceUnmappedBitmap,
                         testing::Values(mapping_case{"MappedToClusterZero", 0}, mapping_case{"Unreadable", 20000},
                                         mapping_case{"SparseRun", std::nullopt}),
                         [](const testing::TestParamInfo<mapping_case>& info) { return std::string(info.param.name); });

// ---- One evaluation per fill ------------------------------------------------------------

TEST(ChanceEvaluationCache, SharedEvaluationAnswersAsFreshOnes) {
    chance_volume v;
    struct file {
        std::uint64_t sector;
        std::uint64_t clusters;
    };
    std::vector<file> files;
    // Files over both bitmap clusters, some sharing bitmap clusters with others.
    const std::vector<std::vector<run_spec>> shapes = {
        {{2000, 3000}}, {{300, 100}, {300, 4000}}, {{1500, 6000}}, {{100, 4090}}, {{50, std::nullopt}, {950, 200}}};
    for (const auto& runs : shapes) {
        std::uint64_t n = 0;
        for (const auto& r : runs) n += r.length;
        files.push_back({v.add(data_record(runs, n * cluster)), n});
    }
    for (std::uint64_t c = 0; c < volume_clusters; c += 5) v.use(c);
    for (std::uint64_t c = 4000; c < 4400; ++c) v.use(c);
    auto d = v.open();
    ASSERT_TRUE(d);
    std::vector<std::string> fresh;
    for (const file& f : files) fresh.push_back(chance(*d, deleted(f.sector, f.clusters * cluster)));
    // Not all alike, or the comparison would prove little.
    EXPECT_GT(std::set<std::string>(fresh.begin(), fresh.end()).size(), 2u);

    recovery::ChanceEvaluation forward, backward;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(recovery::ntfs_chance_text(d->nv(), deleted(files[i].sector, files[i].clusters * cluster), forward),
                  fresh[i])
            << i;
        const std::size_t j = files.size() - 1 - i;
        EXPECT_EQ(recovery::ntfs_chance_text(d->nv(), deleted(files[j].sector, files[j].clusters * cluster), backward),
                  fresh[j])
            << j;
    }
    // The same record twice in one fill.
    EXPECT_EQ(recovery::ntfs_chance_text(d->nv(), deleted(files[0].sector, files[0].clusters * cluster), forward),
              fresh[0]);
}

TEST(ChanceEvaluationCache, ANewFillReadsTheBitmapAgain) {
    chance_volume v;
    const std::uint64_t sector = v.add(data_record({{100, 2000}}, 100 * cluster));
    auto d = v.open();
    ASSERT_TRUE(d);
    recovery::ChanceEvaluation first;
    EXPECT_EQ(recovery::ntfs_chance_text(d->nv(), deleted(sector), first), "good");

    // Another program takes the file's clusters while the list is shown.
    for (std::uint64_t c = 2000; c < 2100; ++c) v.use(c);
    d->app.host.find('E')->memory->replace(v.finished_image());
    EXPECT_EQ(chance(*d, deleted(sector)), all_overwritten);
}

}  // namespace
}  // namespace kestrova
