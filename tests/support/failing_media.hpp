#pragma once
// Failing media for the end-to-end tests: an image served through the eio_fuse test
// file system (reads of chosen sectors fail with EIO; the server can end itself or cut
// the file short when a chosen sector is read), optionally behind a read-only loop
// device; and small file systems mounted as destinations that fill up or turn
// read-only. All of it needs root; unavailable() says why a test must skip.
//
// Every wait is bounded and waits on a condition (a pipe, a process descriptor);
// teardown detaches, unmounts and ends the server, and never leaves a mount behind.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// Why the FUSE tests cannot run here ("" when they can): not root, no /dev/fuse, no
// fusermount3.
std::string fuse_unavailable();
// Why the loop-device tests cannot run here ("" when they can): the above, or no losetup
// or no free loop device.
std::string loop_unavailable();

struct sector_span {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive; sectors of 512 bytes
};

struct eio_options {
    std::filesystem::path image;
    std::vector<sector_span> failing;
    std::optional<std::uint64_t> vanish_at;    // the server ends when this sector is read
    std::optional<std::uint64_t> truncate_at;  // the file shrinks to this many sectors when it is read
    // The first read that begins at this sector runs `run` (sh -c) before it is answered.
    std::optional<std::uint64_t> run_at;
    std::string run;
};

// A running eio_fuse server and its mount. Ends both on destruction.
class eio_disk {
public:
    // Mounts under `work` (a fresh folder); nullopt with `error` set when it fails.
    static std::optional<eio_disk> start(const eio_options& options, const std::filesystem::path& work,
                                         std::string& error);
    eio_disk(eio_disk&& other) noexcept;
    eio_disk& operator=(eio_disk&&) = delete;
    eio_disk(const eio_disk&) = delete;
    ~eio_disk();

    // The served image file.
    std::filesystem::path file() const { return mount_ / "disk.img"; }
    // A read-only loop device over the served file (losetup -r); "" with `error` set
    // when it cannot be made. Detached on destruction.
    std::string attach_loop(std::string& error);
    // The server's log: "eio FIRST COUNT", "vanish ...", "truncate ...", "run ..." lines so far.
    std::vector<std::string> log() const;
    // Whether some logged event begins with `what` ("eio", "vanish", "truncate").
    bool logged(const std::string& what) const;
    // Ends everything now (also done by the destructor); true when the mount is gone.
    bool stop();

private:
    eio_disk() = default;
    std::filesystem::path mount_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::string loop_;
};

// A small file system mounted as a recovery destination: a tmpfs, or ext4 in an image
// file on a loop device (which `mount -o remount,abort` turns read-only at once, also
// while files are open for writing). Unmounted (and detached) on destruction.
class scratch_mount {
public:
    static std::optional<scratch_mount> tmpfs(const std::filesystem::path& where, std::uint64_t size,
                                              std::string& error);
    static std::optional<scratch_mount> ext4(const std::filesystem::path& where, std::uint64_t size,
                                             std::string& error);
    scratch_mount(scratch_mount&& other) noexcept;
    scratch_mount& operator=(scratch_mount&&) = delete;
    scratch_mount(const scratch_mount&) = delete;
    ~scratch_mount();

    const std::filesystem::path& path() const { return path_; }
    bool remount_read_only();
    bool unmount();

private:
    scratch_mount() = default;
    std::filesystem::path path_;
    std::filesystem::path image_;  // ext4: its image file
    std::string loop_;             // ext4: its loop device
};

// A word for sh: `s` in single quotes.
std::string quote(const std::string& s);

// Runs a shell command quietly; its exit status (-1 when it did not end normally).
int run_quietly(const std::string& command);

// Waits for `pid` to end, at most `limit`; its wait status, or nullopt on timeout.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit);

// Whether `path` is a mount point now (from /proc/self/mountinfo).
bool is_mounted(const std::filesystem::path& path);

}  // namespace kestrova::test
