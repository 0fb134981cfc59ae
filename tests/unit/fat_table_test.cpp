// FAT table and cluster access over byte-level FAT12/16/32 images: entries, chains,
// start clusters, the plausibility tests and the run-in-use test.
#include "fat_builder.hpp"

#include "fat/dir_entry.hpp"
#include "fat/fat_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

namespace kestrova {
namespace {

using test::bytes;
using test::fat_builder;
using test::fat_type;

std::string type_name(fat_type t) {
    switch (t) {
        case fat_type::fat12:
            return "FAT12";
        case fat_type::fat16:
            return "FAT16";
        default:
            return "FAT32";
    }
}

// ---- FAT12 unpacking --------------------------------------------------------------

TEST(Fat12Unpack, ThreeBytesGiveTwoEntries) {
    struct Case {
        std::vector<std::uint8_t> packed;
        std::vector<std::uint16_t> entries;
    } cases[] = {
        {{0x03, 0x40, 0x00}, {0x003, 0x004}},
        {{0x12, 0x34, 0x56}, {0x412, 0x563}},
        {{0xFF, 0xFF, 0xFF}, {0xFFF, 0xFFF}},
        {{0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00}, {0xFF8, 0xFFF, 0x003, 0x004}},
    };
    for (const auto& c : cases) {
        bytes packed;
        for (auto b : c.packed) packed.push_back(std::byte{b});
        std::vector<std::uint16_t> out(c.entries.size(), 0xBEEF);
        unpack_fat12(packed, out);
        EXPECT_EQ(out, c.entries);
    }
}

TEST(Fat12Unpack, TrailingBytesAndShortOutputStayInBounds) {
    // Two bytes after the last whole triple give no entry.
    const bytes packed{std::byte{0x03}, std::byte{0x40}, std::byte{0x00}, std::byte{0x77}, std::byte{0x88}};
    std::vector<std::uint16_t> out(4, 0xBEEF);
    unpack_fat12(packed, out);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{0x003, 0x004, 0xBEEF, 0xBEEF}));
    // An output shorter than the table takes what fits.
    std::vector<std::uint16_t> one(1, 0xBEEF);
    unpack_fat12(packed, one);
    EXPECT_EQ(one[0], 0x003);
}

TEST(Fat12Unpack, LoadFatReadsWhatTheBuilderPacked) {
    fat_builder b(fat_type::fat12, 300);
    const std::pair<std::uint32_t, std::uint32_t> links[] = {{2, 0x123},   {3, 0xABC},   {4, 0xFF7},  {5, 0x001},
                                                             {298, 0x0FF}, {299, 0xF00}, {300, 0xFFF}};
    for (auto [c, v] : links) b.set_fat(c, v);
    test::fat_drive drive(b.image());
    ASSERT_TRUE(drive.prepare());
    ASSERT_EQ(drive.drive().fs_name, "FAT12");
    FatVolume v = drive.volume();
    for (auto [c, value] : links) EXPECT_EQ(fat_entry(v, c), value) << "cluster " << c;
    EXPECT_EQ(fat_entry(v, 6), 0u);
}

