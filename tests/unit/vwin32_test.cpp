/*
 * Exercises a simulated VWIN32 device end to end: the 28-byte register block layout, the
 * dos_memory address space, the classic (int25) and extended (driveinfo) absolute sector reads
 * over a drive table, and the generic IOCTL get-device-parameters. The fixture maps a sector
 * buffer, surrounded by unmapped guard bytes, and a 10-byte request packet into dos_memory. It
 * then builds registers, encodes them as a block and passes the block through device_io_control,
 * decoding the out block afterwards. Every read test checks three things: the carry flag, which
 * drive and sector landed in the buffer, and whether any byte outside the requested span changed.
 */
#include "platform/vwin32.hpp"

#include "platform/le_reader.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace kp = kestrova::platform;
namespace kt = kestrova::test;
namespace fs = std::filesystem;

namespace {

// Sector size for every image, packet count and byte offset in these tests.
constexpr std::size_t sector = 512;
// Fill byte of the buffer arena: after a call that writes nothing, every arena byte still equals
// it.
constexpr std::byte guard{0xA5};

// Each drive's sectors carry the drive's mark and the sector number, so a read from the
// wrong drive or the wrong sector shows.
kt::bytes drive_image(std::uint8_t mark, std::size_t sectors) {
    kt::bytes b(sectors * sector);
    // The filler mixes sector index, byte position and mark, so the same offset differs between
    // drives and between sectors. For example, byte 600 (sector 1) of the 0xD0 image is (3 + 600 +
    // 208) & 0xFF = 0x2B.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::byte>(((i / sector) * 3 + i + mark) & 0xFF);
    for (std::size_t s = 0; s < sectors; ++s) {
        // Byte 0 of each sector is the drive mark and bytes 1 to 4 are the little-endian sector
        // number; the read test's failure message decodes them to show what was actually read.
        kt::put_u8(b, s * sector, mark);
        kt::put_u32(b, s * sector + 1, static_cast<std::uint32_t>(s));
    }
    return b;
}

// Encodes the seven 32-bit registers into the 28-byte block that device_io_control takes.
std::array<std::byte, 28> block_of(const kp::vwin32_registers& r) {
    std::array<std::byte, 28> b{};
    r.store(b);
    return b;
}

// Every register byte is distinct, so the expected pattern 0x11 + (i / 4) * 0x10 + i % 4 proves
// both the field order and the little-endian byte order. For example, byte 5 is 0x22, the second
// byte of edx 0x24232221.
TEST(Vwin32Registers, WireOrderIsEbxEdxEcxEaxEdiEsiFlags) {
    kp::vwin32_registers r;
    r.ebx = 0x14131211;
    r.edx = 0x24232221;
    r.ecx = 0x34333231;
    r.eax = 0x44434241;
    r.edi = 0x54535251;
    r.esi = 0x64636261;
    r.flags = 0x74737271;
    const auto b = block_of(r);
    for (std::size_t i = 0; i < 28; ++i)
        EXPECT_EQ(std::to_integer<unsigned>(b[i]), 0x11u + (i / 4) * 0x10 + (i % 4)) << "byte " << i;

    // load must be the exact inverse of store for every field.
    const auto back = kp::vwin32_registers::load(b);
    EXPECT_EQ(back.ebx, r.ebx);
    EXPECT_EQ(back.edx, r.edx);
    EXPECT_EQ(back.ecx, r.ecx);
    EXPECT_EQ(back.eax, r.eax);
    EXPECT_EQ(back.edi, r.edi);
    EXPECT_EQ(back.esi, r.esi);
    EXPECT_EQ(back.flags, r.flags);
}

// Only bit 0 counts: 0xFFFFFFFE has every other bit set yet reports no carry, and 0x203 reports
// carry.
TEST(Vwin32Registers, CarryIsBitZeroOfFlags) {
    kp::vwin32_registers r;
    r.flags = 0xFFFFFFFE;
    EXPECT_FALSE(r.carry());
    r.flags = 0x00000001;
    EXPECT_TRUE(r.carry());
    r.flags = 0x00000203;
    EXPECT_TRUE(r.carry());
}

// map hands out a 32-bit base per region. resolve returns a span only when the whole range
// [address, address + length) lies inside a single region; otherwise it returns an empty span.
TEST(DosMemory, ResolvesOnlyInsideOneMappedRegion) {
    kp::dos_memory m;
    std::vector<std::byte> a(100), b(4096);
    const std::uint32_t base_a = m.map(a);
    const std::uint32_t base_b = m.map(b);
    // The regions do not touch: the byte after one region is no byte of the next.
    EXPECT_GT(base_b, base_a + a.size());

    EXPECT_EQ(m.resolve(base_a, 100).data(), a.data());
    EXPECT_EQ(m.resolve(base_a, 100).size(), 100u);
    EXPECT_EQ(m.resolve(base_a + 99, 1).data(), a.data() + 99);
    // The four cases are off by one in each direction: one byte too long, shifted one byte right,
    // starting at the end, and starting one byte before.
    EXPECT_TRUE(m.resolve(base_a, 101).empty());
    EXPECT_TRUE(m.resolve(base_a + 1, 100).empty());
    EXPECT_TRUE(m.resolve(base_a + 100, 1).empty());
    EXPECT_TRUE(m.resolve(base_a - 1, 2).empty());
    // A length of SIZE_MAX must not wrap the range end round to a small value that would seem to
    // fit.
    EXPECT_TRUE(m.resolve(base_a, SIZE_MAX).empty());
    EXPECT_EQ(m.resolve(base_b + 4000, 96).data(), b.data() + 4000);
    EXPECT_TRUE(m.resolve(base_b + 4000, 97).empty());
    // Address 0 and the highest address are not inside any mapped region here.
    EXPECT_TRUE(m.resolve(0, 1).empty());
    EXPECT_TRUE(m.resolve(0xFFFFFFFF, 1).empty());
}

// Two drives, C: and D:, each 64 sectors; a 4-sector buffer mapped between guard bytes.
class Vwin32Device : public ::testing::Test {
public:
    // Unmapped bytes on each side of the buffer; a write that overruns the mapped span changes
    // them.
    static constexpr std::size_t guard_len = 32;
    static constexpr std::size_t buffer_sectors = 4;

