/*
 * Lists the host's removable and fixed drives into the context, refreshes each drive's identity
 * from the host, then reads sector 0 of a drive and decodes its FAT12/16, FAT32 or NTFS geometry
 * into its record. enumerate_drives walks the host's drive mask and calls query_drive with
 * media_only set, so removable drives stop at their media kind. probe_boot_sector opens the
 * volume, reads one sector, lets the boot sector name the file system when the host gave none, and
 * hands the image to the matching parse function. The NTFS values land in the context, so they
 * describe the volume probed last.
 */
#include "volume/drive_discovery.hpp"

#include "platform/le_reader.hpp"
#include "volume/sector_access.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrova {

// One scratch record is reused and reset for each letter; only drive types 2 and 3 are copied into
// g_drives, so the vector keeps letter order.
void enumerate_drives(AppContext& app) {
    app.g_drives.clear();
    const std::uint32_t mask = app.host.logical_drives();
    CDriveRecord scratch;
    // Bit n of the mask is letter 'A' + n: a mask of 0x0C yields C and D.
    for (int bit = 0; bit < 26; ++bit) {
        if (!(mask & (1u << bit))) continue;
        scratch.reset();
        std::string root = "?:\\";
        root[0] = static_cast<char>('A' + bit);
        query_drive(app, root, scratch, true);
        if (scratch.drive_type == 2 || scratch.drive_type == 3) app.g_drives.push_back(scratch);
    }
}

std::int32_t query_drive(AppContext& app, const std::string& root_path, CDriveRecord& record, bool media_only) {
    // An empty path returns before the record is touched.
    if (root_path.empty()) return -1;
    const char letter = root_path[0];
    record.letter = letter;
    record.volume_info_missing = 0;
    record.fs_name.clear();

    // The display name counts when it names the drive: its letter followed by ':'.
    const std::string shell_name = app.host.display_name(root_path);
    // The search finds the letter and ':' anywhere in the first 259 characters: for "C:\" a name
    // "Disk (C:)" is kept, any name without "C:" becomes "(C:)".
    const std::string_view head = std::string_view(shell_name).substr(0, 259);
    bool names_drive = false;
    for (std::size_t i = 0; i + 1 < head.size(); ++i)
        if (head[i] == letter && head[i + 1] == ':') names_drive = true;
    record.display_name = names_drive ? shell_name : std::string("(") + letter + ":)";

    record.drive_type = app.host.drive_type(root_path);
    // Types 0, 1 and 4 return -1 with no icon; type 5 gets icon 12 and still returns -1; unlisted
    // types fall through to the volume information like type 3.
    switch (record.drive_type) {
    case 0:
    case 1:
    case 4: return -1;
    case 3: record.icon_index = 10; break;
    case 5: record.icon_index = 12; return -1;
    case 2:
        record.media_kind = query_media_kind(app, root_path);
        record.icon_index = (record.media_kind == 350 || record.media_kind == 525 || record.media_kind == 800) ? 9 : 11;
        // With media_only a removable drive returns here, leaving fs_name empty (cleared above)
        // and its serial and flags as they were.
        if (media_only) return record.media_kind;
        break;
    default: break;
    }

    auto info = app.host.volume_info(root_path);
    if (!info) {
        record.volume_info_missing = 1;
        record.fs_name.clear();
        record.os_serial = -1;
        record.os_fs_flags = -1;
        return 0;
    }
    // The name is read into a buffer of the maximum component length (at most 260).
    const std::size_t room = std::min<std::uint32_t>(info->max_component_length, 260);
    record.fs_name = info->fs_name.substr(0, room > 0 ? room - 1 : 0);
    record.os_serial = static_cast<std::int32_t>(info->serial);
    record.os_fs_flags = static_cast<std::int32_t>(info->fs_flags);
    return 1;
}

template <std::size_t N>
static void copy_chars(le_reader r, std::size_t offset, std::array<char, N>& field) {
    // The last char is never written, so the field stays terminated whatever the boot sector
    // holds.
    field.fill('\0');
    for (std::size_t i = 0; i + 1 < N; ++i) field[i] = static_cast<char>(r.u8_or(offset + i));
}

static void set_fat_constants(CDriveRecord& rec, bool fat12) {
    if (fat12) {
        rec.fat_entry_mask = 0xFFF;
        rec.bad_cluster_mark = 0xFF7;
        rec.max_cluster = 0xFEF;
        rec.end_of_chain_min = 0xFF8;
    } else {
        rec.fat_entry_mask = 0xFFFF;
        rec.bad_cluster_mark = 0xFFF7;
        rec.max_cluster = 0xFFEF;
        rec.end_of_chain_min = 0xFFF8;
    }
    rec.first_cluster = 2;
}

