// kestrova-cli's answers where there is nothing or not everything to give: a drive
// with nothing to recover, a copy cut short by a read failure, items named alike in
// one folder, refused sources and destinations. FAT images made by mkfs.fat and
// mtools at test time, or the committed fixtures.
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool have_fat_tools() {
    return std::system("command -v mkfs.fat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1") == 0;
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A 1.44 MB FAT12 image made by mkfs.fat, then `commands` (mtools, run in `dir`
// with IMG set to the image).
fs::path make_floppy(const fs::path& dir, const std::string& commands) {
    const fs::path img = dir / "floppy.img";
    const std::string cmd = "cd '" + dir.string() + "' && IMG='" + img.string() +
                            "' && mkfs.fat -C \"$IMG\" 1440 >/dev/null && export MTOOLS_SKIP_CHECK=1 && " + commands;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return img;
}

json json_of(const test::cli_result& r) {
    EXPECT_FALSE(r.out.empty()) << r.err;
    return json::parse(r.out);
}

// The line that says a FAT image is shorter than its volume (`probe --json` of the
// whole image; the cut copy holds `held` sectors).
std::string short_source_line(const fs::path& img, const json& probe, std::uint64_t held) {
    const std::uint64_t total = probe["drive"]["total_sectors"], data = probe["drive"]["first_data_sector"],
                        per_cluster = probe["drive"]["sectors_per_cluster"];
    const std::uint64_t used = data + (total - data) / per_cluster * per_cluster;
    return "kestrova-cli: " + img.string() + ": the source is shorter than its volume: it holds " +
           std::to_string(held) + " of the " + std::to_string(used) +
           " sectors the file system uses (the copy may have been cut short); deleted files and folders stored in "
           "the missing " +
           std::to_string(used - held) + " sectors are missing from the results\n";
}

TEST(CliRecover, NothingToRecoverIsRefusedAndSaysWhatIsLeftOut) {
    if (!have_fat_tools()) GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    const fs::path dir = test::scratch_dir("answers-nothing");
    write_text(dir / "EMPTY.TXT", "");
    write_text(dir / "KEEP.TXT", "still here\n");
    // One deleted file, of size 0; a live one beside it.
    const fs::path img = make_floppy(dir, "mcopy -i \"$IMG\" EMPTY.TXT KEEP.TXT :: && mdel -i \"$IMG\" ::EMPTY.TXT");
    const std::string refusal =
        "kestrova-cli: " + img.string() +
        ": Unable to recover: no deleted files were found on this drive during the last scan.\n";
    const fs::path out = dir / "out";

    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal + "kestrova-cli: " + img.string() +
                         ": 1 deleted file of size 0 was left out; --include-empty recovers it\n");
    EXPECT_FALSE(fs::exists(out));

    // With the option the empty file is there to recover.
    auto all = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet", "--include-empty"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "File(s) were recovered to:\n" + out.string() + "\n");
    ASSERT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::file_size(fs::directory_iterator(out)->path()), 0u);

    // A volume with nothing deleted at all: the refusal alone.
    const fs::path fresh_dir = test::scratch_dir("answers-nothing-fresh");
    const fs::path fresh = make_floppy(fresh_dir, "mcopy -i \"$IMG\" '" + (dir / "KEEP.TXT").string() + "' ::");
    auto none = test::run_cli({"recover", fresh.string(), "--to", out.string() + "2", "--quiet"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "kestrova-cli: " + fresh.string() +
                            ": Unable to recover: no deleted files were found on this drive during the last scan.\n");
    EXPECT_FALSE(fs::exists(out.string() + "2"));
}

// A deleted file whose data runs past the end of a cut image: the writer stops at the
// failed read, and the command names the file that is only partly there.
TEST(CliRecover, CopyCutShortByAReadFailureIsNamed) {
    const fs::path full = test::fixture_image("fat16-small");
    const json probe = json_of(test::run_cli({"probe", full.string(), "--json"}));
    const json scan = json_of(test::run_cli({"scan", full.string(), "--json", "--quiet"}));
    std::uint64_t first_sector = 0, size = 0;
    for (const auto& r : scan["records"])
        if (r["name"] == "Beach Sunset.jpg") {
            first_sector = r["record_sector"];
            size = r["size"];
        }
    ASSERT_GT(size, 0u);
    const std::uint64_t bps = probe["drive"]["bytes_per_sector"];
    const std::uint64_t spc = probe["drive"]["sectors_per_cluster"];
    // Keep the file's first cluster and two sectors of its second.
    const std::uint64_t kept = (spc + 2) * bps;
    ASSERT_LT(kept, size);
    const fs::path dir = test::scratch_dir("answers-cut");
    const fs::path img = dir / "cut.img";
    const std::string bytes = test::file_bytes(full);
    write_text(img, bytes.substr(0, first_sector * bps + kept));
    const fs::path out = dir / "out";

    auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "Photos 2023/Beach Sunset.jpg", "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Couldn\u00B4t read some sector from FAT drive.\nSome file(s) could not be recovered.\n");
    // The image is said to be short (and the scan's reads of the folders past the cut
    // failed), then the file.
    const std::string short_line = short_source_line(img, probe, first_sector + kept / bps);
    const std::string unread = "kestrova-cli: " + img.string() + ": some sectors could not be read during the scan (";
    const std::string warnings =
        "kestrova-cli: warning: " + (out / "Beach Sunset.jpg").string() +
        ": not a complete copy: a sector of the drive could not be read (" + std::to_string(kept) + " of " +
        std::to_string(size) + " bytes written)\n" +
        // The fixture's "photo" is not a JPEG inside: the content check says so.
        "kestrova-cli: warning: " + (out / "Beach Sunset.jpg").string() +
        ": does not look like a JPEG file (its content is application/octet-stream): it may have "
        "been overwritten or put together from the wrong clusters\n";
    EXPECT_EQ(r.err.substr(0, short_line.size() + unread.size()), short_line + unread) << r.err;
    ASSERT_GE(r.err.size(), warnings.size());
    EXPECT_EQ(r.err.substr(r.err.size() - warnings.size()), warnings) << r.err;
    EXPECT_EQ(test::file_bytes(out / "Beach Sunset.jpg"), bytes.substr(first_sector * bps, kept));
}

