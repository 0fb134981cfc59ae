#pragma once
// RIFF (WAV, AVI, WEBP): "RIFF", +4 size of what follows (u32), +8 form ("WAVE", "AVI ",
// "WEBP"), then chunks: four-character id, size (u32), data padded to an even length.
// The file is 8 + size bytes (+1 when odd); whole when its chunks fill it exactly.
// AVI files past 1 GiB go on in "RIFF" "AVIX" parts, taken as part of the file.
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

namespace kestrova {

bool riff_signature(carve_reader& r);
carve_result walk_riff(carve_reader& r);

}  // namespace kestrova
