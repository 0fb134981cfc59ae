// Destination checks: absolute path, not on the scanned source, one trailing separator
// at most, missing folders created level by level.
#include "recovery/destination.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <climits>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kp = kestrova::platform;
namespace kr = kestrova::recovery;
namespace kt = kestrova::test;
namespace fs = std::filesystem;
using kr::destination_refusal;

namespace {

// Relative paths of everything under dir, sorted, so that expected lists such as {"one",
// "one/two"} compare in a fixed order.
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

// The "major:minor" form used in sysfs dev files, in dev/block link names and in mountinfo lines.
std::string majmin(std::uint64_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

class Destination : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own scratch folder holding a fake sysfs (sys/dev/block and sys/block)
        // and an empty mountinfo. These are passed as roots_, so check_destination looks at them
        // and not at the host's tables.
        work_ = kt::scratch_dir("destination_" +
                                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        base_ = work_ / "base";
        fs::create_directories(base_);
        fs::create_directories(work_ / "sys" / "dev" / "block");
        fs::create_directories(work_ / "sys" / "block");
        write_text(work_ / "mountinfo", "");
        roots_.sysfs = (work_ / "sys").string();
        roots_.mountinfo = (work_ / "mountinfo").string();
        struct stat st {};
        ASSERT_EQ(::stat(base_.c_str(), &st), 0);
        // The device that the base folder lives on, used to mark base as lying on a scanned
        // source.
        base_dev_ = st.st_dev;
        // A block device that is not the one holding the temp folder.
        elsewhere_.devices = {makedev(4000, 7)};
    }
    // Appends rel as is, with no separator added: rel must be empty or begin with "/".
    std::string at(const std::string& rel) const { return base_.string() + rel; }
    kr::destination_check check(const std::string& path, const kr::scanned_source& source) const {
        return kr::check_destination(path, source, roots_);
    }
    // A fake sysfs device directory with its dev/block link.
    fs::path add_device(const std::string& rel, std::uint64_t dev, bool partition = false) {
        // Builds the device directory with a holders subfolder and a dev file, plus a partition
        // marker when asked. It links the directory under sys/dev/block by major:minor, which is
        // how a device number leads to its sysfs node.
        const fs::path dir = work_ / "sys" / "devices" / rel;
        fs::create_directories(dir / "holders");
        write_text(dir / "dev", majmin(dev) + "\n");
        if (partition) write_text(dir / "partition", "1\n");
        fs::create_directory_symlink(dir, work_ / "sys" / "dev" / "block" / majmin(dev));
        return dir;
    }
    // A 4096-byte file whose device and inode numbers identify it as the scanned image.
    kr::file_identity make_image() {
        write_text(work_ / "disk.img", std::string(4096, '\0'));
        struct stat st {};
        EXPECT_EQ(::stat((work_ / "disk.img").c_str(), &st), 0);
        return {st.st_dev, st.st_ino};
    }

    fs::path work_, base_;
    std::uint64_t base_dev_ = 0;
    kp::host_roots roots_;
    kr::scanned_source elsewhere_;
};

// ---- path form ------------------------------------------------------------------------

struct form_case {
    const char* label;
    std::string path;  // "{}" stands for the temp folder
    destination_refusal refusal;
    const char* message;
    // The relative paths that listing(base_) must show after the check: the folders the check
    // created.
    std::vector<std::string> created;
};
// Lets gtest print a case by its label instead of by raw bytes.
void PrintTo(const form_case& k, std::ostream* os) {
    *os << k.label;
}

class DestinationForm : public Destination, public ::testing::WithParamInterface<form_case> {};

TEST_P(DestinationForm, ChecksTheTypedPath) {
    const auto& k = GetParam();
    std::string path = k.path;
    // Only the first "{}" is replaced by the base folder's absolute path.
    if (const auto at_base = path.find("{}"); at_base != std::string::npos) path.replace(at_base, 2, base_.string());
    const auto r = check(path, elsewhere_);
    EXPECT_EQ(r.refusal, k.refusal);
    EXPECT_EQ(r.ok, k.refusal == destination_refusal::none);
    EXPECT_EQ(r.message, k.message);
    // The path is handed back exactly as typed, trailing separator included.
    EXPECT_EQ(r.path, path);  // passed on as typed
    EXPECT_EQ(listing(base_), k.created);
}

// A drive-letter path is not absolute here. Two trailing separators, in any mix of slash and
// backslash, are invalid, while one is accepted and the level is created. Inside the path an empty
// level is allowed. With "new/../other", "new" is made as a level before ".." is passed, so it
// stays next to "other".
INSTANTIATE_TEST_SUITE_P(
    Paths, DestinationForm,
    ::testing::Values(
        form_case{"empty", "", destination_refusal::not_absolute, "Please select a path.", {}},
        form_case{"relative", "out/sub", destination_refusal::not_absolute, "Please select a path.", {}},
        form_case{"dot_relative", "./out", destination_refusal::not_absolute, "Please select a path.", {}},
        form_case{"drive_letter", "C:\\out", destination_refusal::not_absolute, "Please select a path.", {}},
        form_case{"two_slashes", "{}/x//", destination_refusal::invalid_path, "Invalid Path.", {}},
        form_case{"slash_backslash", "{}/x/\\", destination_refusal::invalid_path, "Invalid Path.", {}},
        form_case{"two_backslashes", "{}/x\\\\", destination_refusal::invalid_path, "Invalid Path.", {}},
        // Short levels that add up past PATH_MAX: refused before any of them is made.
        form_case{"longer_than_path_max",
                  [] {
                      std::string p = "{}";
                      while (p.size() < PATH_MAX) p += "/" + std::string(100, 'x');
                      return p;
                  }(),
                  destination_refusal::invalid_path, "Invalid Path.", {}},
        form_case{"one_slash", "{}/x/", destination_refusal::none, "", {"x"}},
        form_case{"one_backslash", "{}/x\\", destination_refusal::none, "", {"x"}},
        form_case{"existing", "{}", destination_refusal::none, "", {}},
        form_case{"filesystem_root", "/", destination_refusal::none, "", {}},
        form_case{
            "three_levels", "{}/one/two/three", destination_refusal::none, "", {"one", "one/two", "one/two/three"}},
        form_case{"dot_dot_level", "{}/new/../other", destination_refusal::none, "", {"new", "other"}},
        form_case{"empty_level", "{}/a//b", destination_refusal::none, "", {"a", "a/b"}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- creation failures ---------------------------------------------------------------------

TEST_F(Destination, LevelUnderAFileCannotBeCreated) {
    // A plain file stands where a folder is needed, so creating plain.txt/sub fails. The message
    // names that first level, not the deepest one asked for.
    write_text(base_ / "plain.txt", "x");
    const auto r = check(at("/plain.txt/sub/deeper"), elsewhere_);
    EXPECT_EQ(r.refusal, destination_refusal::cannot_create);
    EXPECT_EQ(r.message, "Could not create directory\n" + at("/plain.txt/sub"));
}

TEST_F(Destination, LevelsBeforeTheFailureStay) {
    // A 300-character name cannot be created. "made" was created before it and is not removed when
    // the next level fails.
    const std::string too_long(300, 'n');  // longer than any host name may be
    const auto r = check(at("/made/" + too_long + "/deeper"), elsewhere_);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Could not create directory\n" + at("/made/" + too_long));
    EXPECT_EQ(listing(base_), std::vector<std::string>{"made"});
}

// ---- the scanned source ------------------------------------------------------------------------

TEST_F(Destination, RefusedOnTheScannedDevice) {
    kr::scanned_source scanned;
    scanned.devices = {base_dev_};
    // "/new//" alone would be refused as an invalid path; here the scanned-source refusal is the
    // one reported, and nothing at all is created.
    for (const std::string rel : {"", "/", "/new/level", "/new//"}) {
        const auto r = check(at(rel), scanned);
        EXPECT_EQ(r.refusal, destination_refusal::on_scanned_source) << rel;
        EXPECT_EQ(r.message, "You cannot save the files to the drive where they were located.") << rel;
    }
    EXPECT_TRUE(listing(base_).empty());  // refused before anything is created
}

TEST_F(Destination, RefusedOnAPartitionOfTheScannedDisk) {
    // The temp folder's device is partition 1 of disk 4001:0; partition 2 is elsewhere.
    const std::uint64_t disk = makedev(4001, 0), other_partition = makedev(4001, 2);
    add_device("pci/disk", disk);
    add_device("pci/disk/part1", base_dev_, true);
    add_device("pci/disk/part2", other_partition, true);
    EXPECT_EQ(check(at("/out"), kr::scanned_source::block_device(disk, roots_)).refusal,
              destination_refusal::on_scanned_source);
    EXPECT_EQ(check(at("/out"), kr::scanned_source::block_device(base_dev_, roots_)).refusal,
              destination_refusal::on_scanned_source);
    // A sibling partition is another drive.
    EXPECT_TRUE(check(at("/out"), kr::scanned_source::block_device(other_partition, roots_)).ok);
}

TEST_F(Destination, RefusedOnTheImageFileItself) {
    // The source is identified by the image file's device and inode. The image path, with or
    // without a trailing slash or a sub-level, is refused.
    const auto image = kr::scanned_source::image_file(make_image(), roots_);
    const std::string img = (work_ / "disk.img").string();
    for (const std::string& p : {img, img + "/", img + "/sub"}) {
        const auto r = check(p, image);
        EXPECT_EQ(r.refusal, destination_refusal::on_scanned_source) << p;
    }
    // Beside the image, on the same file system, is fine.
    EXPECT_TRUE(check(at("/out"), image).ok);
    EXPECT_TRUE(fs::is_directory(base_ / "out"));
}

TEST_F(Destination, RefusedWhereTheImageIsMounted) {
    const auto id = make_image();
    const std::string img = (work_ / "disk.img").string();
    // Mounted by a FUSE driver: the mount table names the image as the source.
    write_text(work_ / "mountinfo", "40 1 " + majmin(base_dev_) + " / /mnt/img rw - fuse " + img + " rw\n");
    EXPECT_EQ(check(at("/out"), kr::scanned_source::image_file(id, roots_)).refusal,
              destination_refusal::on_scanned_source);
    // Attached to a loop device that holds the temp folder's file system.
    write_text(work_ / "mountinfo", "");
    const auto loop = add_device("virtual/loop9", base_dev_);
    fs::create_directories(loop / "loop");
    write_text(loop / "loop" / "backing_file", img + "\n");
    fs::create_directory_symlink(loop, work_ / "sys" / "block" / "loop9");
    EXPECT_EQ(check(at("/out"), kr::scanned_source::image_file(id, roots_)).refusal,
              destination_refusal::on_scanned_source);
}

TEST_F(Destination, IdentifiesAnOpenedImage) {
    const auto id = make_image();
    kp::open_error err{};
    const auto source = kp::file_source::open((work_ / "disk.img").string(), err);
    ASSERT_TRUE(source);
    // A source opened from a regular file is identified as an image with the file's device and
    // inode, and with no block devices.
    const auto scanned = kr::identify_scanned_source(*source, roots_);
    ASSERT_TRUE(scanned.image);
    EXPECT_EQ(scanned.image->dev, id.dev);
    EXPECT_EQ(scanned.image->ino, id.ino);
    EXPECT_TRUE(scanned.devices.empty());
    EXPECT_EQ(check((work_ / "disk.img").string(), scanned).refusal, destination_refusal::on_scanned_source);
}

}  // namespace
