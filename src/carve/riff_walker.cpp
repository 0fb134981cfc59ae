/*
 * Checks RIFF files. riff_part reads one RIFF part's size and walks its chunks. walk_riff runs it
 * on the file and then, for AVI, on each AVIX part that follows, ending the file where the last
 * part ends.
 */
#include "carve/riff_walker.hpp"

namespace kestrova {

namespace {

constexpr std::size_t max_chunks = 1u << 20;

// A four-character code must be four printable ASCII bytes.
bool fourcc(carve_reader& r, std::uint64_t at) {
    for (std::uint64_t i = 0; i < 4; ++i) {
        const auto c = r.u8(at + i);
        if (!c || *c < 0x20 || *c >= 0x7F) return false;
    }
    return true;
}

// The end of the RIFF part at `at` when its chunks fill it; a reason when they do not.
std::optional<std::uint64_t> riff_part(carve_reader& r, std::uint64_t at, std::string& why, std::uint64_t& where) {
    const auto size = r.u32le(at + 4);
    if (!size || *size < 4) {
        why = "RIFF size below 4";
        where = at;
        return std::nullopt;
    }
    // A part at 0 with size 4 ends at 12 and holds only its form.
    const std::uint64_t end = at + 8 + *size;
    if (!r.has(end - 1)) {
        why = "RIFF size runs past the data";
        where = at;
        return std::nullopt;
    }
    std::uint64_t c = at + 12;
    // Chunks start after the 12-byte header; an odd-length chunk is followed by one pad byte, so a
    // 5-byte chunk takes 8 + 5 + 1 = 14 bytes.
    for (std::size_t n = 0; c + 8 <= end && n < max_chunks; ++n) {
        const auto len = r.u32le(c + 4);
        if (!len || !fourcc(r, c) || *len > end - c - 8) {
            why = "a chunk does not fit its RIFF part";
            where = c;
            return std::nullopt;
        }
        c += 8 + std::uint64_t{*len} + (*len & 1);
    }
    // The last chunk's pad byte may lie one past the part when the part size is odd.
    if (c != end && !(c == end + 1 && *size % 2 == 1)) {
        why = "chunks do not fill the RIFF part";
        where = c;
        return std::nullopt;
    }
    return end;
}

}  // namespace

bool riff_signature(carve_reader& r) {
    return r.matches(0, "RIFF") && (r.matches(8, "WAVE") || r.matches(8, "AVI ") || r.matches(8, "WEBP"));
}

carve_result walk_riff(carve_reader& r) {
    const carve_format f = r.matches(8, "WAVE")   ? carve_format::wav
                           : r.matches(8, "AVI ") ? carve_format::avi
                                                  : carve_format::webp;
    std::string why;
    std::uint64_t where = 0;
    auto end = riff_part(r, 0, why, where);
    if (!end) return carve_broken(f, where, 0, why);
    // Up to 4096 AVIX parts are followed, each starting where the previous part ends.
    for (std::size_t n = 0;
         f == carve_format::avi && n < 4096 && r.matches(*end, "RIFF") && r.matches(*end + 8, "AVIX"); ++n) {
        const std::uint64_t part = *end;
        end = riff_part(r, part, why, where);
        if (!end) return carve_broken(f, where, part, why);
    }
    return carve_whole(f, *end);
}

}  // namespace kestrova
