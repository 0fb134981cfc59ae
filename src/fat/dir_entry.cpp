/*
 * Decodes and judges 32-byte FAT directory entries: the long-name checksum of an 8.3 name, range
 * tests on packed dates and times, a defect mask the scan uses to drop implausible entries, and
 * the text of short and long names. entry_defect_score looks entries up in the FAT through
 * fat_entry and start_cluster_free, so the FAT must already be loaded for the volume.
 * long_name_text walks backwards from a short entry through the long-name entries before it, and
 * converts each UTF-16 unit with append_lfn_char.
 */
#include "fat/dir_entry.hpp"

#include "platform/code_page.hpp"
#include "platform/le_reader.hpp"

namespace kestrova {

// Rotates the running sum right by one bit, then adds the next byte, modulo 256. Example: the
// bytes 0x41 then 0x20 give s = 0x41; then (1 << 7) + 0x20 + 0x20 = 0xC0.
std::uint8_t lfn_checksum(std::span<const std::byte, 11> name) {
    std::uint8_t s = 0;
    for (std::byte b : name)
        s = static_cast<std::uint8_t>(((s & 1) << 7) + (s >> 1) + std::to_integer<std::uint8_t>(b));
    return s;
}

// An entry shorter than the 11 name bytes gives 0 and is not read.
std::uint8_t lfn_checksum_of_entry(std::span<const std::byte> entry) {
    if (entry.size() < 11) return 0;
    return lfn_checksum(entry.first<11>());
}

// The day is in bits 0-4, the month in bits 5-8 and the year in bits 9-15. An all-zero date is
// refused. Example: 0x5021 gives day 1, month 1, year 40, so the result is 0 (valid).
int fat_date_invalid(std::uint16_t date) {
    if (date == 0) return 1;
    const unsigned day = date & 0x1F, month = (date >> 5) & 0x0F, year = date >> 9;
    return (day != 0 && month >= 1 && month <= 12 && year < 120) ? 0 : 1;
}

// Seconds are stored in 2-second units, so a field of 30 (60 s) passes and 31 (62 s) fails.
// Minutes take 6 bits and hours 5 bits, so values up to 63 and 31 can appear and are refused above
// 59 and 23. Unlike the date, an all-zero time is valid.
int fat_time_invalid(std::uint16_t time) {
    const unsigned seconds = 2u * (time & 0x1F), minutes = (time >> 5) & 0x3F, hours = time >> 11;
    return (seconds <= 60 && minutes < 60 && hours < 24) ? 0 : 1;
}

// Bits: 1 bad write date (not tested for names starting with '.'), 2 bad write time, 8 bad
// attributes, 16 start cluster out of range, 32 size larger than the volume, 64 start cluster or
// folder free in the FAT, 128 a zero byte inside the name. An entry shorter than 32 bytes scores
// 0xFF.
std::uint32_t entry_defect_score(FatVolume& v, std::span<const std::byte> entry, std::int32_t in_deleted_folder) {
    const CDriveRecord& d = v.drive();
    le_reader r(entry);
    if (!r.fits(0, dir_entry_size)) return 0xFF;
    std::uint32_t mask = 0;
    const std::uint8_t first = r.u8_or(0);
    const std::uint8_t attr = r.u8_or(11);
    const std::uint32_t size = r.u32_or(28);
    const bool is_file = (attr & (attr_directory | attr_volume)) == 0;
    const std::uint32_t start = entry_start_cluster(entry, d);

    if (first != '.' && fat_date_invalid(r.u16_or(24))) mask |= 1;
    if (fat_time_invalid(r.u16_or(22))) mask |= 2;
    // Refuses bytes that use bits above the six attribute bits, or that mark an entry as both
    // directory and volume label.
    if (attr >= 0x40 || ((attr & attr_directory) && (attr & attr_volume))) mask |= 8;
    // A file with data needs a start cluster of at least 2. Empty files may start at 0. Folders
    // and labels only have to stay within cluster_limit, and entry_start_cluster turns an
    // out-of-range start into cluster_limit + 10, which always trips this test.
    if (is_file && size > 0) {
        if (start < 2) mask |= 16;
    } else if (start > d.cluster_limit) {
        mask |= 16;
    }
    if (is_file) {
        // The size test runs only when the volume's byte count fits in 32 bits. Above that, every
        // 32-bit size fits, and the test is skipped.
        const std::uint64_t volume_bytes = std::uint64_t{d.bytes_per_sector} * d.total_sectors;
        if (volume_bytes <= 0xFFFFFFFFu && d.total_sectors <= 0xFFFFFFFFu && size > volume_bytes) mask |= 32;
    }
    // FAT-based tests only run for entries in a live folder that are not marked deleted, and only
    // while fewer than three FAT reads have failed. After three failures, fat_entry answers 0
    // everywhere, so every entry would look free.
    if (in_deleted_folder == 0 && first != 0xE5 && v.fat.fat_read_errors < 3) {
        if (is_file && size > 0 && start_cluster_free(v, start, size)) mask |= 64;
        if ((attr & attr_directory) && !(attr & attr_volume) && first != '.' && fat_entry(v, start) == 0) mask |= 64;
    }
    // Bytes 1-10 hold the rest of the name and the extension, which are blank-padded, so a zero
    // byte there is a defect. Byte 0 is the end or deleted marker, which the caller handles.
    for (std::size_t i = 1; i <= 10; ++i)
        if (r.u8_or(i) == 0) {
            mask |= 128;
            break;
        }
    return mask;
}

// Example: "FOO     TXT" gives "FOO.TXT". Each byte goes through oem_to_ansi on its own.
std::string short_name_text(std::span<const std::byte> entry) {
    le_reader r(entry);
    std::string out;
    auto append = [&](std::uint8_t b) { out += platform::oem_to_ansi(std::string(1, static_cast<char>(b))); };
    for (std::size_t i = 0; i < 8; ++i) {
        // Reads past the span give a blank, so a short entry just ends the base name.
        const std::uint8_t b = r.u8_or(i, ' ');
        if (b == ' ') break;
        append(b);
    }
    if (r.u8_or(8, ' ') != ' ') {
        out += '.';
        for (std::size_t i = 8; i < 11; ++i) append(r.u8_or(i, ' '));
    }
    return out;
}

void append_lfn_char(std::string& out, char16_t unit) {
    if (unit <= 0x00FF) {
        out += static_cast<char>(unit);
        return;
    }
    const std::string bytes = platform::wide_char_to_ansi(unit);
    if (bytes.size() <= 2) out += bytes;
}

// The 13 characters of a long-name entry, in order, up to the first 0x0000.
static bool append_lfn_part(le_reader entry, std::string& out, std::u16string* wide) {
    // The three runs of 5, 6 and 2 characters from the header layout, each unit two bytes after
    // the last.
    static constexpr std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t off : offsets) {
        const char16_t unit = entry.u16_or(off);
        if (unit == 0) return false;
        append_lfn_char(out, unit);
        if (wide) wide->push_back(unit);
    }
    return true;
}

