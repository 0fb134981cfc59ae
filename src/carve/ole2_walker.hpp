#pragma once
// OLE2 compound files (DOC, XLS, PPT, MSG). Header (512 bytes):
//   +0 D0 CF 11 E0 A1 B1 1A E1, +28 FE FF (little-endian), +30 sector shift (9 or 12),
//   +44 FAT sector count, +48 first directory sector, +68 first DIFAT sector,
//   +72 DIFAT sector count, +76 the first 109 FAT sector numbers.
// Sector n lies at (n + 1) << shift. The FAT's entries say which sectors are in use; the
// file ends after the last sector whose entry is not FREESECT (FF FF FF FF). The FAT's own
// sectors must be marked FATSECT (FF FF FF FD) in it, the directory chain must end
// without a loop and start with "Root Entry". The kind comes from the directory's
// stream names (WordDocument, Workbook/Book, PowerPoint Document, __substg1.0_).
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

namespace kestrova {

bool ole2_signature(carve_reader& r);
carve_result walk_ole2(carve_reader& r);

}  // namespace kestrova
