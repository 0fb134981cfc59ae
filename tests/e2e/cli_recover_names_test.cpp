// kestrova-cli list and recover on small images made with mkfs.fat and mtools at
// test time: names that only look special ("xxx notes.txt"), long names that do not
// fit a Linux file system's 255-byte names, and a file whose name is taken by a
// recovered folder.
#include "fat_tool_image.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <filesystem>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

#define REQUIRE_FAT_TOOLS() \
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed (scripts/setup)"

// The names of a folder's entries (UTF-8), sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The first column of `list`'s rows (after the heading line); folders end in "/".
std::vector<std::string> listed_names(const std::string& out) {
    std::vector<std::string> names;
    std::size_t pos = out.find('\n');
    while (pos != std::string::npos && pos + 1 < out.size()) {
        const std::size_t end = out.find('\n', pos + 1);
        const std::string line = out.substr(pos + 1, end - pos - 1);
        names.push_back(line.substr(0, line.find('\t')));
        pos = end;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Names that begin with "xxx" are ordinary names; only the second scan's rejected
// candidates carry the marker, and they are named exactly "xxx".
TEST(CliRecoverNames, NamesBeginningWithXxxAreListedAndRecovered) {
    REQUIRE_FAT_TOOLS();
    const fs::path dir = test::scratch_dir("names-xxx");
    const fs::path img = dir / "xxx.img";
    ASSERT_EQ(test::make_fat_tool_image(
                  img, 1440, "-s 8",
                  {"content notes 900", "content other 700", "content inner 300", "m mmd ::/Work",
                   "m mcopy notes '::/Work/xxx notes.txt'", "m mcopy other ::/Work/other.txt", "m mmd ::/Work/xxxTemp",
                   "m mcopy inner '::/Work/xxxTemp/Inner file.txt'", "m mdeltree ::/Work"}),
              "");
    const std::string before = test::file_sha256(img);

    auto list = test::run_cli({"list", img.string(), "Work"});
    ASSERT_EQ(list.status, 0) << list.err;
    // other.txt fits 8.3, so mtools writes no long name and the deleted entry lost its "o".
    EXPECT_EQ(listed_names(list.out), (std::vector<std::string>{"?THER.TXT", "xxx notes.txt", "xxxTemp/"})) << list.out;
    auto inner = test::run_cli({"list", img.string(), "Work/xxxTemp"});
    EXPECT_EQ(listed_names(inner.out), std::vector<std::string>{"Inner file.txt"}) << inner.out << inner.err;

    const fs::path out = dir / "out";
    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "File(s) were recovered to:\n" + out.string() + "\n");
    EXPECT_EQ(names_in(out / "Work"), (std::vector<std::string>{"_THER.TXT", "xxx notes.txt", "xxxTemp"}));
    EXPECT_EQ(test::file_bytes(out / "Work" / "xxx notes.txt"), test::file_bytes(dir / "notes"));
    EXPECT_EQ(test::file_bytes(out / "Work" / "xxxTemp" / "Inner file.txt"), test::file_bytes(dir / "inner"));

    // The folder alone, as an item.
    const fs::path one = dir / "one";
    auto item = test::run_cli({"recover", img.string(), "--to", one.string(), "Work/xxxTemp", "--quiet"});
    EXPECT_EQ(item.status, 0) << item.err;
    EXPECT_EQ(test::file_bytes(one / "xxxTemp" / "Inner file.txt"), test::file_bytes(dir / "inner"));
    EXPECT_EQ(test::file_sha256(img), before) << "recovering changed the source";
}

// A legal FAT long name of 255 characters can take 510 bytes in UTF-8 (765 with "€"),
// more than ext4, xfs, btrfs or tmpfs take for one name. Such a name is shortened at
// a character boundary, keeping its extension, and the later folders still come back.
// (mtools keeps at most about 260 bytes of a name, so the image's names are just
// over the limit.)
TEST(CliRecoverNames, LongNamesAreShortenedAndTheRunGoesOn) {
    REQUIRE_FAT_TOOLS();
    const fs::path dir = test::scratch_dir("names-long");
    const fs::path img = dir / "long.img";
    std::string folder = "L";
    for (int i = 0; i < 128; ++i) folder += "\xC3\xA9";  // é: 257 bytes
    std::string euros;
    for (int i = 0; i < 84; ++i) euros += "\xE2\x82\xAC";                              // €
    const std::string file_a = "F" + euros + "A.txt", file_b = "F" + euros + "B.txt";  // 258 bytes
    // mtools finds names of more than about 128 characters by a wildcard only, so the
    // folder is filled under a short name and renamed afterwards.
    ASSERT_EQ(test::make_fat_tool_image(
                  img, 1440, "-s 8",
                  {"content a 1000", "content b 2000", "content c 300", "m mmd ::/Short",
                   "m mcopy a '::/Short/" + file_a + "'", "m mcopy b '::/Short/" + file_b + "'",
                   "m mren ::/Short '" + folder + "'", "m mmd ::/Zlater", "m mcopy c '::/Zlater/After long.txt'",
                   "m mdeltree '::/L*'", "m mdeltree ::/Zlater"}),
              "");
    auto scan = test::run_cli({"scan", img.string(), "--json", "--quiet"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    ASSERT_NE(scan.out.find(file_a), std::string::npos) << "the image does not hold the long names whole";

    const fs::path out = dir / "out";
    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "File(s) were recovered to:\n" + out.string() + "\n");

    // "L" and 127 of the 128 "é": 255 bytes.
    std::string short_folder = "L";
    for (int i = 0; i < 127; ++i) short_folder += "\xC3\xA9";
    ASSERT_EQ(names_in(out), (std::vector<std::string>{short_folder, "Zlater"}));
    // Both file names cut to the same 254 bytes ("F", 83 "€", ".txt"): the second is
    // numbered, its base cut one character more to leave room for "_1".
    const std::string euros83 = euros.substr(0, 83 * 3);
    const std::string cut_a = "F" + euros83 + ".txt";
    const std::string cut_b = "F" + euros83.substr(0, 82 * 3) + "_1.txt";
    ASSERT_EQ(names_in(out / short_folder), (std::vector<std::string>{cut_b, cut_a}));  // sorted: "_" before "€"
    EXPECT_EQ(test::file_bytes(out / short_folder / cut_a), test::file_bytes(dir / "a"));
    EXPECT_EQ(test::file_bytes(out / short_folder / cut_b), test::file_bytes(dir / "b"));
    EXPECT_EQ(test::file_bytes(out / "Zlater" / "After long.txt"), test::file_bytes(dir / "c"));
}

// A deleted folder DATA and a deleted file XATA in one folder are both "?ATA" once
// deleted. The folder is recovered first; a folder cannot be opened as a file, so
// the file's name neither exists nor can be created, and the default names take
// over: ZOV_0001 for "?ATA"; for "?ATA.BAK" its own base with the default extension.
TEST(CliRecoverNames, FileNamedLikeARecoveredFolderTakesTheDefaultName) {
    REQUIRE_FAT_TOOLS();
    const fs::path dir = test::scratch_dir("names-folder-file");
    const fs::path img = dir / "data.img";
    ASSERT_EQ(test::make_fat_tool_image(img, 1440, "-s 8",
                                        {"content in1 100", "content in2 200", "content f1 300", "content f2 400",
                                         "m mmd ::/Dir", "m mmd ::/Dir/DATA", "m mcopy in1 '::/Dir/DATA/Inner one.txt'",
                                         "m mmd ::/Dir/DATA.BAK", "m mcopy in2 '::/Dir/DATA.BAK/Inner two.txt'",
                                         "m mcopy f1 ::/Dir/XATA", "m mcopy f2 ::/Dir/XATA.BAK", "m mdeltree ::/Dir"}),
              "");

    auto list = test::run_cli({"list", img.string(), "Dir"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(listed_names(list.out), (std::vector<std::string>{"?ATA", "?ATA.BAK", "?ATA.BAK/", "?ATA/"}));

    const fs::path out = dir / "out";
    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "File(s) were recovered to:\n" + out.string() +
                         "\nSome files were recovered using the default file extension ZOV."
                         "\nSome files were recovered using the default filename ZOV_????.\n");
    EXPECT_EQ(names_in(out / "Dir"), (std::vector<std::string>{"ZOV_0001", "_ATA", "_ATA.BAK", "_ATA.ZOV"}));
    EXPECT_TRUE(fs::is_directory(out / "Dir" / "_ATA"));
    EXPECT_EQ(test::file_bytes(out / "Dir" / "_ATA" / "Inner one.txt"), test::file_bytes(dir / "in1"));
    EXPECT_EQ(test::file_bytes(out / "Dir" / "ZOV_0001"), test::file_bytes(dir / "f1"));
    EXPECT_EQ(test::file_bytes(out / "Dir" / "_ATA.ZOV"), test::file_bytes(dir / "f2"));
}

}  // namespace
}  // namespace kestrova
