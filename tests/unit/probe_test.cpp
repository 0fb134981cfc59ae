// Boot-sector probe over byte-level boot sectors: the cases real tools cannot make.
#include "test_support.hpp"
#include "scan/drive_check.hpp"
#include "volume/drive_discovery.hpp"

#include <gtest/gtest.h>
#include <random>

namespace kestrova {
namespace {

using test::bytes;

// Bundles what one probe leaves behind: the return value of probe_boot_sector, the drive record it
// filled, and the MFT record size it stored in the context, so a test can check all three after
// the context is gone.
struct probed {
    int result;
    CDriveRecord drive;
    // Copied from app.mft_record_size; the MftRecordSizes cases expect 0 here whenever the probe
    // refuses the record size.
    std::uint32_t mft_record_size;
};

// Lists the image as drive `letter` of the given type and runs the scan request's checks.
probed probe(bytes image, char letter = 'E', int type = 3, std::uint32_t sector_size = 0) {
    // Each call builds its own context, so no case sees drives or MFT state left by an earlier
    // one.
    AppContext app;
    const std::size_t index = test::add_memory_drive(app, std::move(image), letter, type, sector_size);
    // The root path is built by putting the letter in the placeholder: 'E' gives "E:\\", the form
    // query_drive takes.
    std::string root = "?:\\";
    root[0] = letter;
    CDriveRecord& rec = app.g_drives.at(index);
    // query_drive runs before the probe, so host facts such as display name and
    // volume_info_missing are already in the record when probe_boot_sector reads the boot sector.
    query_drive(app, root, rec, false);
    const int result = probe_boot_sector(app, rec);
    return {result, std::move(rec), app.mft_record_size};  // a copy would keep the identity only
}

// A 1.44 MB FAT12 floppy BPB whose type label is blank.
bytes unlabelled_floppy() {
    // A 2880-sector image with 1 sector per cluster, 224 root entries and 9-sector FATs; the blank
    // type label leaves the probe to choose the FAT width from the drive alone.
    test::fat16_bpb b;
    b.sectors_per_cluster = 1;
    b.root_entries = 224;
    b.total16 = 2880;
    b.media = 0xF0;
    b.sectors_per_fat = 9;
    b.fs_type = "        ";
    // 1474560 bytes is 2880 sectors of 512 bytes.
    return test::image_of(b.build(), 1474560);
}

// A blank label becomes FAT12 only on a removable drive (type 2) lettered A or B; anywhere else it
// becomes FAT16 and the probe returns 0. The geometry is still worked out in every case, as the
// cluster_limit check shows.
TEST(Probe, UnlabelledFatIsFat12OnlyOnRemovableAOrB) {
    struct Case {
        char letter;
        int type;
        std::string fs_name;
        int result;
    } cases[] = {
        {'A', 2, "FAT12", 1},
        {'B', 2, "FAT12", 1},
        {'E', 3, "FAT16", 0},  // fixed drive
        {'C', 2, "FAT16", 0},  // removable, but not A: or B:
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " type " + std::to_string(c.type));
        auto p = probe(unlabelled_floppy(), c.letter, c.type);
        EXPECT_EQ(p.drive.fs_name, c.fs_name);
        EXPECT_EQ(p.result, c.result);
        // 33 is 1 reserved sector, two FATs of 9 sectors and 14 root sectors (224 entries of 32
        // bytes over 512-byte sectors).
        EXPECT_EQ(p.drive.cluster_limit, 2849u);  // (2880 - 33) / 1 + 2
    }
}

// total16 of 0 sends the probe to the 32-bit total; 131072 does not fit in 16 bits.
TEST(Probe, Fat16GeometryAndLargeTotalFromOffset32) {
    test::fat16_bpb b;
    b.sectors_per_cluster = 4;
    b.reserved_sectors = 4;
    b.root_entries = 512;
    b.total16 = 0;
    b.total32 = 131072;  // more than 65535 sectors
    b.sectors_per_fat = 128;
    auto p = probe(test::image_of(b.build(), 4096));
    ASSERT_EQ(p.result, 1);
    const CDriveRecord& d = p.drive;
    EXPECT_EQ(d.fs_name, "FAT16");
    EXPECT_EQ(d.total_sectors, 131072u);
    // 4 reserved sectors plus two FATs of 128 gives 260; 512 root entries of 32 bytes fill 32
    // sectors, so data starts at 292.
    EXPECT_EQ(d.root_dir_start, 4u + 2 * 128);
    EXPECT_EQ(d.root_dir_sectors, 32u);
    EXPECT_EQ(d.first_data_sector, 4u + 256 + 32);
    EXPECT_EQ(d.active_fat_start, 4u);
    EXPECT_EQ(d.fats_mirrored, 1);
    // 4 sectors per cluster of 512 bytes.
    EXPECT_EQ(d.cluster_size, 2048u);
    // The +3 rounds the data sectors up to whole clusters; here 130780 divides by 4 exactly,
    // giving 32695 clusters, plus 2 makes 32697.
    EXPECT_EQ(d.cluster_limit, (131072u - 292 + 3) / 4 + 2);  // the partial last cluster counts
    EXPECT_EQ(d.fat_entry_mask, 0xFFFFu);
    // FAT16 entries from 0xFFF8 upward end a chain.
    EXPECT_EQ(d.end_of_chain_min, 0xFFF8u);
    EXPECT_EQ(field_text(d.volume_label), "NO NAME    ");
}

// Builds a FAT32 BPB with 8 sectors per cluster; the reserved sectors and FAT count come from
// fat32_bpb's own values (32 and two, as the VolumesTooSmall comments give).
test::fat32_bpb fat32_with(std::uint32_t total, std::uint32_t spf) {
    test::fat32_bpb b;
    b.sectors_per_cluster = 8;
    b.total32 = total;
    b.sectors_per_fat = spf;
    return b;
}

// Searches for the smallest FAT that holds every cluster, then checks that a FAT one sector
// smaller is refused.
TEST(Probe, Fat32CapacityTest) {
    // 2,097,152 sectors, 8 per cluster: (2097152 - 32 - 2*spf) / 8 + 2 clusters.
    const std::uint32_t total = 2097152;
    // The +7 rounds up to whole 8-sector clusters after the 32 reserved sectors and two FATs; for
    // spf 2044 this gives 2093039 / 8 + 2 = 261631, within 2044 * 128 = 261632.
    auto limit_for = [&](std::uint32_t spf) { return std::uint64_t{total - 32 - 2 * spf + 7} / 8 + 2; };
    // The smallest FAT that holds every cluster, then FATs 42 entries short and 43 short.
    std::uint32_t spf = 1;
    while (limit_for(spf) > std::uint64_t{spf} * 128) ++spf;
    struct Case {
        std::uint32_t spf;
        bool fits;
    };
    // Entries one FAT holds: spf * 128. Usable up to 42 entries short.
    std::uint32_t spf_short = spf - 1;
    // With spf 2043, limit_for gives 261632 against 2043 * 128 = 261504, a shortfall of 128
    // entries.
    const std::uint64_t shortfall = limit_for(spf_short) - std::uint64_t{spf_short} * 128;
    SCOPED_TRACE("shortfall of one sector less: " + std::to_string(shortfall));
    // p uses the smallest fitting FAT and must be accepted as FAT32.
    auto p = probe(test::image_of(fat32_with(total, spf).build(), 4096));
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.drive.fs_name, "FAT32");
    EXPECT_EQ(p.drive.cluster_limit, limit_for(spf));
    auto q = probe(test::image_of(fat32_with(total, spf_short).build(), 4096));
    EXPECT_EQ(q.result, shortfall <= 42 ? 1 : 0);
    EXPECT_GT(shortfall, 42u) << "the case must exceed the slack";
}