    // C: and D: differ only by their mark, so a drive number off by one still yields well-formed
    // but wrong data.
    void SetUp() override {
        c_ = drive_image(0xC0, 64);
        d_ = drive_image(0xD0, 64);
        ASSERT_EQ(drives_.add_memory(std::make_shared<kp::memory_source>(c_), 'C', kp::drive_type_fixed), 'C');
        ASSERT_EQ(drives_.add_memory(std::make_shared<kp::memory_source>(d_), 'D', kp::drive_type_fixed), 'D');
        arena_.assign(guard_len + buffer_sectors * sector + guard_len, guard);
        // Only the middle of the arena is mapped, so the device cannot legitimately reach the
        // guard bands.
        buffer_address_ = memory_.map(std::span(arena_).subspan(guard_len, buffer_sectors * sector));
        packet_address_ = memory_.map(packet_);
    }

    // Packet layout: bytes 0 to 3 hold the start sector, 4 and 5 the count, and 6 to 9 the buffer
    // address, all little-endian. It is written into the already mapped array, so it must be set
    // before call().
    void set_packet(std::uint32_t start, std::uint16_t count, std::uint32_t buffer_address) {
        for (int i = 0; i < 4; ++i) packet_[i] = static_cast<std::byte>((start >> (8 * i)) & 0xFF);
        packet_[4] = static_cast<std::byte>(count & 0xFF);
        packet_[5] = static_cast<std::byte>(count >> 8);
        for (int i = 0; i < 4; ++i) packet_[6 + i] = static_cast<std::byte>((buffer_address >> (8 * i)) & 0xFF);
    }

