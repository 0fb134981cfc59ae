/*
 * Tests drive_table, which gives drive letters to block devices found in a sysfs-shaped tree, to
 * image files named by path and to in-memory sources, then answers queries by letter or by root
 * path such as "E:\". Each test builds its own scratch folder or fake sysfs and a fresh table, so
 * tests can run in parallel. The queries covered are drive type, display name, media type, bytes
 * per sector and volume info; recognise_volume is tested on hand-built boot sectors, with single
 * fields broken one at a time. Expected drive lists are compared as text lines, so a failure shows
 * the whole table.
 */
#include "platform/drive_table.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kp = kestrova::platform;
namespace kt = kestrova::test;
namespace fs = std::filesystem;

namespace {

// Floppy image sizes in 512-byte sectors: 2880, 2400, 1440, 5760 and 720 sectors respectively.
constexpr std::uint64_t size_1m44 = 1474560;
constexpr std::uint64_t size_1m2 = 1228800;
constexpr std::uint64_t size_720k = 737280;
constexpr std::uint64_t size_2m88 = 2949120;
constexpr std::uint64_t size_360k = 368640;

fs::path test_dir(const std::string& prefix) {
    // Unique per test: ctest may run the tests of this file in parallel.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterised tests carry '/' in their suite and test names (e.g. "Images/AddSource"), which
    // would make nested folders, so it is replaced with '_'.
    std::string name = prefix + info->test_suite_name() + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return kt::scratch_dir(name);
}

void write_text(const fs::path& p, const std::string& text) {
    // Parent folders are created first, so callers can write deep attribute paths such as
    // device/model directly.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

void write_bytes(const fs::path& p, const kt::bytes& b) {
    // Truncates any earlier content so the file holds exactly `b`.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A sparse file of `size` bytes.
fs::path sized_file(const fs::path& p, std::uint64_t size) {
    // An empty file is created first because resize_file needs an existing file; growing it to
    // `size` gives the exact byte length that the size-based rules look at.
    std::ofstream(p).close();
    fs::resize_file(p, size);
    return p;
}

// ---- sysfs discovery -------------------------------------------------------

// Builds the shape of /sys: devices/<bus>/block/<disk>[/<part>] directories with their
// attribute files, and class/block/<name> symlinks pointing at them.
class fake_sysfs {
public:
    // class/block is created up front, so discovery finds an existing but empty folder even before
    // any disk is added.
    explicit fake_sysfs(fs::path root) : root_(std::move(root)) { fs::create_directories(class_block()); }
    fs::path class_block() const { return root_ / "class" / "block"; }
    // Device paths are built against this folder, so listed paths look like <root>/dev/sda1;
    // nothing is created in it.
    fs::path dev_root() const { return root_ / "dev"; }

    // The size file counts 512-byte sectors. The model goes in device/model and is written only
    // when non-empty. The class/block link is relative, "../../devices/...", as in a real sysfs.
    void disk(const std::string& bus, const std::string& name, std::uint64_t sectors, bool removable,
              const std::string& model = {}) {
        const fs::path dir = root_ / "devices" / bus / "block" / name;
        write_text(dir / "size", std::to_string(sectors) + "\n");
        write_text(dir / "removable", removable ? "1\n" : "0\n");
        if (!model.empty()) write_text(dir / "device" / "model", model + "\n");
        // Gives each disk a subfolder with no partition file, so discovery must tell partitions
        // apart by that file and not by being a subfolder.
        fs::create_directories(dir / "holders");  // an ordinary sub-folder that is no partition
        link(name, fs::path("..") / ".." / "devices" / bus / "block" / name);
    }
    void partition(const std::string& bus, const std::string& disk, const std::string& name, std::uint64_t sectors) {
        // A partition is nested in its disk's folder and has no removable or model file of its
        // own; whatever it shows of those comes from the parent disk.
        const fs::path dir = root_ / "devices" / bus / "block" / disk / name;
        write_text(dir / "size", std::to_string(sectors) + "\n");
        write_text(dir / "partition", "1\n");
        link(name, fs::path("..") / ".." / "devices" / bus / "block" / disk / name);
    }

private:
    void link(const std::string& name, const fs::path& target) {
        fs::create_directory_symlink(target, class_block() / name);
    }
    fs::path root_;
};

struct expected_drive {
    char letter;
    std::string name;  // device name under dev_root
    int type;
    std::string display;
};

void expect_drives(const kp::drive_table& t, const fs::path& dev_root, const std::vector<expected_drive>& want) {
    std::vector<std::string> got_lines, want_lines;
    // Lines have the form "<letter> <path> type <n> \"<display>\"", built the same way for the
    // table and for the expected list.
    for (const auto& d : t.drives())
        got_lines.push_back(std::string(1, d.letter) + " " + d.path + " type " + std::to_string(d.drive_type) + " \"" +
                            d.display_name + "\"");
    for (const auto& d : want)
        want_lines.push_back(std::string(1, d.letter) + " " + (dev_root / d.name).string() + " type " +
                             std::to_string(d.type) + " \"" + d.display + "\"");
    EXPECT_EQ(got_lines, want_lines);
}

class DriveDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        sys_ = std::make_unique<fake_sysfs>(test_dir("sysfs_"));
        auto& s = *sys_;
        // A fixed disk with partitions: only the partitions are listed, in number order.
        s.disk("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "sda", 2000000, false, "QEMU HARDDISK   ");
        // Created out of order, so the listing must sort them: sda1, sda2, sda10 rather than by
        // creation or plain string order.
        for (const char* p : {"sda10", "sda1", "sda2"})
            s.partition("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "sda", p, 20000);
        // A removable stick without a partition table: the whole disk is listed.
        s.disk("pci0000:00/usb1/1-1/host6/target6:0:0/6:0:0:0", "sdb", 60000, true, "Cruzer");
        // A removable card reader with a partition: the partition inherits removable and model.
        s.disk("pci0000:00/usb1/1-2/host7/target7:0:0/7:0:0:0", "sdd", 30000, true, "Card Reader");
        s.partition("pci0000:00/usb1/1-2/host7/target7:0:0/7:0:0:0", "sdd", "sdd1", 29000);
        // An empty reader slot: size 0.
        s.disk("pci0000:00/usb1/1-3/host8/target8:0:0/8:0:0:0", "sdc", 0, true, "Empty Slot");
        // Left out by kind.
        s.disk("virtual", "ram0", 8192, false);
        s.disk("virtual", "zram0", 8192, false);
        s.disk("pci0000:00/ata2/host1/target1:0:0/1:0:0:0", "sr0", 1000, true, "DVD-ROM");
        s.disk("virtual", "loop0", 0, false);
        // A floppy drive: letters from A:.
        s.disk("platform/floppy.0", "fd0", 2880, true);
        // A bare virtual disk without model.
        s.disk("virtual", "vda", 4096, false);
    }
    std::unique_ptr<fake_sysfs> sys_;
};

TEST_F(DriveDiscovery, ListsPartitionsAndBareDisksInNaturalNameOrder) {
    kp::drive_table t;
    t.discover_block_devices(sys_->class_block().string(), sys_->dev_root().string());
    // B: is unused because fd0 is the only floppy. sda is left out for having partitions. The
    // 0-sector slot, the ram, zram, optical and loop devices are left out too. The trailing spaces
    // in the model text do not reach the display name.
    expect_drives(t, sys_->dev_root(),
                  {
                      {'A', "fd0", kp::drive_type_removable, "fd0 (A:)"},
                      {'C', "sda1", kp::drive_type_fixed, "QEMU HARDDISK sda1 (C:)"},
                      {'D', "sda2", kp::drive_type_fixed, "QEMU HARDDISK sda2 (D:)"},
                      {'E', "sda10", kp::drive_type_fixed, "QEMU HARDDISK sda10 (E:)"},
                      {'F', "sdb", kp::drive_type_removable, "Cruzer sdb (F:)"},
                      {'G', "sdd1", kp::drive_type_removable, "Card Reader sdd1 (G:)"},
                      {'H', "vda", kp::drive_type_fixed, "vda (H:)"},
                  });
    // Bit 0 is A: and bit 2 is C:, so A plus C..H gives 0b11111101.
    EXPECT_EQ(t.logical_drives(), 0b11111101u);  // A and C..H
    ASSERT_NE(t.find('A'), nullptr);
    EXPECT_TRUE(t.find('A')->floppy);
    EXPECT_FALSE(t.find('F')->floppy);

    // Discovering again adds nothing: the devices are known by path.
    t.discover_block_devices(sys_->class_block().string(), sys_->dev_root().string());
    EXPECT_EQ(t.drives().size(), 7u);
}

TEST_F(DriveDiscovery, LettersInUseAreSkipped) {
    kp::drive_table t;
    // C: and E: are taken before discovery; the discovered drives take the free letters in order,
    // and drives() still lists all of them by letter.
    ASSERT_EQ(t.add_memory(std::make_shared<kp::memory_source>(kt::bytes(512)), 'C', kp::drive_type_fixed), 'C');
    ASSERT_EQ(t.add_memory(std::make_shared<kp::memory_source>(kt::bytes(512)), 'E', kp::drive_type_fixed), 'E');
    t.discover_block_devices(sys_->class_block().string(), sys_->dev_root().string());
    std::string letters;
    for (const auto& d : t.drives()) letters += d.letter;
    EXPECT_EQ(letters, "ACDEFGHIJ");
    EXPECT_EQ(t.find('D')->path, (sys_->dev_root() / "sda1").string());
    EXPECT_EQ(t.find('F')->path, (sys_->dev_root() / "sda2").string());
    EXPECT_EQ(t.find('J')->path, (sys_->dev_root() / "vda").string());
}

TEST(DriveDiscoveryRoot, MissingFolderFindsNothing) {
    kp::drive_table t;
    // A class/block folder that does not exist gives an empty table and an empty letter mask, not
    // an error.
    t.discover_block_devices((test_dir("sysfs_") / "nothing-here").string(), "/dev");
    EXPECT_TRUE(t.drives().empty());
    EXPECT_EQ(t.logical_drives(), 0u);
}

// ---- sources named by the user ---------------------------------------------

struct add_case {
    const char* name;
    std::uint64_t size;
    // 0 asks add_source to choose the letter.
    char asked;
    char letter;
    int type;
};
void PrintTo(const add_case& c, std::ostream* os) {
    *os << c.name;
}

class AddSource : public ::testing::TestWithParam<add_case> {};

TEST_P(AddSource, LetterAndTypeFollowTheImage) {
    const auto c = GetParam();
    const fs::path img = sized_file(test_dir("add_") / "disk.img", c.size);
    kp::drive_table t;
    // Starts as io_error so that the test sees add_source set it to none on success.
    kp::open_error err = kp::open_error::io_error;
    EXPECT_EQ(t.add_source(img.string(), c.asked, err), c.letter);
    EXPECT_EQ(err, kp::open_error::none);
    const kp::host_drive* d = t.find(c.letter);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->drive_type, c.type);
    EXPECT_EQ(d->path, img.string());
    EXPECT_EQ(d->display_name, std::string("disk.img (") + c.letter + ":)");
    EXPECT_EQ(t.drive_type(std::string(1, c.letter) + ":\\"), c.type);
    // One drive gives one bit, e.g. C: is 1 << 2 = 4.
    EXPECT_EQ(t.logical_drives(), 1u << (c.letter - 'A'));
}

// Only the exact floppy sizes make a removable drive on A:; one byte more or one sector less makes
// a fixed drive on C:, and so does an empty file. An asked letter is taken in either case, a
// floppy keeps its removable type under it, and 'Z' is accepted as the last letter.
INSTANTIATE_TEST_SUITE_P(Images, AddSource,
                         ::testing::Values(add_case{"floppy_1m44", size_1m44, 0, 'A', kp::drive_type_removable},
                                           add_case{"floppy_1m2", size_1m2, 0, 'A', kp::drive_type_removable},
                                           add_case{"floppy_720k", size_720k, 0, 'A', kp::drive_type_removable},
                                           add_case{"floppy_360k", size_360k, 0, 'A', kp::drive_type_removable},
                                           add_case{"one_byte_over_floppy", size_1m44 + 1, 0, 'C',
                                                    kp::drive_type_fixed},
                                           add_case{"one_sector_short", size_1m44 - 512, 0, 'C', kp::drive_type_fixed},
                                           add_case{"hard_disk", 64ull << 20, 0, 'C', kp::drive_type_fixed},
                                           add_case{"empty_file", 0, 0, 'C', kp::drive_type_fixed},
                                           add_case{"explicit_letter", 64ull << 20, 'Q', 'Q', kp::drive_type_fixed},
                                           add_case{"explicit_lower_case", 64ull << 20, 'q', 'Q', kp::drive_type_fixed},
                                           add_case{"floppy_explicit", size_1m44, 'M', 'M', kp::drive_type_removable},
                                           add_case{"explicit_z", 1024, 'Z', 'Z', kp::drive_type_fixed}),
                         [](const auto& info) { return std::string(info.param.name); });

class AddSourceTable : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_dir("add_"); }
    std::string file(const std::string& name, std::uint64_t size) { return sized_file(dir_ / name, size).string(); }
    fs::path dir_;
    kp::drive_table t_;
    kp::open_error err_ = kp::open_error::none;
};

