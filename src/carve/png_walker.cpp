/*
 * Checks a PNG chunk by chunk until IEND. Each chunk's length, type letters and CRC must hold.
 * IDAT data is fed in order to one inflate_check, so the compressed image must form a single zlib
 * stream. The file ends after IEND's CRC. carve_crc32, also used by the ZIP walker, computes a CRC
 * over the reader's blocks.
 */
#include "carve/png_walker.hpp"

#include "carve/inflate_check.hpp"

#include <zlib.h>

#include <algorithm>

namespace kestrova {

std::optional<std::uint32_t> carve_crc32(carve_reader& r, std::uint64_t from, std::uint64_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t at = from;
    // The CRC is carried from block to block as block_at returns them, so the range may span
    // several blocks.
    while (at - from < length) {
        const auto b = r.block_at(at);
        if (b.empty()) return std::nullopt;
        // n is cut to what remains of length, so only part of the last block may be used.
        const auto n = static_cast<uInt>(std::min<std::uint64_t>(b.size(), length - (at - from)));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(b.data()), n);
        at += n;
    }
    return static_cast<std::uint32_t>(crc);
}

bool png_signature(carve_reader& r) {
    return r.matches(0, "\x89PNG\r\n\x1A\n");
}

carve_result walk_png(carve_reader& r) {
    constexpr auto f = carve_format::png;
    std::uint64_t at = 8;
    bool first = true;
    inflate_check image(false);  // the IDAT chunks' data, one zlib stream
    while (true) {
        const auto len = r.u32be(at);
        if (!len) return carve_broken(f, at, at, "data ends before IEND");
        if (*len > 0x7FFFFFFFu) return carve_broken(f, at, at, "chunk length above 2^31 - 1");
        for (std::uint64_t i = 0; i < 4; ++i) {
            const auto c = r.u8(at + 4 + i);
            if (!c) return carve_broken(f, at, at, "data ends before IEND");
            if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z')))
                return carve_broken(f, at, at, "chunk type is not four letters");
        }
        // IHDR must come first and hold exactly 13 bytes of data.
        if (first && !(r.matches(at + 4, "IHDR") && *len == 13))
            return carve_broken(f, at, at, "first chunk is not IHDR");
        first = false;
        const std::uint64_t crc_at = at + 8 + *len;
        const auto stored = r.u32be(crc_at);
        if (!stored) return carve_broken(f, at, at, "chunk runs past the data");
        if (r.matches(at + 4, "IDAT") && image.feed(r, at + 8, *len) == inflate_check::state::failed)
            return carve_broken(f, image.error_at(), at, "image data does not inflate");
        // The CRC covers the 4 type bytes and the data but not the length: a 13-byte IHDR's CRC
        // covers 17 bytes.
        const auto crc = carve_crc32(r, at + 4, 4 + std::uint64_t{*len});
        if (!crc || *crc != *stored) return carve_broken(f, crc_at, at, "chunk CRC does not match");
        const bool end = r.matches(at + 4, "IEND");
        at = crc_at + 4;
        if (end) {
            // Feeding zero bytes at IEND asks whether the zlib stream has ended; image data that
            // stops mid-stream makes the file broken.
            if (image.feed(r, at, 0) != inflate_check::state::ended)
                return carve_broken(f, at, at, "image data ends before its zlib stream does");
            return carve_whole(f, at);
        }
    }
}

}  // namespace kestrova
