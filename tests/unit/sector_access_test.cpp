// Raw sector reads on both platform families, the media kind and the volume check.
#include "volume/sector_access.hpp"
#include "test_support.hpp"
#include "volume/drive_discovery.hpp"
#include "volume/volume_state.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrova {
namespace {

using test::bytes;
using test::le_u32;

// An image whose every sector starts with its own number, after a boot sector.
bytes numbered_image(bytes boot, std::uint32_t sectors, std::uint32_t sector_size = 512) {
    bytes img = test::image_of(std::move(boot), std::uint64_t{sectors} * sector_size);
    for (std::uint32_t s = 1; s < sectors; ++s) test::put_u32(img, std::size_t{s} * sector_size, s);
    return img;
}

TEST(SectorAccess, NtReadsWholeSectorsAtTheirOffset) {
    AppContext app;
    test::fat16_bpb b;
    b.total16 = 64;
    b.sectors_per_fat = 1;  // FATs and root directory that fit in the 64 sectors
    b.root_entries = 16;
    const std::size_t i = test::add_memory_drive(app, numbered_image(b.build(), 64), 'D', 3);
    CDriveRecord& d = app.g_drives[i];
    query_drive(app, "D:\\", d, false);
    ASSERT_EQ(probe_boot_sector(app, d), 1);
    volume_handle h = open_volume(app, 'D');
    ASSERT_TRUE(h.valid());
    bytes buf(3 * 512);
    ASSERT_EQ(read_drive_sectors(h, d, 10, 3, buf), 0);
    EXPECT_EQ(le_u32(buf, 0), 10u);
    EXPECT_EQ(le_u32(buf, 512), 11u);
    EXPECT_EQ(le_u32(buf, 1024), 12u);
    // Past the end, or a buffer too small for the count: -1, nothing read outside.
    EXPECT_EQ(read_drive_sectors(h, d, 63, 2, buf), -1);
    bytes small(512);
    EXPECT_EQ(read_drive_sectors(h, d, 1, 2, small), -1);
}

// A source shorter than its volume: measured at the start of a scan, up to the end of
// the last whole cluster; failed reads of the missing part count, reads past the
// volume's own end do not.
TEST(SectorAccess, ShortSourceIsMeasuredAndItsMissingPartCountsAsUnread) {
    struct Case {
        std::uint16_t total;  // the boot sector's count; data from sector 4, clusters of 4
        std::uint32_t held;   // sectors in the source
        std::uint64_t missing;
    } cases[] = {
        {64, 64, 0},   // whole
        {64, 40, 24},  // cut inside the data area
        {66, 64, 0},   // only the partial cluster at the end is gone: it holds nothing
        {66, 63, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " sectors, " + std::to_string(c.held) + " held");
        AppContext app;
        test::fat16_bpb b;
        b.total16 = c.total;
        b.sectors_per_fat = 1;
        b.root_entries = 16;
        const std::size_t i = test::add_memory_drive(app, numbered_image(b.build(), c.held), 'D', 3);
        CDriveRecord& d = app.g_drives[i];
        query_drive(app, "D:\\", d, false);
        ASSERT_EQ(probe_boot_sector(app, d), 1);
        ASSERT_EQ(d.first_data_sector, 4u);
        EXPECT_EQ(used_volume_sectors(d), 64u);

        VolumeState vol(app);
        vol.select_drive(i);
        vol.measure_source();
        EXPECT_EQ(vol.missing_sectors.load(), c.missing);
        EXPECT_EQ(vol.volume_sectors.load(), c.missing == 0 ? 0u : 64u);
        vol.scan_handle = open_volume(app, 'D');
        vol.note_read(-1, 64, 4, 512);  // past the volume's whole clusters: the scan's own concern
        EXPECT_EQ(vol.failed_reads.load(), 0u);
        const std::uint64_t lacking = c.missing == 0 ? 0 : 1;
        vol.note_read(-1, c.held, 1, 512);  // the first sector past the source's end
        EXPECT_EQ(vol.failed_reads.load(), lacking);
        vol.note_read(0, 8, 1, 512);  // a read that worked
        EXPECT_EQ(vol.failed_reads.load(), lacking);
        vol.note_read(-1, 8, 1, 512);  // inside the source: an I/O error
        EXPECT_EQ(vol.failed_reads.load(), lacking + 1);
    }
}

TEST(SectorAccess, SectorNumbersBeyond32BitsUseA64BitOffset) {
    // A sparse file with one marked sector at 2^32 + 5 (512-byte sectors: 2 TiB in).
    const auto dir = test::scratch_dir("sector64");
    const auto path = (dir / "big.img").string();
    const std::uint64_t sector = (std::uint64_t{1} << 32) + 5;
    {
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        test::ntfs_boot b;
        const bytes boot = b.build();
        ASSERT_EQ(::pwrite(fd, boot.data(), boot.size(), 0), static_cast<ssize_t>(boot.size()));
        const char mark[] = "far sector";
        if (::pwrite(fd, mark, sizeof mark, static_cast<off_t>(sector * 512)) != static_cast<ssize_t>(sizeof mark) ||
            ::ftruncate(fd, static_cast<off_t>((sector + 1) * 512)) != 0) {
            ::close(fd);
            GTEST_SKIP() << "the file system under the build tree has no room for a 2 TiB sparse file";
        }
        ::close(fd);
    }
    AppContext app;
    platform::open_error err{};
    ASSERT_EQ(app.host.add_source(path, 'E', err), 'E');
    volume_handle h = open_volume(app, 'E');
    ASSERT_TRUE(h.valid());
    bytes buf(512);
    SectorRequest r;
    r.set_start(sector);
    EXPECT_EQ(r.start_high, 1u);
    EXPECT_EQ(r.start_low, 5u);
    r.count = 1;
    r.buffer = buf;
    r.device = &h;
    ASSERT_EQ(read_sectors(r, 512), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data())), "far sector");
    std::filesystem::remove_all(dir);
}