// With 1 sector per cluster and 100-sector FATs, total is the data sectors plus 232; for extra 42
// the limit is 12842 and the total 12840 + 232 = 13072.
TEST(Probe, Fat32SlackOf42EntriesIsTheBoundary) {
    // cluster_limit exactly spf*128 + 42 is usable, + 43 is not. Solve for total.
    const std::uint32_t spf = 100;
    for (std::uint64_t extra : {42u, 43u}) {
        const std::uint64_t limit = std::uint64_t{spf} * 128 + extra;
        const std::uint32_t total = static_cast<std::uint32_t>((limit - 2) * 1 + 32 + 2 * spf);
        test::fat32_bpb b;
        b.sectors_per_cluster = 1;
        b.total32 = total;
        b.sectors_per_fat = spf;
        auto p = probe(test::image_of(b.build(), 4096));
        EXPECT_EQ(p.drive.cluster_limit, limit);
        EXPECT_EQ(p.result, extra == 42 ? 1 : 0) << "extra " << extra;
    }
}

// Bit 7 of ext_flags turns mirroring off and its low bits name the active FAT, here FAT 1, which
// starts one FAT length (2048 sectors) after the first.
TEST(Probe, Fat32GeometryAndActiveFat) {
    test::fat32_bpb b = fat32_with(2097152, 2048);
    b.ext_flags = 0x81;  // not mirrored, FAT 1 active
    b.root_cluster = 5;
    auto p = probe(test::image_of(b.build(), 4096));
    ASSERT_EQ(p.result, 1);
    const CDriveRecord& d = p.drive;
    EXPECT_EQ(d.active_fat, 1);
    EXPECT_EQ(d.fats_mirrored, 0);
    EXPECT_EQ(d.first_fat_start, 32u);
    EXPECT_EQ(d.active_fat_start, 32u + 2048);
    EXPECT_EQ(d.first_data_sector, 32u + 4096);
    // Root cluster 5 lies (5 - 2) * 8 = 24 sectors past the start of data at 4128.
    EXPECT_EQ(d.root_dir_start, 32u + 4096 + 3 * 8);
    EXPECT_EQ(d.fat_entry_mask, 0x0FFFFFFFu);
    EXPECT_EQ(d.bad_cluster_mark, 0x0FFFFFF7u);
    EXPECT_EQ(d.volume_id, 0xCAFEF00Du);
}

