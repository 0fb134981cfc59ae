// Ctrl-C (SIGINT) and SIGTERM sent to kestrova-cli while it works: during the NTFS
// scan of a generated volume with many MFT records, during the FAT second scan's
// sweep of a big empty FAT32 made by mkfs.fat, and during the recovery of the NTFS
// volume's deleted files. The signal goes once the program shows that the work has
// begun (its progress line, on a pseudo-terminal); the test checks that the work
// stopped, the exit status, the line that says what was done, and that every file
// left in the destination is whole. How fast it stops is measured by
// bench/run_cancel_bench.sh, not here.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// kestrova-cli in the background: standard error on a pseudo-terminal, so that it
// draws its progress line, standard output on a pipe.
class cli_child {
public:
    explicit cli_child(const std::vector<std::string>& args) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const std::string slave = ::ptsname(master_);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> words{KESTROVA_CLI_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
            const int in = ::open("/dev/null", O_RDONLY);
            if (err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~cli_child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (out_ >= 0) ::close(out_);
    }
    cli_child(const cli_child&) = delete;
    cli_child& operator=(const cli_child&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads both streams until standard error shows `text`; false when the streams
    // ended or the time ran out first.
    bool wait_for_err(const std::string& text, std::chrono::steady_clock::duration timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (err.find(text) == std::string::npos) {
            if (!read_some(until)) return false;
        }
        return true;
    }

    void send(int sig) const { ::kill(pid_, sig); }

    // Reads both streams to their end and reaps the process: its exit status, or
    // minus the signal that ended it (a program that handles the signal and exits with
    // 128 + its number is told from one the signal killed); -1000 when it did not end
    // in time (it is killed).
    int finish(std::chrono::steady_clock::duration timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (master_ >= 0 || out_ >= 0)
            if (!read_some(until) && std::chrono::steady_clock::now() >= until) return -1000;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1000;
        reaped_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
    }

    std::string out, err;

private:
    // One wait for either stream and one read; false on a timeout or when both ended.
    bool read_some(std::chrono::steady_clock::time_point until) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {out_, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (master_ < 0 && out_ < 0)) return false;
        const int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        char buffer[65536];
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                (k == 0 ? err : out).append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // End of the stream (a pseudo-terminal whose other side is closed reads EIO).
            int& fd = k == 0 ? master_ : out_;
            ::close(fd);
            fd = -1;
        }
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

fs::path source_root() { return test::fixture_dir().parent_path().parent_path(); }

fs::path image_cache() {
    const fs::path dir = fs::path(KESTROVA_TEST_WORK_DIR) / "interrupt-images";
    fs::create_directories(dir);
    return dir;
}

// Makes `path` once: `command` writes it to the temporary name it is given, which is
// then renamed.
fs::path made_once(const fs::path& path, const std::function<std::string(const std::string&)>& command) {
    if (fs::exists(path)) return path;
    const fs::path tmp = path.string() + ".tmp";
    fs::remove(tmp);
    const std::string cmd = command("'" + tmp.string() + "'") + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    fs::rename(tmp, path);
    return path;
}

// bench/make_big_ntfs.py: 1 KiB MFT records, a tenth of them folders, the rest small
// files whose data is 1 to 199 bytes of "x"; a third of each deleted.
constexpr std::uint64_t ntfs_records = 200'000;

fs::path big_ntfs() {
    const fs::path script = source_root() / "bench" / "make_big_ntfs.py";
    return made_once(image_cache() / ("ntfs-" + std::to_string(ntfs_records) + ".img"), [&](const std::string& tmp) {
        return "python3 '" + script.string() + "' " + tmp + " " + std::to_string(ntfs_records);
    });
}

// An empty 1 GiB FAT32 of one-sector clusters: about two million free clusters to sweep.
fs::path big_empty_fat32() {
    return made_once(image_cache() / "fat32-1g-empty.img", [](const std::string& tmp) {
        return "mkfs.fat -F 32 -s 1 -C --invariant -n EMPTY " + tmp + " 1048576";
    });
}

struct interrupt_case {
    const char* name;
    std::function<fs::path()> image;
    std::vector<std::string> args;  // after the image
    const char* progress;           // shown on the progress line once the work runs
    int sig;
    const char* said;               // the line on standard error, after "interrupted by SIG...: "
    bool results_shown;
};

class CliInterrupt : public testing::TestWithParam<interrupt_case> {};

TEST_P(CliInterrupt, StopsTheWorkAndSaysWhatWasDone) {
    const interrupt_case& c = GetParam();
    const fs::path img = c.image();
    ASSERT_TRUE(fs::exists(img));
    const std::string before = test::file_sha256(img);
    std::vector<std::string> args = {c.args.front(), img.string()};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    cli_child child(args);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for_err(c.progress, 120s)) << "the work never showed its progress:\n" << child.err;
    child.send(c.sig);
    const int status = child.finish(120s);
    ASSERT_EQ(status, 128 + c.sig) << child.err;
    const std::string name = c.sig == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_NE(child.err.find("interrupted by " + name + ": " + c.said), std::string::npos) << child.err;
    if (c.results_shown) {
        // The sweep found nothing on the empty volume; the first scan's result is shown.
        EXPECT_NE(child.out.find("No deleted files found."), std::string::npos) << child.out;
    } else {
        EXPECT_EQ(child.out, "");
    }
    EXPECT_EQ(test::file_sha256(img), before) << "the source changed";
}

INSTANTIATE_TEST_SUITE_P(
    , CliInterrupt,
    testing::Values(interrupt_case{"NtfsScanSigterm", big_ntfs, {"scan"}, "Records scanned:", SIGTERM,
                                   "the scan was stopped before its end; no results are shown", false},
                    interrupt_case{"NtfsScanJsonSigint", big_ntfs, {"scan", "--json"}, "Records scanned:", SIGINT,
                                   "the scan was stopped before its end; no results are shown", false},
                    interrupt_case{"FatSweepSigint", big_empty_fat32, {"scan", "--second-scan"},
                                   "second scan: cluster", SIGINT,
                                   "the second scan was stopped; the results found until then are shown", true}),
    [](const testing::TestParamInfo<interrupt_case>& info) { return std::string(info.param.name); });

// The deleted files of the generated NTFS volume as the scan lists them.
std::size_t deleted_files(const fs::path& img) {
    const auto r = test::run_cli({"scan", img.string(), "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t n = 0;
    for (std::size_t at = r.out.find("[deleted"); at != std::string::npos; at = r.out.find("[deleted", at + 1)) ++n;
    return n;
}

// Ctrl-C during the recovery of every deleted file: the run ends after the file it is
// writing, the command says how many files it wrote, and exactly those are in the
// destination, each whole (the generated data is its size in "x").
TEST(CliInterruptRecovery, CtrlCEndsTheRunAfterTheCurrentFile) {
    const fs::path img = big_ntfs();
    const std::string before = test::file_sha256(img);
    const fs::path dir = test::scratch_dir("interrupt-recover");
    const fs::path out = dir / "out";
    const fs::path report = dir / "report.json";
    cli_child child({"recover", img.string(), "--to", out.string(), "--report", report.string()});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for_err("Recovering ", 300s)) << "the recovery never showed its progress:\n" << child.err;
    child.send(SIGINT);
    const int status = child.finish(120s);
    ASSERT_EQ(status, 130) << child.err;

    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) files.push_back(e.path());
    const std::string said = files.size() == 1 ? "1 file was written before the stop"
                                               : std::to_string(files.size()) + " files were written before the stop";
    EXPECT_NE(child.err.find("interrupted by SIGINT: " + said), std::string::npos) << child.err;
    EXPECT_LT(files.size(), deleted_files(img)) << "the recovery ran to its end";

    // Every file in the destination is one the report gives as written whole.
    const json items = json::parse(test::file_bytes(report))["items"];
    std::map<std::string, std::uint64_t> sizes;
    for (const auto& it : items)
        if (it["outcome_bits"].get<std::uint64_t>() & 2u) sizes[it["output"].get<std::string>()] = it["size"];
    EXPECT_EQ(sizes.size(), files.size());
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        const std::string bytes = test::file_bytes(f);
        ASSERT_TRUE(sizes.contains(f.string()));
        EXPECT_EQ(bytes.size(), sizes[f.string()]);
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.find_first_not_of('x'), std::string::npos);
    }
    EXPECT_EQ(test::file_sha256(img), before) << "the source changed";
}

}  // namespace
}  // namespace kestrova
