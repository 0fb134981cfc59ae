// Fuzzes the FAT directory decoders through the folder walk: a small FAT12, FAT16 or
// FAT32 volume in memory whose FAT, root folder and first data clusters are the input.
// Runs the first scan (short and long names, the defect scores, the System Restore
// pass when the root names one), then the sweep of the free clusters.
//
// Input: byte 0 picks the variant (bits 0-1 FAT type, bit 2 long names off, bit 3
// empty files in, bit 4 the sweep, bit 5 two sectors per cluster, bit 6 a fuzzed BPB:
// the next 53 bytes replace boot-sector bytes 11-63, so the geometry may claim far
// more than the small image holds); the rest is laid over the volume from its first
// FAT sector on.
#include "fuzz_support.hpp"

#include <cstring>

namespace {

using namespace kestrova;

void put16(std::vector<std::byte>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::byte>(v & 0xFF);
    b[at + 1] = static_cast<std::byte>((v >> 8) & 0xFF);
}
void put32(std::vector<std::byte>& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
void put_text(std::vector<std::byte>& b, std::size_t at, const char* text) {
    std::memcpy(b.data() + at, text, std::strlen(text));
}

constexpr std::uint32_t sector = 512;
constexpr std::uint32_t data_sectors = 480;

// The volume with its boot sector; the input starts at the returned byte offset.
std::vector<std::byte> volume(int type, std::uint8_t sectors_per_cluster, std::size_t& input_at) {
    const bool fat32 = type == 2;
    const std::uint32_t reserved = fat32 ? 4 : 1;
    const std::uint32_t fat_sectors = 4;
    const std::uint32_t root_entries = fat32 ? 0 : 32;
    const std::uint32_t total = reserved + fat_sectors + root_entries * 32 / sector + data_sectors;
    std::vector<std::byte> b(std::size_t{total} * sector);
    b[0] = std::byte{0xEB};
    b[1] = std::byte{0x3C};
    b[2] = std::byte{0x90};
    put_text(b, 3, "MSWIN4.1");
    put16(b, 11, sector);
    b[13] = static_cast<std::byte>(sectors_per_cluster);
    put16(b, 14, reserved);
    b[16] = std::byte{1};
    put16(b, 17, root_entries);
    put16(b, 19, total);
    b[21] = std::byte{0xF8};
    put16(b, 22, fat32 ? 0 : fat_sectors);
    if (fat32) {
        put32(b, 36, fat_sectors);
        put32(b, 44, 2);  // root cluster
        put16(b, 48, 1);  // FSInfo sector
        b[66] = std::byte{0x29};
        put32(b, 67, 0x1234ABCD);
        put_text(b, 71, "FUZZ       ");
        put_text(b, 82, "FAT32   ");
    } else {
        b[38] = std::byte{0x29};
        put32(b, 39, 0x1234ABCD);
        put_text(b, 43, "FUZZ       ");
        put_text(b, 54, type == 0 ? "FAT12   " : "FAT16   ");
    }
    b[510] = std::byte{0x55};
    b[511] = std::byte{0xAA};
    input_at = std::size_t{reserved} * sector;
    return b;
}

class QuietUi final : public ScanUi {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const int type = (control & 3) == 3 ? 1 : control & 3;
    std::size_t input_at = 0;
    std::vector<std::byte> image = volume(type, (control & 0x20) ? 2 : 1, input_at);
    const std::uint8_t* rest = data + 1;
    std::size_t left = size - 1;
    constexpr std::size_t bpb_from = 11;
    constexpr std::size_t bpb_bytes = 64 - bpb_from;
    if ((control & 0x40) && left >= bpb_bytes) {
        std::memcpy(image.data() + bpb_from, rest, bpb_bytes);
        rest += bpb_bytes;
        left -= bpb_bytes;
    }
    std::memcpy(image.data() + input_at, rest, std::min(left, image.size() - input_at));

    AppContext app;
    const auto index = fuzz::attach_memory(app, std::move(image));
    if (!index) return 0;
    CUdxDoc doc(app);
    doc.find_long_names = (control & 4) ? 0 : 1;
    doc.include_empty_files = (control & 8) ? 1 : 0;
    QuietUi ui;
    fuzz::scan_result scan;
    fuzz::scan_drive(doc, ui, *index, scan);
    if (!scan.outcome.started) return 0;
    fuzz::require_preorder(*doc.catalogue);
    if (control & 0x10) fuzz::sweep_free_clusters(doc, ui);
    return 0;
}
