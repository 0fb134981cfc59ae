/*
 * Opens a drive for raw reading and reads its sectors by one of two paths. On the 95 family, a
 * request packet and a register block go to the simulated VWIN32 device, and the drive number
 * travels in each request. On the other family, a byte offset is read from the drive's own source.
 * read_drive_sectors picks the service and drive numbering from the record, and check_same_volume
 * uses it to compare sector 0's total with the one kept at the probe.
 */
#include "volume/sector_access.hpp"

#include "platform/le_reader.hpp"
#include "platform/vwin32.hpp"

#include <vector>

extern "C" {
std::uint32_t glob_sector_size = 0;
}

namespace kestrova {

volume_handle open_volume(const AppContext& app, char letter) {
    volume_handle h;
    if (app.os_family == os_family_95) {
        // "\\.\vwin32" always opens; the drive travels in each request.
        h.device_table_ = &app.host;
        return h;
    }
    // On the other family the host opens the letter's own source, and any failure is recorded in
    // the handle's error.
    h.source_ = app.host.open(letter, h.error_);
    return h;
}

static int read_nt(const SectorRequest& r, std::uint16_t bytes_per_sector) {
    // A missing or closed handle, or a zero sector size, fails before any arithmetic is done.
    if (!r.device || !r.device->valid() || bytes_per_sector == 0) return -1;
    const std::uint64_t sector = (std::uint64_t{r.start_high} << 32) | r.start_low;
    const std::uint64_t length = std::uint64_t{r.count} * bytes_per_sector;
    // Rejects a start whose byte offset would overflow 64 bits. Example: sector 2 at 512 bytes
    // with count 3 reads 1536 bytes from offset 1024.
    if (sector > UINT64_MAX / bytes_per_sector) return -1;
    // A buffer shorter than the request makes the read fail rather than read past the buffer's
    // end.
    if (length > r.buffer.size()) return -1;
    const std::uint64_t offset = sector * bytes_per_sector;
    return r.device->source()->read_at(offset, r.buffer.first(static_cast<std::size_t>(length))) ? 0 : -1;
}

static int read_95(const SectorRequest& r, bool extended) {
    if (!r.device || !r.device->device_table()) return -1;
    platform::dos_memory memory;
    std::array<std::byte, 10> packet{};
    const std::uint32_t buffer_address = memory.map(r.buffer);
    const std::uint32_t packet_address = memory.map(packet);
    // Packet layout, little-endian: bytes 0-3 hold the start sector, 4-5 the count, and 6-9 the
    // mapped buffer address.
    for (std::size_t i = 0; i < 4; ++i) packet[i] = static_cast<std::byte>((r.start_low >> (8 * i)) & 0xFF);
    packet[4] = static_cast<std::byte>(r.count & 0xFF);
    packet[5] = static_cast<std::byte>(r.count >> 8);
    for (std::size_t i = 0; i < 4; ++i) packet[6 + i] = static_cast<std::byte>((buffer_address >> (8 * i)) & 0xFF);

    platform::vwin32_registers regs;
    regs.ebx = packet_address;
    regs.ecx = 0xFFFF;
    std::uint32_t code = 0;
    if (extended) {
        code = platform::vwin32_dioc_dos_driveinfo;
        regs.eax = 0x7305;
        regs.edx = static_cast<std::uint32_t>(r.drive_number);
        regs.esi = 0;
        regs.flags = 0;
    } else {
        code = platform::vwin32_dioc_dos_int25;
        regs.eax = static_cast<std::uint32_t>(r.drive_number);
        regs.flags = 1;
    }
    // The registers are serialized into one block, which serves as both the input and the output
    // of the control call.
    std::array<std::byte, platform::vwin32_registers::wire_size> block{};
    regs.store(block);
    platform::vwin32_device device(*r.device->device_table(), memory);
    std::uint32_t returned = 0;
    if (!device.device_io_control(code, block, block, &returned)) return -1;
    // Success needs the call to go through and the returned carry flag to be clear.
    return platform::vwin32_registers::load(block).carry() ? -1 : 0;
}

int read_sectors(const SectorRequest& request, std::uint16_t bytes_per_sector) {
    // A handle that carries a device table takes the 95 family path; every other handle goes to
    // read_nt.
    if (request.device && request.device->device_table()) return read_95(request, false);
    return read_nt(request, bytes_per_sector);
}

int read_sectors_ext(const SectorRequest& request, std::uint16_t bytes_per_sector) {
    if (request.device && request.device->device_table()) return read_95(request, true);
    return read_nt(request, bytes_per_sector);
}

int read_drive_sectors(const volume_handle& device, const CDriveRecord& drive, std::uint64_t sector,
                       std::uint16_t count, std::span<std::byte> buffer) {
    SectorRequest r;
    r.set_start(sector);
    r.count = count;
    r.buffer = buffer;
    r.device = &device;
    if (drive.is_fat32()) {
        // FAT32 uses the extended read with A=1 numbering; other file systems use the classic read
        // with A=0 numbering.
        r.drive_number = drive.letter - 0x40;
        return read_sectors_ext(r, drive.bytes_per_sector);
    }
    r.drive_number = drive.letter - 0x41;
    return read_sectors(r, drive.bytes_per_sector);
}

// Maps the device-type byte from the DOS IOCTL to the header's media kinds; unlisted values give
// 0.
static std::int32_t kind_from_dos_device_type(std::uint8_t type) {
    switch (type) {
    case 0:
    case 1: return 525;
    case 2:
    case 7:
    case 9: return 350;
    case 3:
    case 4: return 800;
    case 5: return 1;
    case 6:
    case 8: return 2;
    default: return 0;
    }
}

// The same mapping, applied to the host's media type on the NT family.
static std::int32_t kind_from_media_type(int media) {
    switch (media) {
    case 1: return 525;
    case 2:
    case 3:
    case 4:
    case 5: return 350;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10: return 525;
    case 11: return 2;
    case 12: return 1;
    default: return 0;
    }
}

std::int32_t query_media_kind(const AppContext& app, const std::string& root_path) {
    // An empty path gives 0 (undetermined); only the first character, the drive letter, is used.
    if (root_path.empty()) return 0;
    const char letter = root_path[0];
    if (app.os_family == os_family_95) {
        platform::dos_memory memory;
        std::array<std::byte, 64> parameters{};  // special functions byte 0 = 0
        platform::vwin32_registers regs;
        regs.eax = 0x440D;
        regs.ecx = 0x0860;
        regs.ebx = static_cast<std::uint32_t>(letter - 0x40);
        regs.edx = memory.map(parameters);
        regs.flags = 1;
        std::array<std::byte, platform::vwin32_registers::wire_size> block{};
        regs.store(block);
        platform::vwin32_device device(app.host, memory);
        std::uint32_t returned = 0;
        if (!device.device_io_control(platform::vwin32_dioc_dos_ioctl, block, block, &returned)) return 0;
        if (platform::vwin32_registers::load(block).carry()) return 0;
        // The device-type byte is read from offset 1 of the parameter block that the call filled.
        return kind_from_dos_device_type(std::to_integer<std::uint8_t>(parameters[1]));
    }
    auto media = app.host.media_type_of(letter);
    // No media type from the host counts as undetermined.
    if (!media) return 0;
    return kind_from_media_type(*media);
}

std::optional<std::uint64_t> boot_sector_total_sectors(std::span<const std::byte> sector0, std::string_view fs_name) {
    le_reader r(sector0);
    if (fs_name == "FAT32") return r.u32(32);
    if (fs_name == "FAT" || fs_name == "FAT12" || fs_name == "FAT16") {
        auto small = r.u16(19);
        if (!small) return std::nullopt;
        // For FAT12 or FAT16, the 16-bit count at offset 19 is used when it is nonzero, otherwise
        // the 32-bit count at offset 32. Example: 0 at offset 19 and 70000 at offset 32 give
        // 70000.
        if (*small != 0) return *small;
        return r.u32(32);
    }
    // NTFS takes the 64-bit count at offset 40; any other name gives nullopt.
    if (fs_name == "NTFS") return r.u64(40);
    return std::nullopt;
}

int check_same_volume(const AppContext& app, const CDriveRecord& drive) {
    volume_handle h = open_volume(app, drive.letter);
    // A drive that no longer opens counts as not the same volume.
    if (!h) return 0;
    // Room for one sector even when sectors are larger than the classic 2048 bytes.
    std::vector<std::byte> sector(std::max<std::size_t>(2048, drive.bytes_per_sector));
    const int rc = read_drive_sectors(h, drive, 0, 1, sector);
    // The handle is closed before the comparison, since only the buffer is needed from here on.
    h.close();
    if (rc != 0) return 0;
    auto total = boot_sector_total_sectors(sector, drive.fs_name);
    // A missing total or any mismatch gives 0.
    return total && *total == drive.total_sectors ? 1 : 0;
}

}  // namespace kestrova