    // The registers a caller sets for a classic (service 2) or extended (service 6) read.
    kp::vwin32_registers classic(std::uint32_t drive_a0) const {
        // Classic read: eax is the drive number with A as 0, ebx the packet address, and ecx
        // 0xFFFF selects the packet form (0, 0xFFFE and 0x1FFFF fail below). Carry is preset so
        // that a success must clear it.
        kp::vwin32_registers r;
        r.eax = drive_a0;
        r.ebx = packet_address_;
        r.ecx = 0xFFFF;
        r.flags = 1;
        return r;
    }
    kp::vwin32_registers extended(std::uint32_t drive_a1) const {
        // Extended read: eax is 0x7305, edx the drive number with A as 1, and esi 0 means read
        // (esi 1 fails below).
        kp::vwin32_registers r;
        r.eax = 0x7305;
        r.ebx = packet_address_;
        r.ecx = 0xFFFF;
        r.edx = drive_a1;
        r.esi = 0;
        r.flags = 0;
        return r;
    }

    // DeviceIoControl with separate in and out blocks; the returned registers are the out block.
    kp::vwin32_registers call(std::uint32_t code, const kp::vwin32_registers& in) {
        // A fresh device per call over the fixture's drives and memory.
        kp::vwin32_device dev(drives_, memory_);
        auto in_block = block_of(in);
        std::array<std::byte, 28> out_block{};
        std::uint32_t returned = 0;
        // The call itself succeeds and returns the full 28 bytes even when the read fails; read
        // failure shows only as carry in the out block.
        EXPECT_TRUE(dev.device_io_control(code, in_block, out_block, &returned));
        EXPECT_EQ(returned, 28u);
        return kp::vwin32_registers::load(out_block);
    }

    std::span<const std::byte> buffer() const { return std::span(arena_).subspan(guard_len, buffer_sectors * sector); }
    // Checks only the two guard bands, so bytes inside the buffer may have changed.
    bool guards_intact() const {
        return std::all_of(arena_.begin(), arena_.begin() + guard_len, [](std::byte b) { return b == guard; }) &&
               std::all_of(arena_.end() - guard_len, arena_.end(), [](std::byte b) { return b == guard; });
    }
    // Checks the whole arena, the buffer included: true only when the device wrote nothing at all.
    bool buffer_untouched() const {
        return std::all_of(arena_.begin(), arena_.end(), [](std::byte b) { return b == guard; });
    }

    kt::bytes c_, d_;
    kp::drive_table drives_;
    kp::dos_memory memory_;
    std::vector<std::byte> arena_;
    std::array<std::byte, 10> packet_{};
    std::uint32_t buffer_address_ = 0, packet_address_ = 0;
};

struct read_route {
    const char* name;
    bool extended;
    std::uint32_t drive_number;
    char letter;
};
// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const read_route& c, std::ostream* os) {
    *os << c.name;
}

class Vwin32Read : public Vwin32Device, public ::testing::WithParamInterface<read_route> {};

// Requests 3 sectors from sector 5, so buffer bytes 0 to 1535 must equal image bytes 2560 to 4095.
// ebx, ecx and edx must come back unchanged.
TEST_P(Vwin32Read, ReadsTheNumberedDrive) {
    const auto route = GetParam();
    set_packet(5, 3, buffer_address_);
    const auto in = route.extended ? extended(route.drive_number) : classic(route.drive_number);
    const auto out = call(route.extended ? kp::vwin32_dioc_dos_driveinfo : kp::vwin32_dioc_dos_int25, in);
    EXPECT_FALSE(out.carry());
    EXPECT_EQ(out.ebx, in.ebx);
    EXPECT_EQ(out.ecx, in.ecx);
    EXPECT_EQ(out.edx, in.edx);

    const kt::bytes& image = route.letter == 'C' ? c_ : d_;
    const auto got = buffer();
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 3 * sector, image.begin() + 5 * sector))
        << "first byte read 0x" << std::hex << std::to_integer<unsigned>(got[0]) << ", sector "
        << kestrova::le_reader(got).u32_or(1);
    // The fourth sector of the buffer was not part of the request.
    EXPECT_TRUE(std::all_of(got.begin() + 3 * sector, got.end(), [](std::byte b) { return b == guard; }));
    EXPECT_TRUE(guards_intact());
}

