#pragma once
// PDF: "%PDF-" and a version digit, then objects; each revision ends with
//   startxref <EOL> <byte offset of its xref table or xref stream> <EOL> %%EOF
// and an incremental update (or the rest of a linearised file) appends objects and
// another such trailer. The walk goes from one "%%EOF" to the next as long as the
// bytes after it continue the file (an object, "xref", a comment); it keeps a trailer
// only when its startxref offset lands on "xref" or on "N G obj" inside the file, so
// that an "%%EOF" of some other file read on from the same clusters is not taken.
// Dates: /CreationDate and /ModDate (D:YYYYMMDDHHmmSS) near the start or the end.
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

namespace kestrova {

bool pdf_signature(carve_reader& r);
carve_result walk_pdf(carve_reader& r);

}  // namespace kestrova
