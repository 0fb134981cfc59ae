// Real Unicode names: a long name whose characters the ANSI code page lacks (Japanese,
// Chinese, Cyrillic, Greek, emoji) is listed, shown in JSON beside its ANSI form, and
// recovered under its real name, byte-identical, on a FAT32 image made with mkfs.fat
// and mtools and on an NTFS image written through ntfs-3g (fixture ntfs-names).
#include "fat_tool_image.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#define REQUIRE_FAT_TOOLS() \
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed (scripts/setup)"

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The first column of `list`'s rows (after the heading line).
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

// The records of `scan --json` by their (UTF-8) `name`.
std::vector<json> records_named(const json& scan, const std::string& name) {
    std::vector<json> out;
    for (const auto& r : scan["records"])
        if (r["name"] == name) out.push_back(r);
    return out;
}

// Rewrites the first UTF-16 units of the long-name entry whose name starts with
// `from` (ASCII) to the units given as hex: what mtools cannot write (units outside
// the BMP, unpaired surrogates, a "/").
std::string lfn_patch(const std::string& from, const std::string& units) {
    return "python3 - \"$IMG\" '" + from + "' '" + units +
           "' <<'PY'\n"
           "import sys\n"
           "img, frm, units = sys.argv[1], sys.argv[2], [int(u, 16) for u in sys.argv[3].split()]\n"
           "d = bytearray(open(img, 'rb').read())\n"
           "offs = (1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30)\n"
           "hit = 0\n"
           "for p in range(0, len(d) - 31, 32):\n"
           "    if d[p + 11] != 0x0F or ((d[p] & 0x1F) != 1 and d[p] != 0xE5): continue\n"
           "    if all(d[p + offs[i]] == ord(c) and d[p + offs[i] + 1] == 0 for i, c in enumerate(frm)):\n"
           "        for i, u in enumerate(units): d[p + offs[i]:p + offs[i] + 2] = u.to_bytes(2, 'little')\n"
           "        hit += 1\n"
           "assert hit == 1, hit\n"
           "open(img, 'wb').write(d)\n"
           "PY";
}

