#pragma once
// ZIP and the formats built on it. The end-of-central-directory record "PK" 05 06
//   +10 entries in all (u16), +12 central directory size (u32), +16 its offset (u32),
//   +20 comment length
// ends the file; the walk takes the first one whose directory ends right where it
// starts (offset + size == its own position), so a stored ZIP inside a ZIP does not end
// the outer one. ZIP64: the locator "PK" 06 07 20 bytes before it gives the ZIP64 record
// "PK" 06 06 with 64-bit counts. Every central entry "PK" 01 02 (+20 compressed size,
// +24 size, +16 CRC, +28 name length, +30 extra, +32 comment, +42 local header offset)
// must point at a local header "PK" 03 04 with the same name length, and each entry's
// data must inflate (or copy, when stored) to its size and CRC-32.
// The kind comes from the entries: "mimetype" (OpenDocument, EPUB), word/, xl/, ppt/
// (Office Open XML), META-INF/MANIFEST.MF (JAR).
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

namespace kestrova {

bool zip_signature(carve_reader& r);
carve_result walk_zip(carve_reader& r);

}  // namespace kestrova
