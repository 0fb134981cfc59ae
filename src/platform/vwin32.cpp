/*
 * Serves simulated VWIN32 DeviceIoControl calls. device_io_control decodes the 28-byte register
 * block, checks each service's register conventions and dispatches to a disk read or a
 * device-parameter query on the drive table. It then writes the registers back, with the carry
 * flag reporting the outcome. Every address found in a register or packet goes through dos_memory,
 * which gives caller buffers their base addresses and bounds-checks each lookup, so a packet only
 * reaches bytes inside one mapped region.
 */
#include "platform/vwin32.hpp"

#include "platform/le_reader.hpp"

#include <algorithm>

namespace kestrova::platform {

// Writes v least significant byte first into out[at..at+3]; store calls it at offsets 0 to 24,
// which fit the 28-byte block.
static void put_u32(std::span<std::byte> out, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

void vwin32_registers::store(std::span<std::byte, wire_size> out) const {
    // This order is the wire layout, and load reads the same offsets, so store and load round-trip
    // a register set.
    const std::uint32_t values[7] = {ebx, edx, ecx, eax, edi, esi, flags};
    for (int i = 0; i < 7; ++i) put_u32(out, static_cast<std::size_t>(i) * 4, values[i]);
}

vwin32_registers vwin32_registers::load(std::span<const std::byte, wire_size> in) {
    le_reader r(in);
    vwin32_registers regs;
    regs.ebx = r.u32_or(0);
    regs.edx = r.u32_or(4);
    regs.ecx = r.u32_or(8);
    regs.eax = r.u32_or(12);
    regs.edi = r.u32_or(16);
    regs.esi = r.u32_or(20);
    regs.flags = r.u32_or(24);
    return regs;
}

// Each region's base is the previous next_; the step is the size rounded down to a 4 KiB multiple
// plus 4 KiB, so it always exceeds the size. For example, 512 bytes give a step of 0x1000 and
// 0x1000 bytes give 0x2000. The sum is taken in 64 bits and capped, so next_ stays a 32-bit value.
std::uint32_t dos_memory::map(std::span<std::byte> region_bytes) {
    const std::uint32_t base = next_;
    regions_.push_back({base, region_bytes});
    // Keep regions apart and aligned; the space is only as large as the mapped buffers.
    const std::uint64_t step = (static_cast<std::uint64_t>(region_bytes.size()) + 0x1000) & ~std::uint64_t{0xFFF};
    next_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(next_ + step, 0xFFFFF000u));
    return base;
}

// The first region that holds the whole range wins. With base 0x100000 and 512 bytes, address
// 0x1001F0 resolves for 16 bytes but not for 17.
std::span<std::byte> dos_memory::resolve(std::uint32_t address, std::size_t length) const {
    for (const auto& r : regions_) {
        if (address < r.base) continue;
        const std::uint64_t offset = address - r.base;
        if (offset > r.bytes.size() || length > r.bytes.size() - offset) continue;
        return r.bytes.subspan(static_cast<std::size_t>(offset), length);
    }
    return {};
}

// The start sector is widened to 64 bits so that start times the sector size cannot wrap. The
// buffer must lie wholly in one mapped region: four 512-byte sectors need 2048 mapped bytes.
bool vwin32_device::disk_read(char letter, std::uint32_t packet_address) {
    auto packet = memory_.resolve(packet_address, 10);
    if (packet.empty()) return false;
    le_reader p(packet);
    const std::uint64_t start = p.u32_or(0);
    const std::uint32_t count = p.u16_or(4);
    const std::uint32_t buffer_address = p.u32_or(6);
    auto sector_size = drives_.bytes_per_sector(letter);
    if (!sector_size) return false;
    const std::uint64_t length = std::uint64_t{count} * *sector_size;
    auto buffer = memory_.resolve(buffer_address, static_cast<std::size_t>(length));
    if (buffer.size() != length) return false;
    open_error err{};
    auto src = drives_.open(letter, err);
    if (!src) return false;
    // Byte offset is sector times sector size, for example sector 100 at 512 bytes gives 51200.
    return src->read_at(start * *sector_size, buffer);
}

bool vwin32_device::device_parameters(char letter, std::uint32_t block_address) {
    // Device-parameter block: +0 special functions, +1 device type, +2 attributes, ...
    auto block = memory_.resolve(block_address, 2);
    if (block.empty() || drives_.find(letter) == nullptr) return false;
    auto media = drives_.media_type_of(letter);
    if (!media) return false;
    std::uint8_t type = 0;
    switch (*media) {
    case media_f5_360_512:
    case media_f5_320_512:
    case media_f5_180_512:
    case media_f5_160_512: type = 0; break;
    case media_f5_1pt2_512: type = 1; break;
    case media_f3_720_512: type = 2; break;
    case media_f3_1pt44_512: type = 7; break;
    case media_f3_2pt88_512: type = 9; break;
    case media_fixed: type = 5; break;
    case media_removable: type = 8; break;
    // Any other media type fails the service and leaves the block untouched.
    default: return false;
    }
    block[1] = static_cast<std::byte>(type);
    return true;
}

bool vwin32_device::device_io_control(std::uint32_t code, std::span<const std::byte> in, std::span<std::byte> out,
                                      std::uint32_t* bytes_returned) {
    // Wrong sizes fail the call itself: out and bytes_returned are not written.
    if (in.size() != vwin32_registers::wire_size || out.size() != vwin32_registers::wire_size) return false;
    auto regs = vwin32_registers::load(in.first<vwin32_registers::wire_size>());
    bool ok = false;
    switch (code) {
    case vwin32_dioc_dos_int25:
        // EAX = drive (A=0), ECX = 0xFFFF selects the packet form, EBX = packet.
        ok = regs.ecx == 0xFFFF && regs.eax < 26 && disk_read(static_cast<char>('A' + regs.eax), regs.ebx);
        break;
    case vwin32_dioc_dos_driveinfo:
        // EAX = 7305h, ECX = 0xFFFF, EDX = drive (A=1), ESI = 0 (read), EBX = packet.
        ok = (regs.eax & 0xFFFF) == 0x7305 && regs.ecx == 0xFFFF && regs.esi == 0 && regs.edx >= 1 &&
             regs.edx <= 26 && disk_read(static_cast<char>('A' + regs.edx - 1), regs.ebx);
        break;
    case vwin32_dioc_dos_ioctl:
        // EAX = 440Dh, ECX = 0860h (get device parameters), EBX = drive (A=1), EDX = block.
        ok = (regs.eax & 0xFFFF) == 0x440D && (regs.ecx & 0xFFFF) == 0x0860 && regs.ebx >= 1 && regs.ebx <= 26 &&
             device_parameters(static_cast<char>('A' + regs.ebx - 1), regs.edx);
        break;
    // An unknown code fails the call without touching out.
    default: return false;
    }
    // Registers not named here are echoed back as they came in.
    if (ok) {
        regs.flags &= ~1u;
    } else {
        regs.flags |= 1u;
        // The high half of EAX is kept and AX becomes 0x000F, for example 0x12347305 becomes
        // 0x1234000F.
        regs.eax = (regs.eax & 0xFFFF0000u) | 0x0F;  // DOS error: invalid drive / read fault
    }
    regs.store(out.first<vwin32_registers::wire_size>());
    if (bytes_returned) *bytes_returned = vwin32_registers::wire_size;
    return true;
}

}  // namespace kestrova::platform
