#pragma once
// The destination on the host: the files and folders that a recovery creates.
//
// A host_path is a trusted folder (the destination the user chose, in the host's
// form: UTF-8 with "/") plus names read from the scanned volume, one per level, in
// the engine's form (ANSI bytes). The names are outside input and stay separate
// components: nothing re-parses a joined string, so a name can never add a level.
//
// Safety: a component that is empty, ".", "..", or holds "/", "\" or NUL after
// conversion to UTF-8 is never created and never opened; every operation on a path
// with such a component fails (a hostile name then falls into the naming fallbacks).
// Below the trusted folder no symbolic link is followed, and files are created with
// O_CREAT | O_EXCL | O_NOFOLLOW, so nothing is written outside the destination and no
// existing file is ever truncated.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

// The host name (UTF-8) that a name component becomes. As with the file services the
// engine was written for, trailing blanks and dots are dropped: an 8.3 name such as
// "MAIN.C  " (blanks kept in the extension) is created as "MAIN.C".
std::string host_component_name(std::string_view ansi_name);

// Whether a name read from the volume may become one level of a host path: not empty,
// ".", ".." (also after trailing blanks and dots are dropped), and no "/", "" or NUL.
bool safe_component(std::string_view ansi_name);

// The same for a name given in the host's form (UTF-8): a real Unicode name read from
// the volume. Malformed UTF-8 becomes U+FFFD.
std::string host_component_name_utf8(std::string_view utf8_name);
bool safe_component_utf8(std::string_view utf8_name);

// The longest name, in bytes of UTF-8, that the Linux file systems take for one level
// (ext4, xfs, btrfs, tmpfs). A FAT or NTFS name of 255 characters can be longer.
inline constexpr std::size_t host_name_limit = 255;

class host_path {
public:
    host_path() = default;
    // A folder in the host's form (UTF-8, "/"). Trailing "/" and "\" are dropped ("/" stays).
    static host_path from_host(std::string folder);
    // A folder in the engine's form (ANSI, "\" or "/" as separators).
    static host_path from_ansi(std::string_view folder);

    // One level more: a name as read from the volume (ANSI). Constant time: the
    // levels are shared with this path.
    host_path child(std::string ansi_name) const;
    // One level more, named in the host's form (UTF-8): the real name of a record whose
    // ANSI name lost characters. The same safety rules apply.
    host_path child_utf8(std::string utf8_name) const;

    const std::string& root() const;
    // The names below the root, outermost first, each in its own form (ANSI, or UTF-8
    // for levels made by child_utf8).
    std::vector<std::string> components() const;
    // The last name below the root ("" for the root itself), and how many there are.
    const std::string& leaf() const;
    std::size_t depth() const;

    // The engine's form: ANSI with "\" separators, without and with a trailing "\".
    std::string ansi() const;
    std::string ansi_folder() const { return ansi() + "\\"; }
    // The host path (UTF-8, "/"); nothing when a component is unsafe.
    std::optional<std::string> host() const;
    // UTF-8 for messages, each name as it is created on the host (trailing blanks and
    // dots dropped); unsafe components are shown as converted.
    std::string display() const;

    bool operator==(const host_path& other) const;

    // One level of a path: the root (no `up`) or a name below its `up`. A level that
    // is used as a folder keeps that folder open (O_PATH) once it has been reached,
    // so that working in a deep folder never walks down from the root again; the
    // descriptor closes with the last path that shares the level.
    struct level;
    const level* last_level() const { return tail_.get(); }

private:
    std::vector<const level*> levels() const;  // below the root, outermost first

    std::shared_ptr<const level> root_;
    std::shared_ptr<const level> tail_;  // the deepest level; the root when there are no names
};