// A BPB may claim a FAT far larger than cluster numbers of 12 or 16 bits can reach
// (65,535 sectors of 64 KiB: 4 GiB): only the reachable entries are kept, and a FAT
// that runs past the image still fails to load as reading it whole did.
TEST(LoadFat, KeepsOnlyTheEntriesClusterNumbersReach) {
    struct Case {
        fat_type type;
        std::uint16_t claimed_sectors;
        bool image_holds_it;
        std::size_t most_entries;
    } cases[] = {
        {fat_type::fat16, 600, true, 65536},  // 300 KiB: 153,600 entries claimed
        {fat_type::fat12, 40, true, 4104},    // 20 KiB: 13,656 entries claimed
        {fat_type::fat16, 65535, false, 0},   // runs past the image
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(type_name(c.type) + " claiming " + std::to_string(c.claimed_sectors) + " sectors");
        fat_builder b(c.type, 64);
        b.set_fat(2, 3);
        b.set_fat(3, b.end_of_chain());
        bytes image = b.image();
        image[22] = std::byte{static_cast<std::uint8_t>(c.claimed_sectors & 0xFF)};
        image[23] = std::byte{static_cast<std::uint8_t>(c.claimed_sectors >> 8)};
        // Room for both claimed FATs, the root folder and the data area behind them.
        if (c.image_holds_it) {
            const std::uint32_t grown = 2 * (c.claimed_sectors - b.sectors_per_fat());
            image.resize(image.size() + std::size_t{grown} * 512);
            const std::uint32_t total = static_cast<std::uint32_t>(image.size() / 512);
            for (int k = 0; k < 2; ++k) image[19 + k] = std::byte{0};
            for (int k = 0; k < 4; ++k) image[32 + k] = std::byte{static_cast<std::uint8_t>(total >> (8 * k))};
        }
        test::fat_drive drive(image);
        if (!c.image_holds_it) {
            EXPECT_FALSE(drive.prepare());
            continue;
        }
        ASSERT_TRUE(drive.prepare());
        FatVolume v = drive.volume();
        EXPECT_LE(v.fat.fat_table.size(), c.most_entries);
        EXPECT_EQ(fat_entry(v, 2), 3u);
        EXPECT_EQ(fat_entry(v, 3), b.end_of_chain());
    }
}

// ---- chains, on every FAT type -----------------------------------------------------

class FatChains : public ::testing::TestWithParam<fat_type> {};

INSTANTIATE_TEST_SUITE_P(AllTypes, FatChains, ::testing::Values(fat_type::fat12, fat_type::fat16, fat_type::fat32),
                         [](const auto& info) { return type_name(info.param); });

TEST_P(FatChains, ChainLength) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> links;  // cluster, value; value 1 = end of chain
        std::uint32_t start;
        std::uint16_t length;
    };
    constexpr std::uint32_t eoc = 1, bad = 2, past = 3;
    const Case cases[] = {
        {"three clusters", {{5, 6}, {6, 9}, {9, eoc}}, 5, 3},
        {"free start cluster", {}, 7, 1},
        {"reaches a bad-cluster mark", {{5, 6}, {6, bad}}, 5, 0},
        // A loop is taken up to the repeat: each of its clusters once.
        {"loops back", {{5, 6}, {6, 7}, {7, 5}}, 5, 3},
        {"loops into its middle", {{5, 6}, {6, 7}, {7, 6}}, 5, 3},
        {"points at itself", {{5, 5}}, 5, 1},
        {"links past the volume", {{5, past}}, 5, 0},
        {"starts past the volume", {}, past, 0},
        {"last cluster of the volume", {{65, eoc}}, 65, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fat_builder b(GetParam(), 64);
        auto value = [&](std::uint32_t x) -> std::uint32_t {
            if (x == eoc) return b.end_of_chain();
            if (x == bad) return b.bad_cluster();
            if (x == past) return static_cast<std::uint32_t>(b.cluster_limit()) + 3;
            return x;
        };
        for (auto [cl, val] : c.links) b.set_fat(cl, value(val));
        test::fat_drive drive(b.image());
        ASSERT_TRUE(drive.prepare());
        FatVolume v = drive.volume();
        EXPECT_EQ(chain_length(v, value(c.start)), c.length);
    }
}

