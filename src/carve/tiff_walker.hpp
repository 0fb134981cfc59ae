#pragma once
// TIFF and the camera raw formats built on it (CR2: "CR" 02 at +8; NEF: Make "NIKON";
// DNG: a DNGVersion tag). The file ends where the furthest thing an IFD points at ends:
// the IFDs themselves, values stored outside their entries, strips and tiles
// (StripOffsets/StripByteCounts, TileOffsets/TileByteCounts), a JPEG thumbnail
// (JPEGInterchangeFormat/Length), SubIFDs, the Exif and GPS IFDs. IFDs are visited once
// each and at most 1,024 of them; an IFD of more than 4,096 entries is refused.
// Nothing checks the image bytes: a walk that holds is "whole" as far as the IFDs show.
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

namespace kestrova {

bool tiff_signature(carve_reader& r);
carve_result walk_tiff(carve_reader& r);

}  // namespace kestrova
