// A failing disk for the tests: a FUSE file system that serves one image file
// read-only as MOUNT/NAME, and answers EIO for reads that touch chosen sectors (of
// 512 bytes). It can also end itself, or cut its file short, when a chosen sector
// is first read, which is what a source that disappears during a scan looks like.
//
//   eio_fuse --image FILE --mount DIR [--name disk.img] [--fail FIRST-LAST]...
//            [--vanish-at SECTOR] [--truncate-at SECTOR] [--run-at SECTOR --run COMMAND]
//            [--log FILE] [--ready-fd N]
//
// --fail        sectors FIRST to LAST (inclusive) cannot be read: EIO for any read touching them
// --vanish-at   the server ends at once (no unmount) when a read touches SECTOR; later reads
//               of the mount fail with ENOTCONN, as when a FUSE driver crashes
// --truncate-at when a read touches SECTOR, the file shrinks to SECTOR sectors (that read
//               and every later one past the new end come back short), as when the image
//               file is truncated while open
// --run-at      the first read that begins at SECTOR runs COMMAND (sh -c) before it is
//               answered (reads of larger spans that merely cover SECTOR do not count):
//               something the test wants to happen at that point of a scan or recovery
//               (filling, remounting or removing a destination); COMMAND must not use
//               this mount
// --log         one line per failed, vanishing or truncating read, for the tests to check
//               that their failing range was really read
// --ready-fd    written to ("1") and closed once the mount is in place
//
// Reads bypass the page cache (direct_io), so every read reaches this server. The
// image is never written to. SIGTERM, SIGINT and unmounting end the server cleanly.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t sector_bytes = 512;

struct sector_range {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

struct server_state {
    int image_fd = -1;
    std::string name = "disk.img";
    std::uint64_t size = 0;  // what the served file holds now
    std::vector<sector_range> failing;
    bool vanish = false;
    std::uint64_t vanish_sector = 0;
    bool truncate = false;
    std::uint64_t truncate_sector = 0;
    bool run = false;
    std::uint64_t run_sector = 0;
    std::string run_command;
    FILE* log = nullptr;
};

server_state state;

void log_line(const char* what, std::uint64_t first, std::uint64_t count) {
    if (!state.log) return;
    std::fprintf(state.log, "%s %llu %llu\n", what, static_cast<unsigned long long>(first),
                 static_cast<unsigned long long>(count));
    std::fflush(state.log);
}

bool is_file(const char* path) {
    return path[0] == '/' && state.name == path + 1;
}

int eio_getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (!is_file(path)) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(state.size);
    return 0;
}

int eio_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, state.name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int eio_open(const char* path, fuse_file_info* fi) {
    if (!is_file(path)) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int eio_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*) {
    if (!is_file(path)) return -ENOENT;
    if (offset < 0) return -EINVAL;
    if (size == 0) return 0;
    const auto from = static_cast<std::uint64_t>(offset);
    const std::uint64_t first = from / sector_bytes;
    const std::uint64_t last = (from + size - 1) / sector_bytes;
    if (state.vanish && first <= state.vanish_sector && state.vanish_sector <= last) {
        log_line("vanish", first, last - first + 1);
        if (state.log) std::fclose(state.log);
        _exit(0);  // no unmount: the kernel fails this read and every later one
    }
    if (state.run && first == state.run_sector && from % sector_bytes == 0) {
        state.run = false;
        const int rc = std::system(state.run_command.c_str());
        log_line(rc == 0 ? "run" : "run-failed", first, last - first + 1);
    }
    if (state.truncate && first <= state.truncate_sector && state.truncate_sector <= last &&
        state.size > state.truncate_sector * sector_bytes) {
        state.size = state.truncate_sector * sector_bytes;
        log_line("truncate", first, last - first + 1);
    }
    for (const sector_range& r : state.failing) {
        if (first <= r.last && r.first <= last) {
            log_line("eio", first, last - first + 1);
            return -EIO;
        }
    }
    if (from >= state.size) return 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, state.size - from));
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::pread(state.image_fd, buf + done, wanted - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<int>(done);
}