TEST_F(AddSourceTable, FloppiesFillAandBThenShareTheOtherLetters) {
    // The hard-disk image takes C: first. The next two floppies take A: and B:, the 2.88 MB floppy
    // then gets the next free letter after C:, D:, and stays removable.
    EXPECT_EQ(t_.add_source(file("hd.img", 8 << 20), 0, err_), 'C');
    EXPECT_EQ(t_.add_source(file("f1.img", size_1m44), 0, err_), 'A');
    EXPECT_EQ(t_.add_source(file("f2.img", size_720k), 0, err_), 'B');
    EXPECT_EQ(t_.add_source(file("f3.img", size_2m88), 0, err_), 'D');
    EXPECT_EQ(t_.add_source(file("hd2.img", 8 << 20), 0, err_), 'E');
    std::string letters;
    for (const auto& d : t_.drives()) letters += d.letter;
    EXPECT_EQ(letters, "ABCDE");  // kept in letter order
    EXPECT_EQ(t_.find('D')->drive_type, kp::drive_type_removable);
}

TEST_F(AddSourceTable, TakenOrInvalidLetterIsRefused) {
    ASSERT_EQ(t_.add_source(file("a.img", 1 << 20), 'D', err_), 'D');
    const std::string other = file("b.img", 1 << 20);
    // Refused letters return 0 and leave the error at none: the taken D: in either case, a digit,
    // '@' and '[' (just outside A..Z in ASCII), and a control character. The table stays at one
    // drive until the next call without a letter gets C:.
    for (char bad : {'D', 'd', '1', '@', '[', '\x01'}) {
        EXPECT_EQ(t_.add_source(other, bad, err_), 0) << "letter " << static_cast<int>(bad);
        EXPECT_EQ(err_, kp::open_error::none);
    }
    EXPECT_EQ(t_.drives().size(), 1u);
    EXPECT_EQ(t_.add_source(other, 0, err_), 'C');
}

