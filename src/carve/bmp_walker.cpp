/*
 * Recognises a BMP candidate by its header and checks whether its stated file size can hold the
 * header and the pixels. bmp_signature is the cheap test: the "BM" magic, a known DIB header size
 * and exactly one plane. walk_bmp then reads the header fields, each of which may be missing. It
 * returns broken at the first field that fails, unknown for packed pixels, or whole with the
 * stated size. It dereferences the DIB size without checking, so bmp_signature must have accepted
 * the same reader first.
 */
#include "carve/bmp_walker.hpp"

#include <cstdlib>

namespace kestrova {

bool bmp_signature(carve_reader& r) {
    if (!r.matches(0, "BM")) return false;
    const auto dib = r.u32le(14);
    const auto planes = r.u16le(26);
    return dib && planes && *planes == 1 &&
           (*dib == 12 || *dib == 40 || *dib == 52 || *dib == 56 || *dib == 108 || *dib == 124);
}

carve_result walk_bmp(carve_reader& r) {
    constexpr auto f = carve_format::bmp;
    const auto size = r.u32le(2);
    const auto pixels = r.u32le(10);
    const auto dib = r.u32le(14);
    // The 12-byte core header stores width and height as 16-bit words at 18 and 20, while the
    // larger headers use 32-bit fields at 18 and 22, so both offset and width depend on the header
    // size.
    const auto width = *dib == 12 ? std::optional<std::uint32_t>(r.u16le(18)) : r.u32le(18);
    const auto height = *dib == 12 ? std::optional<std::uint32_t>(r.u16le(20)) : r.u32le(22);
    const auto bits = r.u16le(*dib == 12 ? 24 : 28);
    const auto compression = *dib == 12 ? std::optional<std::uint32_t>(0) : r.u32le(30);
    if (!size || !pixels || !width || !height || !bits || !compression)
        return carve_broken(f, 0, 0, "data ends in the header");
    // Pixels must start after the 14-byte file header plus the DIB header and not past the stated
    // size; with a 40-byte header the offset must be at least 54.
    if (*pixels < 14 + *dib || *pixels > *size) return carve_broken(f, 10, 0, "pixel offset outside the file");
    if (!r.has(std::uint64_t{*size} - 1)) return carve_broken(f, 2, 0, "file size runs past the data");
    const std::uint64_t w = *width;
    // Height is signed in the larger headers (negative for top-down rows).
    const std::uint64_t h =
        *dib == 12
            ? *height
            : static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(*height))));
    if (*bits != 1 && *bits != 4 && *bits != 8 && *bits != 16 && *bits != 24 && *bits != 32)
        return carve_broken(f, 28, 0, "bits per pixel not 1, 4, 8, 16, 24 or 32");
    if (*compression != 0 && *compression != 3) {
        carve_result r2 = carve_whole(f, *size);
        r2.verdict = carve_verdict::unknown;
        r2.reason = "packed pixels cannot be checked";
        return r2;
    }
    // Rows are padded to whole 32-bit words: 24 bits by width 10 is 240 bits, (240 + 31) / 32 = 8
    // words, so 32 bytes a row.
    const std::uint64_t row = (std::uint64_t{*bits} * w + 31) / 32 * 4;
    // Capping the row at 2^32 and the height at 2^31 keeps row * h below 2^63, so the product
    // cannot wrap before it is compared with the bytes after the pixel offset.
    if (w == 0 || h == 0 || row > (std::uint64_t{1} << 32) || h > (std::uint64_t{1} << 31) ||
        row * h > std::uint64_t{*size} - *pixels)
        return carve_broken(f, 2, 0, "file size does not hold the pixels");
    return carve_whole(f, *size);
}

}  // namespace kestrova