void* eio_init(fuse_conn_info*, fuse_config* cfg) {
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 0;
    return nullptr;
}

bool parse_number(const char* text, std::uint64_t& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

bool parse_range(const char* text, sector_range& out) {
    const char* dash = text ? std::strchr(text, '-') : nullptr;
    if (!dash) return false;
    const std::string first(text, dash);
    return parse_number(first.c_str(), out.first) && parse_number(dash + 1, out.last) && out.first <= out.last;
}

int usage() {
    std::fprintf(stderr,
                 "usage: eio_fuse --image FILE --mount DIR [--name NAME] [--fail FIRST-LAST]... "
                 "[--vanish-at SECTOR] [--truncate-at SECTOR] [--run-at SECTOR --run COMMAND] [--log FILE] "
                 "[--ready-fd N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string image, mount, log_path;
    std::uint64_t ready_fd = 0;
    bool have_ready_fd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) return usage();
        ++i;
        if (opt == "--image") {
            image = value;
        } else if (opt == "--mount") {
            mount = value;
        } else if (opt == "--name") {
            state.name = value;
            if (state.name.empty() || state.name.find('/') != std::string::npos) return usage();
        } else if (opt == "--fail") {
            sector_range r;
            if (!parse_range(value, r)) return usage();
            state.failing.push_back(r);
        } else if (opt == "--vanish-at") {
            if (!parse_number(value, state.vanish_sector)) return usage();
            state.vanish = true;
        } else if (opt == "--truncate-at") {
            if (!parse_number(value, state.truncate_sector)) return usage();
            state.truncate = true;
        } else if (opt == "--run-at") {
            if (!parse_number(value, state.run_sector)) return usage();
            state.run = true;
        } else if (opt == "--run") {
            state.run_command = value;
        } else if (opt == "--log") {
            log_path = value;
        } else if (opt == "--ready-fd") {
            if (!parse_number(value, ready_fd) || ready_fd > 1024) return usage();
            have_ready_fd = true;
        } else {
            return usage();
        }
    }
    if (image.empty() || mount.empty() || state.run == state.run_command.empty()) return usage();

    state.image_fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (state.image_fd < 0 || ::fstat(state.image_fd, &st) != 0) {
        std::fprintf(stderr, "eio_fuse: %s: %s\n", image.c_str(), std::strerror(errno));
        return 1;
    }
    state.size = static_cast<std::uint64_t>(st.st_size);
    if (!log_path.empty()) {
        state.log = std::fopen(log_path.c_str(), "we");
        if (!state.log) {
            std::fprintf(stderr, "eio_fuse: %s: %s\n", log_path.c_str(), std::strerror(errno));
            return 1;
        }
    }

    fuse_operations ops{};
    ops.getattr = eio_getattr;
    ops.readdir = eio_readdir;
    ops.open = eio_open;
    ops.read = eio_read;
    ops.init = eio_init;

    char arg0[] = "eio_fuse";
    char opt_o[] = "-o";
    char opt_ro[] = "ro,fsname=eio_fuse,subtype=eio";
    char* fuse_argv[] = {arg0, opt_o, opt_ro, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
    fuse* f = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!f) return 1;
    if (fuse_mount(f, mount.c_str()) != 0) {
        fuse_destroy(f);
        return 1;
    }
    fuse_session* session = fuse_get_session(f);
    fuse_set_signal_handlers(session);
    if (have_ready_fd) {
        const int fd = static_cast<int>(ready_fd);
        const char one = '1';
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, 1);
        ::close(fd);
    }
    const int rc = fuse_loop(f);  // single-threaded: the read hooks share `state` unguarded
    fuse_remove_signal_handlers(session);
    fuse_unmount(f);
    fuse_destroy(f);
    fuse_opt_free_args(&args);
    if (state.log) std::fclose(state.log);
    ::close(state.image_fd);
    return rc == 0 ? 0 : 1;
}