TEST_F(AddSourceTable, SameFileTwiceKeepsItsLetter) {
    const std::string img = file("disk.img", 1 << 20);
    fs::create_symlink(img, dir_ / "alias.img");
    // The same file reached by its plain path, through "." or through a symlink keeps K:, even
    // when L: is asked for, and it is never added twice.
    ASSERT_EQ(t_.add_source(img, 'K', err_), 'K');
    EXPECT_EQ(t_.add_source(img, 0, err_), 'K');
    EXPECT_EQ(t_.add_source((dir_ / "." / "disk.img").string(), 0, err_), 'K');
    EXPECT_EQ(t_.add_source((dir_ / "alias.img").string(), 'L', err_), 'K');
    EXPECT_EQ(t_.drives().size(), 1u);
}

TEST_F(AddSourceTable, NoLetterLeft) {
    // 24 non-floppy images take C: to Z:; the 25th gets 0, but a floppy-sized image still gets A:.
    for (char c = 'C'; c <= 'Z'; ++c) ASSERT_EQ(t_.add_source(file(std::string("d") + c + ".img", 4096), 0, err_), c);
    EXPECT_EQ(t_.add_source(file("one-more.img", 4096), 0, err_), 0);
    // Floppies still find A: and B:.
    EXPECT_EQ(t_.add_source(file("fl.img", size_1m44), 0, err_), 'A');
}

