/*
 * Test helpers that run the eio_fuse server as a child process, wait until its mount is in place,
 * optionally attach the served file to a read-only loop device, and tear everything down again.
 * They also create scratch mounts (a tmpfs, or an ext4 image on a loop device) to use as
 * destinations. Every outside tool is run through the shell, with paths wrapped by quote.
 * eio_disk::start must succeed before file, attach_loop or log are useful. The destructors call
 * stop or unmount, so a moved-from or half-started object still cleans up what it owns.
 */
#include "failing_media.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Passed to posix_spawn so the server inherits the test's environment.
extern char** environ;

namespace kestrova::test {

namespace fs = std::filesystem;

namespace {

// The start limit bounds the wait for the ready byte. The end limit applies to each of stop's up
// to three waits, so a stuck server can hold stop for 90 s.
constexpr auto server_start_limit = std::chrono::seconds(30);
constexpr auto server_end_limit = std::chrono::seconds(30);


// The first line a command prints (for losetup --show).
std::string first_output_line(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {};
    std::string line;
    char buf[256];
    // Only the first line is kept, cut at 255 characters; the loop below reads and drops the rest
    // so the command can finish writing before pclose waits for it.
    if (std::fgets(buf, sizeof buf, p)) line = buf;
    while (std::fgets(buf, sizeof buf, p)) {
    }
    ::pclose(p);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

bool have_command(const std::string& name) {
    // command -v exits with status 0 only when the name resolves.
    return run_quietly("command -v " + name) == 0;
}

// Unmounts `path`: a plain unmount first, then a lazy one (a busy or dead FUSE mount).
void unmount_everything_at(const fs::path& path) {
    // Up to two rounds of fusermount3 -u and then umount, stopping as soon as nothing is mounted;
    // a lazy unmount is the last resort.
    for (int attempt = 0; attempt < 2 && is_mounted(path); ++attempt) {
        run_quietly("fusermount3 -u " + quote(path.string()));
        if (is_mounted(path)) run_quietly("umount " + quote(path.string()));
    }
    if (is_mounted(path)) run_quietly("umount -l " + quote(path.string()));
}

}  // namespace

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

int run_quietly(const std::string& command) {
    // Returns the exit code, or -1 when the command was ended by a signal or system itself failed.
    const int raw = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    // A process that has already ended is reaped at once; the raw wait status is returned.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int rc = 0;
        do {
            rc = ::poll(&p, 1, static_cast<int>(limit.count()));
        } while (rc < 0 && errno == EINTR);
        ::close(pidfd);
        // A timeout or poll error leaves the process unreaped and reports nullopt.
        if (rc <= 0) return std::nullopt;
    }
    // Readable pidfd: the process has ended; without pidfd (old kernels) this blocks.
    if (::waitpid(pid, &status, 0) == pid) return status;
    return std::nullopt;
}

bool is_mounted(const fs::path& path) {
    std::error_code ec;
    // Canonicalising lets relative or symlinked paths match the absolute mount points in
    // mountinfo; on error the path is compared as given.
    const fs::path canonical = fs::weakly_canonical(path, ec);
    const std::string wanted = (ec ? path : canonical).string();
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, majmin, root, point;
        // The fifth field of each mountinfo line is the mount point.
        if (!(fields >> id >> parent >> majmin >> root >> point)) continue;
        // Mount points escape blanks and the like as \ooo; the tests' paths have none.
        if (point == wanted) return true;
    }
    return false;
}

std::string fuse_unavailable() {
    // An empty string means usable; any other text is the reason to skip.
    if (::geteuid() != 0) return "needs root (FUSE mounts and loop devices)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing";
    if (!have_command("fusermount3")) return "fusermount3 is not installed (fuse3)";
    return {};
}

std::string loop_unavailable() {
    if (auto why = fuse_unavailable(); !why.empty()) return why;
    if (!have_command("losetup")) return "losetup is not installed";
    // losetup -f prints the first free device, so empty output means there is none.
    if (first_output_line("losetup -f 2>/dev/null").empty()) return "no free loop device";
    return {};
}

