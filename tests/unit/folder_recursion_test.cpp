// The folder recursion on byte-level FAT volumes: which records it enters and
// passes over, a tree nested 2,000 levels deep recovered on a small stack, and a
// folder whose name no host folder can have.
#include "fat_builder.hpp"

#include "recovery/folder_recursion.hpp"
#include "recovery/recover_run.hpp"
#include "scan/scan_driver.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::bytes;
using test::fat_builder;
using test::fat_type;

class QuietSink final : public recovery::RecoverySink {};

struct scanned {
    explicit scanned(const fat_builder& b) : drive(b.image()) {
        node = tree.append_child(tree.root(), "E:", 10, 10);
        EXPECT_TRUE(scan_drive_now(drive.doc, ui, tree, draw, drive.index, node).started);
    }
    recovery::RecoveryContext context() { return {drive.doc, drive.doc, drive.doc, drive.doc, sink}; }
    recovery::RecoverReport recover_drive(const fs::path& to) {
        recovery::RecoverRequest request;
        request.tree_item = 0;
        request.destination = to.string();
        fs::create_directories(to);
        auto ctx = context();
        return recovery::run_recovery(drive.app, ctx, request);
    }
    test::fat_drive drive;
    ScanUi ui;
    RecordedTree tree;
    TreeDrawState draw;
    tree_node node = no_node;
    QuietSink sink;
};