// Checks that a 32-bit total with its top bit set reaches the 64-bit total_sectors unchanged.
// 263000 * 128 = 33,664,000 FAT entries, above the roughly 33.57 million clusters of 64 sectors.
TEST(Probe, Fat32TotalOfTwoToThe31IsWidenedWithZeros) {
    // 2^31 + 2^20 sectors of 512 bytes (just over 1 TiB), 64 sectors per cluster.
    const std::uint32_t total = 0x80100000u;
    test::fat32_bpb b;
    b.sectors_per_cluster = 64;
    b.total32 = total;
    b.sectors_per_fat = 263000;  // room for every cluster
    auto p = probe(test::image_of(b.build(), 4096));
    EXPECT_EQ(p.drive.total_sectors, std::uint64_t{total});
    EXPECT_EQ(p.result, 1);
}

// Without the FAT32 label the name is "unknown", yet the probe still succeeds; DriveCheck below
// shows such a drive starts a scan but is not usable.
TEST(Probe, Fat32WithoutFat32LabelIsUnknownButProbes) {
    test::fat32_bpb b = fat32_with(2097152, 2048);
    b.fs_type = "        ";
    auto p = probe(test::image_of(b.build(), 4096));
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.drive.fs_name, "unknown");
}

// Positive values count clusters per record, negative ones give 2 to the power of minus the value
// in bytes: -10 is 1024, and 2 clusters of 8 * 512 bytes are 8192. 256-byte and 128 KiB records, 0
// and -17 are refused with size 0, though the drive is still named NTFS.
TEST(Probe, MftRecordSizes) {
    struct Case {
        std::uint8_t sectors_per_cluster;
        std::int8_t per_record;
        std::uint32_t size;
        int result;
    } cases[] = {
        {8, -10, 1024, 1},  // 0xF6
        {8, 2, 8192, 1},    // two 4096-byte clusters
        {1, 2, 1024, 1},
        {8, -8, 0, 0},      // 256 bytes: not usable
        {8, 32, 0, 0},      // 128 KiB: too large
        {8, 0, 0, 0},
        {8, -17, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.per_record));
        test::ntfs_boot b;
        b.sectors_per_cluster = c.sectors_per_cluster;
        b.clusters_per_mft_record = c.per_record;
        auto p = probe(test::image_of(b.build(), 4096));
        EXPECT_EQ(p.mft_record_size, c.size);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.drive.fs_name, "NTFS");
    }
}

