// FAT volumes made with mkfs.fat and mtools that show what real volumes hold: folders
// whose cluster chain loops (a damaged FAT, patched in after mtools wrote the files)
// are listed up to the loop with a warning, as The Sleuth Kit's fls lists them; deleted
// long names whose 8.3 name does not keep their first character (".BigMamma.swp",
// "+plus.txt") keep their long name.
#include "fat_tool_image.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#define REQUIRE_FAT_TOOLS() \
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed (scripts/setup)"

// Paths ("Docs/name") of the deleted files of a scan --json, by their real names.
std::set<std::string> deleted_paths(const json& scan) {
    std::set<std::string> out;
    for (const auto& it : test::scanned_items(scan["records"])) {
        if (it.record["kind"] != 2) continue;
        out.insert(test::join_path(it.path));
    }
    return out;
}

// The deleted files `fls -rd` lists ("r/r * 23:\tDocs/name"), or nullopt without fls.
std::optional<std::set<std::string>> fls_deleted(const fs::path& image) {
    if (std::system("command -v fls >/dev/null 2>&1") != 0) return std::nullopt;
    const fs::path out = image.string() + ".fls";
    const std::string cmd = "fls -rd '" + image.string() + "' >'" + out.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    std::set<std::string> names;
    std::istringstream lines(test::file_bytes(out));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("r/r * ", 0) != 0) continue;
        const auto tab = line.find('\t');
        if (tab != std::string::npos) names.insert(line.substr(tab + 1));
    }
    return names;
}

// FAT32 with one-sector clusters: the root (cluster 2) and Docs (cluster 3) take three
// clusters each for twelve long-named files. Then the root's FAT entry is made to point
// at itself and Docs' second cluster back at its first, in both FATs: the root keeps
// its first cluster, Docs its first two.
const char* const loop_root_and_docs = R"(python3 - "$IMG" <<'PY'
import struct, sys
img = sys.argv[1]
d = bytearray(open(img, 'rb').read())
bps, res, nf = struct.unpack_from('<H', d, 11)[0], struct.unpack_from('<H', d, 14)[0], d[16]
spf, root = struct.unpack_from('<I', d, 36)[0], struct.unpack_from('<I', d, 44)[0]
def nxt(c): return struct.unpack_from('<I', d, res * bps + 4 * c)[0] & 0x0FFFFFFF
def chain(c):
    out = [c]
    while nxt(out[-1]) < 0x0FFFFFF8: out.append(nxt(out[-1]))
    return out
assert root == 2 and len(chain(2)) == 3 and len(chain(3)) == 3, (chain(2), chain(3))
docs = chain(3)
for f in range(nf):
    fat = (res + f * spf) * bps
    struct.pack_into('<I', d, fat + 4 * root, root)
    struct.pack_into('<I', d, fat + 4 * docs[1], docs[0])
open(img, 'wb').write(d)
PY)";

