// Fuzzes the MFT layout: record 0 with its $DATA runlist and its resident or
// non-resident $ATTRIBUTE_LIST, the extension records and the extent table, then the
// reading of records by number, with the read-ahead window and without (which must
// give the same bytes and the same failures). With bit 0 of the control byte the
// whole NTFS scan runs over the volume as well (both passes, the tree rebuild, the
// System Restore pass).
//
// Input: byte 0 control; the rest is laid over a 2 MiB volume (512-byte sectors,
// 1 KiB clusters and records) from the MFT's first cluster (16) on.
#include "fuzz_support.hpp"
#include "ntfs/mft_reader.hpp"
#include "volume/drive_discovery.hpp"
#include "volume/sector_access.hpp"

#include <cstring>

namespace {

using namespace kestrova;
using fuzz::require;

constexpr std::size_t volume_size = std::size_t{2} << 20;
constexpr std::size_t mft_offset = 16 * 1024;
constexpr std::uint32_t record_size = 1024;

void put(std::vector<std::byte>& b, std::size_t at, std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) b[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

std::vector<std::byte> volume(std::span<const std::uint8_t> mft) {
    std::vector<std::byte> b(volume_size);
    std::memcpy(b.data() + 3, "NTFS    ", 8);
    put(b, 11, 512, 2);
    put(b, 13, 2, 1);
    put(b, 21, 0xF8, 1);
    put(b, 40, volume_size / 512 - 1, 8);
    put(b, 48, mft_offset / 1024, 8);
    put(b, 56, 1000, 8);
    put(b, 64, 0xF6, 1);  // 2^10 bytes per record
    put(b, 68, 4, 1);
    put(b, 72, 0x1122334455667788ull, 8);
    put(b, 510, 0xAA55, 2);
    std::memcpy(b.data() + mft_offset, mft.data(), std::min(mft.size(), volume_size - mft_offset));
    return b;
}

class QuietUi final : public ScanUi {};

void read_records(AppContext& app, std::size_t index, std::uint8_t control) {
    CDriveRecord& drive = app.g_drives[index];
    query_drive(app, "E:\\", drive, false);
    if (probe_boot_sector(app, drive) != probe_usable) return;
    VolumeState vol(app);
    vol.select_drive(index);
    vol.scan_handle = open_volume(app, 'E');
    if (!vol.scan_handle) return;
    MftState mft;
    CatalogueState cat;
    std::string subcode;
    if (load_mft_layout({vol, mft, cat}, subcode) != mft_layout_ok) return;
    if (mft.has_list && mft.list_non_resident) (void)build_mft_extent_table({vol, mft, cat});

    // The records a scan would read first, and some far ones.
    const std::uint64_t count = 32 + (control >> 4) * 16;
    MftState windowed = mft;
    windowed.read_window = {};
    start_mft_read_ahead({vol, windowed, cat});
    std::vector<std::byte> plain(record_size);
    std::vector<std::byte> ahead(record_size);
    for (std::uint64_t n = 0; n < count; ++n) {
        std::uint64_t plain_sector = 0;
        std::uint64_t ahead_sector = 0;
        const int plain_ok = read_mft_record({vol, mft, cat}, n, plain, plain_sector);
        const int ahead_ok = read_mft_record({vol, windowed, cat}, n, ahead, ahead_sector);
        require(plain_ok == ahead_ok);
        if (plain_ok == 1) require(plain == ahead && plain_sector == ahead_sector);
    }
    for (const std::uint64_t far : {std::uint64_t{1} << 20, std::uint64_t{1} << 40, std::uint64_t{0xFFFFFFFFFFFF}}) {
        std::uint64_t sector = 0;
        (void)read_mft_record({vol, mft, cat}, far, plain, sector);
    }
    stop_mft_read_ahead(windowed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    AppContext app;
    const auto index = fuzz::attach_memory(app, volume({data + 1, size - 1}));
    if (!index) return 0;
    read_records(app, *index, control);
    if (control & 1) {
        CUdxDoc doc(app);
        QuietUi ui;
        fuzz::scan_result scan;
        fuzz::scan_drive(doc, ui, *index, scan);
        if (scan.outcome.started && doc.scan_error_code == 0) fuzz::require_preorder(*doc.catalogue);
    }
    return 0;
}
