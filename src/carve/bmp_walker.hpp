#pragma once
// BMP: "BM", +2 file size (u32), +10 pixel data offset, +14 DIB header size (12, 40, 52,
// 56, 108 or 124), +18 width, +22 height (negative: top-down), +26 planes (1), +28 bits
// per pixel, +30 compression (0 = none, 3 = bit fields). Uncompressed pixels take
// ((bits x width + 31) / 32) x 4 bytes a row; a file whose stated size holds them is
// whole (the pixel bytes themselves cannot be checked). Packed pixels: cannot tell.
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

namespace kestrova {

bool bmp_signature(carve_reader& r);
carve_result walk_bmp(carve_reader& r);

}  // namespace kestrova