std::optional<eio_disk> eio_disk::start(const eio_options& options, const fs::path& work, std::string& error) {
    eio_disk d;
    d.mount_ = work / "mnt";
    d.log_ = work / "eio.log";
    std::error_code ec;
    fs::create_directories(d.mount_, ec);
    if (ec) {
        error = "cannot make " + d.mount_.string() + ": " + ec.message();
        return std::nullopt;
    }
    // posix_spawn does not search PATH, so argv[0] must be a full path.
    std::vector<std::string> args{KESTROVA_EIO_FUSE_PATH, "--image", options.image.string(),
                                  "--mount", d.mount_.string(), "--log", d.log_.string()};
    for (const auto& r : options.failing) {
        args.push_back("--fail");
        args.push_back(std::to_string(r.first) + "-" + std::to_string(r.last));
    }
    if (options.vanish_at) {
        args.push_back("--vanish-at");
        args.push_back(std::to_string(*options.vanish_at));
    }
    if (options.truncate_at) {
        args.push_back("--truncate-at");
        args.push_back(std::to_string(*options.truncate_at));
    }
    if (options.run_at) {
        args.push_back("--run-at");
        args.push_back(std::to_string(*options.run_at));
        args.push_back("--run");
        args.push_back(options.run);
    }

    int ready[2];
    // O_CLOEXEC closes both ends in the child on exec; only the dup2 copy on descriptor 3
    // survives, because dup2 does not carry the flag.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return std::nullopt;
    }
    // The server gets the write end as descriptor 3.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    args.push_back("--ready-fd");
    args.push_back("3");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (rc != 0) {
        ::close(ready[0]);
        error = "cannot start eio_fuse";
        return std::nullopt;
    }
    // The PID is stored before the wait so that, on a failed start, d's destructor still stops the
    // server and unmounts.
    d.pid_ = pid;
    // Mounted when the server writes its byte; an end of the pipe without it is a failure.
    pollfd p{ready[0], POLLIN, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(server_start_limit).count()));
    } while (n < 0 && errno == EINTR);
    char byte = 0;
    // Ready only when exactly the byte '1' arrives; a hang-up with no data fails the read.
    const bool up = n == 1 && ::read(ready[0], &byte, 1) == 1 && byte == '1';
    ::close(ready[0]);
    if (!up) {
        error = n == 0 ? "eio_fuse did not mount within 30 s" : "eio_fuse failed to mount";
        return std::nullopt;  // the destructor ends the server and cleans up
    }
    return std::optional<eio_disk>(std::move(d));
}

eio_disk::eio_disk(eio_disk&& other) noexcept
    : mount_(std::move(other.mount_)), log_(std::move(other.log_)), pid_(other.pid_), loop_(std::move(other.loop_)) {
    // Clearing the moved-from object makes its destructor's stop do nothing.
    other.pid_ = -1;
    other.loop_.clear();
    other.mount_.clear();
}

eio_disk::~eio_disk() {
    stop();
}

std::string eio_disk::attach_loop(std::string& error) {
    if (!loop_.empty()) return loop_;
    // -r attaches read-only; 2>&1 makes losetup's error message the error text, and any output not
    // starting with /dev/loop counts as failure.
    loop_ = first_output_line("losetup -r -f --show " + quote(file().string()) + " 2>&1");
    if (loop_.rfind("/dev/loop", 0) != 0) {
        error = "losetup failed: " + loop_;
        loop_.clear();
    }
    return loop_;
}