// Deleted 8.3 names lose their first character, so "AB.TXT" and "CB.TXT" both become
// "?B.TXT": the path is refused with both indexes, and an index picks one.
TEST(CliItems, ItemsNamedAlikeAreChosenByIndex) {
    if (!have_fat_tools()) GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    const fs::path dir = test::scratch_dir("answers-alike");
    write_text(dir / "AB.TXT", "first file\n");
    write_text(dir / "CB.TXT", "the second file, longer\n");
    const fs::path img = make_floppy(dir,
                                     "mmd -i \"$IMG\" ::WORK && mcopy -i \"$IMG\" AB.TXT CB.TXT ::WORK/ && "
                                     "mdel -i \"$IMG\" ::WORK/AB.TXT ::WORK/CB.TXT");

    const json root = json_of(test::run_cli({"list", img.string(), "--json", "--quiet"}));
    ASSERT_EQ(root["rows"].size(), 1u);
    const std::size_t work = root["rows"][0]["index"];
    const json rows = json_of(test::run_cli({"list", img.string(), "#" + std::to_string(work), "--json", "--quiet"}));
    ASSERT_EQ(rows["rows"].size(), 2u);
    std::size_t first = 0, second = 0;
    for (const auto& row : rows["rows"]) {
        EXPECT_EQ(row["name"], "?B.TXT");
        (row["size"] == "11" ? first : second) = row["index"].get<std::size_t>();
    }
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);

    const fs::path out = dir / "out";
    auto ambiguous = test::run_cli({"recover", img.string(), "--to", out.string(), "WORK/?B.TXT", "--quiet"});
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_EQ(ambiguous.out, "");
    EXPECT_EQ(ambiguous.err, "kestrova-cli: " + img.string() + ": \"WORK/?B.TXT\" names 2 items: #" +
                                 std::to_string(first) + " (deleted file, 11 bytes), #" + std::to_string(second) +
                                 " (deleted file, 24 bytes); name one of them by its index, for example #" +
                                 std::to_string(first) + "\n");
    EXPECT_FALSE(fs::exists(out));

    auto chosen =
        test::run_cli({"recover", img.string(), "--to", out.string(), "#" + std::to_string(second), "--quiet"});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    ASSERT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    EXPECT_EQ(test::file_bytes(fs::directory_iterator(out)->path()), "the second file, longer\n");

    // An index that names no listed item, and a file given as list's folder.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } refused[] = {
        {{"recover", img.string(), "--to", out.string(), "#99999"}, "no item \"#99999\""},
        {{"recover", img.string(), "--to", out.string(), "#"}, "no item \"#\""},
        {{"list", img.string(), "#" + std::to_string(first)}, "no folder \"#" + std::to_string(first) + "\""},
        {{"list", img.string(), "WORK/?B.TXT"}, "names 2 items"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.error);
        auto r = test::run_cli(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

// A FAT volume whose FAT cannot be read was not scanned: that is a failure, not an
// empty drive.
TEST(CliScanFat, UnreadableFatIsAFailureNotAnEmptyDrive) {
    const fs::path full = test::fixture_image("fat16-small");
    const json probe = json_of(test::run_cli({"probe", full.string(), "--json"}));
    const std::uint64_t fat_start = probe["drive"]["active_fat_start"];
    const std::uint64_t bps = probe["drive"]["bytes_per_sector"];
    const fs::path dir = test::scratch_dir("answers-fat-cut");
    const fs::path img = dir / "fat-cut.img";
    write_text(img, test::file_bytes(full).substr(0, (fat_start + 1) * bps));
    const std::string text = "Q: the file allocation table could not be read.";

    auto scan = test::run_cli({"scan", img.string(), "--letter", "Q", "--quiet"});
    EXPECT_EQ(scan.status, 1);
    EXPECT_NE(scan.out.find("\n  " + text + "\n"), std::string::npos) << scan.out;
    EXPECT_EQ(scan.out.find("no deleted files"), std::string::npos) << scan.out;
    const std::string short_line = short_source_line(img, probe, fat_start + 1);
    EXPECT_EQ(scan.err, short_line + "kestrova-cli: " + img.string() + ": " + text + "\n");
    for (const std::string command : {"list", "recover"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, img.string(), "--letter", "Q", "--quiet"};
        if (command == "recover") args.insert(args.end(), {"--to", (dir / "out").string()});
        auto r = test::run_cli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, short_line + "kestrova-cli: " + img.string() + ": " + text + "\n");
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// docs/cli.md: 2 for a usage error or a source that cannot be read; the refusal names
// the source as well as its drive letter.
TEST(CliExitStatus, RefusedSourcesAndFileDestinationsExitWith2) {
    const fs::path dir = test::scratch_dir("answers-refused");
    const fs::path zeros = dir / "zeros.img";
    write_text(zeros, std::string(65536, '\0'));
    const std::string line = "kestrova-cli: " + zeros.string() + ": M: is not accessible\n";
    const std::vector<std::vector<std::string>> commands = {
        {"scan", zeros.string(), "--letter", "M"},
        {"scan", zeros.string(), "--letter", "M", "--json"},
        {"list", zeros.string(), "--letter", "M"},
        {"recover", zeros.string(), "--letter", "M", "--to", (dir / "out").string()},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + (args.back() == "--json" ? " --json" : ""));
        auto r = test::run_cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, line);
    }
    EXPECT_FALSE(fs::exists(dir / "out"));

    const fs::path img = test::fixture_image("fat16-small");
    const fs::path file = dir / "a file";
    write_text(file, "not a folder\n");
    for (const std::string& to : {file.string(), file.string() + "/"}) {
        SCOPED_TRACE(to);
        auto r = test::run_cli({"recover", img.string(), "--to", to, "--quiet"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kestrova-cli: " + to + ": exists and is not a folder\n");
        EXPECT_EQ(test::file_bytes(file), "not a folder\n");
    }
}

}  // namespace
}  // namespace kestrova
