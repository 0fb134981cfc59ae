#pragma once
// PNG: the 8-byte signature 89 'PNG' 0D 0A 1A 0A, then chunks
//   +0 data length (u32 big-endian, at most 2^31 - 1), +4 type (four ASCII letters),
//   +8 data, then the CRC-32 of type and data (zlib's crc32)
// from IHDR (13 bytes, first) to IEND (empty, last).
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

namespace kestrova {

bool png_signature(carve_reader& r);
carve_result walk_png(carve_reader& r);

// CRC-32 (zlib's) of [from, from + length) of the reader; nullopt when the bytes are not all there.
std::optional<std::uint32_t> carve_crc32(carve_reader& r, std::uint64_t from, std::uint64_t length);

}  // namespace kestrova