// The same drive has different numbers in the two services: C: is 2 in the classic read and 3 in
// the extended read.
INSTANTIATE_TEST_SUITE_P(Drives, Vwin32Read,
                         ::testing::Values(read_route{"classic_C_is_2", false, 2, 'C'},
                                           read_route{"classic_D_is_3", false, 3, 'D'},
                                           read_route{"extended_C_is_3", true, 3, 'C'},
                                           read_route{"extended_D_is_4", true, 4, 'D'}),
                         [](const auto& info) { return std::string(info.param.name); });

// A count of 0x0101 (257 sectors) fails if only its low byte is used, since that reads 1 sector.
// E: has 300 sectors, so sectors 7 to 263 are all present.
TEST_F(Vwin32Device, PacketFieldsUseAllTheirBytes) {
    // A count with its high byte set, read into a buffer of its own.
    const std::uint16_t count = 0x0101;
    kt::bytes big = drive_image(0xE0, 300);
    ASSERT_EQ(drives_.add_memory(std::make_shared<kp::memory_source>(big), 'E', kp::drive_type_fixed), 'E');
    // 257 * 512 = 131584 bytes, larger than the fixture's 4-sector buffer.
    std::vector<std::byte> dest(count * sector);
    const std::uint32_t dest_address = memory_.map(dest);
    set_packet(7, count, dest_address);
    // classic(4) is E: in the A=0 numbering.
    EXPECT_FALSE(call(kp::vwin32_dioc_dos_int25, classic(4)).carry());
    EXPECT_TRUE(std::equal(dest.begin(), dest.end(), big.begin() + 7 * sector));
}

// 0x01020304 * 512 = 0x204060800. A product kept to 32 bits gives 0x04060800, where "near sector"
// is written, so a truncated offset reads the wrong text.
TEST_F(Vwin32Device, StartSectorAboveFourGigabytesOfBytes) {
    // Sector 0x01020304 lies at byte 0x2'0406'0800: the offset needs more than 32 bits.
    const std::uint32_t start = 0x01020304;
    const std::uint64_t offset = std::uint64_t{start} * sector;
    const fs::path img = kt::scratch_dir("vwin32_StartSectorAboveFourGigabytesOfBytes") / "big.img";
    {
        std::ofstream out(img, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(offset));
        out << "far sector";
        // Writing the sector's last byte makes the file hold the whole sector.
        out.seekp(static_cast<std::streamoff>(offset + sector - 1));
        out.put('\0');
        // Where a 32-bit product would land.
        out.seekp(static_cast<std::streamoff>(offset & 0xFFFFFFFFu));
        out << "near sector";
    }
    kp::open_error err{};
    ASSERT_EQ(drives_.add_source(img.string(), 'F', err), 'F');
    set_packet(start, 1, buffer_address_);
    // extended(6) is F: in the A=1 numbering.
    EXPECT_FALSE(call(kp::vwin32_dioc_dos_driveinfo, extended(6)).carry());
    EXPECT_EQ(kestrova::le_reader(buffer()).chars(0, 10), std::optional<std::string>("far sector"));
    fs::remove(img);
}