// 0xF8 gives 2^8 = 256 sectors and 0xF4 gives 2^12 = 4096, so 4096 * 512 bytes is 2 MiB; 4 MiB or
// more, a shift of 127, and counts that are not powers of two are refused.
TEST(Probe, NtfsClustersOf128KiBAndMore) {
    // Above 0x80 the sectors-per-cluster byte gives 2 to the power (256 - value).
    struct Case {
        std::uint8_t byte;
        std::uint16_t bytes_per_sector;
        std::uint32_t sectors_per_cluster;  // as decoded
        int result;
    } cases[] = {
        {0x01, 512, 1, 1},
        {0x08, 512, 8, 1},
        {0x80, 512, 128, 1},      // 64 KiB, the largest count written as itself
        {0xF8, 512, 256, 1},      // 128 KiB
        {0xF7, 4096, 512, 1},     // 2 MiB of 4096-byte sectors
        {0xF4, 512, 4096, 1},     // 2 MiB, as Windows formats it
        {0xF3, 512, 8192, 0},     // 4 MiB: larger than NTFS makes
        {0xF4, 4096, 4096, 0},    // 16 MiB
        {0x81, 512, 0, 0},        // 2^127 sectors
        {0x03, 512, 3, 0},        // 1,536-byte clusters: not a power of two
        {0x7F, 512, 127, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("byte " + std::to_string(c.byte) + ", " + std::to_string(c.bytes_per_sector) + "-byte sectors");
        test::ntfs_boot b;
        b.bytes_per_sector = c.bytes_per_sector;
        b.sectors_per_cluster = c.byte;
        // A total of 2^24 sectors divides exactly by every accepted power-of-two cluster count.
        b.total_sectors = std::uint64_t{1} << 24;
        auto p = probe(test::image_of(b.build(), 8192));
        EXPECT_EQ(p.drive.fs_name, "NTFS");
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.drive.sectors_per_cluster, c.sectors_per_cluster);
        if (c.result == 1) {
            const std::uint64_t cluster = std::uint64_t{c.sectors_per_cluster} * c.bytes_per_sector;
            EXPECT_EQ(p.drive.cluster_size, cluster);
            // For 0xF4 with 512-byte sectors this is 2^24 / 4096 = 4096 clusters.
            EXPECT_EQ(p.drive.cluster_limit, (std::uint64_t{1} << 24) / c.sectors_per_cluster);
            EXPECT_EQ(p.mft_record_size, 1024u);
        }
    }
}

// Calls query_drive and probe_boot_sector directly instead of probe(), because the MFT start
// cluster lives in the context, not in the record.
TEST(Probe, NtfsGeometry) {
    test::ntfs_boot b;
    b.total_sectors = 16383;
    b.mft_cluster = 1234;
    AppContext app;
    const std::size_t i = test::add_memory_drive(app, test::image_of(b.build(), 8192), 'F', 3);
    CDriveRecord& d = app.g_drives[i];
    query_drive(app, "F:\\", d, false);
    ASSERT_EQ(probe_boot_sector(app, d), 1);
    EXPECT_EQ(d.cluster_size, 4096u);
    // 16383 / 8 gives 2047; the last 7 sectors make no cluster.
    EXPECT_EQ(d.cluster_limit, 16383u / 8);  // rounded down, no +2
    EXPECT_EQ(app.mft_start_cluster, 1234u);
    EXPECT_EQ(field_text(d.oem_name), "NTFS    ");
}