TEST_P(FatChains, ReadChainReadsTheClustersInChainOrder) {
    fat_builder b(GetParam(), 64);
    b.chain({5, 9, 6});
    b.write_cluster(5, bytes(512, std::byte{'A'}));
    b.write_cluster(9, bytes(512, std::byte{'B'}));
    b.write_cluster(6, bytes(512, std::byte{'C'}));
    test::fat_drive drive(b.image());
    ASSERT_TRUE(drive.prepare());
    FatVolume v = drive.volume();
    ASSERT_EQ(chain_length(v, 5), 3);
    bytes buf(3 * 512);
    ASSERT_EQ(read_chain(v, 5, buf), 1);
    EXPECT_EQ(buf[0], std::byte{'A'});
    EXPECT_EQ(buf[512], std::byte{'B'});
    EXPECT_EQ(buf[1024], std::byte{'C'});
    EXPECT_EQ(buf[1535], std::byte{'C'});
    // A buffer too small for the chain is refused rather than overrun.
    bytes small(2 * 512);
    EXPECT_EQ(read_chain(v, 5, small), 0);
}

TEST_P(FatChains, BrokenChainsAreNotRead) {
    fat_builder b(GetParam(), 64);
    b.set_fat(5, 6);
    b.set_fat(6, b.bad_cluster());
    for (auto cl : {5u, 6u}) b.write_cluster(cl, bytes(512, std::byte{'D'}));
    test::fat_drive drive(b.image());
    ASSERT_TRUE(drive.prepare());
    FatVolume v = drive.volume();
    EXPECT_EQ(chain_length(v, 5), 0);
    bytes buf(8 * 512, std::byte{0x5A});
    EXPECT_EQ(read_chain(v, 5, buf), 0);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), std::byte{0x5A}), static_cast<std::ptrdiff_t>(buf.size()))
        << "nothing may be read";
}

TEST_P(FatChains, LoopingChainsAreReadUpToTheRepeat) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> chain;  // distinct clusters in chain order
        std::size_t back_to;               // the last links back to chain[back_to]
    } cases[] = {
        {"self loop", {5}, 0},
        {"loop to the start", {5, 9, 6}, 0},
        {"loop into the middle", {5, 9, 6, 8}, 1},
        {"last points at itself", {5, 9, 6}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fat_builder b(GetParam(), 64);
        for (std::size_t i = 0; i + 1 < c.chain.size(); ++i) b.set_fat(c.chain[i], c.chain[i + 1]);
        b.set_fat(c.chain.back(), c.chain[c.back_to]);
        for (std::size_t i = 0; i < c.chain.size(); ++i)
            b.write_cluster(c.chain[i], bytes(512, static_cast<std::byte>('A' + i)));
        test::fat_drive drive(b.image());
        ASSERT_TRUE(drive.prepare());
        FatVolume v = drive.volume();
        const chain_extent extent = measure_chain(v, 5);
        EXPECT_EQ(extent.clusters, c.chain.size());
        EXPECT_TRUE(extent.loops);
        ASSERT_EQ(chain_length(v, 5), c.chain.size());
        bytes buf(c.chain.size() * 512, std::byte{0x5A});
        ASSERT_EQ(read_chain(v, 5, buf), 1);
        for (std::size_t i = 0; i < c.chain.size(); ++i)
            EXPECT_EQ(buf[i * 512 + 511], static_cast<std::byte>('A' + i)) << "cluster " << i << " of the chain";
    }
}

// ---- looping chains ----------------------------------------------------------------

// chain_length's answers as the plain walk gives them: links are followed until an
// end mark, a free entry or a cluster past the volume (0), or until a cluster comes
// round again (a loop: the clusters met so far). It keeps every cluster it met.
std::uint16_t plain_chain_length(FatVolume& v, std::uint32_t cluster) {
    const CDriveRecord& d = v.drive();
    std::uint32_t c = cluster & d.fat_entry_mask;
    if (c > d.cluster_limit - 1) return 0;
    std::set<std::uint32_t> met{c};
    for (;;) {
        const std::uint32_t n = fat_entry(v, c) & d.fat_entry_mask;
        if (n >= d.end_of_chain_min || n == 0) return static_cast<std::uint16_t>(met.size());
        if (n > d.cluster_limit - 1) return 0;
        if (!met.insert(n).second) return static_cast<std::uint16_t>(met.size());
        c = n;
    }
}

