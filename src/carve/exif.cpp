/*
 * Reads the capture time from a TIFF-structured EXIF block. tiff_fields applies the header's byte
 * order to every read and takes offsets relative to the TIFF header at base. exif_time checks that
 * header and follows the IFD0 offset. It prefers tag 0x9003 in the sub-IFD that tag 0x8769 points
 * to, and falls back to tag 0x0132 of IFD0. The ASCII value goes to carve_digits_time. Every read
 * is an optional, so a truncated or unreadable block ends in nullopt or an empty string rather
 * than a time.
 */
#include "carve/exif.hpp"

namespace kestrova {

// The result means "big-endian", so "II" gives false and "MM" gives true. Both forms carry 42 in
// their own byte order, which puts the '*' byte at +2 for "II" and at +3 for "MM".
std::optional<bool> tiff_fields::header_order(carve_reader& r, std::uint64_t base) {
    if (r.matches(base, std::string_view("II*\0", 4))) return false;
    if (r.matches(base, std::string_view("MM\0*", 4))) return true;
    return std::nullopt;
}

// Covers TIFF types 1 to 13 and the BigTIFF types 16 to 18. The gaps, such as 14 and 15, fall to
// 0.
std::uint32_t tiff_fields::type_size(std::uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;  // BYTE ASCII SBYTE UNDEFINED
        case 3:
        case 8:
            return 2;  // SHORT SSHORT
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;  // LONG SLONG FLOAT IFD
        case 5:
        case 10:
        case 12:
            return 8;  // RATIONAL SRATIONAL DOUBLE
        case 16:
        case 17:
        case 18:
            return 8;  // LONG8 SLONG8 IFD8 (BigTIFF)
        default:
            return 0;
    }
}

// A count of up to 4 characters sits inline at entry+8. A longer one is reached through the u32 at
// entry+8, read as an offset from base. For example, a count of 20 is read from base plus that
// offset.
std::string tiff_fields::ascii(std::uint64_t entry) {
    std::string out;
    const auto type = u16(entry + 2);
    const auto count = u32(entry + 4);
    // Only type 2 (ASCII) entries give text; anything else, or an unreadable header field, gives
    // an empty string.
    if (!type || *type != 2 || !count) return out;
    std::uint64_t at = entry + 8;
    if (*count > 4) {
        const auto off = u32(entry + 8);
        if (!off) return out;
        at = *off;
    }
    // The 64-byte cap bounds the reads whatever count the entry claims; a NUL or a failed read
    // ends the text sooner.
    for (std::uint32_t i = 0; i < *count && i < 64; ++i) {
        const auto c = r_.u8(base_ + at + i);
        if (!c || *c == 0) break;
        out.push_back(static_cast<char>(*c));
    }
    return out;
}

namespace {

// The entry of `tag` in the IFD at `ifd`, as an offset from base; nullopt when absent.
std::optional<std::uint64_t> find_tag(tiff_fields& t, std::uint64_t ifd, std::uint16_t tag) {
    // Entry i lies at ifd + 2 + 12*i, so the third entry (i = 2) is at ifd+26. A failed read ends
    // the scan with nullopt, so a truncated IFD is not read past.
    const auto count = t.u16(ifd);
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::uint64_t e = ifd + 2 + std::uint64_t{i} * 12;
        const auto id = t.u16(e);
        if (!id) return std::nullopt;
        if (*id == tag) return e;
    }
    return std::nullopt;
}

}  // namespace

std::optional<time_stamp> exif_time(carve_reader& r, std::uint64_t base, std::uint64_t end) {
    const auto big = tiff_fields::header_order(r, base);
    if (!big) return std::nullopt;
    tiff_fields t(r, base, *big);
    const auto ifd0 = t.u32(4);
    // The IFD0 offset must land before end; the sub-IFD offset gets the same check.
    if (!ifd0 || base + *ifd0 >= end) return std::nullopt;
    if (const auto exif = find_tag(t, *ifd0, 0x8769)) {
        // The Exif IFD's offset is the value field of the 0x8769 entry, at entry+8.
        const auto sub = t.u32(*exif + 8);
        if (sub && base + *sub < end)
            if (const auto original = find_tag(t, *sub, 0x9003))
                if (auto when = carve_digits_time(t.ascii(*original))) return when;
    }
    // Also reached when the Exif IFD exists but its DateTimeOriginal is missing or does not parse.
    if (const auto dt = find_tag(t, *ifd0, 0x0132)) return carve_digits_time(t.ascii(*dt));
    return std::nullopt;
}

}  // namespace kestrova
