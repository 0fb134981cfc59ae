#include "platform/host_fs.hpp"

#include "platform/code_page.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    unique_fd(unique_fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    unique_fd& operator=(unique_fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Drops trailing separators; a path made only of separators becomes "/".
std::string without_trailing_separators(std::string s) {
    const bool had_any = !s.empty();
    while (!s.empty() && is_separator(s.back())) s.pop_back();
    if (s.empty() && had_any) s = "/";
    return s;
}

// Descriptors kept open by path levels. Their number is held below the process's
// limit (raised once to the hard limit when it is reached), so that the files and
// the volume can still be opened; beyond it a level is opened for one use only,
// walking down from the deepest level still kept, which stays correct but costs
// more the deeper the tree goes past the limit.
class level_slots {
public:
    bool take() {
        std::lock_guard lock(mutex_);
        if (used_ >= cap_ && !raised_) {
            raised_ = true;
            struct rlimit lim {};
            if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
                lim.rlim_cur = lim.rlim_max;
                ::setrlimit(RLIMIT_NOFILE, &lim);
            }
            cap_ = compute_cap();
        }
        if (used_ >= cap_) return false;
        ++used_;
        return true;
    }
    void give_back() {
        std::lock_guard lock(mutex_);
        if (used_ > 0) --used_;
    }

private:
    static std::size_t compute_cap() {
        struct rlimit lim {};
        if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 65536;
        const auto limit = static_cast<std::size_t>(lim.rlim_cur);
        // Left for output files, the volume, the front end.
        const std::size_t reserve = std::min<std::size_t>(256, limit / 4);
        return limit > reserve + 16 ? limit - reserve : 16;
    }
    std::mutex mutex_;
    std::size_t used_ = 0;
    std::size_t cap_ = compute_cap();
    bool raised_ = false;
};

level_slots& slots() {
    static level_slots s;
    return s;
}

constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// A folder to work in: a level's kept descriptor, or one opened for this use only.
struct folder_ref {
    int fd = -1;
    unique_fd owned;
};

}  // namespace

struct host_path::level {
    level(std::string n, std::shared_ptr<const level> parent, bool utf8 = false)
        : name(std::move(n)), host_form(utf8), up(std::move(parent)), depth(up ? up->depth + 1 : 0) {}
    ~level();
    level(const level&) = delete;
    level& operator=(const level&) = delete;

    std::string name;                         // the root: host form; below it: ANSI as read, or UTF-8
    bool host_form = false;                   // a name below the root given in UTF-8 (a real Unicode name)
    mutable std::shared_ptr<const level> up;  // mutable so that a long chain is freed in a loop
    std::size_t depth;
    mutable std::atomic<int> fd{-1};  // the folder, once opened
};

host_path::level::~level() {
    if (const int f = fd.load(); f >= 0) {
        ::close(f);
        slots().give_back();
    }
    // Free the levels above that only this one held one after the other, instead of
    // by nested destructors as deep as the path.
    std::shared_ptr<const level> next = std::move(up);
    while (next && next.use_count() == 1) {
        std::shared_ptr<const level> after = std::move(next->up);
        next = std::move(after);
    }
}

namespace {

using level = host_path::level;

// The host name of a level below the root, and whether it may be created.
std::string level_host_name(const level& l) {
    return l.host_form ? host_component_name_utf8(l.name) : host_component_name(l.name);
}
bool safe_level(const level& l) {
    return l.host_form ? safe_component_utf8(l.name) : safe_component(l.name);
}

// Opens the folder that `target` names: its kept descriptor, or down from the
// nearest level above that has one, keeping each level opened on the way.
std::optional<folder_ref> open_level(const level& target) {
    if (const int f = target.fd.load(std::memory_order_acquire); f >= 0) return folder_ref{f, {}};
    std::vector<const level*> chain;  // innermost first
    const level* l = &target;
    while (l && l->fd.load(std::memory_order_acquire) < 0) {
        chain.push_back(l);
        l = l->up.get();
    }
    folder_ref current{l ? l->fd.load(std::memory_order_acquire) : -1, {}};
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const level& n = **it;
        int opened = -1;
        if (!n.up) {
            // The destination itself is the user's choice: links there are followed.
            if (n.name.empty()) return std::nullopt;
            opened = ::open(n.name.c_str(), folder_flags);
        } else {
            if (!safe_level(n)) return std::nullopt;
            opened = ::openat(current.fd, level_host_name(n).c_str(), folder_flags | O_NOFOLLOW);
        }
        if (opened < 0) return std::nullopt;
        if (slots().take()) {
            int expected = -1;
            if (n.fd.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
                current = folder_ref{opened, {}};
            } else {  // another user of the level kept one first
                ::close(opened);
                slots().give_back();
                current = folder_ref{expected, {}};
            }
        } else {
            current = folder_ref{opened, unique_fd(opened)};
        }
    }
    return current;
}