TEST_F(AddSourceTable, PathThatIsNoSourceSaysWhy) {
    // A missing path reports missing and a directory reports not_a_source; neither adds a drive.
    EXPECT_EQ(t_.add_source((dir_ / "missing.img").string(), 0, err_), 0);
    EXPECT_EQ(err_, kp::open_error::missing);
    fs::create_directory(dir_ / "folder");
    EXPECT_EQ(t_.add_source((dir_ / "folder").string(), 0, err_), 0);
    EXPECT_EQ(err_, kp::open_error::not_a_source);
    EXPECT_TRUE(t_.drives().empty());
}

TEST_F(AddSourceTable, LookupsByRootPath) {
    // Root-path lookups ignore the letter's case. An unknown letter gives drive_type_no_root, an
    // empty display name, null from find(), and null from open() with error missing.
    ASSERT_EQ(t_.add_source(file("usbstick.img", 1 << 20), 'E', err_), 'E');
    EXPECT_EQ(t_.drive_type("E:\\"), kp::drive_type_fixed);
    EXPECT_EQ(t_.drive_type("e:\\"), kp::drive_type_fixed);
    EXPECT_EQ(t_.display_name("E:\\"), "usbstick.img (E:)");
    EXPECT_EQ(t_.drive_type("F:\\"), kp::drive_type_no_root);
    EXPECT_EQ(t_.display_name("F:\\"), "");
    EXPECT_EQ(t_.drive_type(""), kp::drive_type_no_root);
    EXPECT_EQ(t_.find('F'), nullptr);
    kp::open_error err{};
    EXPECT_EQ(t_.open('F', err), nullptr);
    EXPECT_EQ(err, kp::open_error::missing);
    EXPECT_NE(t_.open('E', err), nullptr);
    EXPECT_EQ(err, kp::open_error::none);
}

