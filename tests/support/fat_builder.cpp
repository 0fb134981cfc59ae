/*
 * Builds FAT12/16/32 volume images byte by byte in memory and wraps a finished image as a memory
 * drive that a scan can run on. The constructor derives the layout (reserved sectors, two FAT
 * copies, the FAT12/16 root region, then data) from the cluster count, writes the boot sector and
 * the first FAT entries. set_fat writes both FAT copies and fat reads the first one. add and put
 * place directory entries through slot_offset, which follows a directory's chain in this builder's
 * own FAT, so a folder's chain must be set (with chain or add_folder) before entries beyond its
 * first cluster are added; next_slot_ holds each directory's next free slot. fat_drive repeats the
 * scan driver's set-up steps on a listed image.
 */
#include "fat_builder.hpp"

#include "scan/scan_driver.hpp"
#include "volume/sector_access.hpp"

#include <stdexcept>

namespace kestrova::test {

namespace {
constexpr std::uint32_t sector_bytes = 512;
constexpr std::size_t entry_bytes = 32;

// Rounds up to whole sectors: 1 or 512 bytes need 1 sector, 513 need 2.
std::uint32_t sectors_for(std::uint64_t bytes_needed) {
    return static_cast<std::uint32_t>((bytes_needed + sector_bytes - 1) / sector_bytes);
}
}  // namespace

// Year since 1980 goes in bits 9-15, month in bits 5-8, day in bits 0-4; 2004-06-15 gives
// (24<<9)|(6<<5)|15 = 12495.
std::uint16_t fat_date(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are stored halved, so odd seconds lose one; 10:30:00 gives (10<<11)|(30<<5) = 21440.
std::uint16_t fat_time(int hours, int minutes, int seconds) {
    return static_cast<std::uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// Characters beyond 8 in the base or 3 in the extension are dropped; the case is kept as given.
std::string short_name(std::string_view base, std::string_view ext) {
    std::string out(11, ' ');
    for (std::size_t i = 0; i < base.size() && i < 8; ++i) out[i] = base[i];
    for (std::size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = ext[i];
    return out;
}

// Each step rotates the sum right by one bit and adds the next byte, modulo 256; a name shorter
// than 11 bytes is summed as if padded with blanks.
std::uint8_t short_name_checksum(std::string_view name11) {
    std::uint8_t s = 0;
    for (std::size_t i = 0; i < 11; ++i) {
        const auto b = static_cast<std::uint8_t>(i < name11.size() ? name11[i] : ' ');
        s = static_cast<std::uint8_t>(((s & 1) << 7) + (s >> 1) + b);
    }
    return s;
}

// The 0xE5 mark is written after the name, so it replaces the name's first byte.
bytes short_entry::build() const {
    bytes b(entry_bytes);
    put_text(b, 0, name.substr(0, 11));
    if (deleted) put_u8(b, 0, 0xE5);
    put_u8(b, 11, attributes);
    put_u16(b, 14, creation_time);
    put_u16(b, 16, creation_date);
    put_u16(b, 18, access_date);
    put_u16(b, 20, static_cast<std::uint16_t>(cluster >> 16));
    put_u16(b, 22, write_time);
    put_u16(b, 24, write_date);
    put_u16(b, 26, static_cast<std::uint16_t>(cluster));
    put_u32(b, 28, size);
    return b;
}

short_entry file_entry(std::string_view name11, std::uint32_t cluster, std::uint32_t size) {
    short_entry e;
    e.name = std::string(name11);
    e.cluster = cluster;
    e.size = size;
    return e;
}

short_entry folder_entry(std::string_view name11, std::uint32_t cluster) {
    short_entry e;
    e.name = std::string(name11);
    e.attributes = 0x10;
    e.cluster = cluster;
    return e;
}

// The 13 UTF-16 units of each part sit at these scattered offsets. A 20-unit name needs (20+12)/13
// = 2 parts: part 2, flagged 0x40, comes first and holds units 13-25, where unit 20 is 0x0000 and
// 21-25 are 0xFFFF. A name of exactly 13 or 26 units gets no terminator, and an empty name gives
// no entries.
std::vector<bytes> lfn_entries(std::u16string_view name, std::uint8_t checksum, bool deleted) {
    static constexpr std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const std::size_t parts = (name.size() + 12) / 13;
    std::vector<bytes> out;
    for (std::size_t part = parts; part >= 1; --part) {
        bytes e(entry_bytes);
        put_u8(e, 0, static_cast<std::uint8_t>(part | (part == parts ? 0x40 : 0)));
        // The deleted mark overwrites the whole first byte, so the part number and the 0x40 flag
        // are lost.
        if (deleted) put_u8(e, 0, 0xE5);
        put_u8(e, 11, 0x0F);
        put_u8(e, 13, checksum);
        for (std::size_t k = 0; k < 13; ++k) {
            const std::size_t at = (part - 1) * 13 + k;
            // After the name: one 0x0000, then 0xFFFF padding.
            const std::uint16_t unit = at < name.size() ? name[at] : at == name.size() ? 0x0000 : 0xFFFF;
            put_u16(e, offsets[k], unit);
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Example: FAT16 with 64 clusters and 32 root entries needs 66 entries of 2 bytes, so one sector
// per FAT, plus 1 reserved sector and 1024 bytes (2 sectors) of root, so data starts at sector 5
// and the volume holds 69 sectors. FAT32 with 64 clusters gives 32 reserved sectors, 1 sector per
// FAT, data at sector 34 and 98 sectors in all.
fat_builder::fat_builder(fat_type type, std::uint32_t clusters, std::uint16_t root_entries)
    : type_(type), clusters_(clusters), root_entries_(type == fat_type::fat32 ? 0 : root_entries) {
    const std::uint64_t entries = std::uint64_t{clusters} + 2;
    switch (type_) {
        case fat_type::fat12:
            sectors_per_fat_ = sectors_for((entries * 3 + 1) / 2);
            break;
        case fat_type::fat16:
            sectors_per_fat_ = sectors_for(entries * 2);
            break;
        case fat_type::fat32:
            sectors_per_fat_ = sectors_for(entries * 4);
            break;
    }
    reserved_ = type_ == fat_type::fat32 ? 32 : 1;
    root_sectors_ = sectors_for(std::uint64_t{root_entries_} * entry_bytes);
    first_data_sector_ = reserved_ + 2 * sectors_per_fat_ + root_sectors_;
    const std::uint32_t total = first_data_sector_ + clusters;

    bytes boot;
    if (type_ == fat_type::fat32) {
        fat32_bpb b;
        b.sectors_per_cluster = 1;
        b.reserved_sectors = static_cast<std::uint16_t>(reserved_);
        b.total32 = total;
        b.sectors_per_fat = sectors_per_fat_;
        b.root_cluster = 2;
        boot = b.build();
    } else {
        fat16_bpb b;
        b.sectors_per_cluster = 1;
        b.reserved_sectors = static_cast<std::uint16_t>(reserved_);
        b.root_entries = root_entries_;
        // The 16-bit total only holds counts below 65536; larger volumes use the 32-bit field.
        if (total < 0x10000)
            b.total16 = static_cast<std::uint16_t>(total);
        else
            b.total32 = total;
        b.sectors_per_fat = static_cast<std::uint16_t>(sectors_per_fat_);
        b.fs_type = type_ == fat_type::fat12 ? "FAT12   " : "FAT16   ";
        boot = b.build();
    }
    image_ = image_of(std::move(boot), std::uint64_t{total} * sector_bytes);

    // Entries 0 and 1: the media byte and an end-of-chain mark.
    set_fat(0, end_of_chain() & ~0x7u);
    set_fat(1, end_of_chain());
    // On FAT32 cluster 2 holds the root, so it starts as a one-cluster chain.
    if (type_ == fat_type::fat32) set_fat(2, end_of_chain());
}

std::uint32_t fat_builder::end_of_chain() const {
    switch (type_) {
        case fat_type::fat12:
            return 0xFFF;
        case fat_type::fat16:
            return 0xFFFF;
        default:
            return 0x0FFFFFFF;
    }
}

// 0xFF7, 0xFFF7 or 0x0FFFFFF7, depending on the FAT type.
std::uint32_t fat_builder::bad_cluster() const {
    return end_of_chain() - 8;
}

// Cluster 2 is the first data cluster; 0, 1 and anything from clusters+2 on throw.
std::uint64_t fat_builder::cluster_offset(std::uint32_t cluster) const {
    if (cluster < 2 || cluster >= cluster_limit()) throw std::out_of_range("cluster outside the volume");
    return (std::uint64_t{first_data_sector_} + cluster - 2) * sector_bytes;
}

// Both copies are written; copy 1 starts sectors_per_fat_ sectors after copy 0.
void fat_builder::set_fat(std::uint32_t cluster, std::uint32_t value) {
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        const std::uint64_t base = (std::uint64_t{reserved_} + std::uint64_t{copy} * sectors_per_fat_) * sector_bytes;
        switch (type_) {
            case fat_type::fat12: {
                // Two FAT12 entries share three bytes: an even cluster takes the low 12 bits and
                // an odd one the high 12. For cluster 5, at is base+6 and the shift is 12. Read,
                // mask and write back, so the neighbouring entry is kept.
                const std::uint64_t at = base + cluster / 2 * 3;
                auto byte = [&](std::uint64_t o) { return std::to_integer<std::uint32_t>(image_.at(o)); };
                std::uint32_t packed = byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16;
                const std::uint32_t shift = (cluster % 2) * 12;
                packed = (packed & ~(0xFFFu << shift)) | ((value & 0xFFF) << shift);
                for (int k = 0; k < 3; ++k) image_.at(at + k) = static_cast<std::byte>(packed >> (8 * k));
                break;
            }
            case fat_type::fat16:
                put_u16(image_, base + std::uint64_t{cluster} * 2, static_cast<std::uint16_t>(value));
                break;
            case fat_type::fat32:
                put_u32(image_, base + std::uint64_t{cluster} * 4, value);
                break;
        }
    }
}

// Reads only the first FAT copy; offsets outside the image throw through at().
std::uint32_t fat_builder::fat(std::uint32_t cluster) const {
    const std::uint64_t base = std::uint64_t{reserved_} * sector_bytes;
    auto byte = [&](std::uint64_t o) { return std::to_integer<std::uint32_t>(image_.at(o)); };
    switch (type_) {
        case fat_type::fat12: {
            const std::uint64_t at = base + cluster / 2 * 3;
            const std::uint32_t packed = byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16;
            return (packed >> ((cluster % 2) * 12)) & 0xFFF;
        }
        case fat_type::fat16:
            return byte(base + cluster * 2) | byte(base + cluster * 2 + 1) << 8;
        default:
            return le_u32(image_, base + std::uint64_t{cluster} * 4);
    }
}

// {5, 9, 6} sets 5→9, 9→6 and 6→end of chain; an empty list changes nothing.
void fat_builder::chain(const std::vector<std::uint32_t>& clusters) {
    for (std::size_t i = 0; i < clusters.size(); ++i)
        set_fat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : end_of_chain());
}

void fat_builder::write(std::uint64_t offset, const bytes& data) {
    // An out-of-range write throws before any byte is copied, so the image is never partly
    // written.
    if (offset + data.size() > image_.size()) throw std::out_of_range("write past the image");
    std::copy(data.begin(), data.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
}

// On FAT12/16 the root is a fixed region after both FATs. Elsewhere a cluster holds 16 entries:
// slot 20 of a folder at cluster 7 follows one FAT link from 7, then lies 4*32 bytes into that
// cluster. An end-of-chain or free entry along the way throws.
std::uint64_t fat_builder::slot_offset(std::uint32_t dir, std::size_t slot) const {
    if (dir == 0 && type_ != fat_type::fat32) {
        if (slot >= root_entries_) throw std::out_of_range("root directory full");
        return (std::uint64_t{reserved_} + 2 * sectors_per_fat_) * sector_bytes + slot * entry_bytes;
    }
    const std::size_t per_cluster = cluster_size() / entry_bytes;
    std::uint32_t c = dir == 0 ? root_cluster() : dir;
    for (std::size_t step = slot / per_cluster; step > 0; --step) {
        c = fat(c);
        if (c < 2 || c >= cluster_limit()) throw std::out_of_range("directory chain too short");
    }
    return cluster_offset(c) + slot % per_cluster * entry_bytes;
}

std::size_t fat_builder::add(std::uint32_t dir, const bytes& entry) {
    // A directory seen for the first time starts at slot 0; dir_key makes 0 and the FAT32 root
    // cluster share one counter.
    const std::size_t slot = next_slot_[dir_key(dir)];
    put(dir, slot, entry);
    return slot;
}

void fat_builder::put(std::uint32_t dir, std::size_t slot, const bytes& entry) {
    write(slot_offset(dir, slot), entry);
    std::size_t& next = next_slot_[dir_key(dir)];
    // The counter only moves up: put at slot 5 in an empty folder sends the next add to slot 6,
    // and a later put at slot 2 leaves it at 6.
    if (next <= slot) next = slot + 1;
}

std::size_t fat_builder::add_named(std::uint32_t dir, std::u16string_view long_name, const short_entry& e,
                                   std::uint8_t checksum_delta) {
    // The delta is added modulo 256, so 1 turns a correct checksum into a wrong one.
    const auto sum = static_cast<std::uint8_t>(short_name_checksum(e.name) + checksum_delta);
    // The long-name parts take consecutive slots just before the short entry.
    for (const bytes& part : lfn_entries(long_name, sum, e.deleted)) add(dir, part);
    return add(dir, e.build());
}

void fat_builder::add_folder(std::uint32_t dir, const short_entry& e, std::u16string_view long_name) {
    // The chain must exist before "." and ".." are added, because add walks it. A deleted folder
    // still gets both entries, in slots 0 and 1, which lie in its first cluster without following
    // the FAT.
    if (!e.deleted) set_fat(e.cluster, end_of_chain());
    short_entry dot = folder_entry(short_name("."), e.cluster);
    dot.write_time = e.write_time;
    dot.write_date = e.write_date;
    add(e.cluster, dot.build());
    // ".." is 0 when the parent is the root, whether it is named 0 or by its FAT32 cluster.
    short_entry dotdot = folder_entry(short_name(".."), dir == 0 || dir == root_cluster() ? 0 : dir);
    dotdot.write_time = e.write_time;
    dotdot.write_date = e.write_date;
    add(e.cluster, dotdot.build());
    if (long_name.empty())
        add(dir, e.build());
    else
        add_named(dir, long_name, e);
}

// A length past the end returns the whole image.
bytes fat_builder::truncated(std::size_t length) const {
    return bytes(image_.begin(), image_.begin() + static_cast<std::ptrdiff_t>(std::min(length, image_.size())));
}

fat_drive::fat_drive(bytes image, char letter) {
    index = add_memory_drive(app, std::move(image), letter, platform::drive_type_fixed);
    const platform::host_drive* host = app.host.find(letter);
    // source is left empty when the host has no drive under this letter.
    if (host) source = host->memory;
}

bool fat_drive::prepare() {
    ScanUi quiet;
    if (!check_scan_request(doc, quiet, index) || !fs_name_supported(doc.current_drive->fs_name)) return false;
    const CDriveRecord& d = *doc.current_drive;
    doc.stop_requested = 0;
    doc.records_scanned = 0;
    doc.deleted_files_found = 0;
    doc.fat_read_errors = 0;
    doc.svi_cluster = 0;
    doc.second_scan_mode = 0;
    FatVolume v = volume();
    // A zero from load_fat counts as failure, after the counters above were already reset.
    if (load_fat(v, d.active_fat) == 0) return false;
    doc.scan_handle = open_volume(app, d.letter);
    doc.begin_catalogue();
    doc.anything_inserted = 0;
    // Only FAT32 roots are chains, so only they are measured.
    if (d.is_fat32()) doc.root_chain_length = chain_length(v, d.root_cluster);
    return true;
}

}  // namespace kestrova::test