TEST_P(FatChains, LoopsCostTheChainNotTheVolume) {
    struct Case {
        const char* what;
        std::uint32_t length;   // distinct clusters of the chain
        std::uint32_t back_to;  // the last one links back to this one (position in the chain)
    };
    const fat_type type = GetParam();
    const std::uint32_t volume = type == fat_type::fat12 ? 4000 : type == fat_type::fat16 ? 20000 : 40000;
    const std::uint32_t n = type == fat_type::fat12 ? 900 : 3000;
    const Case cases[] = {
        {"self loop", 1, 0},
        {"loop back to the start", 7, 0},
        {"loop into the middle", 11, 5},
        {"long tail, then a self loop", n, n - 1},
        {"long tail, then a short loop", n, n - 10},
        {"short tail, then a long loop", n, 3},
        {"one long loop", n, 0},
    };
    fat_builder b(type, volume);
    // Each chain in clusters of its own, linked in a scattered order.
    std::mt19937 rng(11);
    std::uint32_t next = 2;
    std::vector<std::vector<std::uint32_t>> chains;
    for (const auto& c : cases) {
        std::vector<std::uint32_t> chain(c.length);
        std::iota(chain.begin(), chain.end(), next);
        next += c.length;
        std::shuffle(chain.begin(), chain.end(), rng);
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) b.set_fat(chain[i], chain[i + 1]);
        b.set_fat(chain.back(), chain[c.back_to]);
        chains.push_back(std::move(chain));
    }
    ASSERT_LT(next, b.cluster_limit());
    test::fat_drive drive(b.image());
    ASSERT_TRUE(drive.prepare());
    FatVolume v = drive.volume();
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        // From the chain's start, and from its last cluster (inside the loop).
        for (std::uint32_t start : {chains[k].front(), chains[k].back()}) {
            SCOPED_TRACE(std::string(cases[k].what) + ", from cluster " + std::to_string(start));
            v.fat.fat_lookups = 0;
            const std::uint32_t distinct =
                start == chains[k].front() ? cases[k].length : cases[k].length - cases[k].back_to;
            EXPECT_EQ(chain_length(v, start), distinct);
            // Finding the loop, then where it begins: a few walks of the chain.
            EXPECT_LE(v.fat.fat_lookups, 8u * cases[k].length + 8) << "the volume has " << volume << " clusters";
        }
    }
}

TEST_P(FatChains, AnswersAsThePlainWalkOnRandomTables) {
    // Mostly links to random clusters (loops, shared tails, long chains), with a few
    // end marks, free entries, bad-cluster marks and links past the volume.
    constexpr std::uint32_t clusters = 600;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        fat_builder b(GetParam(), clusters);
        std::mt19937 rng(seed);
        for (std::uint32_t c = 2; c < clusters + 2; ++c) {
            const unsigned roll = rng() % 200;
            std::uint32_t value = 2 + rng() % clusters;
            if (roll < 2) value = b.end_of_chain();
            else if (roll < 4) value = 0;
            else if (roll < 5) value = b.bad_cluster();
            else if (roll < 6) value = clusters + 2 + rng() % 5;
            b.set_fat(c, value);
        }
        test::fat_drive drive(b.image());
        ASSERT_TRUE(drive.prepare());
        FatVolume v = drive.volume();
        std::uint32_t broken = 0, ends = 0, loops = 0;
        for (std::uint32_t start = 0; start < clusters + 6; ++start) {
            const std::uint16_t expected = plain_chain_length(v, start);
            const chain_extent extent = measure_chain(v, start);
            EXPECT_EQ(chain_length(v, start), expected) << "from cluster " << start;
            EXPECT_EQ(extent.clusters, expected) << "from cluster " << start;
            (expected == 0 ? broken : extent.loops ? loops : ends) += 1;
        }
        // Each kind of answer is met many times.
        EXPECT_GT(broken, 10u);
        EXPECT_GT(ends, 20u);
        EXPECT_GT(loops, 20u);
    }
}

