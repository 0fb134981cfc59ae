#pragma once
// MP3 with an ID3v2 tag: "ID3", +3 major version (2..4), +5 flags (bit 4: a footer of 10
// bytes), +6 tag size as four 7-bit bytes; then MPEG audio frames, each a 4-byte header
// (11 sync bits, version, layer, bit rate, sample rate, padding) whose fields give the
// frame's length; an ID3v1 "TAG" of 128 bytes may close the file. The file ends where
// the frames stop. Only a Xing/Info header in the first frame (its frame count) can say
// the frames are all there: with it the file is whole or broken, without it cannot tell.
// The ID3 title (TIT2, or TT2 in version 2) is the name the content carries.
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

namespace kestrova {

bool mp3_signature(carve_reader& r);
carve_result walk_mp3(carve_reader& r);

}  // namespace kestrova