// Each case is checked for result, cluster limit, data start and root start, so a refusal can be
// told from a wrap.
TEST(Probe, VolumesTooSmallForTheirOwnLayout) {
    // A volume whose FATs and root directory do not fit in it, or whose sector
    // numbers pass 32 bits, is refused with no clusters; no value wraps.
    struct Case {
        const char* what;
        bytes image;
        int result;
        std::uint64_t cluster_limit;
        std::uint32_t first_data_sector;
        std::uint32_t root_dir_start;
    };
    // FAT16: 1 reserved sector, two FATs of 32 sectors and 32 root sectors: the data
    // area starts at sector 97.
    auto fat16 = [](std::uint16_t total) {
        test::fat16_bpb b;
        b.total16 = total;
        return test::image_of(b.build(), 4096);
    };
    // FAT32: 32 reserved sectors and two FATs of 100 sectors: data from sector 232.
    auto fat32 = [](std::uint32_t total, std::uint32_t root_cluster, std::uint32_t spf = 100,
                    std::uint16_t ext_flags = 0) {
        test::fat32_bpb b;
        b.total32 = total;
        b.sectors_per_fat = spf;
        b.root_cluster = root_cluster;
        b.ext_flags = ext_flags;
        return test::image_of(b.build(), 4096);
    };
    // FAT16 root starts at 1 + 2 * 32 = 65. A FAT16 of 97 sectors has no data clusters yet is
    // accepted with limit 2; 98 gives one partial cluster, limit 3. FAT32 of 242 sectors has 10
    // one-sector clusters, limit 12, and its root must lie in clusters 2 to 11, cluster 11 being
    // sector 232 + 9 = 241. With active FAT 15, its start 32 + 15 * 0x20000000 passes 32 bits
    // while the data start 0x40000020 still fits.
    const Case cases[] = {
        {"FAT16 of one sector", fat16(1), 0, 0, 97, 65},
        {"FAT16 ending inside its root directory", fat16(80), 0, 0, 97, 65},
        {"FAT16 one sector short of its data area", fat16(96), 0, 0, 97, 65},
        {"FAT16 ending where its data area starts", fat16(97), 1, 2, 97, 65},
        {"FAT16 with one partial cluster", fat16(98), 1, 3, 97, 65},
        {"FAT32 one sector short of its data area", fat32(231, 2), 0, 0, 232, 0},
        {"FAT32 with ten clusters", fat32(242, 2), 1, 12, 232, 232},
        {"FAT32 root in cluster 0", fat32(242, 0), 0, 12, 232, 0},
        {"FAT32 root in cluster 1", fat32(242, 1), 0, 12, 232, 0},
        {"FAT32 root past the last cluster", fat32(242, 12), 0, 12, 232, 0},
        {"FAT32 root in the last cluster", fat32(242, 11), 1, 12, 232, 241},
        {"FAT32 FATs past 32-bit sectors", fat32(0xFFFFFFFF, 2, 0x80000000u), 0, 0, 0, 0},
        {"FAT32 active FAT past 32-bit sectors", fat32(0xFFFFFFFF, 2, 0x20000000u, 0x8F), 0, 0, 0x40000020u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = probe(c.image);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.drive.cluster_limit, c.cluster_limit);
        EXPECT_EQ(p.drive.first_data_sector, c.first_data_sector);
        EXPECT_EQ(p.drive.root_dir_start, c.root_dir_start);
    }
}