// A sector number for a 32-bit field; false (and 0 in the field) when it does not fit.
static bool sector_field(std::uint64_t value, std::uint32_t& field) {
    // A value of 0x100000000 leaves 0 in the field and returns false.
    field = value <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(value) : 0;
    return value <= 0xFFFFFFFFu;
}

// cluster_limit of a FAT volume (sectors_per_cluster non-zero): the data clusters
// after first_data_sector, the partial one at the end included, plus 2. A volume
// too small to hold its own FATs and root directory has none: cluster_limit 0 and
// false, so that the probe refuses it instead of computing with a wrapped count.
static bool holds_its_data_area(CDriveRecord& rec) {
    if (rec.total_sectors < rec.first_data_sector) {
        rec.cluster_limit = 0;
        return false;
    }
    // Rounds the last partial cluster up: 100 total sectors, data at 10, 4 per cluster gives (90 +
    // 3) / 4 + 2 = 25.
    rec.cluster_limit = (rec.total_sectors - rec.first_data_sector + rec.sectors_per_cluster - 1) /
                            rec.sectors_per_cluster + 2;
    return true;
}

bool parse_fat12_16(std::span<const std::byte> sector0, CDriveRecord& rec) {
    le_reader r(sector0);
    copy_chars(r, 3, rec.oem_name);
    rec.bytes_per_sector = r.u16_or(11);
    rec.sectors_per_cluster = r.u8_or(13);
    rec.reserved_sectors = r.u16_or(14);
    rec.fat_count = r.u8_or(16);
    rec.root_entries = r.u16_or(17);
    const std::uint16_t total16 = r.u16_or(19);
    // A 16-bit total of 0 means the count lives in the 32-bit field at offset 32.
    rec.total_sectors = total16 != 0 ? total16 : r.u32_or(32);
    rec.media_descriptor = r.u8_or(21);
    rec.sectors_per_fat = r.u16_or(22);
    rec.sectors_per_track = r.u16_or(24);
    rec.head_count = r.u16_or(26);
    rec.hidden_sectors = r.u32_or(28);
    rec.bios_drive_number = r.u8_or(36);
    rec.bpb_reserved1 = r.u8_or(37);
    rec.boot_signature = r.u8_or(38);
    rec.volume_id = r.u32_or(39);
    copy_chars(r, 43, rec.volume_label);
    copy_chars(r, 54, rec.fs_type_label);

    rec.active_fat = 0;
    rec.fats_mirrored = 1;
    rec.active_fat_start = rec.reserved_sectors;
    // At most 65,535 + 255 x 65,535 sectors: no 32-bit sum below can wrap.
    rec.root_dir_start = rec.reserved_sectors + std::uint32_t{rec.fat_count} * rec.sectors_per_fat;
    // Checked before the divisions below; root_dir_start is already set, fs_name is left unset.
    if (rec.bytes_per_sector == 0 || rec.sectors_per_cluster == 0) return false;
    // Each root entry is 32 bytes: 224 entries of 512-byte sectors take 14 sectors.
    rec.root_dir_sectors = (std::uint32_t{rec.root_entries} * 32 + rec.bytes_per_sector - 1) / rec.bytes_per_sector;
    rec.first_data_sector = rec.root_dir_start + rec.root_dir_sectors;
    rec.cluster_size = std::uint32_t{rec.sectors_per_cluster} * rec.bytes_per_sector;
    const bool holds_data_area = holds_its_data_area(rec);

    const std::string label = field_text(rec.fs_type_label);
    bool usable = true;
    // NOLINTNEXTLINE(bugprone-branch-clone): two rules give FAT12 (the label; a floppy without a FAT16 label)
    if (label.rfind("FAT12", 0) == 0) {
        rec.fs_name = "FAT12";
    } else if (label.rfind("FAT16", 0) == 0) {
        rec.fs_name = "FAT16";
    } else if ((rec.letter == 'A' || rec.letter == 'B') && rec.drive_type == 2 && rec.cluster_limit < 4088) {
        rec.fs_name = "FAT12";
    } else {
        rec.fs_name = "FAT16";
        usable = false;
    }
    // The constants are set on every path, the refused ones too.
    set_fat_constants(rec, rec.fs_name == "FAT12");
    return usable && holds_data_area;
}