bool eio_disk::stop() {
    // The loop device is detached first because it keeps the served file open, which would keep
    // the FUSE mount busy.
    if (!loop_.empty()) {
        run_quietly("losetup -d " + quote(loop_));
        loop_.clear();
    }
    if (!mount_.empty()) unmount_everything_at(mount_);
    if (pid_ > 0) {
        // Unmounting ends the server's loop; SIGTERM and then SIGKILL when it does not end.
        if (!wait_for_exit(pid_, server_end_limit)) {
            ::kill(pid_, SIGTERM);
            if (!wait_for_exit(pid_, server_end_limit)) {
                ::kill(pid_, SIGKILL);
                wait_for_exit(pid_, server_end_limit);
            }
        }
        // The PID is cleared even when the last wait after SIGKILL timed out.
        pid_ = -1;
    }
    if (mount_.empty()) return true;
    unmount_everything_at(mount_);  // a server that ended by itself leaves its mount
    // The mount directory is removed only once nothing is mounted there.
    const bool gone = !is_mounted(mount_);
    if (gone) {
        std::error_code ec;
        fs::remove(mount_, ec);
    }
    return gone;
}

std::vector<std::string> eio_disk::log() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    // The file is read again on each call, so lines the server has flushed since the last call are
    // included.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool eio_disk::logged(const std::string& what) const {
    for (const auto& line : log())
        if (line.rfind(what + " ", 0) == 0) return true;
    return false;
}

std::optional<scratch_mount> scratch_mount::tmpfs(const fs::path& where, std::uint64_t size, std::string& error) {
    std::error_code ec;
    fs::create_directories(where, ec);
    // The size is in bytes.
    if (run_quietly("mount -t tmpfs -o size=" + std::to_string(size) + ",mode=0755 kestrova-test " +
                    quote(where.string())) != 0) {
        error = "cannot mount a tmpfs on " + where.string();
        return std::nullopt;
    }
    scratch_mount m;
    m.path_ = where;
    return std::optional<scratch_mount>(std::move(m));
}

std::optional<scratch_mount> scratch_mount::ext4(const fs::path& where, std::uint64_t size, std::string& error) {
    std::error_code ec;
    fs::create_directories(where, ec);
    scratch_mount m;
    m.image_ = where.string() + ".ext4";
    // Removing the old image lets truncate make a fresh sparse file; -F lets mkfs.ext4 format a
    // regular file without asking.
    fs::remove(m.image_, ec);
    if (run_quietly("truncate -s " + std::to_string(size) + " " + quote(m.image_.string()) +
                    " && mkfs.ext4 -q -F " + quote(m.image_.string())) != 0) {
        error = "cannot make an ext4 image (mkfs.ext4 from e2fsprogs)";
        return std::nullopt;
    }
    m.loop_ = first_output_line("losetup -f --show " + quote(m.image_.string()) + " 2>&1");
    if (m.loop_.rfind("/dev/loop", 0) != 0) {
        error = "losetup failed: " + m.loop_;
        m.loop_.clear();
        return std::nullopt;
    }
    if (run_quietly("mount -t ext4 " + quote(m.loop_) + " " + quote(where.string())) != 0) {
        error = "cannot mount " + m.loop_ + " on " + where.string();
        // m's destructor detaches the loop device and removes the image; path_ is still empty, so
        // nothing is unmounted.
        return std::nullopt;  // the destructor detaches the loop device
    }
    m.path_ = where;
    return std::optional<scratch_mount>(std::move(m));
}

scratch_mount::scratch_mount(scratch_mount&& other) noexcept
    : path_(std::move(other.path_)), image_(std::move(other.image_)), loop_(std::move(other.loop_)) {
    other.path_.clear();
    other.image_.clear();
    other.loop_.clear();
}

scratch_mount::~scratch_mount() {
    unmount();
}

bool scratch_mount::remount_read_only() {
    // The tests can use this to make a destination turn read-only partway through.
    return run_quietly("mount -o remount,ro " + quote(path_.string())) == 0;
}

bool scratch_mount::unmount() {
    // Only the unmount decides the result. path_ is cleared even when the mount remains, so a
    // second call does not retry it.
    bool gone = true;
    if (!path_.empty()) {
        unmount_everything_at(path_);
        gone = !is_mounted(path_);
        path_.clear();
    }
    if (!loop_.empty()) {
        run_quietly("losetup -d " + quote(loop_));
        loop_.clear();
    }
    if (!image_.empty()) {
        std::error_code ec;
        fs::remove(image_, ec);
        image_.clear();
    }
    return gone;
}

}  // namespace kestrova::test