// The 95 family reads the same bytes as the NT family, through its own services and
// drive numbering: classic read A=0 for FAT16, the 0x7305 read A=1 for FAT32.
TEST(SectorAccess, Family95ReadsWhatNtReads) {
    test::fat16_bpb f16;
    f16.total16 = 4096;
    test::fat32_bpb f32;
    f32.total32 = 70000;
    f32.sectors_per_fat = 600;
    struct Case {
        const char* what;
        bytes image;
        const char* fs;
    } cases[] = {{"FAT16", numbered_image(f16.build(), 4096), "FAT16"},
                 {"FAT32", numbered_image(f32.build(), 70000), "FAT32"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes seen[2];
        for (int family : {os_family_nt, os_family_95}) {
            AppContext app;
            app.os_family = family;
            // A decoy on C: so that a drive number off by one reads the wrong drive.
            test::add_memory_drive(app, numbered_image(f16.build(), 4096), 'C', 3);
            const std::size_t i = test::add_memory_drive(app, c.image, 'D', 3);
            CDriveRecord& d = app.g_drives[i];
            query_drive(app, "D:\\", d, false);
            ASSERT_EQ(probe_boot_sector(app, d), 1);
            EXPECT_EQ(d.fs_name, c.fs);
            volume_handle h = open_volume(app, 'D');
            bytes buf(4 * 512);
            ASSERT_EQ(read_drive_sectors(h, d, 0, 4, buf), 0);
            seen[family == os_family_nt ? 0 : 1] = buf;
            // The wrong service or numbering does not give D:'s bytes.
            SectorRequest r;
            r.count = 4;
            r.buffer = buf;
            r.device = &h;
            r.drive_number = 'D' - 0x40;  // A=1 numbering given to the classic read: E:, which does not exist
            if (family == os_family_95) {
                EXPECT_EQ(read_sectors(r, 512), -1);
            }
        }
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(le_u32(seen[1], 512 * 3), 3u);
    }
}

TEST(MediaKind, FromTheDriveOnBothFamilies) {
    struct Case {
        std::uint64_t size;
        int type;
        std::int32_t kind;
    } cases[] = {
        {1474560, 2, 350}, {2949120, 2, 350}, {737280, 2, 350}, {1228800, 2, 525},
        {368640, 2, 525},  {163840, 2, 525},  {5000000, 2, 2},  {5000000, 3, 1},
    };
    for (int family : {os_family_nt, os_family_95}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.size) + " family " + std::to_string(family));
            AppContext app;
            app.os_family = family;
            app.host.add_memory(std::make_shared<platform::memory_source>(bytes(c.size)), 'A', c.type);
            EXPECT_EQ(query_media_kind(app, "A:\\"), c.kind);
        }
    }
    AppContext app;
    EXPECT_EQ(query_media_kind(app, "Q:\\"), 0);  // no such drive: the query fails
}