// Name order is the reverse of the entries' position: the entry just before the short entry holds
// characters 1-13, the one before that 14-26, and so on. Example: a 20-character name is taken
// from p-32 (13 units) and then from p-64 (7 units, then 0x0000). Sequence numbers are not checked
// here, only the attribute byte and the checksum.
int long_name_text(std::span<const std::byte> directory, std::size_t p, std::uint8_t checksum, std::string& out,
                   std::u16string* wide) {
    out.clear();
    if (wide) wide->clear();
    le_reader dir(directory);
    // The short entry needs a full 32-byte entry in front of it. Otherwise there is no long name
    // to read.
    if (p < dir_entry_size || !dir.fits(p - dir_entry_size, dir_entry_size)) return 0;
    std::size_t q = p - dir_entry_size;
    if (dir.u8_or(q + 11) != attr_long_name) return 0;
    // At most 10 long-name entries are taken, which is 130 units.
    for (int taken = 0; taken < 10; ++taken) {
        if (dir.u8_or(q + 13) != checksum) break;
        append_lfn_part(*dir.sub(q, dir_entry_size), out, wide);
        if (q < dir_entry_size) break;  // the next step would pass the start of the buffer
        q -= dir_entry_size;
        if (dir.u8_or(q + 11) != attr_long_name) break;
    }
    // A first long-name entry whose first unit is 0x0000 gives an empty name, and the result is 0.
    return out.empty() ? 0 : 1;
}

}  // namespace kestrova