// The device's sector size passed to probe() is checked first: 10240 passes and the boot sector's
// 512 then replaces it, 10241 is refused.
TEST(Probe, SectorSizeAbove10240IsNotUsable) {
    test::ntfs_boot b;
    for (std::uint32_t size : {10240u, 10241u}) {
        auto p = probe(test::image_of(b.build(), 65536), 'E', 3, size);
        if (size > 10240)
            EXPECT_EQ(p.result, 0);
        else
            EXPECT_EQ(p.drive.bytes_per_sector, 512);  // the boot sector's value replaces the device's
    }
}

TEST(Probe, BadBootSectorsAreNotUsable) {
    // A fixed seed keeps the random sector the same on each run.
    std::mt19937 rng(7);
    bytes random(4096);
    for (auto& x : random) x = static_cast<std::byte>(rng());
    test::fat16_bpb zero_spc;
    zero_spc.total16 = 8192;
    zero_spc.sectors_per_cluster = 0;
    struct Case {
        const char* what;
        bytes image;
    } cases[] = {
        {"zeros", bytes(4096)},
        {"random", random},
        {"empty", bytes()},
        {"shorter than a sector", bytes(100)},
        {"zero sectors per cluster", test::image_of(zero_spc.build(), 4096)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = probe(c.image);
        // Each image, including an empty one and one shorter than a sector, must give 0.
        EXPECT_EQ(p.result, 0);
    }
}

// The host refuses the volume, so query_drive marks its info missing, but the boot sector's FAT16
// label still decides the file system.
TEST(Probe, HostSilentOnFileSystemLetsTheSectorDecide) {
    // A FAT16 BPB the host refuses (media byte 0x00) is still recognised from its label.
    test::fat16_bpb b;
    b.total16 = 8192;
    b.media = 0x00;
    auto p = probe(test::image_of(b.build(), 4096));
    EXPECT_EQ(p.drive.volume_info_missing, 1u);
    EXPECT_EQ(p.drive.fs_name, "FAT16");
    EXPECT_EQ(p.result, 1);
}

TEST(DriveCheck, RefusalTexts) {
    AppContext app;
    test::add_memory_drive(app, bytes(4096), 'E', 3);
    // The only drive added to a fresh context sits at index 0.
    const std::size_t i = 0;
    auto r = check_drive_for_scan(app, i);
    EXPECT_EQ(r.probe_result, 0);
    EXPECT_EQ(r.message, "E: is not accessible");
    EXPECT_FALSE(r.scan_starts);
    // Why, for the desktop's second line: the source opens, but holds no file system.
    EXPECT_EQ(r.reason, text_no_fat_or_ntfs);

    // An unlabelled FAT32 probes as 1, yet the check starts a scan that is not usable and gives no
    // reason text.
    test::fat32_bpb b = fat32_with(2097152, 2048);
    b.fs_type = "        ";
    AppContext app2;
    test::add_memory_drive(app2, test::image_of(b.build(), 4096), 'G', 3);
    auto u = check_drive_for_scan(app2, 0);
    EXPECT_EQ(u.probe_result, 1);
    EXPECT_EQ(u.message, "File system not recognized. The program does not support this drive.");
    EXPECT_TRUE(u.scan_starts);
    EXPECT_FALSE(u.usable);
    EXPECT_TRUE(u.reason.empty());

    // with_drive_letter puts the letter into the text's drive placeholder.
    EXPECT_EQ(with_drive_letter(text_administrators_only, 'H'),
              "Only Administrators can search for deleted files on drive H:");
}

// A host name without the drive's "(K:)" is replaced by the bare "(K:)"; a name that already holds
// it is kept. The same record serves both queries after one reset.
TEST(QueryDrive, DisplayNameWithoutLetterFallsBackToParenthesisedLetter) {
    AppContext app;
    auto src = std::make_shared<platform::memory_source>(bytes(4096));
    app.host.add_memory(src, 'K', 3, 0, "Memory stick");
    CDriveRecord rec;
    rec.reset();
    query_drive(app, "K:\\", rec, false);
    EXPECT_EQ(rec.display_name, "(K:)");
    auto named = std::make_shared<platform::memory_source>(bytes(4096));
    app.host.add_memory(named, 'L', 3, 0, "Stick (L:)");
    query_drive(app, "L:\\", rec, false);
    EXPECT_EQ(rec.display_name, "Stick (L:)");
    // A memory source gives no volume info, so the record shows it missing and os_serial stays at
    // -1.
    EXPECT_EQ(rec.icon_index, 10);
    EXPECT_EQ(rec.volume_info_missing, 1u);
    EXPECT_EQ(rec.os_serial, -1);
}

// reset fills sentinels; a copy keeps only letter, file system and display name, clearing geometry
// and the missing-info flag.
TEST(DriveRecord, CopyKeepsIdentityOnlyAndResetRecord) {
    CDriveRecord r;
    r.reset();
    EXPECT_EQ(r.letter, '?');
    EXPECT_EQ(r.icon_index, -1);
    EXPECT_EQ(r.drive_type, -1);
    EXPECT_EQ(r.media_kind, -1);
    EXPECT_EQ(r.os_serial, -1);
    EXPECT_EQ(r.os_fs_flags, -1);
    r.letter = 'D';
    r.fs_name = "NTFS";
    r.display_name = "x (D:)";
    r.volume_info_missing = 1;
    r.total_sectors = 99;
    r.bytes_per_sector = 512;
    CDriveRecord copy = r;
    EXPECT_EQ(copy.letter, 'D');
    EXPECT_EQ(copy.fs_name, "NTFS");
    EXPECT_EQ(copy.display_name, "x (D:)");
    EXPECT_EQ(copy.total_sectors, 0u);
    EXPECT_EQ(copy.bytes_per_sector, 0);
    EXPECT_EQ(copy.volume_info_missing, 0u);
    // A growing array keeps every field of the records it moves.
    std::vector<CDriveRecord> drives;
    drives.push_back(std::move(r));
    drives[0].total_sectors = 99;
    // Forty more records make the vector reallocate and move drives[0]; if that move acted like a
    // copy, total_sectors would come back 0.
    for (int i = 0; i < 40; ++i) drives.emplace_back();
    EXPECT_EQ(drives[0].total_sectors, 99u);
}

// Removable (2) and fixed (3) drives are listed in letter order, so E, added after F, follows D;
// the optical drive F is left out. The floppy on A gets its own media kind and icon, apart from
// removable E.
TEST(EnumerateDrives, ListsRemovableAndFixedInLetterOrder) {
    AppContext app;
    app.host.add_memory(std::make_shared<platform::memory_source>(unlabelled_floppy()), 'A', 2);
    app.host.add_memory(std::make_shared<platform::memory_source>(bytes(4096)), 'D', 3);
    app.host.add_memory(std::make_shared<platform::memory_source>(bytes(4096)), 'F', 5);  // optical
    app.host.add_memory(std::make_shared<platform::memory_source>(bytes(4096)), 'E', 2);  // removable, no floppy
    enumerate_drives(app);
    ASSERT_EQ(app.g_drives.size(), 3u);
    EXPECT_EQ(app.g_drives[0].letter, 'A');
    EXPECT_EQ(app.g_drives[0].media_kind, 350);
    EXPECT_EQ(app.g_drives[0].icon_index, 9);
    EXPECT_EQ(app.g_drives[1].letter, 'D');
    EXPECT_EQ(app.g_drives[1].icon_index, 10);
    EXPECT_EQ(app.g_drives[2].letter, 'E');
    EXPECT_EQ(app.g_drives[2].media_kind, 2);
    EXPECT_EQ(app.g_drives[2].icon_index, 11);
    // Never probed: geometry is zero.
    EXPECT_EQ(app.g_drives[1].total_sectors, 0u);
}

}  // namespace
}  // namespace kestrova
