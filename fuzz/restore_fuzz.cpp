// Fuzzes the System Restore readers: parse_change_log over a random change log with
// copies in every state, and the NTFS folder listing over a random index node whose
// sub-nodes are read from the input itself (so they can loop and point anywhere).
// The first byte picks the reader and the cluster size.
#include "platform/byte_source.hpp"
#include "restore/change_log.hpp"
#include "restore/ntfs_folder.hpp"
#include "restore/restore_text.hpp"
#include "volume/volume_state.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

using namespace kestrova;

// Fills a saved copy from one UTF-16 name: the escaped form becomes the search key and the ANSI
// form the displayed name.
saved_copy copy(const std::u16string& key, std::uint8_t state, const char* folder) {
    saved_copy c;
    c.search_key = restore::escape_utf16(key);
    c.name = restore::utf16_to_ansi(key);
    c.folder = folder;
    c.state = state;
    return c;
}

void fuzz_change_log(std::span<const std::byte> log, std::size_t cluster) {
    // One copy per state, so the parser meets each kind; the fourth also waits on the recycle item
    // "Dc3".
    std::vector<saved_copy> copies{copy(u"A0000001.TXT", restore::copy_new, "\\unknown\\"),
                                   copy(u"Dc1.txt", restore::copy_in_recycle_folder, "\\RECYCLER\\S-1-5\\"),
                                   copy(u"Dc2.txt", restore::copy_in_recycle_folder, "\\RECYCLED\\"),
                                   copy(u"x.txt", restore::copy_folder_known, "\\RECYCLED\\Dc3\\sub\\")};
    copies[3].item_pending = 1;
    copies[3].recycle_item = restore::escape_utf16(u"Dc3");
    copies[3].item_length = 6;
    restore::change_log_source s;
    s.cluster_size = cluster;
    // Rounds up so a partial last cluster still counts: a 1000-byte log with 512-byte clusters
    // gives 2 clusters.
    s.clusters = (log.size() + cluster - 1) / cluster;
    s.read_cluster = [&](std::uint64_t k, std::span<std::byte> into) {
        // Zero-filling first makes the bytes past the log's end read as zeros in the last cluster,
        // and leaves a cluster beyond the log zeroed when false is returned.
        std::fill(into.begin(), into.end(), std::byte{0});
        const std::size_t from = static_cast<std::size_t>(k) * cluster;
        if (from >= log.size()) return false;
        std::copy_n(log.begin() + static_cast<std::ptrdiff_t>(from), std::min(cluster, log.size() - from),
                    into.begin());
        return true;
    };
    const std::atomic<std::int32_t> stop{0};
    (void)restore::parse_change_log(copies, s, stop, {});
    // Whatever the parser did to the keys, each must still unescape to no more than
    // escaped_max_units, or the input is recorded.
    for (const saved_copy& c : copies)
        if (restore::unescape_utf16(c.search_key).size() > restore::escaped_max_units) __builtin_trap();
}

void fuzz_index(std::vector<std::byte> volume, std::uint8_t sectors_per_cluster) {
    AppContext app;
    const auto src = std::make_shared<platform::memory_source>(volume);
    // The drive is used only when the memory source is attached under the asked letter.
    if (app.host.add_memory(src, 'E', 3) != 'E') return;
    CDriveRecord drive;
    drive.letter = 'E';
    drive.bytes_per_sector = 512;
    drive.sectors_per_cluster = sectors_per_cluster;
    // A trailing partial sector is dropped by the division.
    drive.total_sectors = volume.size() / 512;
    VolumeState vol(app);
    vol.current_drive = &drive;
    vol.drive_number_classic = 4;
    vol.scan_handle = open_volume(app, 'E');
    MftState mft;
    CatalogueState cat;
    // VCN k lies at LCN 1 + k: the index blocks are the input's later clusters.
    static const std::byte runlist[] = {std::byte{0x11}, std::byte{0x40}, std::byte{0x01}, std::byte{0x00}};
    std::vector<folder_entry> out;
    // The root node is the first 4096 bytes, or the whole input when it is shorter.
    restore::list_index_node({vol, mft, cat}, std::span<const std::byte>(volume).first(std::min<std::size_t>(
                                                  volume.size(), 4096)),
                             runlist, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // An exact copy of the bytes after the control byte, so no reader sees more than the input.
    std::vector<std::byte> rest(size - 1);
    for (std::size_t i = 1; i < size; ++i) rest[i - 1] = static_cast<std::byte>(data[i]);
    // Bit 7 picks the reader; bits 0-1 give 1, 2, 4 or 8 sectors per cluster, or 512 to 4096-byte
    // log clusters: 0x83 gives 8 sectors, 0x02 gives 2048 bytes.
    if (data[0] & 0x80) {
        fuzz_index(std::move(rest), static_cast<std::uint8_t>(1u << (data[0] & 3)));
    } else {
        fuzz_change_log(rest, std::size_t{512} << (data[0] & 3));
    }
    return 0;
}