// The folder that holds a path's last level, and the last level's host name.
struct holder {
    folder_ref dir;        // unused for the root itself, which is taken from the working folder
    std::string last;      // UTF-8
    bool is_root = false;  // the trusted root: links are followed
    int dirfd() const { return is_root ? AT_FDCWD : dir.fd; }
};

std::optional<holder> open_holder(const host_path& p) {
    if (p.root().empty()) return std::nullopt;
    holder h;
    if (p.depth() == 0) {
        h.last = p.root();
        h.is_root = true;
        return h;
    }
    if (!safe_level(*p.last_level())) return std::nullopt;
    auto dir = open_level(*p.last_level()->up);
    if (!dir) return std::nullopt;
    h.dir = std::move(*dir);
    h.last = level_host_name(*p.last_level());
    return h;
}

constexpr int create_flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC;

std::string dev_text(std::uint64_t dev) {
    return std::to_string(major(static_cast<dev_t>(dev))) + ":" + std::to_string(minor(static_cast<dev_t>(dev)));
}

// A sysfs "dev" file: "major:minor". Numbers beyond what makedev takes fail the read.
std::optional<std::uint64_t> read_dev_file(const fs::path& p) {
    std::ifstream in(p);
    unsigned int maj = 0, min = 0;
    char colon = 0;
    if (!(in >> maj >> colon >> min) || colon != ':') return std::nullopt;
    return static_cast<std::uint64_t>(makedev(maj, min));
}

