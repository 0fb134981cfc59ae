// Failing disks and failing destinations, through the real read and write paths.
//
// Sources: a fixture image served by the eio_fuse test file system, whose reads fail
// with EIO in chosen sector ranges (also behind a read-only loop device), or that ends
// itself or cuts its file short when a chosen sector is read. Destinations: small
// file systems that fill up, turn read-only or are removed while a recovery writes
// into them (eio_fuse runs the change when the recovery reads a chosen sector, so it
// happens at a known point without any waiting), folders we may not write to, and
// paths longer than PATH_MAX.
//
// Whatever fails, the CLI ends (each run has a generous time limit), says what went
// wrong, exits 1, and never calls a file recovered that is not complete.
#include "failing_media.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every CLI run here has this limit; `timeout` answers 124 when it is reached.
const std::string time_limit = "timeout -k 10 300";
constexpr int timed_out = 124;
constexpr std::uint64_t sector = 512;

const char* const fat_image = "fat16-small";
const char* const ntfs_image = "ntfs-c1k";

test::cli_result run_limited(const std::vector<std::string>& args, const std::string& prefix = {}) {
    return test::run_cli(args, prefix.empty() ? time_limit : time_limit + " " + prefix);
}

// The scan of an intact fixture (`scan --json`), once per image.
const json& intact_scan(const std::string& image) {
    static std::map<std::string, json> scans;
    auto it = scans.find(image);
    if (it == scans.end()) {
        const auto r = run_limited({"scan", test::fixture_image(image).string(), "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        it = scans.emplace(image, json::parse(r.out)).first;
    }
    return it->second;
}

// The record of the intact scan whose path is `path` ("DOCS/Meeting Minutes.txt").
json record_at(const std::string& image, const std::string& path) {
    for (const auto& item : test::scanned_items(intact_scan(image)["records"]))
        if (test::join_path(item.path) == path) return item.record;
    ADD_FAILURE() << image << ": no record " << path;
    return json::object();
}

std::uint64_t sectors_per_cluster(const std::string& image) {
    return intact_scan(image)["drive"]["sectors_per_cluster"].get<std::uint64_t>();
}

// The first sector of an NTFS file's data: its intact recovery's first sector, found in the image.
std::uint64_t data_sector_of(const std::string& image, const std::string& path) {
    const fs::path out = test::scratch_dir("failing-media-find-data");
    const auto r = run_limited({"recover", test::fixture_image(image).string(), "--to", out.string(), path});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = test::file_bytes(out / test::split_path(path).back());
    EXPECT_GE(bytes.size(), 2 * sector) << path << " should span several sectors";
    const std::string disk = test::file_bytes(test::fixture_image(image));
    const std::string first = bytes.substr(0, sector);
    const std::size_t at = disk.find(first);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(at % sector, 0u);
    EXPECT_EQ(disk.find(first, at + 1), std::string::npos) << "the data of " << path << " is not unique";
    return at / sector;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- Failing sources: the scan ----------------------------------------------------

struct scan_case {
    const char* name;
    const char* image;
    // The failing sectors, worked out from the intact scan.
    test::sector_span (*failing)();
    const char* expected;       // on standard error
    const char* lost;           // a name the scan no longer shows ("" for none)
    const char* still_found;    // a name it still shows ("" for none)
};

const scan_case scan_cases[] = {
    {"inside_the_fat", fat_image,
     [] {
         const auto& d = intact_scan(fat_image)["drive"];
         // Its middle: a loop device fails whole 4 KiB pages, which must leave the boot sector.
         const auto middle = d["active_fat_start"].get<std::uint64_t>() + d["sectors_per_fat"].get<std::uint64_t>() / 2;
         return test::sector_span{middle, middle};
     },
     "the file allocation table could not be read.", "", ""},
    {"inside_a_folder", fat_image,
     [] {
         const auto s = record_at(fat_image, "DOCS")["record_sector"].get<std::uint64_t>();
         return test::sector_span{s, s + sectors_per_cluster(fat_image) - 1};
     },
     "some sectors could not be read during the scan", "Meeting Minutes.txt", "Beach Sunset.jpg"},
    {"mft_record_0", ntfs_image,
     [] {
         const auto& d = intact_scan(ntfs_image)["drive"];
         const auto s = d["mft_start_cluster"].get<std::uint64_t>() * sectors_per_cluster(ntfs_image);
         return test::sector_span{s, s};
     },
     "An error occured while trying to scan the drive (error code 7).", "", ""},
    {"inside_the_mft", ntfs_image,
     [] {
         const auto s = record_at(ntfs_image, "Many/entry 17.txt")["record_sector"].get<std::uint64_t>();
         return test::sector_span{s, s + 1};
     },
     "some sectors could not be read during the scan", "entry 17.txt", "entry 29.txt"},
};

struct scan_param {
    scan_case c;
    bool loop;  // through a read-only loop device over the served file
};

class FailingSource : public ::testing::TestWithParam<scan_param> {};

TEST_P(FailingSource, ScanSaysWhatCouldNotBeRead) {
    const auto& [c, loop] = GetParam();
    if (const auto why = loop ? test::loop_unavailable() : test::fuse_unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const test::sector_span failing = c.failing();
    std::string error;
    auto disk = test::eio_disk::start({test::fixture_image(c.image), {failing}, {}, {}, {}, {}},
                                      test::scratch_dir(std::string("failing-source-") + c.name), error);
    ASSERT_TRUE(disk) << error;
    const std::string source = loop ? disk->attach_loop(error) : disk->file().string();
    ASSERT_FALSE(source.empty()) << error;

    const auto r = run_limited({"scan", source});
    EXPECT_NE(r.status, timed_out) << "the scan did not end";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.expected)) << r.err;
    if (*c.lost) {
        EXPECT_FALSE(contains(r.out, c.lost)) << r.out;
    }
    if (*c.still_found) {
        EXPECT_TRUE(contains(r.out, c.still_found)) << r.out;
    }
    EXPECT_TRUE(disk->logged("eio")) << "the failing sectors " << failing.first << "-" << failing.last
                                     << " were never read";
    EXPECT_TRUE(disk->stop()) << "the mount stayed";
}

std::vector<scan_param> scan_params() {
    std::vector<scan_param> out;
    for (const auto& c : scan_cases)
        for (bool loop : {false, true}) out.push_back({c, loop});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingSource, ::testing::ValuesIn(scan_params()),
                         [](const auto& info) {
                             return std::string(info.param.c.name) + (info.param.loop ? "_loop_device" : "_fuse_file");
                         });

// ---- Failing sources: recovering a file with an unreadable sector -----------------

struct unreadable_case {
    const char* name;
    const char* image;
    const char* item;
    std::uint64_t (*first_data_sector)();
    const char* read_message;
};

const unreadable_case unreadable_cases[] = {
    {"fat", fat_image, "Photos 2023/Beach Sunset.jpg",
     [] { return record_at(fat_image, "Photos 2023/Beach Sunset.jpg")["record_sector"].get<std::uint64_t>(); },
     "Couldn\u00B4t read some sector from FAT drive."},
    {"ntfs", ntfs_image, "Deleted Root File.bin", [] { return data_sector_of(ntfs_image, "Deleted Root File.bin"); },
     "Couldn\u00B4t read some sector from NTFS drive."},
};

class UnreadableFileData : public ::testing::TestWithParam<std::tuple<unreadable_case, bool>> {};

TEST_P(UnreadableFileData, RecoveryIsReportedIncomplete) {
    const auto& [c, loop] = GetParam();
    if (const auto why = loop ? test::loop_unavailable() : test::fuse_unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const std::uint64_t second = c.first_data_sector() + 1;
    const fs::path work = test::scratch_dir(std::string("unreadable-data-") + c.name + (loop ? "-loop" : ""));
    std::string error;
    auto disk = test::eio_disk::start({test::fixture_image(c.image), {{second, second}}, {}, {}, {}, {}}, work, error);
    ASSERT_TRUE(disk) << error;
    const std::string source = loop ? disk->attach_loop(error) : disk->file().string();
    ASSERT_FALSE(source.empty()) << error;
    const fs::path out = work / "out";

    const auto r = run_limited({"recover", source, "--to", out.string(), c.item, "--json"});
    EXPECT_NE(r.status, timed_out) << "the recovery did not end";
    EXPECT_EQ(r.status, 1) << r.err;
    const json report = json::parse(r.out);
    const auto messages = report["messages"].get<std::vector<std::string>>();
    EXPECT_EQ(messages, (std::vector<std::string>{c.read_message, "Some file(s) could not be recovered."}));
    ASSERT_EQ(report["items"].size(), 1u);
    const auto bits = report["items"][0]["bits"].get<std::vector<int>>();
    EXPECT_EQ(std::count(bits.begin(), bits.end(), 1), 0) << "reported as written whole";
    EXPECT_TRUE(contains(r.err, "not a complete copy: a sector of the drive could not be read")) << r.err;
    EXPECT_TRUE(disk->logged("eio"));
    EXPECT_TRUE(disk->stop());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableFileData,
                         ::testing::Combine(::testing::ValuesIn(unreadable_cases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_loop_device" : "_fuse_file");
                         });

// ---- Failing sources: the source goes away during the scan ------------------------

struct vanish_case {
    const char* name;
    const char* image;
    const char* record;  // the record whose sector the source goes away at
    bool truncate;       // the file is cut short there; else the server ends
};

const vanish_case vanish_cases[] = {
    {"fat_server_ends", fat_image, "Photos 2023", false},
    {"fat_image_truncated", fat_image, "Photos 2023", true},
    {"ntfs_server_ends", ntfs_image, "Many/entry 17.txt", false},
    {"ntfs_image_truncated", ntfs_image, "Many/entry 17.txt", true},
};

class DisappearingSource : public ::testing::TestWithParam<vanish_case> {};

TEST_P(DisappearingSource, ScanEndsWithAMessage) {
    const vanish_case& c = GetParam();
    if (const auto why = test::fuse_unavailable(); !why.empty()) GTEST_SKIP() << why;
    const auto at = record_at(c.image, c.record)["record_sector"].get<std::uint64_t>();
    test::eio_options o{test::fixture_image(c.image), {}, {}, {}, {}, {}};
    (c.truncate ? o.truncate_at : o.vanish_at) = at;
    std::string error;
    auto disk = test::eio_disk::start(o, test::scratch_dir(std::string("disappearing-") + c.name), error);
    ASSERT_TRUE(disk) << error;

    const auto r = run_limited({"scan", disk->file().string()});
    EXPECT_NE(r.status, timed_out) << "the scan did not end";
    EXPECT_EQ(r.status, 1) << "no crash, and not a success: " << r.err;
    EXPECT_TRUE(contains(r.err, "some sectors could not be read during the scan")) << r.err;
    EXPECT_TRUE(disk->logged(c.truncate ? "truncate" : "vanish")) << "the source never went away";
    EXPECT_TRUE(disk->stop()) << "the mount stayed";
}

INSTANTIATE_TEST_SUITE_P(Cases, DisappearingSource, ::testing::ValuesIn(vanish_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Failing destinations ---------------------------------------------------------

// The items of a `recover --json` report by volume path.
std::map<std::string, json> items_by_path(const json& report) {
    std::map<std::string, json> out;
    for (const auto& item : report["items"]) out[item["path"].get<std::string>()] = item;
    return out;
}

bool written_whole(const json& item) {
    const auto bits = item["bits"].get<std::vector<int>>();
    return std::find(bits.begin(), bits.end(), 1) != bits.end();
}

// Every regular file below `root` is an output the report calls written whole, with
// the size of its record: nothing partial stays that looks complete.
void expect_only_complete_files(const fs::path& root, const json& report, const std::string& image) {
    std::map<std::string, std::uint64_t> complete;
    for (const auto& item : report["items"])
        if (written_whole(item) && item["output"].is_string())
            complete[item["output"].get<std::string>()] =
                record_at(image, item["path"].get<std::string>())["size"].get<std::uint64_t>();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const auto found = complete.find(it->path().string());
        ASSERT_NE(found, complete.end()) << it->path() << " is left behind but was not written whole";
        EXPECT_EQ(fs::file_size(it->path()), found->second) << it->path();
    }
}

TEST(FailingDestination, FullDestinationStopsTheRunAndRemovesTheCutFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (mounts a small tmpfs)";
    const fs::path work = test::scratch_dir("destination-full");
    std::string error;
    // Two pages: the first files fit, the drive's others do not.
    auto dst = test::scratch_mount::tmpfs(work / "dst", 8192, error);
    ASSERT_TRUE(dst) << error;

    const auto r = run_limited({"recover", test::fixture_image(fat_image).string(), "--to", dst->path().string(),
                                "--json"});
    EXPECT_NE(r.status, timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    const json report = json::parse(r.out);
    const auto messages = report["messages"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "File could not be saved. Is the disk full?"),
              messages.end());
    std::size_t whole = 0, cut = 0;
    for (const auto& item : report["items"]) {
        if (written_whole(item)) ++whole;
        const auto bits = item["bits"].get<std::vector<int>>();
        if (std::find(bits.begin(), bits.end(), 12) == bits.end()) continue;
        ++cut;
        EXPECT_TRUE(item["output"].is_null()) << "the cut file was not removed: " << item;
    }
    EXPECT_GE(whole, 1u) << "the destination should take the first files";
    EXPECT_EQ(cut, 1u) << "the run goes on no further than the file that did not fit";
    EXPECT_TRUE(contains(r.err, "writing failed (No space left on device); the incomplete file was removed")) << r.err;
    EXPECT_TRUE(contains(r.err, "the recovery stopped early: not all files were written")) << r.err;
    expect_only_complete_files(dst->path(), report, fat_image);
}

// A destination that changes while the recovery runs: the change is made by eio_fuse
// when the recovery reads a chosen sector of the source.
struct change_case {
    const char* name;
    const char* image;
    std::vector<const char*> items;  // recovered in this order
    // The sector whose read makes the change: the record of the last item (NTFS: read
    // before its output is created), or a sector inside its data (FAT: while it is written).
    std::uint64_t (*trigger)();
    enum { plain, tmpfs, ext4 } mount;
    const char* command;  // run with DST replaced by the destination
    const char* stop_message;
    const char* stderr_text;
    bool left_behind;  // the cut file cannot be removed (the destination is read-only)
};

std::uint64_t ntfs_second_record() {
    return record_at(ntfs_image, "Documents/tiny note.txt")["record_sector"].get<std::uint64_t>();
}
std::uint64_t fat_inside_data() {
    return record_at(fat_image, "Photos 2023/Beach Sunset.jpg")["record_sector"].get<std::uint64_t>() + 6;
}

const change_case change_cases[] = {
    {"turns_read_only_between_files", ntfs_image, {"Deleted Root File.bin", "Documents/tiny note.txt"},
     ntfs_second_record, change_case::tmpfs, "mount -o remount,ro DST", "Cannot save to:\n",
     "cannot be created (Read-only file system)", false},
    {"removed_between_files", ntfs_image, {"Deleted Root File.bin", "Documents/tiny note.txt"}, ntfs_second_record,
     change_case::plain, "rm -rf DST", "Cannot save to:\n", "cannot be created (No such file or directory)", false},
    {"turns_read_only_while_writing", fat_image, {"DOCS/Meeting Minutes.txt", "Photos 2023/Beach Sunset.jpg"},
     fat_inside_data, change_case::ext4, "mount -o remount,abort DST", "File could not be saved. Is the disk full?",
     "the incomplete file could not be removed: it is not a complete copy", true},
    {"removed_while_writing", fat_image, {"DOCS/Meeting Minutes.txt", "Photos 2023/Beach Sunset.jpg"},
     fat_inside_data, change_case::plain, "rm -rf DST", "File could not be saved. Is the disk full?",
     "the incomplete file was removed", false},
};

class ChangingDestination : public ::testing::TestWithParam<change_case> {};

TEST_P(ChangingDestination, TheFileCaughtIsNeverCalledRecovered) {
    const change_case& c = GetParam();
    if (const auto why = test::fuse_unavailable(); !why.empty()) GTEST_SKIP() << why;
    const fs::path work = test::scratch_dir(std::string("destination-") + c.name);
    std::string error;
    std::optional<test::scratch_mount> mounted =
        c.mount == change_case::tmpfs  ? test::scratch_mount::tmpfs(work / "fs", 1 << 20, error)
        : c.mount == change_case::ext4 ? test::scratch_mount::ext4(work / "fs", 4 << 20, error)
                                       : std::nullopt;
    if (c.mount != change_case::plain) {
        ASSERT_TRUE(mounted) << error;
    }
    // The read-only cases change the mount itself; a removed destination is a folder below it.
    const fs::path dst = c.mount == change_case::plain ? work / "dst" : mounted->path();
    std::string command = c.command;
    command.replace(command.find("DST"), 3, test::quote(dst.string()));

    test::eio_options o{test::fixture_image(c.image), {}, {}, {}, c.trigger(), command};
    auto disk = test::eio_disk::start(o, work, error);
    ASSERT_TRUE(disk) << error;
    std::vector<std::string> args{"recover", disk->file().string(), "--to", dst.string(), "--json"};
    args.insert(args.end(), c.items.begin(), c.items.end());

    const auto r = run_limited(args);
    EXPECT_NE(r.status, timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(disk->logged("run")) << "the destination was not changed during the run";
    const json report = json::parse(r.out);
    const auto messages = report["messages"].get<std::vector<std::string>>();
    const auto items = items_by_path(report);
    ASSERT_EQ(items.size(), 2u) << r.out;
    const json& first = items.at(c.items[0]);
    const json& caught = items.at(c.items[1]);
    EXPECT_TRUE(written_whole(first)) << first;
    EXPECT_FALSE(written_whole(caught)) << caught;
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.rfind(c.stop_message, 0) == 0; }))
        << r.out;
    EXPECT_TRUE(contains(r.err, c.stderr_text)) << r.err;
    EXPECT_TRUE(contains(r.err, "the recovery stopped early: not all files were written")) << r.err;
    if (c.left_behind) {
        // Still there, but the warning and the report name it as not complete.
        EXPECT_TRUE(caught["output"].is_string());
        EXPECT_TRUE(contains(r.err, "not a complete copy: writing the file failed")) << r.err;
    } else {
        EXPECT_TRUE(caught["output"].is_null()) << caught;
        if (fs::exists(dst)) expect_only_complete_files(dst, report, c.image);
    }
    EXPECT_TRUE(disk->stop());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangingDestination, ::testing::ValuesIn(change_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Destinations that take no file from the start: the run ends at the first file.
TEST(FailingDestination, DestinationThatTakesNoFileEndsTheRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (mounts, and a user without rights to switch to)";
    if (test::run_quietly("command -v setpriv") != 0) GTEST_SKIP() << "setpriv is not installed";
    const fs::path work = test::scratch_dir("destination-refusing");
    std::string error;
    auto read_only = test::scratch_mount::tmpfs(work / "ro", 1 << 20, error);
    ASSERT_TRUE(read_only) << error;
    ASSERT_TRUE(read_only->remount_read_only());
    const fs::path locked = work / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // The user the run drops to must reach the image.
    const fs::path image = work / "image.img";
    fs::copy_file(test::fixture_image(fat_image), image);
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    for (fs::path p = work; p != p.parent_path(); p = p.parent_path())
        if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
            GTEST_SKIP() << p << " is closed to other users";

    const struct {
        const char* name;
        fs::path dst;
        std::string prefix;
    } cases[] = {
        {"read-only file system", read_only->path(), ""},
        {"folder without write permission", locked, "setpriv --reuid=65534 --regid=65534 --clear-groups"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_limited({"recover", image.string(), "--to", c.dst.string(), "Photos 2023/Beach Sunset.jpg"},
                                   c.prefix);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "Cannot save to:\n" + c.dst.string() + "\n\nPlease choose a valid path.\n");
        EXPECT_TRUE(contains(r.err, "not all files were written")) << r.err;
        EXPECT_TRUE(fs::is_empty(c.dst));
    }
}

// Reads a file below an open folder, one level at a time (the whole path may be longer
// than PATH_MAX).
std::optional<std::string> read_below(const fs::path& root, const std::vector<std::string>& levels) {
    int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; dir >= 0 && i + 1 < levels.size(); ++i) {
        const int next = ::openat(dir, levels[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    if (dir < 0) return std::nullopt;
    const int fd = ::openat(dir, levels.back().c_str(), O_RDONLY | O_CLOEXEC);
    ::close(dir);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

TEST(FailingDestination, PathsLongerThanPathMax) {
    const fs::path work = test::scratch_dir("destination-path-max");
    const std::string image = test::fixture_image(fat_image).string();
    std::string deep = work.string();
    while (deep.size() < PATH_MAX + 100) deep += "/" + std::string(200, 'd');

    // A destination the host cannot name in one piece: refused before any folder is made.
    const auto refused = run_limited({"recover", image, "--to", deep});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(contains(refused.err, "Invalid Path.")) << refused.err.substr(0, 300);
    EXPECT_TRUE(fs::is_empty(work));

    // A destination just short of the limit: the recovered folders go past it, and the
    // files are written whole all the same.
    std::string near_text = deep.substr(0, PATH_MAX - 8);
    while (near_text.back() == '/') near_text.pop_back();
    const fs::path near = near_text;
    fs::create_directories(near);
    const auto r = run_limited({"recover", image, "--to", near.string(), "DOCS"});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    const json truth = test::fixture_truth(fat_image);
    std::size_t checked = 0;
    for (const auto& f : truth["files"]) {
        const std::string path = f["path"];
        if (!f["deleted"].get<bool>() || f["type"] != "file" || path.rfind("DOCS/", 0) != 0) continue;
        // As the 8.3 entry shows it: a deleted short name lost its first character.
        auto levels = test::split_path(path);
        for (auto& l : levels) {
            if (l == "old") l = "OLD";
            if (l == "report.txt") l = "_EPORT.TXT";
        }
        const auto bytes = read_below(near, levels);
        ASSERT_TRUE(bytes) << path << " was not written below " << near.string().size() << " bytes of path";
        EXPECT_GE(near.string().size() + path.size() + 1, std::size_t{PATH_MAX});
        EXPECT_EQ(test::sha256_hex(*bytes), f["sha256"]) << path;
        ++checked;
    }
    EXPECT_EQ(checked, 3u);
}

}  // namespace
}  // namespace kestrova