// The operations of the destination. Below the root no symbolic link is followed.
// Exists: can be opened for reading as a file. As on Windows, a folder cannot be, so
// it does not exist for the file rules (a file named like a folder then falls to the
// default names); an entry that is neither a regular file nor a folder (a link, a
// FIFO, a device) is never opened and counts as existing.
bool path_exists(const host_path& p);
// A directory entry of that name is there, whatever it is (links not followed).
bool entry_exists(const host_path& p);
// Created with O_CREAT | O_EXCL and deleted again at once; an existing name is not creatable.
bool path_creatable(const host_path& p);
// The same, telling why not: 0 when creatable, else the errno value (EINVAL for a name
// that may never be created).
int creation_error(const host_path& p);

// Creating a folder: made; refused for its name (a name that can never be a host
// name: unsafe, too long or invalid for the file system), which naming fallbacks can
// answer; or failed for another reason (no right, no space, the folder above gone).
enum class create_status { created, name_refused, failed };
create_status make_folder(const host_path& p);
inline bool create_folder(const host_path& p) {
    return make_folder(p) == create_status::created;
}

// A writable output file. Move-only; closes on destruction.
class host_file {
public:
    host_file() = default;
    explicit host_file(int fd);
    // Not open: creating it failed with `error` (an errno value).
    static host_file failed(int error);
    ~host_file();
    host_file(host_file&& other) noexcept;
    host_file& operator=(host_file&& other) noexcept;
    host_file(const host_file&) = delete;
    host_file& operator=(const host_file&) = delete;

    bool is_open() const { return fd_ >= 0; }
    explicit operator bool() const { return is_open(); }
    int fd() const { return fd_; }
    // Writes all bytes (retrying partial writes); false on any error.
    bool write_all(std::span<const std::byte> bytes);
    // Closes and reports whether the system accepted the data; false when not open,
    // and when the file lost its last name while it was written (its folder was
    // removed): its data then went nowhere.
    bool close();
    // The errno value of the last failure (creating, writing, closing); 0 when none.
    int error() const { return error_; }
    // Closes the file and removes `p` when that name still holds this file (same device
    // and inode), so that an output cut short never stays behind looking complete.
    // True when no file of this one remains under `p`.
    bool discard(const host_path& p);

private:
    int fd_ = -1;
    int error_ = 0;
    std::uint64_t dev_ = 0, ino_ = 0;  // the file's identity, kept for discard() after close()
};

// Sets the access and modification times of the entry `p` (a link is not followed);
// a time left out keeps its value. 0 when set, else the errno value.
int set_entry_times(const host_path& p, const std::optional<timespec>& accessed,
                    const std::optional<timespec>& modified);

// O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC; not open on failure, with the
// reason in error() (EINVAL for a name that may never be created).
host_file create_output_file(const host_path& p);

// ---- Facts about the host that the destination checks need -----------------------

// Identity of a directory entry (links followed).
struct host_entry {
    std::uint64_t dev = 0;  // device of the file system holding it
    std::uint64_t ino = 0;
    std::uint64_t rdev = 0;  // for device nodes
    bool is_dir = false;
    bool is_block_device = false;
};
std::optional<host_entry> stat_entry(const std::string& host);
// Creates one folder of a trusted host path exactly as written (the destination the user typed).
bool create_host_folder(const std::string& host);

// Where the host describes its devices and mounts; tests point these at fake trees.
struct host_roots {
    std::string sysfs = "/sys";
    std::string mountinfo = "/proc/self/mountinfo";
};

// The block devices through which a write reaches device `rdev`: the device itself,
// its partitions, the disk it is a partition of, and every device stacked on any of
// these (device mapper, RAID, ...), from sysfs. At least {rdev}.
std::vector<std::uint64_t> block_device_family(std::uint64_t rdev, const host_roots& roots = {});
// Loop devices whose backing file is the file (dev, ino), with their families.
std::vector<std::uint64_t> loop_devices_backed_by(std::uint64_t dev, std::uint64_t ino, const host_roots& roots = {});
// The sources (as written in the mount table) of the file systems mounted with
// device number `dev`: "/dev/sdb1", an image path for FUSE mounts, ...
std::vector<std::string> mount_sources(std::uint64_t dev, const host_roots& roots = {});

}  // namespace kestrova::platform
