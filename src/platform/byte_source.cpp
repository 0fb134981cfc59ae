/*
 * Provides the read-only byte sources: file_source reads an image file or block device through one
 * descriptor with pread, memory_source serves reads from a shared buffer that replace can swap,
 * and window_source maps offsets into a range of another source. check_source_path classifies a
 * path with stat before file_source::open opens it, and open checks the opened descriptor again
 * with fstat. System errors are folded into open_error by from_errno, and open_error_text gives
 * each value its line for the user.
 */
#include "platform/byte_source.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::platform {

const char* open_error_text(open_error e) {
    switch (e) {
    case open_error::none: return "no error";
    case open_error::missing: return "no such file or device";
    case open_error::permission_denied: return "permission denied";
    case open_error::not_a_source: return "not an image file or a block device";
    case open_error::io_error: return "cannot be read";
    case open_error::image_unreadable:
        return "disk image cannot be read (damaged, or a segment or extent file is missing)";
    case open_error::image_unsupported:
        return "disk image not supported (differencing, with a backing file, encrypted, or with extents outside "
               "its folder)";
    }
    // Reached only when e holds a value outside the enumerators, such as one cast from an integer.
    return "cannot be read";
}

// Folds errno into the coarser categories: the "no such device" family counts as missing, EROFS as
// denied, EISDIR as not a source, and every unlisted code as io_error.
static open_error from_errno(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV: return open_error::missing;
    case EACCES:
    case EPERM:
    case EROFS: return open_error::permission_denied;
    case EISDIR: return open_error::not_a_source;
    default: return open_error::io_error;
    }
}

// stat follows symbolic links, so a link is classified by its target. kind is optional and is
// written only when the result is none.
open_error check_source_path(const std::string& path, source_kind* kind) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return from_errno(errno);
    if (S_ISREG(st.st_mode)) {
        if (kind) *kind = source_kind::image_file;
        return open_error::none;
    }
    if (S_ISBLK(st.st_mode)) {
        if (kind) *kind = source_kind::block_device;
        return open_error::none;
    }
    return open_error::not_a_source;
}

std::shared_ptr<file_source> file_source::open(const std::string& path, open_error& err) {
    err = check_source_path(path);
    if (err != open_error::none) return nullptr;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = from_errno(errno);
        return nullptr;
    }
    struct stat st {};
    // Checks the descriptor actually opened, not the path, so the type recorded below is the one
    // read from.
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        // The path changed between the check and the open.
        ::close(fd);
        err = open_error::not_a_source;
        return nullptr;
    }
    std::shared_ptr<file_source> src(new file_source());
    src->fd_ = fd;
    // dev_ and ino_ are kept for both kinds; rdev_ is set only for block devices and stays 0 for
    // image files.
    src->dev_ = st.st_dev;
    src->ino_ = st.st_ino;
    if (S_ISBLK(st.st_mode)) {
        src->kind_ = source_kind::block_device;
        src->rdev_ = st.st_rdev;
        std::uint64_t bytes = 0;
        // When BLKGETSIZE64 fails, size_ stays 0. When BLKSSZGET fails or reports a non-positive
        // value, sector_size_ stays 0, the same as for a file.
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) src->size_ = bytes;
        int ssz = 0;
        if (::ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0) src->sector_size_ = static_cast<std::uint32_t>(ssz);
    } else {
        src->kind_ = source_kind::image_file;
        src->size_ = static_cast<std::uint64_t>(st.st_size);
    }
    err = open_error::none;
    return src;
}

file_source::~file_source() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops because pread may return fewer bytes than asked; each pass continues at offset + done. An
// empty out returns true without a system call.
bool file_source::read_at(std::uint64_t offset, std::span<std::byte> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        std::uint64_t pos = offset + done;
        // pos < offset catches wraparound of the 64-bit sum, e.g. offset 2^64 - 10 with done 16
        // gives pos 6. Positions above INT64_MAX are refused before the cast to off_t.
        if (pos < offset || pos > static_cast<std::uint64_t>(INT64_MAX)) return false;
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(pos));
        if (n < 0) {
            // A signal interrupted the call; the same position is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;  // end of the source before the request was filled
        done += static_cast<std::size_t>(n);
    }
    return true;
}

memory_source::memory_source(std::vector<std::byte> bytes, std::uint32_t device_sector_size)
    : bytes_(std::make_shared<const std::vector<std::byte>>(std::move(bytes))), sector_size_(device_sector_size) {}

std::uint64_t memory_source::size() const {
    std::lock_guard lock(mutex_);
    return bytes_->size();
}

// Only the pointer copy is locked. The read then uses its own reference, so a concurrent replace
// cannot free the vector mid-copy and each read sees one whole content.
bool memory_source::read_at(std::uint64_t offset, std::span<std::byte> out) const {
    std::shared_ptr<const std::vector<std::byte>> bytes;
    {
        std::lock_guard lock(mutex_);
        bytes = bytes_;
    }
    // Never forms offset + size, so it cannot overflow: with 100 bytes, offset 90 and 10 bytes
    // succeed, 11 bytes fail. offset equal to the size with an empty out succeeds.
    if (offset > bytes->size() || out.size() > bytes->size() - offset) return false;
    std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

// The base size is read once here, so later size changes of the base are not seen. Example: base
// 1000 bytes, offset 900, length 500 gives length_ 100; an offset at or past 1000 gives 0, and
// every non-empty read then fails.
window_source::window_source(std::shared_ptr<byte_source> base, std::uint64_t offset, std::uint64_t length)
    : base_(std::move(base)), offset_(offset), length_(0) {
    const std::uint64_t whole = base_->size();
    if (offset_ < whole) length_ = std::min(length, whole - offset_);
}

bool window_source::read_at(std::uint64_t offset, std::span<std::byte> out) const {
    // Same overflow-free check as memory_source. Because offset <= length_ <= base size - offset_,
    // the shifted position cannot wrap.
    if (offset > length_ || out.size() > length_ - offset) return false;
    return base_->read_at(offset_ + offset, out);
}

void memory_source::replace(std::vector<std::byte> bytes) {
    // The new vector is built outside the lock, so the lock covers only the pointer swap. Readers
    // that already hold the old pointer finish on the old content.
    auto fresh = std::make_shared<const std::vector<std::byte>>(std::move(bytes));
    std::lock_guard lock(mutex_);
    bytes_ = std::move(fresh);
}

}  // namespace kestrova::platform