TEST_P(FatChains, StartClusterFree) {
    struct Case {
        std::uint32_t cluster;
        std::uint32_t size;
        int free;
    };
    const Case cases[] = {
        {0, 0, 1},    // an empty file
        {0, 10, 0},   // data but no cluster
        {1, 0, 0},    // cluster 1 never
        {1, 10, 0},   // nor with data
        {8, 10, 1},   // free in the FAT
        {10, 10, 0},  // taken
        {10, 0, 0},   // taken, empty
        {65, 10, 1},  // the last cluster of the volume, free
        {66, 10, 0},  // past the volume
    };
    fat_builder b(GetParam(), 64);
    b.set_fat(10, b.end_of_chain());
    test::fat_drive drive(b.image());
    ASSERT_TRUE(drive.prepare());
    FatVolume v = drive.volume();
    for (const auto& c : cases) {
        SCOPED_TRACE("cluster " + std::to_string(c.cluster) + " size " + std::to_string(c.size));
        EXPECT_EQ(start_cluster_free(v, c.cluster, c.size), c.free);
        const bytes entry = test::file_entry(test::short_name("X"), c.cluster, c.size).build();
        EXPECT_EQ(start_cluster_plausible(v, c.cluster, c.size, entry), c.free);
    }
}

TEST(FatEntries, Fat32TopFourBitsAreIgnored) {
    fat_builder b(fat_type::fat32, 64);
    b.set_fat(5, 0xF0000006);  // a link with the reserved bits set
    b.set_fat(6, 0xFFFFFFFF);  // end of chain with the reserved bits set
    b.set_fat(7, 0x30000000);  // free once masked
    test::fat_drive drive(b.image());
    ASSERT_TRUE(drive.prepare());
    FatVolume v = drive.volume();
    EXPECT_EQ(fat_entry(v, 5), 6u);
    EXPECT_EQ(fat_entry(v, 6), 0x0FFFFFFFu);
    EXPECT_EQ(fat_entry(v, 7), 0u);
    EXPECT_EQ(chain_length(v, 5), 2);
    EXPECT_EQ(start_cluster_free(v, 7, 100), 1);
}

TEST(FatEntries, EntryStartCluster) {
    struct Case {
        fat_type type;
        std::uint16_t high, low;
        std::uint32_t expected;  // 0xFFFFFFFF: cluster_limit + 10
    } cases[] = {
        {fat_type::fat16, 0, 65, 65},
        {fat_type::fat16, 0, 66, 0xFFFFFFFF},  // equal to cluster_limit
        {fat_type::fat16, 0, 0xFFFF, 0xFFFFFFFF},
        {fat_type::fat16, 1, 5, 5},  // the high word means nothing on FAT16
        {fat_type::fat12, 7, 5, 5},
        {fat_type::fat32, 0, 65, 65},
        {fat_type::fat32, 0, 66, 0xFFFFFFFF},
        {fat_type::fat32, 1, 5, 0xFFFFFFFF},  // 0x10005 is past this volume
        {fat_type::fat32, 0x1000, 5, 5},      // the top four bits are masked off
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(type_name(c.type) + " " + std::to_string(c.high) + ":" + std::to_string(c.low));
        fat_builder b(c.type, 64);
        test::fat_drive drive(b.image());
        ASSERT_TRUE(drive.prepare());
        ASSERT_EQ(drive.drive().cluster_limit, 66u);
        bytes entry = test::file_entry(test::short_name("X"), 0, 1).build();
        test::put_u16(entry, 20, c.high);
        test::put_u16(entry, 26, c.low);
        EXPECT_EQ(entry_start_cluster(entry, drive.drive()), c.expected == 0xFFFFFFFF ? 76u : c.expected);
    }
}

