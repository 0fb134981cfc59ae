/*
 * Walks the top-level box chain of an ISO base media file from offset 0, picking the format from
 * the major brand. The file ends after the last box whose type is a known top-level type. A moov
 * box must be filled exactly by its children, and its mvhd gives the creation time. The result is
 * whole only when the needed boxes were seen, and a size-0 box leaves the verdict unknown.
 */
#include "carve/isobmff_walker.hpp"

namespace kestrova {

namespace {

// Bounds the boxes walked in one chain or inside one moov.
constexpr std::size_t max_boxes = 1u << 16;

struct box {
    std::uint64_t size = 0;
    // 8 for size plus type, or 16 when a 64-bit size follows the type.
    std::uint64_t header = 8;
    std::string type;
};

bool printable(std::uint8_t c) {
    return c >= 0x20 && c < 0x7F;
}

// Box types that stand at the top of a file; anything else after the first box ends
// the chain (the clusters after the file, or a second file's "ftyp").
bool top_level(std::string_view type) {
    static constexpr std::string_view known[] = {"moov", "mdat", "free", "skip", "wide", "uuid", "meta",
                                                 "pdin", "moof", "mfra", "sidx", "ssix", "styp", "emsg",
                                                 "prft", "pnot", "junk", "PICT", "idat", "iinf", "jumb"};
    for (auto k : known)
        if (k == type) return true;
    return false;
}

// The box at `at`, nullopt when its header is no box (or size 0: `to_end` set).
std::optional<box> box_at(carve_reader& r, std::uint64_t at, bool& to_end) {
    to_end = false;
    const auto size = r.u32be(at);
    if (!size) return std::nullopt;
    box b;
    // The type is checked before the size, so a size-0 header only sets to_end when its four type
    // bytes are printable. Sizes 2 to 7 are refused because they cannot hold the 8-byte header.
    for (std::uint64_t i = 0; i < 4; ++i) {
        const auto c = r.u8(at + 4 + i);
        if (!c || !printable(*c)) return std::nullopt;
        b.type.push_back(static_cast<char>(*c));
    }
    b.size = *size;
    if (*size == 1) {
        const auto large = r.u64be(at + 8);
        // A 64-bit size below 16 could not hold its own 16-byte header.
        if (!large || *large < 16) return std::nullopt;
        b.size = *large;
        b.header = 16;
    } else if (*size == 0) {
        to_end = true;
        return std::nullopt;
    } else if (*size < 8) {
        return std::nullopt;
    }
    return b;
}

// True when the children of the box at `at` fill it exactly.
bool children_fill(carve_reader& r, std::uint64_t at, const box& b) {
    // Example: a 100-byte moov at 0 has its children start at 8. Children of 60 and 32 bytes end
    // exactly at 100 and pass. A child that would run past 100, or a header that is no box, fails.
    // Stopping at max_boxes short of the end also fails.
    std::uint64_t child = at + b.header;
    const std::uint64_t end = at + b.size;
    for (std::size_t n = 0; child < end && n < max_boxes; ++n) {
        bool to_end = false;
        const auto c = box_at(r, child, to_end);
        if (!c || c->size > end - child) return false;
        child += c->size;
    }
    return child == end;
}

std::optional<time_stamp> movie_time(carve_reader& r, std::uint64_t moov, const box& b) {
    std::uint64_t child = moov + b.header;
    for (std::size_t n = 0; child < moov + b.size && n < 64; ++n) {
        bool to_end = false;
        const auto c = box_at(r, child, to_end);
        if (!c) return std::nullopt;
        if (c->type == "mvhd") {
            // Version 1 stores the creation time in 64 bits and version 0 in 32. In both, it sits
            // 4 bytes after the box header, behind the version and flags.
            const auto version = r.u8(child + c->header);
            const auto t = version == 1 ? r.u64be(child + c->header + 4)
                                        : std::optional<std::uint64_t>(r.u32be(child + c->header + 4));
            constexpr std::uint64_t from_1904 = 2082844800;  // seconds from 1904 to 1970
            // Times at or before 1970, or more than 2^40 seconds after it, are treated as no time.
            if (!t || *t <= from_1904 || *t > from_1904 + (std::uint64_t{1} << 40)) return std::nullopt;
            return time_stamp{static_cast<std::int64_t>(*t - from_1904), true, false};
        }
        child += c->size;
    }
    return std::nullopt;
}

}  // namespace

bool isobmff_signature(carve_reader& r) {
    const auto size = r.u32be(0);
    // The ftyp box must come first, and its size must lie between 12 and 4096.
    return r.matches(4, "ftyp") && size && *size >= 12 && *size <= 4096;
}

carve_result walk_isobmff(carve_reader& r) {
    carve_format f = carve_format::mp4;
    if (r.matches(8, "qt  "))
        f = carve_format::mov;
    else if (r.matches(8, "M4A ") || r.matches(8, "M4B "))
        f = carve_format::m4a;
    else if (r.matches(8, "heic") || r.matches(8, "heix") || r.matches(8, "mif1") || r.matches(8, "msf1"))
        f = carve_format::heic;
    std::uint64_t at = 0;
    bool moov = false, mdat = false, meta = false;
    std::optional<time_stamp> made;
    for (std::size_t n = 0; n < max_boxes; ++n) {
        bool to_end = false;
        const auto b = box_at(r, at, to_end);
        if (to_end) {
            carve_result out = carve_whole(f, at);
            out.verdict = carve_verdict::unknown;
            out.reason = "a box runs to the end of the file";
            return out;
        }
        // The first box (ftyp) is exempt from the top-level test. After it, an unknown type or a
        // header that is no box ends the chain, and `at` is then the file's length.
        if (!b || (n > 0 && !top_level(b->type))) break;
        // Written as a subtraction so that a huge size cannot overflow at + size. The box's last
        // byte must also be readable.
        if (b->size > r.limit() - at || !r.has(at + b->size - 1))
            return carve_broken(f, at, at, "box " + b->type + " runs past the data");
        if (b->type == "moov") {
            if (!children_fill(r, at, *b)) return carve_broken(f, at, at, "moov's boxes do not fill it");
            moov = true;
            made = movie_time(r, at, *b);
        }
        if (b->type == "meta") meta = true;
        if (b->type == "mdat") mdat = true;
        at += b->size;
    }
    // HEIC needs meta and mdat, while the other brands need moov and mdat.
    const bool enough = f == carve_format::heic ? meta && mdat : moov && mdat;
    if (!enough) return carve_broken(f, at, at, "chain ends without its movie or metadata box and media");
    carve_result out = carve_whole(f, at);
    out.created = made;
    return out;
}

}  // namespace kestrova
