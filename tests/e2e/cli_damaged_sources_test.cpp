// Sources that are not whole, and runs that are cut off, say so: a Windows volume with
// nothing deleted refuses a recovery of the drive, an E01 chunk that fails its checksum
// is a failed read, a raw image cut short is said to be short (and its missing part
// counts as unread), and `cat` into a pipe whose reader is gone leaves no copy of the
// file behind.
#include "fat_tool_image.hpp"
#include "test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

extern char** environ;

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#define CORPUS_FILE(var, relative)                                           \
    const std::optional<fs::path> var##_found = test::corpus_file(relative); \
    if (!var##_found) {                                                      \
        GTEST_SKIP() << test::corpus_absent(relative);                       \
    }                                                                        \
    const fs::path var = *var##_found

constexpr const char* nothing_found =
    "Unable to recover: no deleted files were found on this drive during the last scan.";
constexpr const char* short_source = "the source is shorter than its volume";
constexpr const char* unread_sectors = "some sectors could not be read during the scan";

json parsed(const test::cli_result& r) {
    try {
        return json::parse(r.out);
    } catch (const json::exception& e) {
        ADD_FAILURE() << "no JSON: " << e.what() << "\n" << r.out << r.err;
        return json::object();
    }
}

// The first `bytes` bytes of `from`, as a file of their own.
fs::path cut_copy(const fs::path& from, std::uint64_t bytes, const std::string& name) {
    const fs::path to = test::scratch_dir("damaged-" + name) / (name + ".img");
    fs::copy_file(from, to);
    fs::resize_file(to, bytes);
    return to;
}

// ---------------------------------------------------------------------------------
// Windows 8 and later keep "$Extend\$Deleted" in use on every NTFS volume: a scan
// with nothing deleted still catalogues "$Extend", which is nothing to recover.

TEST(CliDamagedSources, WindowsVolumeWithNothingDeletedRefusesTheDriveRecovery) {
    struct source {
        std::string packed;
        std::string name;
    } sources[] = {
        {"velociraptor-test-ntfs/test.ntfs.dd.gz", "velociraptor-test.ntfs.dd"},
        {"dissect-ntfs/ntfs-cloud.bin.gz", "dissect-ntfs-cloud.bin"},
    };
    std::size_t checked = 0;
    for (const auto& s : sources) {
        SCOPED_TRACE(s.packed);
        const auto packed = test::corpus_file(s.packed);
        if (!packed) continue;
        const fs::path img = test::unpacked_image(*packed, s.name);
        const std::string before = test::file_sha256(img);
        // The scan keeps "$Extend" (and shows no deleted file).
        const auto scan = test::run_cli({"scan", img.string(), "--json", "--quiet"});
        ASSERT_EQ(scan.status, 0) << scan.err;
        bool extend = false;
        for (const auto& it : test::scanned_items(parsed(scan)["records"])) {
            EXPECT_NE(it.record["kind"], 2) << test::join_path(it.path);
            extend = extend || test::join_path(it.path) == "$Extend";
        }
        EXPECT_TRUE(extend) << "the volume no longer shows the case";

        const fs::path out = test::scratch_dir("damaged-nothing-" + s.name) / "out";
        const auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("kestrova-cli: " + img.string() + ": " + nothing_found + "\n"), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(test::file_sha256(img), before);
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << test::corpus_absent(sources[0].packed);
}

// ---------------------------------------------------------------------------------
// E01 chunks carry checksums: one changed byte makes its chunk a failed read.

class CliCorruptEwf : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v ewfacquire >/dev/null && command -v ewfverify >/dev/null") != 0)
            GTEST_SKIP() << "ewfacquire and ewfverify are not installed (scripts/setup)";
        raw_ = test::fixture_image("ntfs-4k");
        // One folder per test: CTest runs them in parallel processes.
        dir_ = test::scratch_dir(std::string("damaged-ewf-") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // An uncompressed E01 of the fixture (the chunks hold the volume's bytes as they
    // are), in which the one place holding `bytes` has one byte changed.
    fs::path corrupt_e01(const std::string& name, const std::string& bytes) {
        const fs::path base = dir_ / name;
        const std::string make =
            "ewfacquire -u -q -c deflate:none -t '" + base.string() + "' '" + raw_.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(make.c_str()), 0);
        const fs::path e01 = base.string() + ".E01";
        std::string image = test::file_bytes(e01);
        const std::size_t at = image.find(bytes);
        EXPECT_NE(at, std::string::npos) << "the bytes are not stored as they are";
        EXPECT_EQ(image.rfind(bytes), at) << "the bytes are stored twice";
        if (at == std::string::npos) return e01;
        image[at + bytes.size() / 2] = static_cast<char>(image[at + bytes.size() / 2] ^ 0x20);
        std::ofstream(e01, std::ios::binary | std::ios::trunc)
            .write(image.data(), static_cast<std::streamsize>(image.size()));
        const std::string verify = "ewfverify -q '" + e01.string() + "' >'" + (dir_ / "verify.txt").string() + "' 2>&1";
        EXPECT_NE(std::system(verify.c_str()), 0);
        EXPECT_NE(test::file_bytes(dir_ / "verify.txt").find("FAILURE"), std::string::npos)
            << test::file_bytes(dir_ / "verify.txt");
        return e01;
    }

    // `n` bytes of the raw fixture from byte `at`.
    std::string raw_bytes(std::uint64_t at, std::size_t n) const {
        std::string b(n, '\0');
        std::ifstream in(raw_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(at));
        in.read(b.data(), static_cast<std::streamsize>(n));
        return b;
    }

    fs::path raw_;
    fs::path dir_;
};