bool parse_fat32(std::span<const std::byte> sector0, CDriveRecord& rec) {
    le_reader r(sector0);
    copy_chars(r, 3, rec.oem_name);
    rec.bytes_per_sector = r.u16_or(11);
    rec.sectors_per_cluster = r.u8_or(13);
    rec.reserved_sectors = r.u16_or(14);
    rec.fat_count = r.u8_or(16);
    rec.root_entries = r.u16_or(17);
    rec.media_descriptor = r.u8_or(21);
    rec.sectors_per_track = r.u16_or(24);
    rec.head_count = r.u16_or(26);
    rec.hidden_sectors = r.u32_or(28);
    // Widened with zeros: volumes of 2^31 sectors and more are valid.
    rec.total_sectors = r.u32_or(32);
    rec.sectors_per_fat = r.u32_or(36);
    rec.fat32_ext_flags = r.u16_or(40);
    rec.fat32_version = r.u16_or(42);
    rec.root_cluster = r.u32_or(44);
    rec.fsinfo_sector = r.u16_or(48);
    rec.backup_boot_sector = r.u16_or(50);
    rec.bios_drive_number = r.u8_or(64);
    rec.bpb_reserved1 = r.u8_or(65);
    rec.boot_signature = r.u8_or(66);
    rec.volume_id = r.u32_or(67);
    copy_chars(r, 71, rec.volume_label);
    copy_chars(r, 82, rec.fs_type_label);

    rec.fs_name = field_text(rec.fs_type_label).rfind("FAT32", 0) == 0 ? "FAT32" : "unknown";
    // The low four bits name the active FAT; bit 0x80 set means the FATs are not mirrored.
    rec.active_fat = static_cast<std::uint8_t>(rec.fat32_ext_flags & 0x0F);
    rec.fats_mirrored = (rec.fat32_ext_flags & 0x80) == 0 ? 1 : 0;
    rec.first_fat_start = rec.reserved_sectors;
    rec.fat_entry_mask = 0x0FFFFFFF;
    rec.bad_cluster_mark = 0x0FFFFFF7;
    rec.first_cluster = 2;
    rec.max_cluster = 0x0FFFFFEF;
    rec.end_of_chain_min = 0x0FFFFFF8;
    rec.root_dir_start = 0;
    // A 32-bit FAT size times the FAT count can pass the 32-bit sector fields: such
    // a volume is none a 32-bit sector number can read.
    bool fits = sector_field(std::uint64_t{rec.reserved_sectors} + std::uint64_t{rec.active_fat} * rec.sectors_per_fat,
                             rec.active_fat_start);
    // The call comes before && fits so both fields are always written.
    fits = sector_field(std::uint64_t{rec.reserved_sectors} + std::uint64_t{rec.fat_count} * rec.sectors_per_fat,
                        rec.first_data_sector) &&
           fits;
    // A zero sector size or cluster size returns before cluster_size is computed.
    if (rec.bytes_per_sector == 0 || rec.sectors_per_cluster == 0) return false;
    rec.cluster_size = std::uint32_t{rec.sectors_per_cluster} * rec.bytes_per_sector;
    if (!fits) {
        rec.cluster_limit = 0;
        return false;
    }
    if (!holds_its_data_area(rec)) return false;
    // The root directory starts in a data cluster of the volume.
    if (rec.root_cluster < 2 || rec.root_cluster > rec.cluster_limit - 1 ||
        !sector_field(rec.first_data_sector + std::uint64_t{rec.root_cluster - 2} * rec.sectors_per_cluster,
                      rec.root_dir_start))
        return false;
    // Capacity: the FAT must hold an entry for every cluster (with a slack of 42).
    const std::uint64_t fat_entries = std::uint64_t{rec.bytes_per_sector} * rec.sectors_per_fat / 4 + 42;
    // With 512-byte sectors and 1,000 FAT sectors, up to 128,042 clusters pass.
    return rec.cluster_limit <= 0xFFFFFFFFu && rec.cluster_limit <= fat_entries;
}

std::uint32_t mft_record_size_from(std::int8_t c, std::uint32_t cluster_size) {
    std::uint64_t size = 0;
    // Positive values count clusters (2 with 4,096-byte clusters: 8,192); zero or negative ones
    // are 2 to the power of the negated value (-10: 1,024; 0 gives 1 and is refused).
    if (c > 0) {
        size = std::uint64_t{static_cast<std::uint8_t>(c)} * cluster_size;
    } else {
        const int shift = -static_cast<int>(c);
        size = shift < 32 ? (std::uint64_t{1} << shift) : 0;
    }
    return (size >= 512 && size <= 65536) ? static_cast<std::uint32_t>(size) : 0;
}

std::uint32_t ntfs_sectors_per_cluster(std::uint8_t value) {
    if (value <= 0x80) return value;
    // 0xE1 gives 2^31 sectors; 0xE0 and above 0x80 up to it give an exponent of 32 or more and 0.
    const unsigned exponent = 256u - value;
    return exponent < 32 ? (std::uint32_t{1} << exponent) : 0;
}

