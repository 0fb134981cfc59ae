#pragma once
// JPEG: SOI (FF D8), then marker segments FF xx with a big-endian length that counts
// itself; after SOS the entropy-coded data runs until a marker other than a stuffed
// FF 00, a fill FF or a restart marker RSTn (FF D0..D7, in turn 0..7); EOI (FF D9)
// ends the file. Progressive files repeat DHT/SOS. The EXIF segment (APP1 "Exif\0\0")
// carries the date the picture was taken. A file whose markers hold is decoded as well
// (jpeg_decode.hpp): its entropy-coded data must give exactly the frame's MCUs.
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

namespace kestrova {

bool jpeg_signature(carve_reader& r);
carve_result walk_jpeg(carve_reader& r);

}  // namespace kestrova
