/*
 * Walks a GIF from its header through its blocks to the trailer. The screen descriptor's flags
 * give the size of the global colour table, and each block after it is an extension or an image,
 * both ending in sub-blocks that are skipped by their length bytes. The file is whole only when
 * the trailer 0x3B comes after at least one image.
 */
#include "carve/gif_walker.hpp"

namespace kestrova {

namespace {

// Offset after the sub-blocks from `at`, nullopt when the data ends first.
std::optional<std::uint64_t> skip_sub_blocks(carve_reader& r, std::uint64_t at) {
    // Each length byte n is followed by n data bytes, and a zero length ends the run. Example: 03
    // x x x 00 starting at `at` returns at + 5.
    while (true) {
        const auto n = r.u8(at);
        if (!n) return std::nullopt;
        if (*n == 0) return at + 1;
        at += 1 + std::uint64_t{*n};
    }
}

// With bit 7 set, the low three bits n give 2^(n+1) entries of 3 bytes each, so flags 0x87 give 3
// << 8 = 768 bytes. Without bit 7 there is no table.
std::uint64_t colour_table(std::uint8_t flags) {
    return (flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0;
}

}  // namespace

bool gif_signature(carve_reader& r) {
    return r.matches(0, "GIF87a") || r.matches(0, "GIF89a");
}

carve_result walk_gif(carve_reader& r) {
    constexpr auto f = carve_format::gif;
    const auto screen = r.u8(10);
    if (!screen) return carve_broken(f, 6, 0, "data ends in the screen descriptor");
    std::uint64_t at = 13 + colour_table(*screen);
    bool image = false;
    while (true) {
        const auto kind = r.u8(at);
        if (!kind) return carve_broken(f, at, at, "data ends before the trailer");
        if (*kind == 0x3B) {
            if (!image) return carve_broken(f, at, at, "trailer before any image");
            return carve_whole(f, at + 1);
        }
        std::optional<std::uint64_t> next;
        if (*kind == 0x21) {
            if (!r.has(at + 1)) return carve_broken(f, at, at, "data ends before the trailer");
            next = skip_sub_blocks(r, at + 2);
        } else if (*kind == 0x2C) {
            const auto flags = r.u8(at + 9);
            // The packed byte is the ninth byte after the separator. The LZW size byte follows any
            // local colour table, and the sub-blocks follow that byte.
            const auto lzw = flags ? r.u8(at + 10 + colour_table(*flags)) : std::nullopt;
            if (!lzw) return carve_broken(f, at, at, "data ends in an image descriptor");
            if (*lzw < 1 || *lzw > 11) return carve_broken(f, at, at, "LZW code size outside 1..11");
            next = skip_sub_blocks(r, at + 11 + colour_table(*flags));
            image = true;
        } else {
            return carve_broken(f, at, at, "no block starts with this byte");
        }
        if (!next) return carve_broken(f, at, at, "data ends before the trailer");
        at = *next;
    }
}

}  // namespace kestrova
