// The destination's host layer: path forms, the operations, the refusal of hostile
// names and of links below the destination, and the device facts from sysfs and the
// mount table (read from fake trees).
#include "platform/host_fs.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kp = kestrova::platform;
namespace kt = kestrova::test;
namespace fs = std::filesystem;

namespace {

// Every entry below dir (relative, sorted), links not followed.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// ---- safe components ------------------------------------------------------------

struct component_case {
    const char* label;
    std::string name;
    bool safe;
};
void PrintTo(const component_case& k, std::ostream* os) {
    *os << k.label;
}

class SafeComponent : public ::testing::TestWithParam<component_case> {};

TEST_P(SafeComponent, Decides) {
    EXPECT_EQ(kp::safe_component(GetParam().name), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeComponent,
    ::testing::Values(component_case{"empty", "", false}, component_case{"dot", ".", false},
                      component_case{"dotdot", "..", false}, component_case{"slash", "a/b", false},
                      component_case{"backslash", "a\\b", false}, component_case{"nul", std::string("a\0b", 3), false},
                      component_case{"climb_backslashes", "..\\..\\x", false},
                      component_case{"climb_slashes", "../x", false}, component_case{"lone_slash", "/", false},
                      component_case{"plain", "Letter.doc", true}, component_case{"three_dots", "...", false},
                      component_case{"hidden", ".profile", true}, component_case{"inner_dots", "a..b", true},
                      component_case{"ansi_letter", "caf\xE9.txt", true}, component_case{"blank", " ", false},
                      component_case{"dots_and_blanks", ". .", false},
                      component_case{"blanks_in_extension", "MAIN.C  ", true},
                      component_case{"question", "?EPORT.TXT", true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- path forms -----------------------------------------------------------------

TEST(HostPath, EngineFormUsesBackslashesAndHostFormUtf8) {
    const auto folder = kp::host_path::from_ansi("\\srv\\out\\");
    EXPECT_EQ(folder.root(), "/srv/out");
    EXPECT_EQ(folder.ansi(), "\\srv\\out");
    EXPECT_EQ(folder.ansi_folder(), "\\srv\\out\\");

    const auto file = folder.child("Docs").child("caf\xE9.txt");
    EXPECT_EQ(file.ansi(), "\\srv\\out\\Docs\\caf\xE9.txt");
    EXPECT_EQ(file.host(), std::optional<std::string>("/srv/out/Docs/caf\xC3\xA9.txt"));
    EXPECT_EQ(file.display(), "/srv/out/Docs/caf\xC3\xA9.txt");
    // The host folder keeps characters the ANSI code page cannot hold.
    const auto wide = kp::host_path::from_host("/srv/\xE6\x97\xA5/").child("a");
    EXPECT_EQ(wide.host(), std::optional<std::string>("/srv/\xE6\x97\xA5/a"));
}

TEST(HostPath, RootAloneAndUnsafeComponents) {
    EXPECT_EQ(kp::host_path::from_host("/").child("x").host(), std::optional<std::string>("/x"));
    EXPECT_EQ(kp::host_path::from_host("/srv/out").child("..").child("x").host(), std::nullopt);
    EXPECT_EQ(kp::host_path::from_host("/srv/out").child("a/b").host(), std::nullopt);
    EXPECT_EQ(kp::host_path().child("x").host(), std::nullopt);  // no folder: never relative to the working folder
    // A hostile name stays one component in the engine's form too.
    EXPECT_EQ(kp::host_path::from_host("/srv/out").child("a\\b").components().size(), 1u);
}

// ---- operations -----------------------------------------------------------------

class HostFs : public ::testing::Test {
protected:
    void SetUp() override {
        outer_ =
            kt::scratch_dir("host_fs_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        dest_dir_ = outer_ / "a" / "dest";
        fs::create_directories(dest_dir_);
        dest_ = kp::host_path::from_host(dest_dir_.string());
    }
    fs::path outer_, dest_dir_;
    kp::host_path dest_;
};

TEST_F(HostFs, CreatableLeavesNothingAndOutputIsExclusive) {
    const auto p = dest_.child("Letter.doc");
    EXPECT_FALSE(kp::path_exists(p));
    EXPECT_TRUE(kp::path_creatable(p));
    EXPECT_TRUE(listing(dest_dir_).empty());

    auto out = kp::create_output_file(p);
    ASSERT_TRUE(out);
    const std::string data = "recovered bytes";
    EXPECT_TRUE(out.write_all(std::as_bytes(std::span(data))));
    EXPECT_TRUE(out.close());
    EXPECT_EQ(kt::file_bytes(dest_dir_ / "Letter.doc"), data);

    EXPECT_TRUE(kp::path_exists(p));
    EXPECT_TRUE(kp::entry_exists(p));
    EXPECT_FALSE(kp::path_creatable(p));                        // an existing name is never creatable ...
    EXPECT_FALSE(kp::create_output_file(p));                    // ... nor opened again
    EXPECT_EQ(kt::file_bytes(dest_dir_ / "Letter.doc"), data);  // and never truncated
}

TEST_F(HostFs, FoldersAndNestedComponents) {
    const auto sub = dest_.child("Docs");
    ASSERT_TRUE(kp::create_folder(sub));
    EXPECT_EQ(kp::make_folder(sub), kp::create_status::failed);  // taken: not a matter of the name
    // A folder cannot be opened as a file: for the file rules it does not exist, and
    // its name cannot be created either.
    EXPECT_FALSE(kp::path_exists(sub));
    EXPECT_TRUE(kp::entry_exists(sub));
    EXPECT_FALSE(kp::path_creatable(sub));
    auto out = kp::create_output_file(sub.child("caf\xE9.txt"));
    ASSERT_TRUE(out);
    EXPECT_TRUE(fs::exists(dest_dir_ / "Docs" / "caf\xC3\xA9.txt"));
    EXPECT_FALSE(kp::path_exists(dest_.child("Missing").child("x")));
    EXPECT_FALSE(kp::create_output_file(dest_.child("Missing").child("x")));
}

TEST_F(HostFs, TrailingBlanksAndDotsAreDropped) {
    // An 8.3 name keeps the blanks of its extension; the file on the host does not.
    auto out = kp::create_output_file(dest_.child("MAIN.C  "));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out.close());
    EXPECT_EQ(listing(dest_dir_), std::vector<std::string>{"MAIN.C"});
    EXPECT_TRUE(kp::path_exists(dest_.child("MAIN.C")));
    EXPECT_TRUE(kp::path_exists(dest_.child("MAIN.C. ")));  // the same host name: taken
    EXPECT_FALSE(kp::path_creatable(dest_.child("MAIN.C ")));
    ASSERT_TRUE(kp::create_folder(dest_.child("OLD. ")));
    EXPECT_TRUE(fs::is_directory(dest_dir_ / "OLD"));
    EXPECT_EQ(kp::host_component_name("a b.txt "), "a b.txt");
}

TEST_F(HostFs, ExistsMeansReadable) {
    write_text(dest_dir_ / "plain", "x");
    EXPECT_TRUE(kp::path_exists(dest_.child("plain")));
    ASSERT_EQ(::mkfifo((dest_dir_ / "pipe").c_str(), 0600), 0);
    // A FIFO holds the name and is not opened (opening it for reading would block).
    EXPECT_TRUE(kp::path_exists(dest_.child("pipe")));
    EXPECT_FALSE(kp::path_creatable(dest_.child("pipe")));
}

TEST_F(HostFs, HostileNamesTouchNothing) {
    // Things a hostile name would reach if it were joined into a path: an inner
    // folder "a" (for "a/b"), the parent folders (for ".." and "../x").
    fs::create_directory(dest_dir_ / "a");
    const auto before = listing(outer_);
    const std::vector<std::string> hostile = {
        "..", ".", "", "a/b", "../x", "..\\..\\x", "..\\x", std::string("x\0y", 3), std::string("..\0", 3)};
    for (const auto& name : hostile) {
        SCOPED_TRACE(::testing::PrintToString(name));
        for (const auto& p : {dest_.child(name), dest_.child(name).child("f"), dest_.child("a").child(name)}) {
            EXPECT_FALSE(kp::path_exists(p));
            EXPECT_FALSE(kp::entry_exists(p));
            EXPECT_FALSE(kp::path_creatable(p));
            EXPECT_FALSE(kp::create_folder(p));
            EXPECT_FALSE(kp::create_output_file(p));
        }
        // A hostile last name is a matter of the name: the naming fallbacks answer it.
        EXPECT_EQ(kp::make_folder(dest_.child(name)), kp::create_status::name_refused);
    }
    EXPECT_EQ(listing(outer_), before);
}

TEST_F(HostFs, NameTooLongForTheFileSystemIsRefusedForItsName) {
    EXPECT_EQ(kp::make_folder(dest_.child(std::string(kp::host_name_limit + 1, 'a'))), kp::create_status::name_refused);
    EXPECT_EQ(kp::make_folder(dest_.child(std::string(kp::host_name_limit, 'a'))), kp::create_status::created);
    // The folder above is missing: another failure than the name.
    EXPECT_EQ(kp::make_folder(dest_.child("Missing").child("x")), kp::create_status::failed);
}

// The number of descriptors the process has open.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(HostFs, DeepPathsKeepOneFolderOpenPerLevelAndCloseThemAfter) {
    const std::size_t before = open_descriptors();
    {
        // 600 levels: a path of about 1,800 bytes below the destination.
        constexpr int depth = 600;
        kp::host_path p = kp::host_path::from_host(dest_dir_.string());
        for (int i = 0; i < depth; ++i) {
            p = p.child("d" + std::to_string(i % 10));
            ASSERT_TRUE(kp::create_folder(p)) << i;
        }
        auto out = kp::create_output_file(p.child("deep.txt"));
        ASSERT_TRUE(out);
        ASSERT_TRUE(out.close());
        EXPECT_TRUE(kp::path_exists(p.child("deep.txt")));
        EXPECT_EQ(p.depth(), static_cast<std::size_t>(depth));
        // Kept open while the path lives: the destination and each level used as a folder.
        EXPECT_EQ(open_descriptors(), before + depth + 1);
        // The file is really there, depth levels down.
        int fd = ::open(dest_dir_.c_str(), O_PATH | O_DIRECTORY);
        for (int i = 0; i < depth && fd >= 0; ++i) {
            const int next = ::openat(fd, ("d" + std::to_string(i % 10)).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
            ::close(fd);
            fd = next;
        }
        ASSERT_GE(fd, 0);
        struct stat st {};
        EXPECT_EQ(::fstatat(fd, "deep.txt", &st, AT_SYMLINK_NOFOLLOW), 0);
        ::close(fd);
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(HostFs, LinksBelowTheDestinationAreNotFollowed) {
    fs::create_directory(outer_ / "elsewhere");
    fs::create_directory_symlink(outer_ / "elsewhere", dest_dir_ / "link");
    fs::create_symlink(outer_ / "elsewhere" / "new.txt", dest_dir_ / "dangling");

    EXPECT_FALSE(kp::create_output_file(dest_.child("link").child("f.txt")));
    EXPECT_FALSE(kp::create_folder(dest_.child("link").child("sub")));
    EXPECT_FALSE(kp::path_creatable(dest_.child("dangling")));
    EXPECT_FALSE(kp::create_output_file(dest_.child("dangling")));
    EXPECT_TRUE(fs::is_empty(outer_ / "elsewhere"));
    // A link holds its name.
    EXPECT_TRUE(kp::path_exists(dest_.child("link")));
    EXPECT_TRUE(kp::entry_exists(dest_.child("dangling")));

    // The destination itself is the user's choice: a link there is followed.
    const auto via_link = kp::host_path::from_host((dest_dir_ / "link").string());
    ASSERT_TRUE(kp::create_output_file(via_link.child("f.txt")));
    EXPECT_TRUE(fs::exists(outer_ / "elsewhere" / "f.txt"));
}

TEST_F(HostFs, RootLevelOperations) {
    const auto root = kp::host_path::from_host((dest_dir_ / "made").string());
    EXPECT_FALSE(kp::path_exists(root));
    EXPECT_TRUE(kp::create_folder(root));
    EXPECT_FALSE(kp::path_exists(root));  // a folder is no file
    EXPECT_TRUE(kp::entry_exists(root));
    EXPECT_TRUE(kp::create_host_folder((dest_dir_ / "made" / "lvl").string()));
    EXPECT_FALSE(kp::create_host_folder((dest_dir_ / "made" / "lvl").string()));
    const auto e = kp::stat_entry((dest_dir_ / "made" / "lvl").string());
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->is_dir);
    EXPECT_FALSE(kp::stat_entry((dest_dir_ / "none").string()));
}

// Why a name cannot be created: the errno values the writer tells a refused name from a
// destination that takes no file.
TEST_F(HostFs, CreationErrorSaysWhy) {
    write_text(dest_dir_ / "taken.txt", "x");
    const auto gone = dest_.child("Gone");
    ASSERT_TRUE(kp::create_folder(gone));
    const auto in_gone = gone.child("f.txt");
    ASSERT_EQ(kp::creation_error(in_gone), 0);  // the level is reached and kept open ...
    fs::remove(dest_dir_ / "Gone");              // ... and then the folder is removed

    const struct {
        const char* label;
        kp::host_path path;
        int error;
    } cases[] = {
        {"free name", dest_.child("new.txt"), 0},
        {"taken name", dest_.child("taken.txt"), EEXIST},
        {"unsafe name", dest_.child(".."), EINVAL},
        {"name too long", dest_.child(std::string(300, 'n')), ENAMETOOLONG},
        {"folder removed", in_gone, ENOENT},
        {"missing folder", dest_.child("none").child("f.txt"), ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(kp::creation_error(c.path), c.error);
        const auto out = kp::create_output_file(c.path);
        EXPECT_EQ(out.is_open(), c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(out.error(), c.error);
        }
    }
    EXPECT_EQ(listing(dest_dir_), (std::vector<std::string>{"new.txt", "taken.txt"}));
}

// An output cut short is removed only while its name still holds that very file.
TEST_F(HostFs, DiscardRemovesOnlyItsOwnFile) {
    const auto p = dest_.child("cut.bin");
    auto out = kp::create_output_file(p);
    ASSERT_TRUE(out);
    const std::string part = "part";
    EXPECT_TRUE(out.write_all(std::as_bytes(std::span(part))));
    EXPECT_TRUE(out.discard(p));
    EXPECT_FALSE(fs::exists(dest_dir_ / "cut.bin"));
    EXPECT_TRUE(out.discard(p)) << "nothing left to remove is no failure";

    // Someone put another file under the name meanwhile: it stays.
    auto second = kp::create_output_file(p);
    ASSERT_TRUE(second);
    fs::remove(dest_dir_ / "cut.bin");
    write_text(dest_dir_ / "cut.bin", "someone else's");
    EXPECT_TRUE(second.discard(p));
    EXPECT_EQ(kt::file_bytes(dest_dir_ / "cut.bin"), "someone else's");
}

// A file whose folder was removed while it was written went nowhere: closing it fails.
TEST_F(HostFs, CloseFailsForAFileRemovedWhileWritten) {
    const auto sub = dest_.child("Sub");
    ASSERT_TRUE(kp::create_folder(sub));
    auto out = kp::create_output_file(sub.child("f.txt"));
    ASSERT_TRUE(out);
    fs::remove_all(dest_dir_ / "Sub");
    const std::string data = "data";
    EXPECT_TRUE(out.write_all(std::as_bytes(std::span(data))));
    EXPECT_FALSE(out.close());
    EXPECT_EQ(out.error(), ENOENT);
}

// ---- device facts -----------------------------------------------------------------

std::uint64_t dev(unsigned maj, unsigned min) {
    return makedev(maj, min);
}

// A fake sysfs: devices/<path> with "dev" files, dev/block/<maj:min> links to them.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = kt::scratch_dir("host_fs_sysfs_" +
                                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(root_ / "sys" / "dev" / "block");
        fs::create_directories(root_ / "sys" / "block");
        roots_.sysfs = (root_ / "sys").string();
        roots_.mountinfo = (root_ / "mountinfo").string();
    }
    // Adds a device directory under devices/ and its dev/block link.
    fs::path add(const std::string& rel, unsigned maj, unsigned min, bool partition = false) {
        const fs::path dir = root_ / "sys" / "devices" / rel;
        fs::create_directories(dir / "holders");
        write_text(dir / "dev", std::to_string(maj) + ":" + std::to_string(min) + "\n");
        if (partition) write_text(dir / "partition", "1\n");
        fs::create_directory_symlink(
            dir, root_ / "sys" / "dev" / "block" / (std::to_string(maj) + ":" + std::to_string(min)));
        return dir;
    }
    static void hold(const fs::path& lower, const fs::path& upper) {
        fs::create_directory_symlink(upper, lower / "holders" / upper.filename());
    }
    static std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    fs::path root_;
    kp::host_roots roots_;
};

TEST_F(FakeSysfs, FamilyOfPartitionsDisksAndStackedDevices) {
    const auto sdb = add("pci/sdb", 8, 16);
    const auto sdb1 = add("pci/sdb/sdb1", 8, 17, true);
    add("pci/sdb/sdb2", 8, 18, true);
    const auto dm0 = add("virtual/dm-0", 253, 0);
    const auto dm1 = add("virtual/dm-1", 253, 1);
    hold(sdb1, dm0);
    hold(dm0, dm1);
    hold(dm1, dm0);                         // a cycle in a strange tree must not hang
    fs::create_directories(sdb / "queue");  // not a partition

    // A partition: itself, its disk, what is stacked on it; not its sibling partition.
    EXPECT_EQ(sorted(kp::block_device_family(dev(8, 17), roots_)),
              sorted({dev(8, 16), dev(8, 17), dev(253, 0), dev(253, 1)}));
    // A whole disk: every partition and what is stacked on them.
    EXPECT_EQ(sorted(kp::block_device_family(dev(8, 16), roots_)),
              sorted({dev(8, 16), dev(8, 17), dev(8, 18), dev(253, 0), dev(253, 1)}));
    // Unknown to sysfs: the device alone.
    EXPECT_EQ(kp::block_device_family(dev(9, 9), roots_), std::vector<std::uint64_t>{dev(9, 9)});
}

TEST_F(FakeSysfs, LoopDevicesBackedByAnImage) {
    const fs::path image = root_ / "disk.img";
    const fs::path other = root_ / "other.img";
    write_text(image, "img");
    write_text(other, "img");
    const auto loop0 = add("virtual/loop0", 7, 0);
    add("virtual/loop0/loop0p1", 259, 0, true);
    const auto loop1 = add("virtual/loop1", 7, 1);
    for (const auto& [loop, backing] : {std::pair{loop0, image}, std::pair{loop1, other}}) {
        fs::create_directories(loop / "loop");
        write_text(loop / "loop" / "backing_file", backing.string() + "\n");
        fs::create_directory_symlink(loop, root_ / "sys" / "block" / loop.filename());
    }
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(sorted(kp::loop_devices_backed_by(st.st_dev, st.st_ino, roots_)), sorted({dev(7, 0), dev(259, 0)}));
}

TEST_F(FakeSysfs, MountSourcesByDeviceNumber) {
    write_text(roots_.mountinfo,
               "22 1 8:17 / /mnt/usb rw,relatime shared:1 - vfat /dev/sdb1 rw\n"
               "23 1 0:52 / /mnt/img rw,nosuid - fuse /srv/my\\040disk.img rw,user_id=0\n"
               "24 1 0:52 / /mnt/again rw - fuse /srv/second.img rw\n"
               "25 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    EXPECT_EQ(kp::mount_sources(dev(8, 17), roots_), std::vector<std::string>{"/dev/sdb1"});
    EXPECT_EQ(kp::mount_sources(dev(0, 52), roots_), (std::vector<std::string>{"/srv/my disk.img", "/srv/second.img"}));
    EXPECT_TRUE(kp::mount_sources(dev(8, 99), roots_).empty());
}

}  // namespace