TEST(CliFatMends, LoopingFolderChainsAreListedUpToTheLoopWithAWarning) {
    REQUIRE_FAT_TOOLS();
    const fs::path dir = test::scratch_dir("fat-looping-chains");
    const fs::path img = dir / "loop.img";
    std::vector<std::string> steps = {"m mmd ::/Docs"};
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::to_string(i);
        steps.push_back("content f" + n + " " + std::to_string(700 + 37 * i));
        steps.push_back("m mcopy f" + n + " '::/Root file number " + n + ".txt'");
        steps.push_back("m mcopy f" + n + " '::/Docs/Document number " + n + ".dat'");
    }
    // Root file 2 and Documents 1 and 6 lie in the clusters kept; Root file 11 and
    // Document 12 in the ones the loops cut off.
    steps.push_back(
        "m mdel '::/Root file number 2.txt' '::/Root file number 11.txt' '::/Docs/Document number 1.dat' "
        "'::/Docs/Document number 6.dat' '::/Docs/Document number 12.dat'");
    steps.push_back(loop_root_and_docs);
    ASSERT_EQ(test::make_fat_tool_image(img, 40960, "-F 32 -s 1", steps), "");
    const std::string before = test::file_sha256(img);

    const std::set<std::string> expected = {"Root file number 2.txt", "Docs/Document number 1.dat",
                                            "Docs/Document number 6.dat"};
    if (const auto fls = fls_deleted(img)) {
        EXPECT_EQ(*fls, expected) << "The Sleuth Kit reads the loops otherwise";
    }

    const auto scan = test::run_cli({"scan", img.string(), "--json", "--quiet"});
    EXPECT_EQ(scan.status, 1) << scan.err;
    const json j = json::parse(scan.out);
    EXPECT_EQ(deleted_paths(j), expected);
    const std::string warning =
        "M: the cluster chains of 2 folders loop back on themselves (a damaged file allocation table): the root "
        "folder, the folder \"Docs\". Each was read up to its loop, every cluster once; entries stored after the "
        "damaged links are missing from the results.";
    ASSERT_EQ(j["messages"].size(), 1u) << j["messages"].dump();
    EXPECT_EQ(j["messages"][0]["level"], "warning");
    const std::string text = j["messages"][0]["text"];
    EXPECT_EQ(text.substr(1), warning.substr(1)) << text;  // the letter is the drive's
    EXPECT_NE(scan.err.find(": warning: " + text + "\n"), std::string::npos) << scan.err;

    const auto listing = test::run_cli({"scan", img.string()});
    EXPECT_EQ(listing.status, 1);
    EXPECT_NE(listing.out.find("Root file number 2.txt"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("Document number 6.dat"), std::string::npos) << listing.out;
    EXPECT_NE(listing.err.find("kestrova-cli: " + img.string() + ": warning: " + text), std::string::npos)
        << listing.err;

    // What was listed is written; the exit status still says the scan was incomplete.
    const fs::path out = dir / "out";
    const auto rec = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(rec.status, 1) << rec.out << rec.err;
    EXPECT_TRUE(fs::exists(out / "Docs" / "Document number 6.dat")) << rec.out << rec.err;
    EXPECT_EQ(test::file_sha256(img), before) << "the source changed";
}

TEST(CliFatMends, DeletedLongNamesWhoseFirstCharacterTheShortNameDropsKeepTheirName) {
    REQUIRE_FAT_TOOLS();
    const fs::path dir = test::scratch_dir("fat-dot-names");
    const fs::path img = dir / "dots.img";
    // mtools makes BIGMAM~1.SWP and _PLUS~1.TXT, as Linux and Windows do.
    ASSERT_EQ(test::make_fat_tool_image(img, 8192, "-F 16 -s 1",
                                        {"content swap 3000", "content plus 1200", "content plain 800", "m mmd ::/Work",
                                         "m mcopy swap ::/Work/.BigMamma.swp", "m mcopy plus '::/+plus.txt'",
                                         "m mcopy plain ::/Work/Report.txt",
                                         "m mdel ::/Work/.BigMamma.swp '::/+plus.txt' ::/Work/Report.txt"}),
              "");
    const auto names = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"scan", img.string(), "--json", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = test::run_cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return deleted_paths(json::parse(r.out));
    };
    EXPECT_EQ(names({}), (std::set<std::string>{"Work/.BigMamma.swp", "+plus.txt", "Work/Report.txt"}));
    // The first letter the checksum proves replaces the deleted entry's 0xE5.
    EXPECT_EQ(names({"--no-long-names"}),
              (std::set<std::string>{"Work/BIGMAM~1.SWP", "_PLUS~1.TXT", "Work/REPORT.TXT"}));

    const fs::path out = dir / "out";
    const auto rec = test::run_cli({"recover", img.string(), "--to", out.string(), "Work/.BigMamma.swp", "--quiet"});
    EXPECT_EQ(rec.status, 0) << rec.out << rec.err;
    EXPECT_EQ(test::file_sha256(out / ".BigMamma.swp"), test::file_sha256(dir / "swap"));
}

}  // namespace
}  // namespace kestrova