bool parse_ntfs(std::span<const std::byte> sector0, CDriveRecord& rec, std::uint32_t& mft_record_size,
                std::uint64_t& mft_start_cluster) {
    le_reader r(sector0);
    // fs_name and the MFT start are written before any check, so a refused volume still updates
    // the context's start cluster.
    rec.fs_name = "NTFS";
    copy_chars(r, 3, rec.oem_name);
    rec.bytes_per_sector = r.u16_or(11);
    rec.sectors_per_cluster = ntfs_sectors_per_cluster(r.u8_or(13));
    rec.total_sectors = r.u64_or(40);
    mft_start_cluster = r.u64_or(48);
    if (rec.bytes_per_sector == 0 || rec.sectors_per_cluster == 0) return false;
    const std::uint64_t cluster = std::uint64_t{rec.sectors_per_cluster} * rec.bytes_per_sector;
    // A cluster that does not fit 32 bits is stored as 0, then refused by the size check below.
    rec.cluster_size = cluster <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(cluster) : 0;
    // Unlike FAT, whole clusters only, with no partial one and no offset of 2.
    rec.cluster_limit = rec.total_sectors / rec.sectors_per_cluster;
    // NTFS clusters are a power of two bytes, at most 2 MiB; anything else is no
    // NTFS volume.
    if (cluster > max_ntfs_cluster_size || (cluster & (cluster - 1)) != 0) return false;
    // A byte that cannot be read counts as 0, which yields a refused size.
    mft_record_size = mft_record_size_from(r.i8(64).value_or(0), rec.cluster_size);
    return mft_record_size != 0;
}

int probe_boot_sector(AppContext& app, CDriveRecord& rec) {
    volume_handle h = open_volume(app, rec.letter);
    if (!h) return probe_cannot_open;

    std::vector<std::byte> sector;
    if (app.os_family == os_family_nt) {
        auto bps = app.host.bytes_per_sector(rec.letter);
        // Sizes above 10240 are refused, so the value always fits the 16-bit field.
        if (!bps || *bps > 10240) return probe_not_usable;
        sector.assign(*bps, std::byte{0});
        rec.bytes_per_sector = static_cast<std::uint16_t>(*bps);
    } else {
        sector.assign(2048, std::byte{0});
    }

    SectorRequest req;
    req.count = 1;
    req.buffer = sector;
    req.device = &h;
    bool have_sector = false;
    // FAT32 reads through read_sectors_ext numbering A as 1; the rest through read_sectors
    // numbering A as 0.
    if (rec.fs_name == "FAT32") {
        req.drive_number = rec.letter - 0x40;
        have_sector = read_sectors_ext(req, rec.bytes_per_sector) == 0;
    } else {
        req.drive_number = rec.letter - 0x41;
        have_sector = read_sectors(req, rec.bytes_per_sector) == 0;
    }

    if (rec.fs_name.empty()) {
        // The host did not name the file system: the boot sector decides.
        if (have_sector) {
            le_reader r(sector);
            // Later matches win: "FAT16" at offset 54 replaces "FAT"; "FAT32" at 82 clears the
            // name so the extended read below runs.
            if (r.matches(3, "NTFS")) rec.fs_name = "NTFS";
            if (r.matches(54, "FAT")) rec.fs_name = "FAT";
            if (r.matches(54, "FAT12")) rec.fs_name = "FAT12";
            if (r.matches(54, "FAT16")) rec.fs_name = "FAT16";
            if (r.matches(82, "FAT32")) rec.fs_name.clear();
        }
        if (rec.fs_name.empty()) {
            // A failed read leaves its buffer undefined: read into a fresh one so that
            // the last successful read is what gets parsed.
            std::vector<std::byte> again(sector.size());
            req.buffer = again;
            req.drive_number = rec.letter - 0x40;
            if (read_sectors_ext(req, rec.bytes_per_sector) == 0) {
                sector = std::move(again);
                have_sector = true;
                if (le_reader(sector).matches(82, "FAT32")) rec.fs_name = "FAT32";
            }
        }
    }
    // The handle is closed before parsing, which works on the buffer alone.
    h.close();
    if (!have_sector) return probe_not_usable;

    bool usable = true;
    const std::string& fs = rec.fs_name;
    // An fs_name none of these branches knows skips parsing and stays usable, so the zero checks
    // below alone decide it.
    if (fs == "FAT" || fs == "FAT12" || fs == "FAT16") {
        usable = parse_fat12_16(sector, rec);
    } else if (fs == "FAT32") {
        usable = parse_fat32(sector, rec);
    } else if (fs == "NTFS") {
        usable = parse_ntfs(sector, rec, app.mft_record_size, app.mft_start_cluster);
    }
    // Catches records a parse left incomplete and names not parsed at all.
    if (rec.total_sectors == 0 || rec.bytes_per_sector == 0 || rec.sectors_per_cluster == 0 || rec.cluster_limit == 0)
        return probe_not_usable;
    return usable ? probe_usable : probe_not_usable;
}

}  // namespace kestrova
