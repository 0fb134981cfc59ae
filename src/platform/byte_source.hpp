#pragma once
// Read-only sources of volume bytes: image files, block devices, and memory buffers
// (tests and fuzzers). Nothing here can write to a source.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::platform {

enum class open_error {
    none,
    missing,            // no such file or device
    permission_denied,  // exists, but we may not read it
    not_a_source,       // a folder, a socket, ...: neither a regular file nor a block device
    io_error,           // anything else the system reported
    image_unreadable,   // a disk image format we know, but the image cannot be opened
    image_unsupported,  // a disk image that needs more than its own files (parent, key)
};

// One line for the user: "no such file or device", "permission denied", ...
const char* open_error_text(open_error e);

enum class source_kind { image_file, block_device, memory };

class file_source;

class byte_source {
public:
    virtual ~byte_source() = default;
    virtual source_kind kind() const = 0;
    virtual std::uint64_t size() const = 0;
    // Logical sector size the device reports (BLKSSZGET); 0 when the source has none (files).
    virtual std::uint32_t device_sector_size() const = 0;
    // Positioned read of exactly out.size() bytes; false on any error or short read.
    virtual bool read_at(std::uint64_t offset, std::span<std::byte> out) const = 0;
    // The image file or block device whose bytes these are, through any windows; nullptr
    // for memory. The destination checks compare against it.
    virtual const file_source* backing_file() const { return nullptr; }
};

// Image file or block device opened O_RDONLY | O_CLOEXEC.
class file_source final : public byte_source {
public:
    ~file_source() override;
    file_source(const file_source&) = delete;
    file_source& operator=(const file_source&) = delete;

    // Opens path for reading only. On failure returns nullptr and sets err.
    static std::shared_ptr<file_source> open(const std::string& path, open_error& err);

    source_kind kind() const override { return kind_; }
    std::uint64_t size() const override { return size_; }
    std::uint32_t device_sector_size() const override { return sector_size_; }
    bool read_at(std::uint64_t offset, std::span<std::byte> out) const override;
    const file_source* backing_file() const override { return this; }
    // The open descriptor, for libraries that read the source themselves (partition probing).
    int fd() const { return fd_; }

    // Device number of a block device (st_rdev), or of the device holding an image file
    // (st_dev) with its inode; used to tell whether a destination lies on the source.
    std::uint64_t rdev() const { return rdev_; }
    std::uint64_t dev() const { return dev_; }
    std::uint64_t ino() const { return ino_; }

private:
    file_source() = default;
    int fd_ = -1;
    source_kind kind_ = source_kind::image_file;
    std::uint64_t size_ = 0;
    std::uint32_t sector_size_ = 0;
    std::uint64_t rdev_ = 0, dev_ = 0, ino_ = 0;
};

// Bytes held in memory; the content can be exchanged to simulate a medium change.
class memory_source final : public byte_source {
public:
    explicit memory_source(std::vector<std::byte> bytes, std::uint32_t device_sector_size = 0);
    source_kind kind() const override { return source_kind::memory; }
    std::uint64_t size() const override;
    std::uint32_t device_sector_size() const override { return sector_size_; }
    bool read_at(std::uint64_t offset, std::span<std::byte> out) const override;
    void replace(std::vector<std::byte> bytes);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<std::byte>> bytes_;
    std::uint32_t sector_size_;
};

// A window of another source: `length` bytes from `offset` (a partition of a disk).
// Reads outside the window fail; the window is cut at the end of the base source.
class window_source final : public byte_source {
public:
    window_source(std::shared_ptr<byte_source> base, std::uint64_t offset, std::uint64_t length);
    source_kind kind() const override { return base_->kind(); }
    std::uint64_t size() const override { return length_; }
    std::uint32_t device_sector_size() const override { return base_->device_sector_size(); }
    bool read_at(std::uint64_t offset, std::span<std::byte> out) const override;
    const file_source* backing_file() const override { return base_->backing_file(); }
    std::uint64_t offset() const { return offset_; }

private:
    std::shared_ptr<byte_source> base_;
    std::uint64_t offset_;
    std::uint64_t length_;
};

// Classifies a path without opening it for reading: missing, not a source, or fine.
open_error check_source_path(const std::string& path, source_kind* kind = nullptr);

}  // namespace kestrova::platform