// ---- file-system recognition ------------------------------------------------

kt::bytes fat16_sector() {
    kt::fat16_bpb b;
    b.total32 = 200000;
    return b.build();
}
kt::bytes fat12_floppy_sector() {
    kt::fat16_bpb b;
    b.sectors_per_cluster = 1;
    b.root_entries = 224;
    // 2880 sectors of 512 bytes is the 1.44 MB floppy size.
    b.total16 = 2880;
    b.media = 0xF0;
    b.sectors_per_fat = 9;
    b.volume_id = 0x0BADF00D;
    b.fs_type = "FAT12   ";
    return b.build();
}
kt::bytes fat32_sector() {
    kt::fat32_bpb b;
    b.sectors_per_cluster = 8;
    b.total32 = 4000000;
    b.sectors_per_fat = 3900;
    return b.build();
}

struct recognise_case {
    const char* name;
    std::function<kt::bytes()> sector;
    const char* fs_name;  // nullptr: not recognised
    std::uint32_t serial;
};
void PrintTo(const recognise_case& c, std::ostream* os) {
    *os << c.name;
}

class RecogniseVolume : public ::testing::TestWithParam<recognise_case> {};

TEST_P(RecogniseVolume, NamesWhatAHostWouldMount) {
    const auto& c = GetParam();
    const kt::bytes sector = c.sector();
    auto vi = kp::recognise_volume(sector);
    if (c.fs_name == nullptr) {
        // gtest streams the message only when the expectation fails, so vi->fs_name is read only
        // when vi does hold a value.
        EXPECT_FALSE(vi.has_value()) << "recognised as " << vi->fs_name;
        return;
    }
    ASSERT_TRUE(vi.has_value());
    EXPECT_EQ(vi->fs_name, c.fs_name);
    EXPECT_EQ(vi->serial, c.serial);
}

kt::bytes with(kt::bytes b, const std::function<void(kt::bytes&)>& change) {
    // Works on a copy, so each case damages its own sector and the shared builders stay intact.
    change(b);
    return b;
}

