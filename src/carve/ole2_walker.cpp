/*
 * Checks an OLE2 compound file and tells how long it is and what kind it is. walk_ole2 reads the
 * header and collects the FAT sector numbers, first from the header's 109 slots and then from the
 * DIFAT chain. It scans every FAT entry for the last one in use and checks that the FAT and DIFAT
 * sectors are marked as such. It then follows the directory chain and names the kind from the
 * stream names. The file ends after the last sector in use; each failure returns a broken result
 * with the offset where it was seen.
 */
#include "carve/ole2_walker.hpp"

#include <vector>

namespace kestrova {

namespace {

// Special FAT entry values: a free sector, the end of a chain, a FAT sector and a DIFAT sector.
constexpr std::uint32_t free_sect = 0xFFFFFFFFu;
constexpr std::uint32_t end_of_chain = 0xFFFFFFFEu;
constexpr std::uint32_t fat_sect = 0xFFFFFFFDu;
constexpr std::uint32_t difat_sect = 0xFFFFFFFCu;
constexpr std::uint32_t max_fat_sectors = 1u << 16;  // 2^16 FAT sectors of 4 KiB: 256 GiB of file

// The header takes the first sector-sized slot, so sector 0 with shift 9 starts at byte 512, and
// sector 3 with shift 12 at (3 + 1) << 12 = 16384.
std::uint64_t sector_at(std::uint32_t n, unsigned shift) {
    return (std::uint64_t{n} + 1) << shift;
}

// The UTF-16 name of a directory entry read as ASCII (other characters as '?').
std::string entry_name(carve_reader& r, std::uint64_t e) {
    std::string out;
    // The length at +64 is in bytes and its last two are skipped as the terminator, so a length of
    // 22 yields at most 10 characters.
    const auto len = r.u16le(e + 64);
    if (!len || *len < 2 || *len > 64) return out;
    for (std::uint64_t i = 0; i + 2 < *len; i += 2) {
        const auto c = r.u16le(e + i);
        if (!c) break;
        out.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    }
    return out;
}

}  // namespace

bool ole2_signature(carve_reader& r) {
    const auto shift = r.u16le(30);
    return r.matches(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") && r.matches(28, "\xFE\xFF") && shift &&
           (*shift == 9 || *shift == 12);
}

carve_result walk_ole2(carve_reader& r) {
    carve_format f = carve_format::ole2;
    // Any shift other than 12, an unreadable one included, is taken as 9; ole2_signature has
    // already limited it to 9 or 12.
    const unsigned shift = r.u16le(30).value_or(9) == 12 ? 12 : 9;
    // Four-byte entries per sector: 128 with 512-byte sectors, 1024 with 4096-byte ones.
    const std::uint32_t per_sector = (1u << shift) / 4;
    const auto fat_count = r.u32le(44);
    const auto dir_first = r.u32le(48);
    const auto difat_first = r.u32le(68);
    const auto difat_count = r.u32le(72);
    if (!fat_count || !dir_first || !difat_first || !difat_count)
        return carve_broken(f, 0, 0, "data ends in the header");
    // The cap bounds the FAT scan below at 65536 sectors of at most 1024 entries each.
    if (*fat_count == 0 || *fat_count > max_fat_sectors)
        return carve_broken(f, 44, 0, "FAT sector count 0 or too large");

    // The FAT sector numbers: 109 in the header, the rest in the DIFAT chain.
    std::vector<std::uint32_t> fat_sectors;
    for (std::uint32_t i = 0; i < 109 && fat_sectors.size() < *fat_count; ++i) {
        const auto s = r.u32le(76 + 4 * std::uint64_t{i});
        if (!s) return carve_broken(f, 76, 0, "data ends in the header");
        fat_sectors.push_back(*s);
    }
    std::uint32_t difat = *difat_first;
    std::vector<std::uint32_t> difat_sectors;
    // Each DIFAT sector holds per_sector - 1 FAT sector numbers and, in its last slot, the next
    // DIFAT sector; stopping at difat_count sectors or past max_fat_sectors ends a looping chain.
    for (std::uint32_t n = 0; fat_sectors.size() < *fat_count; ++n) {
        if (difat == end_of_chain || difat == free_sect || n >= *difat_count || n > max_fat_sectors)
            return carve_broken(f, 68, 0, "DIFAT chain ends before every FAT sector is named");
        difat_sectors.push_back(difat);
        const std::uint64_t at = sector_at(difat, shift);
        for (std::uint32_t i = 0; i + 1 < per_sector && fat_sectors.size() < *fat_count; ++i) {
            const auto s = r.u32le(at + 4 * std::uint64_t{i});
            if (!s) return carve_broken(f, at, 0, "DIFAT sector past the data");
            fat_sectors.push_back(*s);
        }
        const auto next = r.u32le(at + 4 * std::uint64_t{per_sector - 1});
        if (!next) return carve_broken(f, at, 0, "DIFAT sector past the data");
        difat = *next;
    }

    // The FAT: the last sector in use, and the marks on the FAT's own sectors.
    const std::uint64_t entries = std::uint64_t{*fat_count} * per_sector;
    std::uint64_t last_used = 0;
    bool any = false;
    auto entry = [&](std::uint64_t n) -> std::optional<std::uint32_t> {
        return r.u32le(sector_at(fat_sectors[n / per_sector], shift) + 4 * (n % per_sector));
    };
    // Free entries after the last used one are allowed; only the highest entry in use sets the
    // end.
    for (std::uint64_t n = 0; n < entries; ++n) {
        const auto v = entry(n);
        if (!v) return carve_broken(f, sector_at(fat_sectors[n / per_sector], shift), 0, "FAT sector past the data");
        if (*v != free_sect) {
            last_used = n;
            any = true;
        }
    }
    if (!any) return carve_broken(f, 76, 0, "FAT marks no sector in use");
    // Testing s >= entries first keeps entry() from indexing fat_sectors past its end, since s /
    // per_sector is then below fat_count.
    for (std::uint32_t s : fat_sectors)
        if (s >= entries || entry(s) != fat_sect) return carve_broken(f, 76, 0, "a FAT sector is not marked FATSECT");
    for (std::uint32_t s : difat_sectors)
        if (s >= entries || entry(s) != difat_sect)
            return carve_broken(f, 68, 0, "a DIFAT sector is not marked DIFSECT");

    // The directory chain, at most one step per FAT entry.
    std::uint32_t sect = *dir_first;
    for (std::uint64_t step = 0; sect != end_of_chain; ++step) {
        if (sect >= entries || step >= entries)
            return carve_broken(f, 48, 0, "directory chain leaves the FAT or loops");
        const std::uint64_t at = sector_at(sect, shift);
        // Directory entries are 128 bytes, so a 512-byte sector holds 4 and a 4096-byte one 32.
        for (std::uint64_t e = at; e < at + (std::uint64_t{1} << shift); e += 128) {
            const std::string name = entry_name(r, e);
            // Only the very first entry of the first directory sector must be Root Entry.
            if (step == 0 && e == at && name != "Root Entry")
                return carve_broken(f, at, 0, "directory does not start with Root Entry");
            // WordDocument and PowerPoint Document replace an earlier kind, while Workbook/Book
            // and the __substg1.0_ prefix apply only while the kind is still plain ole2.
            if (name == "WordDocument")
                f = carve_format::doc;
            else if ((name == "Workbook" || name == "Book") && f == carve_format::ole2)
                f = carve_format::xls;
            else if (name == "PowerPoint Document")
                f = carve_format::ppt;
            else if (name.starts_with("__substg1.0_") && f == carve_format::ole2)
                f = carve_format::msg;
        }
        const auto next = entry(sect);
        if (!next) return carve_broken(f, at, 0, "FAT sector past the data");
        sect = *next;
    }
    // With shift 9 and last used sector 10, the end is ((10 + 1) << 9) + 512 = 6144 bytes.
    const std::uint64_t end = sector_at(static_cast<std::uint32_t>(last_used), shift) + (std::uint64_t{1} << shift);
    // has(end - 1) asks whether the last byte of the last sector in use is present.
    if (!r.has(end - 1)) return carve_broken(f, r.limit(), 0, "sectors in use run past the data");
    return carve_whole(f, end);
}

}  // namespace kestrova