TEST_F(CliCorruptEwf, ChunkHoldingMftRecordsIsAFailedRead) {
    const json whole = parsed(test::run_cli({"scan", raw_.string(), "--json", "--quiet"}));
    std::uint64_t record_sector = 0;
    for (const auto& it : test::scanned_items(whole["records"]))
        if (test::join_path(it.path) == "Deleted Root File.bin") record_sector = it.record["record_sector"];
    ASSERT_GT(record_sector, 0u);
    // The file's MFT record, whose name lies in it.
    const fs::path e01 = corrupt_e01("mft", raw_bytes(record_sector * 512, 1024));

    const auto scan = test::run_cli({"scan", e01.string(), "--json", "--quiet"});
    EXPECT_EQ(scan.status, 1) << scan.err;
    const json j = parsed(scan);
    EXPECT_GT(j["result"]["failed_reads"], 0) << scan.err;
    EXPECT_EQ(j["result"]["missing_sectors"], 0);
    EXPECT_NE(scan.err.find(unread_sectors), std::string::npos) << scan.err;
    for (const auto& it : test::scanned_items(j["records"]))
        EXPECT_NE(test::join_path(it.path), "Deleted Root File.bin") << "read from a chunk that failed";

    const fs::path out = dir_ / "mft-out";
    const auto r = test::run_cli({"recover", e01.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(unread_sectors), std::string::npos) << r.err;
}

TEST_F(CliCorruptEwf, ChunkHoldingFileDataIsAFailedRead) {
    // The file's first cluster as the raw image gives it back.
    const fs::path from_raw = dir_ / "raw-out";
    ASSERT_EQ(
        test::run_cli({"recover", raw_.string(), "Deleted Root File.bin", "--to", from_raw.string(), "--quiet"}).status,
        0);
    const auto recovered = test::recovered_path(from_raw, "Deleted Root File.bin");
    ASSERT_TRUE(recovered.has_value());
    const std::string data = test::file_bytes(*recovered);
    ASSERT_GE(data.size(), 4096u);
    const fs::path e01 = corrupt_e01("data", data.substr(0, 4096));

    // The scan reads nothing of the data: it is whole.
    const auto scan = test::run_cli({"scan", e01.string(), "--quiet"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    const fs::path out = dir_ / "data-out";
    const auto r = test::run_cli({"recover", e01.string(), "Deleted Root File.bin", "--to", out.string(), "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Couldn\u00B4t read some sector from NTFS drive."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Some file(s) could not be recovered."), std::string::npos) << r.out;
    const auto cat = test::run_cli({"cat", e01.string(), "Deleted Root File.bin", "--quiet"});
    EXPECT_EQ(cat.status, 1);
    EXPECT_NE(cat.out, data);
}

// ---------------------------------------------------------------------------------
// Raw images cut short: said once, the exit status says the results are not whole,
// and the reads of the missing part count as failed reads.

TEST(CliShortSources, NtfsImageCutInHalf) {
    CORPUS_FILE(full, "dftt-07-ntfs-undel/7-ntfs-undel.dd");
    const fs::path img = cut_copy(full, fs::file_size(full) / 2, "dftt7-half");
    const auto scan = test::run_cli({"scan", img.string(), "--quiet"});
    EXPECT_EQ(scan.status, 1) << scan.out;
    // The volume counts 12,032 sectors in clusters of 2; the copy holds 6,016.
    EXPECT_NE(scan.err.find("kestrova-cli: " + img.string() + ": " + short_source +
                            ": it holds 6016 of the 12032 sectors the file system uses"),
              std::string::npos)
        << scan.err;
    EXPECT_EQ(scan.err.find(short_source), scan.err.rfind(short_source)) << "said more than once: " << scan.err;

    const auto js = test::run_cli({"scan", img.string(), "--json", "--quiet"});
    EXPECT_EQ(js.status, 1);
    const json j = parsed(js);
    EXPECT_EQ(j["result"]["missing_sectors"], 6016);
    EXPECT_GT(j["result"]["failed_reads"], 0);

    const fs::path out = test::scratch_dir("damaged-dftt7-half-out") / "out";
    EXPECT_EQ(test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet"}).status, 1);
}

TEST(CliShortSources, FatImageCutAfterItsFats) {
    CORPUS_FILE(full, "dftt-06-fat-undel/6-fat-undel.dd");
    // The intact image lacks one sector, which lies beyond its last whole cluster: not short.
    const auto intact = test::run_cli({"scan", full.string(), "--json", "--quiet"});
    EXPECT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(parsed(intact)["result"]["missing_sectors"], 0);
    EXPECT_EQ(intact.err.find(short_source), std::string::npos) << intact.err;

    // Reserved sectors 0-7, the two FATs 8-55; the root directory begins at sector 56.
    const fs::path img = cut_copy(full, 56 * 512, "dftt6-fats");
    const auto scan = test::run_cli({"scan", img.string(), "--json", "--quiet"});
    EXPECT_EQ(scan.status, 1);
    const json j = parsed(scan);
    EXPECT_EQ(j["result"]["missing_sectors"], 12032 - 56);
    EXPECT_GT(j["result"]["failed_reads"], 0);
    EXPECT_NE(scan.err.find(short_source), std::string::npos) << scan.err;
    EXPECT_NE(scan.err.find(unread_sectors), std::string::npos) << scan.err;
}

TEST(CliShortSources, SmallFatImageCutShort) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed (scripts/setup)";
    const fs::path dir = test::scratch_dir("damaged-fat-small");
    const fs::path img = dir / "f.img";
    // 1 MiB of FAT12 with 2 KiB clusters; three files written one after the other, the
    // last two deleted: B.BIN runs across the cut, C.BIN lies past it.
    ASSERT_EQ(
        test::make_fat_tool_image(img, 1024, "-s 4",
                                  {"content a 300000", "content b 200000", "content c 40000", "m mcopy a ::/A.BIN",
                                   "m mcopy b ::/B.BIN", "m mcopy c ::/C.BIN", "m mdel ::/B.BIN ::/C.BIN"}),
        "");
    const auto whole = test::run_cli({"scan", img.string(), "--json", "--quiet"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const json w = parsed(whole);
    EXPECT_EQ(w["result"]["missing_sectors"], 0);
    const std::uint64_t total = w["drive"]["total_sectors"], data = w["drive"]["first_data_sector"],
                        per_cluster = w["drive"]["sectors_per_cluster"];
    const std::uint64_t used = data + (total - data) / per_cluster * per_cluster;

    const fs::path cut = cut_copy(img, 800 * 512, "fat-cut");
    const auto scan = test::run_cli({"scan", cut.string(), "--json", "--quiet"});
    EXPECT_EQ(scan.status, 1);
    const json j = parsed(scan);
    EXPECT_EQ(j["records"], w["records"]);  // the root lies in the part that is there
    EXPECT_EQ(j["result"]["missing_sectors"], used - 800);
    EXPECT_NE(scan.err.find(short_source), std::string::npos) << scan.err;
    EXPECT_EQ(scan.err.find(unread_sectors), std::string::npos) << "nothing the scan read is missing: " << scan.err;

    const fs::path out = dir / "out";
    const auto r = test::run_cli({"recover", cut.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(short_source), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Couldn\u00B4t read some sector from FAT drive."), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------------
// cat into a pipe whose reader has gone: no recovered file stays behind in the
// temporary folder, nothing is said, and the program ends as a writer to a closed
// pipe does.

TEST(CliCatPipe, ClosedPipeLeavesNoTemporaryFile) {
    const fs::path img = test::fixture_image("ntfs-4k");
    const fs::path tmp = test::scratch_dir("damaged-cat-tmp");
    const fs::path err = test::scratch_dir("damaged-cat-err") / "err.txt";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // the reader is gone before anything is written

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts with SIGPIPE's default action, whatever the test runner set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env_text = {"TMPDIR=" + tmp.string()};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TMPDIR=", 0) != 0) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args_text = {KESTROVA_CLI_PATH, "cat", img.string(), "Deleted Root File.bin", "--quiet"};
    std::vector<char*> args;
    for (auto& a : args_text) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, KESTROVA_CLI_PATH, &actions, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
    EXPECT_EQ(test::file_bytes(err), "");
    EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary folder was left in " << tmp;
}

}  // namespace
}  // namespace kestrova