// The broken fields are at standard BPB offsets: 11 bytes per sector, 13 sectors per cluster, 14
// reserved sectors, 16 FAT count, 17 root entries, 19 and 32 the 16- and 32-bit totals, 21 media,
// 36 FAT32 FAT size, and 40 the NTFS total sectors. Each broken sector must be rejected, and so
// must all zeros, seeded random bytes and a 511-byte sector.
INSTANTIATE_TEST_SUITE_P(
    Sectors, RecogniseVolume,
    ::testing::Values(
        recognise_case{"fat16", fat16_sector, "FAT", 0x12345678},
        recognise_case{"fat12_floppy", fat12_floppy_sector, "FAT", 0x0BADF00D},
        recognise_case{"fat16_4096_byte_sectors",
                       [] {
                           kt::fat16_bpb b;
                           b.bytes_per_sector = 4096;
                           b.total16 = 5000;
                           return b.build();
                       },
                       "FAT", 0x12345678},
        // The serial sits at 67 on FAT32; bytes 39-42 hold the FAT size and flags.
        recognise_case{"fat32", fat32_sector, "FAT32", 0xCAFEF00D},
        recognise_case{"ntfs", [] { return kt::ntfs_boot{}.build(); }, "NTFS", 0x55667788},
        recognise_case{"ntfs_large_clusters",
                       [] {
                           kt::ntfs_boot b;
                           b.sectors_per_cluster = 0xF4;  // 2^12 sectors per cluster
                           return b.build();
                       },
                       "NTFS", 0x55667788},
        recognise_case{"zeros", [] { return kt::bytes(512); }, nullptr, 0},
        recognise_case{"random",
                       [] {
                           std::mt19937 gen(20240613);
                           kt::bytes b(512);
                           for (auto& x : b) x = static_cast<std::byte>(gen() & 0xFF);
                           return b;
                       },
                       nullptr, 0},
        recognise_case{"short_sector", [] { return with(fat16_sector(), [](kt::bytes& b) { b.resize(511); }); },
                       nullptr, 0},
        recognise_case{"bps_3000", [] { return with(fat16_sector(), [](kt::bytes& b) { kt::put_u16(b, 11, 3000); }); },
                       nullptr, 0},
        recognise_case{"bps_256", [] { return with(fat16_sector(), [](kt::bytes& b) { kt::put_u16(b, 11, 256); }); },
                       nullptr, 0},
        recognise_case{"bps_8192", [] { return with(fat16_sector(), [](kt::bytes& b) { kt::put_u16(b, 11, 8192); }); },
                       nullptr, 0},
        recognise_case{"spc_0", [] { return with(fat16_sector(), [](kt::bytes& b) { kt::put_u8(b, 13, 0); }); },
                       nullptr, 0},
        recognise_case{"spc_3", [] { return with(fat16_sector(), [](kt::bytes& b) { kt::put_u8(b, 13, 3); }); },
                       nullptr, 0},
        recognise_case{"no_reserved", [] { return with(fat16_sector(), [](kt::bytes& b) { kt::put_u16(b, 14, 0); }); },
                       nullptr, 0},
        recognise_case{"no_fats", [] { return with(fat16_sector(), [](kt::bytes& b) { kt::put_u8(b, 16, 0); }); },
                       nullptr, 0},
        recognise_case{"bad_media", [] { return with(fat16_sector(), [](kt::bytes& b) { kt::put_u8(b, 21, 0x12); }); },
                       nullptr, 0},
        recognise_case{"no_total",
                       [] {
                           return with(fat16_sector(), [](kt::bytes& b) {
                               kt::put_u16(b, 19, 0);
                               kt::put_u32(b, 32, 0);
                           });
                       },
                       nullptr, 0},
        recognise_case{"fat16_without_root",
                       [] { return with(fat16_sector(), [](kt::bytes& b) { kt::put_u16(b, 17, 0); }); }, nullptr, 0},
        recognise_case{"fat32_without_fat_size",
                       [] { return with(fat32_sector(), [](kt::bytes& b) { kt::put_u32(b, 36, 0); }); }, nullptr, 0},
        recognise_case{"ntfs_without_size",
                       [] { return with(kt::ntfs_boot{}.build(), [](kt::bytes& b) { kt::put_u64(b, 40, 0); }); },
                       nullptr, 0},
        recognise_case{"ntfs_bps_3000",
                       [] { return with(kt::ntfs_boot{}.build(), [](kt::bytes& b) { kt::put_u16(b, 11, 3000); }); },
                       nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- geometry and media queries --------------------------------------------

struct media_case {
    const char* name;
    std::uint64_t size;
    int drive_type;
    int media;
};
void PrintTo(const media_case& c, std::ostream* os) {
    *os << c.name;
}

class MediaType : public ::testing::TestWithParam<media_case> {};

TEST_P(MediaType, FromDriveTypeAndSize) {
    const auto c = GetParam();
    kp::drive_table t;
    // Letter 0 lets the table choose one; the media type comes from the given drive type together
    // with the source size.
    const char letter = t.add_memory(std::make_shared<kp::memory_source>(kt::bytes(c.size)), 0, c.drive_type);
    ASSERT_NE(letter, 0);
    EXPECT_EQ(t.media_type_of(letter), std::optional<int>(c.media));
}

// Removable drives of exact floppy sizes map to their floppy media, a removable drive of another
// size to media_removable, and a fixed drive to media_fixed, even at a floppy size.
INSTANTIATE_TEST_SUITE_P(
    Drives, MediaType,
    ::testing::Values(media_case{"floppy_1m44", size_1m44, kp::drive_type_removable, kp::media_f3_1pt44_512},
                      media_case{"floppy_2m88", size_2m88, kp::drive_type_removable, kp::media_f3_2pt88_512},
                      media_case{"floppy_720k", size_720k, kp::drive_type_removable, kp::media_f3_720_512},
                      media_case{"floppy_1m2", size_1m2, kp::drive_type_removable, kp::media_f5_1pt2_512},
                      media_case{"floppy_360k", size_360k, kp::drive_type_removable, kp::media_f5_360_512},
                      media_case{"floppy_160k", 163840, kp::drive_type_removable, kp::media_f5_160_512},
                      media_case{"removable_stick", 8 << 20, kp::drive_type_removable, kp::media_removable},
                      media_case{"fixed", 8 << 20, kp::drive_type_fixed, kp::media_fixed},
                      media_case{"fixed_of_floppy_size", size_1m44, kp::drive_type_fixed, kp::media_fixed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MediaTypeOf, ImageFilesAndUnknownDrives) {
    const fs::path dir = test_dir("media_");
    kp::drive_table t;
    kp::open_error err{};
    ASSERT_EQ(t.add_source(sized_file(dir / "a.img", size_1m2).string(), 0, err), 'A');
    ASSERT_EQ(t.add_source(sized_file(dir / "c.img", 4 << 20).string(), 0, err), 'C');
    EXPECT_EQ(t.media_type_of('A'), std::optional<int>(kp::media_f5_1pt2_512));
    EXPECT_EQ(t.media_type_of('C'), std::optional<int>(kp::media_fixed));
    EXPECT_EQ(t.media_type_of('D'), std::nullopt);
    // The floppy's medium is taken out: the query fails instead of guessing.
    fs::remove(dir / "a.img");
    EXPECT_EQ(t.media_type_of('A'), std::nullopt);
}

TEST(MediaTypeOf, FloppyMediumOfAnotherSizeFails) {
    auto medium = std::make_shared<kp::memory_source>(kt::bytes(size_1m44));
    kp::drive_table t;
    ASSERT_EQ(t.add_memory(medium, 0, kp::drive_type_removable), 'A');
    // A removable drive whose medium no longer matches any floppy size fails the query instead of
    // falling back to media_removable.
    medium->replace(kt::bytes(size_1m44 + 512));
    EXPECT_EQ(t.media_type_of('A'), std::nullopt);
}

struct sector_size_case {
    const char* name;
    std::uint16_t bpb_bytes_per_sector;  // 0: the image holds no BPB
    std::uint64_t image_size;
    std::uint32_t expected;
};
void PrintTo(const sector_size_case& c, std::ostream* os) {
    *os << c.name;
}

class BytesPerSector : public ::testing::TestWithParam<sector_size_case> {};

TEST_P(BytesPerSector, ImageFileUsesItsBootSector) {
    const auto c = GetParam();
    const fs::path img = test_dir("bps_") / "disk.img";
    kt::bytes content(static_cast<std::size_t>(c.image_size));
    // The image starts with a FAT16 BPB cut to the image size; offset 11 then gets the
    // bytes-per-sector value under test.
    if (c.bpb_bytes_per_sector != 0) {
        kt::fat16_bpb b;
        b.total16 = 4000;
        kt::bytes sector = b.build();
        sector.resize(std::min<std::size_t>(sector.size(), content.size()));
        std::copy(sector.begin(), sector.end(), content.begin());
        kt::put_u16(content, 11, c.bpb_bytes_per_sector);
        content.resize(static_cast<std::size_t>(c.image_size));
    }
    write_bytes(img, content);
    kp::drive_table t;
    kp::open_error err{};
    const char letter = t.add_source(img.string(), 'C', err);
    ASSERT_EQ(letter, 'C');
    EXPECT_EQ(t.bytes_per_sector(letter), std::optional<std::uint32_t>(c.expected));
}

// Only 512, 1024 and 4096 are taken from the BPB. 3000, 256, 8192, 0 and an image without a BPB
// fall back to 512. A 12-byte image does not hold the whole two-byte field at offsets 11..12,
// while 13 bytes do, so only the 13-byte image gives 4096.
INSTANTIATE_TEST_SUITE_P(
    Images, BytesPerSector,
    ::testing::Values(sector_size_case{"bpb_512", 512, 65536, 512}, sector_size_case{"bpb_1024", 1024, 65536, 1024},
                      sector_size_case{"bpb_4096", 4096, 65536, 4096}, sector_size_case{"bpb_3000", 3000, 65536, 512},
                      sector_size_case{"bpb_256", 256, 65536, 512}, sector_size_case{"bpb_8192", 8192, 65536, 512},
                      sector_size_case{"bpb_0", 0, 65536, 512}, sector_size_case{"image_of_12_bytes", 4096, 12, 512},
                      sector_size_case{"image_of_13_bytes", 4096, 13, 4096},
                      sector_size_case{"empty_image", 0, 0, 512}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BytesPerSectorOf, OverrideAndDeviceSizeComeFirst) {
    kt::bytes image = [] {
        kt::fat16_bpb b;
        b.bytes_per_sector = 1024;
        b.total16 = 4000;
        return b.build();
    }();
    kp::drive_table t;
    ASSERT_EQ(t.add_memory(std::make_shared<kp::memory_source>(image), 'C', kp::drive_type_fixed), 'C');
    ASSERT_EQ(t.add_memory(std::make_shared<kp::memory_source>(image, 4096), 'D', kp::drive_type_fixed), 'D');
    ASSERT_EQ(t.add_memory(std::make_shared<kp::memory_source>(image, 4096), 'E', kp::drive_type_fixed, 2048), 'E');
    // An explicit value passed to add_memory (2048 for E:) comes before the source's own sector
    // size (4096 for D:), which in turn comes before the BPB's 1024, used for C:. An unknown
    // letter gives nullopt.
    EXPECT_EQ(t.bytes_per_sector('C'), std::optional<std::uint32_t>(1024));
    EXPECT_EQ(t.bytes_per_sector('D'), std::optional<std::uint32_t>(4096));
    EXPECT_EQ(t.bytes_per_sector('E'), std::optional<std::uint32_t>(2048));
    EXPECT_EQ(t.bytes_per_sector('F'), std::nullopt);
}

TEST(VolumeInfo, ReadsSectorZeroOfTheDrive) {
    kp::drive_table t;
    // image_of puts the boot sector at the start of a 1 MiB image. E: holds only 300 bytes, less
    // than one sector, so volume_info finds nothing there, and nothing for the unknown F: either;
    // "d:\" shows lower-case roots are accepted.
    ASSERT_EQ(t.add_memory(std::make_shared<kp::memory_source>(kt::image_of(fat32_sector(), 1 << 20)), 'C',
                           kp::drive_type_fixed),
              'C');
    ASSERT_EQ(t.add_memory(std::make_shared<kp::memory_source>(kt::image_of(kt::ntfs_boot{}.build(), 1 << 20)), 'D',
                           kp::drive_type_fixed),
              'D');
    // Shorter than one sector: nothing to recognise.
    kt::bytes short_image = fat16_sector();
    short_image.resize(300);
    ASSERT_EQ(t.add_memory(std::make_shared<kp::memory_source>(short_image), 'E', kp::drive_type_fixed), 'E');
    auto c = t.volume_info("C:\\");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->fs_name, "FAT32");
    EXPECT_EQ(c->serial, 0xCAFEF00Du);
    auto d = t.volume_info("d:\\");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->fs_name, "NTFS");
    EXPECT_FALSE(t.volume_info("E:\\").has_value());
    EXPECT_FALSE(t.volume_info("F:\\").has_value());
}

}  // namespace
