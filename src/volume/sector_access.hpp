#pragma once
// Raw sector reads underneath the file system, on both platform families. The only
// way the engine reads a volume. Nothing here can write to a source.
#include "volume/app_context.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

extern "C" {
// Bytes per sector of the drive being recovered; the file writer sets it per file.
extern std::uint32_t glob_sector_size;
}

namespace kestrova {

// A device handle from open_volume: the drive's source on the NT family, the
// simulated VWIN32 device (not tied to a drive) on the 95 family.
class volume_handle {
public:
    volume_handle() = default;
    bool valid() const { return source_ != nullptr || device_table_ != nullptr; }
    explicit operator bool() const { return valid(); }
    void close() {
        source_.reset();
        device_table_ = nullptr;
    }
    // Why the open failed, for messages; none when valid.
    platform::open_error error() const { return error_; }
    const std::shared_ptr<platform::byte_source>& source() const { return source_; }
    const platform::drive_table* device_table() const { return device_table_; }

private:
    friend volume_handle open_volume(const AppContext&, char);
    std::shared_ptr<platform::byte_source> source_;
    const platform::drive_table* device_table_ = nullptr;
    platform::open_error error_ = platform::open_error::none;
};

struct SectorRequest {
    std::int32_t drive_number = 0;   // 95 family: A=0 for read_sectors, A=1 for read_sectors_ext
    std::uint32_t start_low = 0;
    std::uint32_t start_high = 0;    // NT only
    std::uint16_t count = 0;
    std::span<std::byte> buffer;     // at least count x sector size bytes, else the read fails
    const volume_handle* device = nullptr;

    void set_start(std::uint64_t sector) {
        start_low = static_cast<std::uint32_t>(sector);
        start_high = static_cast<std::uint32_t>(sector >> 32);
    }
};

// Opens drive `letter` for raw reading; an invalid handle when that fails.
volume_handle open_volume(const AppContext& app, char letter);

// Classic read. NT family: byte offset = start x bytes_per_sector (64-bit), reads
// count x bytes_per_sector bytes. 95 family: absolute disk read (service 2).
// 0 on success, -1 on failure (the buffer is then undefined).
int read_sectors(const SectorRequest& request, std::uint16_t bytes_per_sector);
// Extended read: as read_sectors on NT; service 6 with EAX 0x7305 on the 95 family.
int read_sectors_ext(const SectorRequest& request, std::uint16_t bytes_per_sector);

// Reads count sectors from `sector` of `drive` on an open handle, choosing the
// extended read for FAT32 and the matching drive numbering.
int read_drive_sectors(const volume_handle& device, const CDriveRecord& drive, std::uint64_t sector,
                       std::uint16_t count, std::span<std::byte> buffer);

// Media kinds: 0 undetermined, 1 fixed, 2 removable (not a floppy), 350, 525, 800 floppies.
std::int32_t query_media_kind(const AppContext& app, const std::string& root_path);

// 1 when the medium in `drive` still has the total-sector count recorded at the
// probe, 0 otherwise or when sector 0 cannot be read.
int check_same_volume(const AppContext& app, const CDriveRecord& drive);

// Total sectors as the boot sector of a volume of this fs_name states it; nullopt for
// another fs_name. FAT32's 32-bit count widens with zeros.
std::optional<std::uint64_t> boot_sector_total_sectors(std::span<const std::byte> sector0, std::string_view fs_name);

}  // namespace kestrova