// The name is used as the gtest case name; change edits the fixture's valid request into a bad
// one.
struct failing_request {
    const char* name;
    std::uint32_t code;
    // Changes a valid request (sector 5, 2 sectors, into the 4-sector buffer, drive C:).
    std::function<void(kp::vwin32_registers&, Vwin32Device&)> change;
};
void PrintTo(const failing_request& c, std::ostream* os) {
    *os << c.name;
}

class Vwin32Failure : public Vwin32Device, public ::testing::WithParamInterface<failing_request> {};

// Each case turns a valid request into a bad one. The DeviceIoControl call must still succeed, the
// carry must be set, and no arena byte may change.
TEST_P(Vwin32Failure, SetsCarryAndWritesNothing) {
    const auto& c = GetParam();
    set_packet(5, 2, buffer_address_);
    // classic(2) and extended(3) both address C:.
    auto regs = c.code == kp::vwin32_dioc_dos_int25 ? classic(2) : extended(3);
    regs.flags = 0;  // the carry must come from the service, not from the caller's preset
    c.change(regs, *this);
    const auto out = call(c.code, regs);
    EXPECT_TRUE(out.carry());
    EXPECT_TRUE(buffer_untouched());
}

const auto int25 = kp::vwin32_dioc_dos_int25;
const auto ext = kp::vwin32_dioc_dos_driveinfo;