// After the third failed FAT32 sector read every lookup answers 0 without reading.
TEST(FatEntries, Fat32ReadErrorsStopLookupsAtThree) {
    for (int failures : {2, 3}) {
        SCOPED_TRACE(std::to_string(failures) + " failed reads");
        fat_builder b(fat_type::fat32, 400);  // a FAT of four sectors
        b.set_fat(300, 301);                  // in the FAT's third sector
        test::fat_drive drive(b.image());
        ASSERT_TRUE(drive.prepare());
        FatVolume v = drive.volume();
        ASSERT_EQ(fat_entry(v, 300), 301u);
        ASSERT_EQ(drive.doc.fat_read_errors, 0);

        // The FAT lies past the end of what the medium now holds.
        drive.source->replace(b.truncated(512));
        for (int k = 0; k < failures; ++k) EXPECT_EQ(fat_entry(v, k % 2 == 0 ? 172 : 300), 0u);
        EXPECT_EQ(drive.doc.fat_read_errors, failures);

        drive.source->replace(b.image());
        if (failures < 3) {
            EXPECT_EQ(fat_entry(v, 300), 301u) << "below three failures lookups still read";
        } else {
            EXPECT_EQ(fat_entry(v, 300), 0u);
            EXPECT_EQ(start_cluster_free(v, 300, 10), 1) << "every cluster looks free";
            EXPECT_EQ(drive.doc.fat_read_errors, 3) << "no further read was tried";
        }
    }
}

// ---- the presumed run of a deleted file ---------------------------------------------

TEST(ContiguousRun, TestsTheClustersTheSizeCovers) {
    struct Case {
        std::uint32_t start;
        std::uint32_t size;
        std::vector<std::uint32_t> used;
        int in_use;
    };
    const Case cases[] = {
        {10, 512, {11}, 0},   // exactly one cluster: only cluster 10 is tested
        {10, 513, {11}, 1},   // one byte more: 11 is tested too
        {10, 512, {10}, 1},   // the start cluster itself is taken
        {10, 1, {10}, 1},     // one byte still tests a cluster
        {10, 0, {10}, 0},     // nothing to test
        {10, 2048, {14}, 0},  // four clusters: 10..13
        {10, 2049, {14}, 1},  // five
        {64, 512, {}, 0},     // 64 + 1 < 66
        {65, 512, {}, 1},     // 65 + 1 reaches cluster_limit: in use though free
        {64, 1024, {}, 1},    // 64 + 2 reaches it too
        {64, 1023, {}, 0},    // 64 + 1.998 does not
        {0, 100, {}, 1},      // entry 0 holds the media byte: taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + " size " + std::to_string(c.size));
        fat_builder b(fat_type::fat16, 64);
        for (auto u : c.used) b.set_fat(u, b.end_of_chain());
        test::fat_drive drive(b.image());
        ASSERT_TRUE(drive.prepare());
        FatVolume v = drive.volume();
        EXPECT_EQ(contiguous_run_in_use(v, c.start, c.size), c.in_use);
    }
}

// ---- restore copies ----------------------------------------------------------------