TEST(MediaKind, FailedQueryIsZeroAndTheDriveIsStillListed) {
    AppContext app;
    platform::open_error err{};
    const auto dir = test::scratch_dir("floppy-gone");
    const auto path = (dir / "floppy.img").string();
    std::ofstream(path, std::ios::binary).write(std::string(1474560, '\0').data(), 1474560);
    ASSERT_EQ(app.host.add_source(path, 0, err), 'A');
    std::filesystem::remove(path);  // the medium is taken out
    enumerate_drives(app);
    ASSERT_EQ(app.g_drives.size(), 1u);
    EXPECT_EQ(app.g_drives[0].media_kind, 0);
    EXPECT_EQ(app.g_drives[0].icon_index, 11);
}

TEST(CheckSameVolume, DetectsAnExchangedMedium) {
    const auto dir = test::scratch_dir("exchange");
    const auto path = (dir / "stick.img").string();
    auto write_image = [&](std::uint16_t total) {
        test::fat16_bpb b;
        b.total16 = total;
        const bytes img = test::image_of(b.build(), std::uint64_t{total} * 512);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    };
    write_image(8192);
    AppContext app;
    platform::open_error err{};
    const char letter = app.host.add_source(path, 'F', err);
    ASSERT_EQ(letter, 'F');
    enumerate_drives(app);
    CDriveRecord& d = app.g_drives.at(0);
    query_drive(app, "F:\\", d, false);
    ASSERT_EQ(probe_boot_sector(app, d), 1);
    EXPECT_EQ(check_same_volume(app, d), 1);
    write_image(12000);
    EXPECT_EQ(check_same_volume(app, d), 0);
    std::filesystem::remove(path);
    EXPECT_EQ(check_same_volume(app, d), 0);  // no medium: the read fails
}

TEST(CheckSameVolume, FourKilobyteSectorsAndEveryFileSystem) {
    test::ntfs_boot n;
    n.bytes_per_sector = 4096;
    n.sectors_per_cluster = 1;
    n.total_sectors = 4000;
    test::fat32_bpb f;
    f.bytes_per_sector = 4096;
    f.total32 = 70000;
    f.sectors_per_fat = 100;
    for (bytes boot : {n.build(), f.build()}) {
        AppContext app;
        const std::size_t i = test::add_memory_drive(app, test::image_of(boot, 16384), 'G', 3);
        CDriveRecord& d = app.g_drives[i];
        query_drive(app, "G:\\", d, false);
        probe_boot_sector(app, d);
        EXPECT_EQ(d.bytes_per_sector, 4096);
        EXPECT_EQ(check_same_volume(app, d), 1) << d.fs_name;
        d.fs_name = "HPFS";
        EXPECT_EQ(check_same_volume(app, d), 0);
    }
}

}  // namespace
}  // namespace kestrova
