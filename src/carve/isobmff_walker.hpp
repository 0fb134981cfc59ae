#pragma once
// ISO base media files (MP4, MOV, M4A, HEIC): a chain of boxes from the first byte,
//   +0 size (u32 big-endian; 1: a 64-bit size follows the type; 0: to the end of the
//   file), +4 type (four printable characters)
// starting with "ftyp" (+8 major brand: "qt  " MOV, "M4A " M4A, heic/heix/mif1 HEIC).
// The file ends after the last box of the chain; the walk stops at the first header that
// is no box. Whole when the chain holds a "moov" (or, for HEIC, a "meta") whose child
// boxes fill it exactly, and an "mdat" unless the media are elsewhere. A box of size 0
// gives no end: cannot tell. The movie header (mvhd) gives the creation time (seconds
// since 1904-01-01 UTC).
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

namespace kestrova {

bool isobmff_signature(carve_reader& r);
carve_result walk_isobmff(carve_reader& r);

}  // namespace kestrova