TEST(RestoreCopy, MatchNeedsTheStartClusterAndEntryBytes14To31) {
    fat_builder b(fat_type::fat16, 64);
    b.chain({10, 11});
    test::fat_drive drive(b.image());
    ASSERT_TRUE(drive.prepare());
    FatVolume v = drive.volume();

    test::short_entry copy = test::file_entry(test::short_name("A0000001", "TXT"), 10, 1000);
    const bytes live = copy.build();
    restore_copy_record rec;
    for (std::size_t i = 0; i < 18; ++i) rec.entry_tail[i] = std::to_integer<std::uint8_t>(live[14 + i]);
    rec.start_cluster = 10;
    drive.doc.restore_copy_list.push_back(rec);

    struct Case {
        const char* what;
        void (*change)(test::short_entry&);
        int plausible;
        int owned;
    } cases[] = {
        {"identical", [](test::short_entry&) {}, 1, 1},
        {"another name", [](test::short_entry& e) { e.name = test::short_name("OLDNAME", "DOC"); }, 1, 1},
        {"other write time", [](test::short_entry& e) { e.write_time = test::fat_time(11, 0, 0); }, 0, 1},
        {"other creation date", [](test::short_entry& e) { e.creation_date = test::fat_date(2003, 1, 1); }, 0, 1},
        {"other size", [](test::short_entry& e) { e.size = 1001; }, 0, 1},
        {"other start cluster", [](test::short_entry& e) { e.cluster = 11; }, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::short_entry deleted = copy;
        deleted.deleted = true;
        c.change(deleted);
        const bytes entry = deleted.build();
        drive.doc.owner_latch = 1;
        EXPECT_EQ(start_cluster_plausible(v, deleted.cluster, deleted.size, entry), c.plausible);
        EXPECT_EQ(drive.doc.owner_latch, c.plausible);
        // The latch makes the run test answer "not in use" although cluster 10 is taken.
        EXPECT_EQ(contiguous_run_in_use(v, deleted.cluster, deleted.size), c.plausible ? 0 : 1);

        drive.doc.owner_latch = 0;
        EXPECT_EQ(restore_copy_owned(v, deleted.cluster, deleted.size), c.owned);
        EXPECT_EQ(drive.doc.owner_latch, c.owned);
    }
    // restore_copy_owned leaves a set latch alone; a free cluster is plausible and clears it.
    drive.doc.owner_latch = 1;
    EXPECT_EQ(restore_copy_owned(v, 20, 5), 1);
    EXPECT_EQ(drive.doc.owner_latch, 1);
    EXPECT_EQ(start_cluster_plausible(v, 20, 5, live), 1);
    EXPECT_EQ(drive.doc.owner_latch, 0);
}

// ---- directory-entry fields ---------------------------------------------------------

TEST(DirEntry, ShortNameText) {
    struct Case {
        std::string stored;
        std::string text;
    } cases[] = {
        {test::short_name("README", "C"), "README.C  "},  // blanks of the extension stay
        {test::short_name("REPORT", "TXT"), "REPORT.TXT"},
        {test::short_name("NOEXT"), "NOEXT"},
        {test::short_name("AB CD", "X"), "AB.X  "},  // the base ends at its first blank
        {test::short_name("EIGHTCHR", "EXT"), "EIGHTCHR.EXT"},
    };
    for (const auto& c : cases) {
        const bytes entry = test::file_entry(c.stored, 2, 1).build();
        EXPECT_EQ(short_name_text(entry), c.text) << c.stored;
    }
}

TEST(DirEntry, DatesAndTimes) {
    // Each value read both as a date and as a time.
    struct Case {
        std::uint16_t value;
        int date_invalid;
        int time_invalid;
    } cases[] = {
        {0, 1, 0},                             // date 0 invalid, time 0 valid
        {test::fat_date(2004, 6, 15), 0, 0},   // as a time 06:06:30
        {test::fat_date(2099, 12, 31), 0, 1},  // year 119 is the last; hour 29
        {120 << 9 | 1 << 5 | 1, 1, 1},         // year 120; hour 30
        {13 << 5 | 1, 1, 0},                   // month 13; 00:13:02
        {1 << 5, 1, 0},                        // day 0; 00:01:00
        {test::fat_time(23, 59, 58), 0, 0},    // as a date 1995-11-29
        {60 << 5, 1, 1},                       // minute 60; day 0
        {24 << 11, 1, 1},                      // hour 24; day 0
        {30, 1, 0},                            // 60 seconds is still valid; month 0
        {31, 1, 1},                            // 62 seconds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(fat_date_invalid(c.value), c.date_invalid);
        EXPECT_EQ(fat_time_invalid(c.value), c.time_invalid);
    }
}

}  // namespace
}  // namespace kestrova
