/*
 * Finds the partition table of a byte_source with libblkid and annotates each entry.
 * probe_partition_table probes a file_source through its descriptor. Any other source, such as a
 * container image, is first copied piece by piece into a sparse memory file by read_table_of_copy,
 * which reruns read_table until no new region is needed. The entries then get notes for reaching
 * past the source's end and for overlapping one another. Each entry that is_drive also gets the
 * file system name recognise_volume finds in its first 512 bytes.
 */
#include "platform/partition_table.hpp"

#include "platform/drive_table.hpp"

#include <algorithm>
#include <array>
#include <blkid.h>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace kestrova::platform {

namespace {

struct probe_deleter {
    void operator()(blkid_probe p) const { blkid_free_probe(p); }
};

// MBR types that name a FAT or NTFS volume (NTFS shares 0x07 with exFAT; hidden variants included).
bool fat_or_ntfs_mbr_type(int t) {
    switch (t) {
    case 0x01: case 0x04: case 0x06: case 0x07: case 0x0b: case 0x0c: case 0x0e:
    case 0x11: case 0x14: case 0x16: case 0x17: case 0x1b: case 0x1c: case 0x1e: return true;
    default: return false;
    }
}

constexpr const char* gpt_basic_data = "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7";

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// An entry whose boot sector was recognised counts whatever its type says. Otherwise a type
// written "0x.." is parsed as hex and checked against the MBR list, and any other type must equal
// the GPT basic data GUID, compared in lower case.
bool partition_entry::fat_or_ntfs() const {
    if (!fs_name.empty()) return true;
    if (type.rfind("0x", 0) == 0) return fat_or_ntfs_mbr_type(static_cast<int>(std::strtol(type.c_str() + 2, nullptr, 16)));
    return lower(type) == gpt_basic_data;
}

namespace {

// The entries libblkid finds in the `whole` bytes behind fd, as the table gives them.
std::optional<partition_table> read_table(int fd, std::uint64_t whole) {
    std::unique_ptr<std::remove_pointer_t<blkid_probe>, probe_deleter> pr(blkid_new_probe());
    if (!pr) return std::nullopt;
    // Limits the probe to the first `whole` bytes of fd from offset 0.
    if (blkid_probe_set_device(pr.get(), fd, 0, static_cast<blkid_loff_t>(whole)) != 0) return std::nullopt;
    // Only partition tables are probed, not file system superblocks.
    blkid_probe_enable_superblocks(pr.get(), 0);
    blkid_probe_enable_partitions(pr.get(), 1);
    blkid_partlist list = blkid_probe_get_partitions(pr.get());
    if (!list) return std::nullopt;
    const int count = blkid_partlist_numof_partitions(list);
    // A table with no partitions is reported as no table.
    if (count <= 0) return std::nullopt;

    partition_table table;
    if (blkid_parttable tab = blkid_partlist_get_table(list))
        if (const char* t = blkid_parttable_get_type(tab)) table.scheme = t;
    const std::uint64_t sector = 512;  // libblkid counts in 512-byte sectors
    for (int i = 0; i < count; ++i) {
        blkid_partition p = blkid_partlist_get_partition(list, i);
        if (!p) continue;
        partition_entry e;
        e.number = blkid_partition_get_partno(p);
        const blkid_loff_t start = blkid_partition_get_start(p);
        const blkid_loff_t size = blkid_partition_get_size(p);
        // A negative start or size from the library becomes 0; for example, start 2048 gives byte
        // offset 2048 * 512 = 1048576.
        e.start = start > 0 ? static_cast<std::uint64_t>(start) * sector : 0;
        e.length = size > 0 ? static_cast<std::uint64_t>(size) * sector : 0;
        e.container = blkid_partition_is_extended(p) != 0;
        if (const char* guid = blkid_partition_get_type_string(p)) {
            e.type = lower(guid);
        } else {
            // Without a type string, the MBR type byte is written as two hex digits, for example 7
            // gives "0x07", the form fat_or_ntfs parses back.
            std::array<char, 8> hex{};
            (void)std::snprintf(hex.data(), hex.size(), "0x%02x", blkid_partition_get_type(p) & 0xff);
            e.type = hex.data();
        }
        if (const char* name = blkid_partition_get_name(p)) e.name = name;
        table.entries.push_back(std::move(e));
    }
    return table;
}

// A disk inside a container image has no descriptor for libblkid to read. It reads a
// sparse in-memory copy instead that holds the disk's first and last MiB (MBR, GPT and
// its backup) and, round by round, the MiB around every extended partition's start and
// every logical partition's edges, where the chained boot records of logical
// partitions lie. Rounds end when a round adds nothing.
std::optional<partition_table> read_table_of_copy(const byte_source& source) {
    const std::uint64_t whole = source.size();
    const int raw_fd = ::memfd_create("kestrova-disk-head", MFD_CLOEXEC);
    if (raw_fd < 0) return std::nullopt;
    const std::unique_ptr<int, void (*)(int*)> fd(new int(raw_fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    // Sizing the memory file to the whole disk leaves every region not yet copied reading as
    // zeros.
    if (::ftruncate(raw_fd, static_cast<off_t>(whole)) != 0) return std::nullopt;
    constexpr std::uint64_t block = 1 << 20;
    std::set<std::uint64_t> copied;
    std::vector<std::byte> buffer;
    const auto copy = [&](std::uint64_t at) {
        // Each MiB block is copied at most once, and copy returns true only when it adds a block,
        // which is what keeps the rounds going. A block whose source read fails stays zero yet
        // still counts as copied. For example, with whole at 10.5 MiB, at = whole - 1 copies block
        // 10 from 10 MiB, just 0.5 MiB long.
        if (at >= whole || !copied.insert(at / block).second) return false;
        const std::uint64_t from = at / block * block;
        buffer.assign(static_cast<std::size_t>(std::min(block, whole - from)), std::byte{0});
        if (source.read_at(from, buffer))
            (void)!::pwrite(raw_fd, buffer.data(), buffer.size(), static_cast<off_t>(from));
        return true;
    };
    copy(0);
    copy(whole - 1);
    std::optional<partition_table> table;
    // At most 64 rounds; each one reprobes the copy, since entries found in one round point to
    // boot records that the next round needs.
    for (int round = 0; round < 64; ++round) {
        table = read_table(raw_fd, whole);
        if (!table) return table;
        bool more = false;
        for (const partition_entry& e : table->entries) {
            // The entry's end, clamped to the disk without overflow.
            const std::uint64_t end = e.start >= whole ? whole : e.start + std::min(e.length, whole - e.start);
            if (e.container) {
                more |= copy(e.start);
            } else if (e.number >= 5) {
                // For a logical partition, the blocks holding its preceding sector, its end and
                // the MiB after its end are copied.
                if (e.start >= 512) more |= copy(e.start - 512);
                more |= copy(end);
                if (end <= whole - block) more |= copy(end + block);
            }
        }
        if (!more) break;
    }
    return table;
}

}  // namespace

std::optional<partition_table> probe_partition_table(const std::shared_ptr<byte_source>& source) {
    if (!source || source->size() == 0) return std::nullopt;
    const std::uint64_t whole = source->size();
    // A file_source is probed through its own descriptor, and every other source goes through the
    // sparse copy.
    const auto* file = dynamic_cast<const file_source*>(source.get());
    std::optional<partition_table> found = file ? read_table(file->fd(), whole) : read_table_of_copy(*source);
    if (!found) return std::nullopt;
    partition_table table = std::move(*found);
    for (partition_entry& e : table.entries) {
        // starts_outside marks an entry that lies wholly past the end; one that only runs past it
        // keeps its length and just gets a note.
        if (e.start >= whole) {
            e.note = "starts past the end of the source";
            e.starts_outside = true;
        } else if (e.length > whole - e.start) {
            e.note = "reaches past the end of the source; read up to its end";
        }
    }
    // Overlaps between volumes (logical partitions lie inside their container by design).
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < table.entries.size(); ++i)
        if (!table.entries[i].container) order.push_back(i);
    auto& es = table.entries;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return es[a].start < es[b].start; });
    // Sweeping non-container entries by start, reach is the farthest end seen so far and reacher
    // the number of the entry that set it; an entry starting before reach overlaps that one. For
    // example, partition 1 at [0, 100) and partition 2 starting at 50 give partition 2 the note
    // "overlaps partition 1".
    std::uint64_t reach = 0;
    int reacher = 0;
    for (std::size_t i : order) {
        partition_entry& e = es[i];
        if (reacher != 0 && e.start < reach) {
            const std::string text = "overlaps partition " + std::to_string(reacher);
            e.note = e.note.empty() ? text : e.note + "; " + text;
        }
        // The end saturates at UINT64_MAX instead of wrapping.
        const std::uint64_t end = e.length > UINT64_MAX - e.start ? UINT64_MAX : e.start + e.length;
        if (end > reach) {
            reach = end;
            reacher = e.number;
        }
    }
    // What each volume's boot sector probes as.
    for (auto& e : table.entries) {
        if (!e.is_drive()) continue;
        window_source w(source, e.start, e.length);
        std::array<std::byte, 512> boot{};
        // An entry whose first 512 bytes cannot be read through the window keeps an empty fs_name.
        if (!w.read_at(0, boot)) continue;
        if (auto vi = recognise_volume(boot)) e.fs_name = vi->fs_name;
    }
    return table;
}

std::string partition_display_name(const std::string& source_path, bool block_device, int number) {
    const std::string file = std::filesystem::path(source_path).filename().string();
    if (!block_device) return file + " partition " + std::to_string(number);
    const bool digit_end = !file.empty() && std::isdigit(static_cast<unsigned char>(file.back()));
    return file + (digit_end ? "p" : "") + std::to_string(number);
}

}  // namespace kestrova::platform