TEST(CliUnicodeNames, FatLongNamesAreListedAndRecoveredUnderTheirRealNames) {
    REQUIRE_FAT_TOOLS();
    const fs::path dir = test::scratch_dir("unicode-fat32");
    const fs::path img = dir / "u.img";
    ASSERT_EQ(test::make_fat_tool_image(
                  img, 34000, "-F 32 -s 1",
                  {"content j1 3000", "content z1 700", "content r1 5000", "content g1 1500", "content s1 2000",
                   "content s2 2100", "content s3 2200", "content e1 900", "content b1 400", "content h1 500",
                   "content l1 800", "content p1 600", "content f1 1200", "m mmd ::/Unicode",
                   "m mcopy j1 '::/Unicode/日本語の文書.txt'", "m mcopy z1 '::/Unicode/中文文件.txt'",
                   "m mcopy r1 '::/Unicode/Русский текст.txt'", "m mcopy g1 '::/Unicode/Ελληνικά.txt'",
                   "m mcopy s1 '::/Unicode/한국어.txt'", "m mcopy s2 '::/Unicode/абв.txt'",
                   "m mcopy s3 '::/Unicode/日本語.txt'", "m mcopy e1 '::/Unicode/_Ysmile.txt'",
                   "m mcopy b1 '::/Unicode/_Qbad.txt'", "m mcopy h1 '::/Unicode/_S日x.txt'",
                   "m mcopy l1 '::/Unicode/Łódź.txt'", "m mcopy p1 '::/Unicode/plain name.txt'",
                   "m mmd '::/Unicode/Фото'", "m mcopy f1 '::/Unicode/Фото/снимок.txt'",
                   // The folder stays (a deleted folder's entries past its first cluster are
                   // not found, and these names take more than one 512-byte cluster).
                   "m mdeltree '::/Unicode/Фото'", "m mdel '::/Unicode/*'",
                   // An emoji (a surrogate pair), an unpaired high surrogate, and a "/" after a
                   // character the ANSI form lacks. Each name starts with "_" as mcopy writes it,
                   // which is the short name's first character that the checksum covers.
                   lfn_patch("_Y", "D83D DE00"), lfn_patch("_Q", "D800"), lfn_patch("_S", "65E5 002F")}),
              "");
    const std::string before = test::file_sha256(img);

    auto list = test::run_cli({"list", img.string(), "Unicode"});
    ASSERT_EQ(list.status, 0) << list.err;
    const std::string bad = "\xEF\xBF\xBDQbad.txt";  // U+FFFD for the lone surrogate
    std::vector<std::string> want{"plain name.txt", "Ελληνικά.txt", "Łódź.txt", "Русский текст.txt", "Фото/",
                                  "한국어.txt",        "абв.txt",      "中文文件.txt", "日/日x.txt",          "日本語.txt",
                                  "日本語の文書.txt", bad,           "😀smile.txt"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed_names(list.out), want) << list.out;
    EXPECT_EQ(list.out.find("___"), std::string::npos) << list.out;

    // JSON: `name` stays the ANSI form, `unicode_name` is the real one; exact names have none.
    auto scan = test::run_cli({"scan", img.string(), "--json", "--quiet"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const json j = json::parse(scan.out);
    const auto same_ansi = records_named(j, "___.txt");
    ASSERT_EQ(same_ansi.size(), 3u) << "the three names no longer share one ANSI form";
    std::vector<std::string> real;
    for (const auto& r : same_ansi) real.push_back(r.value("unicode_name", ""));
    std::sort(real.begin(), real.end());
    EXPECT_EQ(real, (std::vector<std::string>{"абв.txt", "日本語.txt", "한국어.txt"}));
    const auto latin = records_named(j, "Lódz.txt");
    ASSERT_EQ(latin.size(), 1u);
    EXPECT_EQ(latin[0]["unicode_name"], "Łódź.txt");
    const auto plain = records_named(j, "plain name.txt");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_FALSE(plain[0].contains("unicode_name"));

    // Items are named by their real names.
    auto one = test::run_cli({"list", img.string(), "Unicode/Фото"});
    EXPECT_EQ(listed_names(one.out), std::vector<std::string>{"снимок.txt"}) << one.out << one.err;

    const fs::path out = dir / "out";
    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the name with a "/" falls to the default name.
    EXPECT_EQ(r.out, "File(s) were recovered to:\n" + out.string() +
                         "\nSome files were recovered using the default filename ZOV_????.\n");
    const fs::path u = out / "Unicode";
    std::vector<std::string> written{"ZOV_0001.txt", "plain name.txt", "Ελληνικά.txt", "Łódź.txt",
                                     "Русский текст.txt", "Фото", "한국어.txt", "абв.txt", "中文文件.txt",
                                     "日本語.txt", "日本語の文書.txt", bad, "😀smile.txt"};
    std::sort(written.begin(), written.end());
    ASSERT_EQ(names_in(u), written);
    const std::pair<const char*, const char*> files[] = {
        {"日本語の文書.txt", "j1"}, {"中文文件.txt", "z1"}, {"Русский текст.txt", "r1"}, {"Ελληνικά.txt", "g1"},
        {"한국어.txt", "s1"},         {"абв.txt", "s2"},     {"日本語.txt", "s3"},       {"😀smile.txt", "e1"},
        {"ZOV_0001.txt", "h1"},    {"Łódź.txt", "l1"},    {"plain name.txt", "p1"},   {"Фото/снимок.txt", "f1"}};
    for (const auto& [name, content] : files)
        EXPECT_EQ(test::file_bytes(u / name), test::file_bytes(dir / content)) << name;
    EXPECT_EQ(test::file_bytes(u / bad), test::file_bytes(dir / "b1"));
    EXPECT_EQ(test::file_sha256(img), before) << "recovering changed the source";

    // A second run into the same place: every real name exists and no earlier sibling
    // explains it, so each is a name conflict, as with ANSI names.
    auto again = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet", "Unicode"});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_NE(again.out.find("Name conflict"), std::string::npos) << again.out;
}

TEST(CliUnicodeNames, NtfsNamesAreListedAndRecoveredUnderTheirRealNames) {
    const std::string name = "ntfs-names";
    const json truth = test::fixture_truth(name);
    const fs::path img = test::fixture_image(name);
    const fs::path dir = test::scratch_dir("unicode-ntfs");

    auto list = test::run_cli({"list", img.string(), "Unicode"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> want;
    for (const auto& f : truth["files"]) {
        const std::string path = f["path"];
        if (path.rfind("Unicode/", 0) != 0 || path.find('/', 8) != std::string::npos) continue;
        want.push_back(path.substr(8) + (f["type"] == "folder" ? "/" : ""));
    }
    std::sort(want.begin(), want.end());
    ASSERT_EQ(want.size(), 10u);
    EXPECT_EQ(listed_names(list.out), want) << list.out;

    auto scan = test::run_cli({"scan", img.string(), "--json", "--quiet"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const json j = json::parse(scan.out);
    EXPECT_EQ(records_named(j, "___.txt").size(), 3u);
    for (const auto& r : j["records"]) {
        if (r["name"] == "plain.txt") {
            EXPECT_FALSE(r.contains("unicode_name"));
        }
    }

    const fs::path out = dir / "out";
    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "File(s) were recovered to:\n" + out.string() + "\n");
    for (const auto& f : truth["files"]) {
        if (f["type"] != "file" || f["deleted"] != true) continue;
        const fs::path got = out / fs::path(f["path"].get<std::string>());
        ASSERT_TRUE(fs::exists(got)) << "not recovered under its real name: " << f["path"];
        EXPECT_EQ(test::file_sha256(got), f["sha256"].get<std::string>()) << f["path"];
    }
    std::size_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        const std::string n = e.path().filename().string();
        EXPECT_EQ(n.find("___"), std::string::npos) << n;
        EXPECT_EQ(n.find("_1."), std::string::npos) << n;
        written += e.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(written, 10u);
}

}  // namespace
}  // namespace kestrova