// Every entry below dir (relative, sorted).
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs f on a thread with a stack of `size` bytes.
void on_small_stack(std::size_t size, const std::function<void()>& f) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size), 0);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// The content of `name` in the folder reached from `root` through `levels` folders
// named `folder`, read level by level (the whole path is longer than PATH_MAX).
std::optional<std::string> read_nested(const fs::path& root, const std::string& folder, int levels,
                                       const std::string& name) {
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        const int next = ::openat(fd, folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) return std::nullopt;
    const int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (file < 0) return std::nullopt;
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(file, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(file);
    return out;
}

// A tree as mdeltree leaves it, 2,000 folders deep: each level a deleted folder
// holding a deleted file and the next level. Recovering the drive recreates every
// level; the recursion keeps its own stack, so it runs on a 512 KiB thread stack,
// and each level's folder stays open, so no level is walked down from the top again.
TEST(FolderRecursion, TwoThousandLevelsRecoverOnASmallStack) {
    constexpr int levels = 2000;
    constexpr std::uint32_t first = 2;              // folder k at cluster first + k
    constexpr std::uint32_t data = first + levels;  // file data of level k at cluster data + k
    fat_builder b(fat_type::fat16, 2 * levels + 8);
    std::uint32_t parent = 0;
    for (int k = 0; k < levels; ++k) {
        auto folder = test::folder_entry("LEVEL      ", first + k);
        folder.deleted = true;
        b.add_folder(parent, folder);
        auto file = test::file_entry("NOTE    TXT", data + k, 20);
        file.deleted = true;
        b.add(first + k, file.build());
        b.write_cluster(data + k, bytes(20, static_cast<std::byte>('a' + k % 26)));
        parent = first + k;
    }
    scanned s(b);
    ASSERT_GE(s.drive.doc.catalogue->size(), static_cast<std::size_t>(2 * levels));

    // std::filesystem removes a tree with one open folder per level, more than a
    // low descriptor limit allows for this one; rm does not.
    const fs::path work = fs::path(KESTROVA_TEST_WORK_DIR) / "scratch" / "recursion-deep";
    const std::string remove_tree = "rm -rf '" + work.string() + "'";
    ASSERT_EQ(std::system(remove_tree.c_str()), 0);
    const fs::path out = test::scratch_dir("recursion-deep") / "out";
    recovery::RecoverReport report;
    on_small_stack(512 * 1024, [&] { report = s.recover_drive(out); });

    EXPECT_EQ(report.outcome, recovery::outcome_written);
    for (int k : {0, 1, levels / 2, levels - 1}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(read_nested(out, "_EVEL", k + 1, "_OTE.TXT"), std::string(20, static_cast<char>('a' + k % 26)));
    }
    EXPECT_FALSE(read_nested(out, "_EVEL", levels + 1, "_OTE.TXT"));
    EXPECT_EQ(std::system(remove_tree.c_str()), 0);
}

// A folder whose name no host folder can have ("..", which a hostile volume can
// name a folder) takes the default folder name inside the destination, and the
// folders after it still come back. Before, it ended the run with "Cannot create
// target directories".
TEST(FolderRecursion, FolderNameNoHostFolderCanHaveDoesNotEndTheRun) {
    fat_builder b(fat_type::fat16, 64);
    auto hostile = test::folder_entry("DOTDOT     ", 10);
    hostile.deleted = true;
    b.add_folder(0, hostile, u"Dotdot");
    auto inner = test::file_entry("INNER   TXT", 11, 30);
    inner.deleted = true;
    b.add(10, inner.build());
    b.write_cluster(11, bytes(30, std::byte{'i'}));
    auto later = test::folder_entry("LATER      ", 20);
    later.deleted = true;
    b.add_folder(0, later, u"Later");
    auto after = test::file_entry("AFTER   TXT", 21, 40);
    after.deleted = true;
    b.add(20, after.build());
    b.write_cluster(21, bytes(40, std::byte{'l'}));
    scanned s(b);
    // The scan refuses such long names itself; the recursion must not rely on it.
    Catalogue& cat = *s.drive.doc.catalogue;
    std::size_t renamed = 0;
    for (std::size_t i = 0; i < cat.size(); ++i)
        if (cat.at(i).name == "Dotdot") {
            cat.at(i).name = "..";
            ++renamed;
        }
    ASSERT_EQ(renamed, 1u);

    const fs::path root = test::scratch_dir("recursion-hostile");
    const fs::path out = root / "out";
    const auto report = s.recover_drive(out);
    EXPECT_EQ(report.outcome, recovery::outcome_written | recovery::outcome_default_name);
    EXPECT_EQ(listing(root), (std::vector<std::string>{"out", "out/Later", "out/Later/_FTER.TXT", "out/ZOV_0001",
                                                       "out/ZOV_0001/_NNER.TXT"}));
    EXPECT_EQ(test::file_bytes(out / "ZOV_0001" / "_NNER.TXT"), std::string(30, 'i'));
    EXPECT_EQ(test::file_bytes(out / "Later" / "_FTER.TXT"), std::string(40, 'l'));
}

// Which records the walk enters, on a catalogue laid out by hand: unaccepted
// candidates ("xxx") and kinds of 10 and more are passed over with everything below
// them; a name that only begins with "xxx" is an ordinary folder; the drive's walk
// goes on past the "last D" marker; a folder of another drive is created but not
// entered; a record deeper than a direct entry without its folder is passed over.
TEST(FolderRecursion, EntersWhatTheRulesSay) {
    fat_builder b(fat_type::fat16, 64);
    scanned s(b);
    CUdxDoc& doc = s.drive.doc;
    const std::int32_t here = doc.current_drive_code - 2;
    struct row {
        const char* name;
        std::int32_t depth;
        std::int32_t kind = kind_deleted_folder;
        std::int32_t drive = 0;  // offset from this drive's index
    };
    const row rows[] = {{"A", 1},
                        {"B", 2},
                        {"C", 3},
                        {"xxx", 2},
                        {"Hidden", 3},
                        {"xxxKeep", 2},
                        {"Other", 2, 11},
                        {"Below", 3},
                        {name_last_d, depth_last_d, kind_template},
                        {"E", 1},
                        {"F", 1, kind_folder_in_use, 1},
                        {"G", 2},
                        {"Stray", 3},
                        {name_end_scan, depth_end, kind_template}};
    Catalogue& cat = *doc.catalogue;
    while (cat.size() > 1) cat.erase(cat.size() - 1);
    cat.at(0).drive_index = here;
    for (const row& r : rows) {
        CCatalogueRecord rec;
        rec.name = r.name;
        rec.depth = r.depth;
        rec.kind = r.kind;
        rec.attributes = 0x10;
        rec.drive_index = here + r.drive;
        cat.push_back(rec);
    }

    auto ctx = s.context();
    const fs::path drive = test::scratch_dir("recursion-walk") / "drive";
    fs::create_directories(drive);
    EXPECT_EQ(recovery::undelete_dir(ctx, 0, drive.string() + "/"), 0u);
    EXPECT_EQ(listing(drive), (std::vector<std::string>{"A", "A/B", "A/B/C", "A/xxxKeep", "E", "F"}));

    const fs::path one = test::scratch_dir("recursion-walk") / "one";
    fs::create_directories(one);
    EXPECT_EQ(recovery::undelete_dir(ctx, 1, one.string()), 0u);
    EXPECT_EQ(listing(one), (std::vector<std::string>{"A", "A/B", "A/B/C", "A/xxxKeep"}));
    // Two separators: refused before anything is made.
    EXPECT_EQ(recovery::undelete_dir(ctx, 1, one.string() + "//"), recovery::outcome_cannot_create_folder);
}

}  // namespace
}  // namespace kestrova
