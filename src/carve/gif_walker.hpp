#pragma once
// GIF87a / GIF89a: header (6), logical screen descriptor (7; bit 7 of +4 says a global
// colour table of 3 * 2^(n+1) bytes follows), then blocks: 0x2C image (9-byte descriptor,
// optional local colour table, LZW minimum code size, data sub-blocks), 0x21 extension
// (label, sub-blocks), 0x3B trailer. Sub-blocks: a length byte, that many bytes, up to a
// zero length.
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

namespace kestrova {

bool gif_signature(carve_reader& r);
carve_result walk_gif(carve_reader& r);

}  // namespace kestrova