// Worked limits: 5 sectors exceed the 4-sector mapping. At buffer_address_ + 1536, 2 sectors need
// 1024 bytes where 512 remain. A packet at +1 leaves 9 of its 10 bytes. 62 + 3 = 65 exceeds 64
// sectors, and 0xFFFFFFFF + 1 wraps in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Requests, Vwin32Failure,
    ::testing::Values(
        failing_request{"classic_unknown_drive_F", int25, [](auto& r, auto&) { r.eax = 5; }},
        failing_request{"classic_drive_A_absent", int25, [](auto& r, auto&) { r.eax = 0; }},
        failing_request{"classic_drive_26", int25, [](auto& r, auto&) { r.eax = 26; }},
        failing_request{"classic_drive_huge", int25, [](auto& r, auto&) { r.eax = 0xFFFFFFFF; }},
        failing_request{"classic_ecx_0", int25, [](auto& r, auto&) { r.ecx = 0; }},
        failing_request{"classic_ecx_fffe", int25, [](auto& r, auto&) { r.ecx = 0xFFFE; }},
        failing_request{"classic_ecx_1ffff", int25, [](auto& r, auto&) { r.ecx = 0x1FFFF; }},
        failing_request{"extended_unknown_drive_F", ext, [](auto& r, auto&) { r.edx = 6; }},
        failing_request{"extended_default_drive_0", ext, [](auto& r, auto&) { r.edx = 0; }},
        failing_request{"extended_drive_27", ext, [](auto& r, auto&) { r.edx = 27; }},
        failing_request{"extended_ecx_0", ext, [](auto& r, auto&) { r.ecx = 0; }},
        failing_request{"extended_not_7305", ext, [](auto& r, auto&) { r.eax = 0x7304; }},
        failing_request{"extended_write", ext, [](auto& r, auto&) { r.esi = 1; }},
        failing_request{"count_overruns_buffer", ext, [](auto&, auto& d) { d.set_packet(5, 5, d.buffer_address_); }},
        failing_request{"count_overruns_buffer_classic", int25,
                        [](auto&, auto& d) { d.set_packet(5, 5, d.buffer_address_); }},
        failing_request{"count_ffff", ext, [](auto&, auto& d) { d.set_packet(5, 0xFFFF, d.buffer_address_); }},
        failing_request{"buffer_crosses_region_end", ext,
                        [](auto&, auto& d) { d.set_packet(5, 2, d.buffer_address_ + 3 * sector); }},
        failing_request{"buffer_before_region", ext, [](auto&, auto& d) { d.set_packet(5, 1, d.buffer_address_ - 1); }},
        failing_request{"buffer_unmapped", ext, [](auto&, auto& d) { d.set_packet(5, 1, 0x10); }},
        failing_request{"packet_unmapped", ext, [](auto& r, auto&) { r.ebx = 0x20; }},
        failing_request{"packet_cut_by_region_end", ext, [](auto& r, auto& d) { r.ebx = d.packet_address_ + 1; }},
        failing_request{"start_past_the_end", ext, [](auto&, auto& d) { d.set_packet(64, 1, d.buffer_address_); }},
        failing_request{"last_sectors_past_the_end", int25,
                        [](auto&, auto& d) { d.set_packet(62, 3, d.buffer_address_); }},
        failing_request{"start_sector_max", int25,
                        [](auto&, auto& d) { d.set_packet(0xFFFFFFFF, 1, d.buffer_address_); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The service must read its inputs before writing the out block, because the same array serves as
// both; classic(3) reads sector 1 of D:.
TEST_F(Vwin32Device, InAndOutMayBeTheSameBlock) {
    set_packet(1, 1, buffer_address_);
    auto block = block_of(classic(3));
    kp::vwin32_device dev(drives_, memory_);
    std::uint32_t returned = 0;
    ASSERT_TRUE(dev.device_io_control(kp::vwin32_dioc_dos_int25, block, block, &returned));
    EXPECT_FALSE(kp::vwin32_registers::load(block).carry());
    EXPECT_TRUE(std::equal(buffer().begin(), buffer().begin() + sector, d_.begin() + sector));
}

// device_io_control returns false for any code outside the three tested services, and for an in or
// out block that is not exactly 28 bytes. Such calls write nothing, and a null returned-count
// pointer is accepted.
TEST_F(Vwin32Device, UnknownCodesAndWrongBlockSizesFailTheCall) {
    set_packet(0, 1, buffer_address_);
    kp::vwin32_device dev(drives_, memory_);
    const auto in = block_of(classic(2));
    std::array<std::byte, 28> out{};
    // 3 is the absolute disk write; 0x70C00 a media-types query of the other family.
    for (std::uint32_t code : {0u, 3u, 4u, 5u, 7u, 0x70000u, 0x70C00u}) {
        EXPECT_FALSE(dev.device_io_control(code, in, out, nullptr)) << "code " << code;
    }
    std::array<std::byte, 29> long_block{};
    std::copy(in.begin(), in.end(), long_block.begin());
    EXPECT_FALSE(dev.device_io_control(kp::vwin32_dioc_dos_int25, long_block, out, nullptr));
    EXPECT_FALSE(dev.device_io_control(kp::vwin32_dioc_dos_int25, std::span(in).first(27), out, nullptr));
    EXPECT_FALSE(dev.device_io_control(kp::vwin32_dioc_dos_int25, in, std::span(out).first(27), nullptr));
    EXPECT_TRUE(buffer_untouched());
}

// ---- generic IOCTL: get device parameters -----------------------------------

struct device_type_case {
    const char* name;
    std::uint64_t size;
    int drive_type;
    unsigned device_type;
};
void PrintTo(const device_type_case& c, std::ostream* os) {
    *os << c.name;
}

class Vwin32DeviceParameters : public ::testing::TestWithParam<device_type_case> {};

// Generic IOCTL registers: eax 0x440D, ecx 0x0860 for get parameters (0x0840 fails below), ebx the
// drive with A as 1, and edx the parameter block address. Carry is preset so that a success must
// clear it.
kp::vwin32_registers get_parameters(std::uint32_t drive_a1, std::uint32_t block_address) {
    kp::vwin32_registers r;
    r.eax = 0x440D;
    r.ecx = 0x0860;
    r.ebx = drive_a1;
    r.edx = block_address;
    r.flags = 1;
    return r;
}

TEST_P(Vwin32DeviceParameters, DeviceTypeFromTheMedium) {
    const auto c = GetParam();
    kp::drive_table drives;
    // Letter 0 lets the table choose the drive letter; subtracting 0x40 turns it into the A=1
    // drive number.
    const char letter = drives.add_memory(std::make_shared<kp::memory_source>(kt::bytes(c.size)), 0, c.drive_type);
    ASSERT_NE(letter, 0);
    kp::dos_memory memory;
    std::array<std::byte, 64> params{};
    // 0xEE is not one of the expected device types, so a matching byte 1 shows the device wrote
    // it.
    params[1] = std::byte{0xEE};
    const std::uint32_t params_address = memory.map(params);
    kp::vwin32_device dev(drives, memory);
    auto block = block_of(get_parameters(static_cast<std::uint32_t>(letter - 0x40), params_address));
    ASSERT_TRUE(dev.device_io_control(kp::vwin32_dioc_dos_ioctl, block, block, nullptr));
    EXPECT_FALSE(kp::vwin32_registers::load(block).carry());
    EXPECT_EQ(std::to_integer<unsigned>(params[1]), c.device_type);
    EXPECT_EQ(std::to_integer<unsigned>(params[0]), 0u);
}

// Removable media of the listed floppy sizes get their own device types; a removable image of any
// other size gives 8, and a fixed one gives 5.
INSTANTIATE_TEST_SUITE_P(Media, Vwin32DeviceParameters,
                         ::testing::Values(device_type_case{"floppy_1m44", 1474560, kp::drive_type_removable, 7},
                                           device_type_case{"floppy_1m2", 1228800, kp::drive_type_removable, 1},
                                           device_type_case{"floppy_720k", 737280, kp::drive_type_removable, 2},
                                           device_type_case{"floppy_2m88", 2949120, kp::drive_type_removable, 9},
                                           device_type_case{"floppy_360k", 368640, kp::drive_type_removable, 0},
                                           device_type_case{"fixed", 1 << 20, kp::drive_type_fixed, 5},
                                           device_type_case{"removable_stick", 1 << 20, kp::drive_type_removable, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only A: exists. Each bad request must succeed as a call, set carry, and leave params[1] at 0xEE.
// block_at_last_mapped_byte leaves 1 of the 64 mapped bytes.
TEST(Vwin32DeviceParametersFailure, CarryForBadRequests) {
    kp::drive_table drives;
    ASSERT_EQ(drives.add_memory(std::make_shared<kp::memory_source>(kt::bytes(1474560)), 'A', kp::drive_type_removable),
              'A');
    kp::dos_memory memory;
    std::array<std::byte, 64> params{};
    params[1] = std::byte{0xEE};
    const std::uint32_t address = memory.map(params);
    kp::vwin32_device dev(drives, memory);

    struct bad {
        const char* name;
        kp::vwin32_registers regs;
    };
    std::vector<bad> cases = {
        {"drive_B_absent", get_parameters(2, address)},
        {"drive_0", get_parameters(0, address)},
        {"drive_27", get_parameters(27, address)},
        {"block_unmapped", get_parameters(1, 0x30)},
        {"block_at_last_mapped_byte", get_parameters(1, address + 63)},
        {"set_parameters_0840",
         [&] {
             auto r = get_parameters(1, address);
             r.ecx = 0x0840;
             return r;
         }()},
        {"not_440d",
         [&] {
             auto r = get_parameters(1, address);
             r.eax = 0x440C;
             return r;
         }()},
    };
    // The same block serves as in and out, and it is re-encoded for each case.
    for (const auto& c : cases) {
        auto block = block_of(c.regs);
        ASSERT_TRUE(dev.device_io_control(kp::vwin32_dioc_dos_ioctl, block, block, nullptr)) << c.name;
        EXPECT_TRUE(kp::vwin32_registers::load(block).carry()) << c.name;
        EXPECT_EQ(std::to_integer<unsigned>(params[1]), 0xEEu) << c.name;
    }
}

}  // namespace
