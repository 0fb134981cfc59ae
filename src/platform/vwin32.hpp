#pragma once
// A simulated VWIN32 device: the disk services the 95 family offers through
// DeviceIoControl on "\\.\vwin32", served from the drive table. Used only when the
// engine runs as the 95 family (tests select it); the register block, the disk I/O
// packet and the device-parameter block are decoded byte for byte as on that system.
//
// Register block (28 bytes, little-endian u32 each): EBX, EDX, ECX, EAX, EDI, ESI, flags.
// Bit 0 of flags is the carry flag; set on return means the service failed.
// Disk I/O packet (10 bytes): +0 u32 start sector, +4 u16 count, +6 u32 buffer address.
#include "platform/drive_table.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::platform {

inline constexpr std::uint32_t vwin32_dioc_dos_ioctl = 1;      // INT 21h, AX=440Dh
inline constexpr std::uint32_t vwin32_dioc_dos_int25 = 2;      // absolute disk read
inline constexpr std::uint32_t vwin32_dioc_dos_driveinfo = 6;  // INT 21h, AX=7305h

struct vwin32_registers {
    std::uint32_t ebx = 0, edx = 0, ecx = 0, eax = 0, edi = 0, esi = 0, flags = 0;

    static constexpr std::size_t wire_size = 28;
    void store(std::span<std::byte, wire_size> out) const;
    static vwin32_registers load(std::span<const std::byte, wire_size> in);
    bool carry() const { return (flags & 1u) != 0; }
};

// The 32-bit address space the simulated real-mode services see. Callers map their
// buffers to get the addresses they put into registers and packets; the device
// resolves them with bounds checks, so a wrong count can never write past a buffer.
class dos_memory {
public:
    std::uint32_t map(std::span<std::byte> region);
    // The mapped bytes [address, address + length), or an empty span when they are
    // not inside one mapped region.
    std::span<std::byte> resolve(std::uint32_t address, std::size_t length) const;

private:
    struct region {
        std::uint32_t base;
        std::span<std::byte> bytes;
    };
    std::vector<region> regions_;
    std::uint32_t next_ = 0x00100000;
};

class vwin32_device {
public:
    vwin32_device(const drive_table& drives, dos_memory& memory) : drives_(drives), memory_(memory) {}

    // DeviceIoControl on the device: in and out are the 28-byte register blocks.
    // Returns false (the call itself failed) for an unknown code or wrong sizes;
    // service failures come back as the carry flag in out.
    bool device_io_control(std::uint32_t code, std::span<const std::byte> in, std::span<std::byte> out,
                           std::uint32_t* bytes_returned);

private:
    bool disk_read(char letter, std::uint32_t packet_address);
    bool device_parameters(char letter, std::uint32_t block_address);

    const drive_table& drives_;
    dos_memory& memory_;
};

}  // namespace kestrova::platform