std::string first_line(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// Mount table fields escape blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_mount_field(std::string_view s) {
    const auto oct = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
            out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

std::string host_component_name(std::string_view ansi_name) {
    std::string name = ansi_to_utf8(ansi_name);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    return name;
}

namespace {

bool safe_host_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

}  // namespace

bool safe_component(std::string_view ansi_name) {
    return safe_host_name(host_component_name(ansi_name));
}

std::string host_component_name_utf8(std::string_view utf8_name) {
    // Malformed bytes become U+FFFD, so the host sees valid UTF-8.
    std::string name = utf16_to_utf8(utf8_to_utf16(utf8_name));
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    return name;
}

bool safe_component_utf8(std::string_view utf8_name) {
    return safe_host_name(host_component_name_utf8(utf8_name));
}

host_path host_path::from_host(std::string folder) {
    host_path p;
    p.root_ = std::make_shared<const level>(without_trailing_separators(std::move(folder)), nullptr);
    p.tail_ = p.root_;
    return p;
}

host_path host_path::from_ansi(std::string_view folder) {
    std::string utf8 = ansi_to_utf8(folder);
    for (char& c : utf8)
        if (c == '\\') c = '/';
    return from_host(std::move(utf8));
}

host_path host_path::child(std::string ansi_name) const {
    host_path p = root_ ? *this : from_host({});
    p.tail_ = std::make_shared<const level>(std::move(ansi_name), p.tail_);
    return p;
}

host_path host_path::child_utf8(std::string utf8_name) const {
    host_path p = root_ ? *this : from_host({});
    p.tail_ = std::make_shared<const level>(std::move(utf8_name), p.tail_, true);
    return p;
}

const std::string& host_path::root() const {
    static const std::string none;
    return root_ ? root_->name : none;
}

std::vector<std::string> host_path::components() const {
    std::vector<std::string> out(depth());
    std::size_t k = out.size();
    for (const level* l = tail_.get(); l && l->up; l = l->up.get()) out[--k] = l->name;
    return out;
}

std::vector<const host_path::level*> host_path::levels() const {
    std::vector<const level*> out(depth());
    std::size_t k = out.size();
    for (const level* l = tail_.get(); l && l->up; l = l->up.get()) out[--k] = l;
    return out;
}

const std::string& host_path::leaf() const {
    static const std::string none;
    return depth() > 0 ? tail_->name : none;
}

std::size_t host_path::depth() const {
    return tail_ ? tail_->depth : 0;
}

bool host_path::operator==(const host_path& other) const {
    if (root() != other.root() || depth() != other.depth()) return false;
    for (const level *a = tail_.get(), *b = other.tail_.get(); a && b && a->up; a = a->up.get(), b = b->up.get())
        if (a->name != b->name || a->host_form != b->host_form) return false;
    return true;
}

std::string host_path::ansi() const {
    std::string out = utf8_to_ansi(root());
    for (char& c : out)
        if (c == '/') c = '\\';
    for (const level* l : levels()) {
        if (out.empty() || out.back() != '\\') out.push_back('\\');
        out += l->host_form ? utf8_to_ansi(l->name) : l->name;
    }
    return out;
}

std::optional<std::string> host_path::host() const {
    if (root().empty()) return std::nullopt;
    std::string out = root();
    for (const level* l : levels()) {
        if (!safe_level(*l)) return std::nullopt;
        if (out.back() != '/') out.push_back('/');
        out += level_host_name(*l);
    }
    return out;
}

std::string host_path::display() const {
    std::string out = root();
    for (const level* l : levels()) {
        if (out.empty() || out.back() != '/') out.push_back('/');
        out += level_host_name(*l);  // as created: trailing blanks and dots dropped
    }
    return out;
}

bool path_exists(const host_path& p) {
    const auto h = open_holder(p);
    if (!h) return false;
    struct stat st {};
    if (::fstatat(h->dirfd(), h->last.c_str(), &st, h->is_root ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
    // Links, FIFOs and devices hold the name; opening them could follow, block or act.
    if (S_ISDIR(st.st_mode)) return false;  // a folder is not a file
    if (!S_ISREG(st.st_mode)) return true;
    const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (h->is_root ? 0 : O_NOFOLLOW);
    unique_fd fd(::openat(h->dirfd(), h->last.c_str(), flags));
    return fd.valid();
}

bool entry_exists(const host_path& p) {
    const auto h = open_holder(p);
    if (!h) return false;
    struct stat st {};
    return ::fstatat(h->dirfd(), h->last.c_str(), &st, h->is_root ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool path_creatable(const host_path& p) {
    return creation_error(p) == 0;
}

int creation_error(const host_path& p) {
    if (p.depth() > 0 && !safe_level(*p.last_level())) return EINVAL;
    errno = 0;
    const auto h = open_holder(p);
    if (!h) return errno != 0 ? errno : EINVAL;
    {
        unique_fd fd(::openat(h->dirfd(), h->last.c_str(), create_flags, 0666));
        if (!fd.valid()) return errno;
    }
    ::unlinkat(h->dirfd(), h->last.c_str(), 0);
    return 0;
}

create_status make_folder(const host_path& p) {
    if (p.depth() > 0 && !safe_level(*p.last_level())) return create_status::name_refused;
    const auto h = open_holder(p);
    if (!h) return create_status::failed;
    if (::mkdirat(h->dirfd(), h->last.c_str(), 0777) == 0) return create_status::created;
    // Too long or not valid for this file system: a question of the name alone.
    if (errno == ENAMETOOLONG || errno == EINVAL || errno == EILSEQ) return create_status::name_refused;
    return create_status::failed;
}

int set_entry_times(const host_path& p, const std::optional<timespec>& accessed,
                    const std::optional<timespec>& modified) {
    if (p.depth() > 0 && !safe_level(*p.last_level())) return EINVAL;
    errno = 0;
    const auto h = open_holder(p);
    if (!h) return errno != 0 ? errno : EINVAL;
    timespec times[2];
    times[0] = accessed.value_or(timespec{0, UTIME_OMIT});
    times[1] = modified.value_or(timespec{0, UTIME_OMIT});
    return ::utimensat(h->dirfd(), h->last.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

host_file create_output_file(const host_path& p) {
    if (p.depth() > 0 && !safe_level(*p.last_level())) return host_file::failed(EINVAL);
    errno = 0;
    const auto h = open_holder(p);
    // A level that could not be opened: gone (ENOENT), not ours (EACCES), ...
    if (!h) return host_file::failed(errno != 0 ? errno : EINVAL);
    const int fd = ::openat(h->dirfd(), h->last.c_str(), create_flags, 0666);
    if (fd < 0) return host_file::failed(errno);
    return host_file(fd);
}

host_file::host_file(int fd) : fd_(fd) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
}

host_file host_file::failed(int error) {
    host_file f;
    f.error_ = error;
    return f;
}

host_file::~host_file() {
    if (fd_ >= 0) ::close(fd_);
}

host_file::host_file(host_file&& other) noexcept
    : fd_(other.fd_), error_(other.error_), dev_(other.dev_), ino_(other.ino_) {
    other.fd_ = -1;
}

host_file& host_file::operator=(host_file&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        error_ = other.error_;
        dev_ = other.dev_;
        ino_ = other.ino_;
        other.fd_ = -1;
    }
    return *this;
}

bool host_file::write_all(std::span<const std::byte> bytes) {
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        if (n == 0) {
            error_ = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool host_file::close() {
    if (fd_ < 0) return false;
    struct stat st {};
    const bool unlinked = ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
    const int rc = ::close(fd_);
    if (rc != 0) error_ = errno;
    fd_ = -1;
    if (unlinked && rc == 0) error_ = ENOENT;
    return rc == 0 && !unlinked;
}

bool host_file::discard(const host_path& p) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    const auto h = open_holder(p);
    if (!h) return !entry_exists(p);
    struct stat st {};
    if (::fstatat(h->dirfd(), h->last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (static_cast<std::uint64_t>(st.st_dev) != dev_ || static_cast<std::uint64_t>(st.st_ino) != ino_) return true;
    return ::unlinkat(h->dirfd(), h->last.c_str(), 0) == 0;
}

std::optional<host_entry> stat_entry(const std::string& host) {
    struct stat st {};
    if (host.empty() || ::stat(host.c_str(), &st) != 0) return std::nullopt;
    host_entry e;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    e.rdev = st.st_rdev;
    e.is_dir = S_ISDIR(st.st_mode);
    e.is_block_device = S_ISBLK(st.st_mode);
    return e;
}

bool create_host_folder(const std::string& host) {
    return !host.empty() && ::mkdir(host.c_str(), 0777) == 0;
}

std::vector<std::uint64_t> block_device_family(std::uint64_t rdev, const host_roots& roots) {
    std::set<std::uint64_t> found{rdev};
    std::error_code ec;
    const fs::path self = fs::canonical(fs::path(roots.sysfs) / "dev" / "block" / dev_text(rdev), ec);
    if (!ec) {
        // A partition's disk: writing the disk writes the partition.
        if (fs::exists(self / "partition", ec)) {
            if (const auto disk = read_dev_file(self.parent_path() / "dev")) found.insert(*disk);
        }
        // Downwards to partitions and upwards to stacked devices, from the device itself.
        std::vector<fs::path> todo{self};
        const auto add = [&](const fs::path& dir) {
            const auto dev = read_dev_file(dir / "dev");
            if (dev && found.insert(*dev).second) todo.push_back(dir);
        };
        constexpr int max_steps = 4096;  // sysfs is finite; this only bounds a strange tree
        for (int step = 0; !todo.empty() && step < max_steps; ++step) {
            const fs::path dir = todo.back();
            todo.pop_back();
            std::error_code it_ec;
            for (fs::directory_iterator it(dir, it_ec), end; !it_ec && it != end; it.increment(it_ec)) {
                std::error_code e;
                if (!it->is_symlink(e) && it->is_directory(e) && fs::exists(it->path() / "partition", e))
                    add(it->path());
            }
            for (fs::directory_iterator it(dir / "holders", it_ec), end; !it_ec && it != end; it.increment(it_ec)) {
                std::error_code e;
                const fs::path target = fs::canonical(it->path(), e);
                if (!e) add(target);
            }
        }
    }
    return {found.begin(), found.end()};
}

std::vector<std::uint64_t> loop_devices_backed_by(std::uint64_t dev, std::uint64_t ino, const host_roots& roots) {
    std::set<std::uint64_t> found;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(roots.sysfs) / "block", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("loop", 0) != 0) continue;
        const std::string backing = first_line(it->path() / "loop" / "backing_file");
        const auto entry = stat_entry(backing);
        if (!entry || entry->dev != dev || entry->ino != ino) continue;
        if (const auto loop = read_dev_file(it->path() / "dev")) {
            for (std::uint64_t d : block_device_family(*loop, roots)) found.insert(d);
        }
    }
    return {found.begin(), found.end()};
}

std::vector<std::string> mount_sources(std::uint64_t dev, const host_roots& roots) {
    std::vector<std::string> out;
    std::ifstream in(roots.mountinfo);
    const std::string wanted = dev_text(dev);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        std::istringstream fields(line);
        std::string id, parent, majmin;
        if (!(fields >> id >> parent >> majmin) || majmin != wanted) continue;
        std::string field;
        while (fields >> field && field != "-") {
        }
        std::string fstype, source;
        if (field == "-" && fields >> fstype >> source) out.push_back(unescape_mount_field(source));
    }
    return out;
}

}  // namespace kestrova::platform
