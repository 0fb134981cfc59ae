#pragma once
// What a format walker says about the bytes from a candidate start: which format, how
// long the file is, and whether its own structure shows it whole.
//
//   whole    the structure was walked from its first byte to its end marker or its
//            stated length and every check the format allows held (CRCs, offsets,
//            chains); `length` is the file's length.
//   broken   the structure stopped making sense at `broken_at` (a CRC that fails, a
//            marker that cannot be there, a chain pointing past the data); the bytes
//            before `valid_until` were confirmed. `length` is what can be kept.
//   unknown  the format recognised, its length found, but nothing in it can confirm
//            the bytes (an MP3 without a frame count, a BMP with packed pixels).
#include "catalogue/entry_times.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

enum class carve_format : std::uint8_t {
    none,
    jpeg,
    png,
    gif,
    bmp,
    tiff,
    cr2,
    nef,
    dng,
    pdf,
    zip,
    docx,
    xlsx,
    pptx,
    odt,
    ods,
    odp,
    jar,
    epub,
    ole2,
    doc,
    xls,
    ppt,
    msg,
    mp4,
    mov,
    m4a,
    heic,
    wav,
    avi,
    webp,
    mp3,
};

enum class carve_verdict : std::uint8_t { whole, broken, unknown };

struct carve_result {
    carve_format format = carve_format::none;
    carve_verdict verdict = carve_verdict::broken;
    std::uint64_t length = 0;
    std::uint64_t broken_at = 0;    // broken: where the structure failed
    std::uint64_t valid_until = 0;  // bytes confirmed by the structure (whole: == length)
    std::string reason;             // which check refused it (broken, unknown), for tests and notes
    std::string name;               // a name the content carries, empty when none
    std::string name_source;        // where the name came from ("ID3 title", ...)
    std::optional<time_stamp> created;
    std::optional<time_stamp> modified;
};

// The usual file name extension of a format ("jpg"), also the name --types takes.
std::string_view carve_extension(carve_format f);
// The format's family for grouping and --types ("jpg" for every JPEG, "zip" for DOCX too
// when asked for "zip"): the walker's format for the sub-formats is the format itself.
carve_format carve_family(carve_format f);
// The format named by a --types word ("jpg", "jpeg", "docx", ...), none when unknown.
carve_format carve_format_named(std::string_view word);

// Helpers for the walkers.
carve_result carve_whole(carve_format f, std::uint64_t length);
carve_result carve_broken(carve_format f, std::uint64_t at, std::uint64_t valid_until, std::string reason);
// A time written as digits, local time of the writer: year month day hour minute second.
std::optional<time_stamp> carve_civil_time(int y, int mo, int d, int h, int mi, int s, bool utc = false);
// "YYYY:MM:DD HH:MM:SS" (EXIF, TIFF) or "YYYYMMDDHHMMSS" (PDF after "D:"), read as written.
std::optional<time_stamp> carve_digits_time(std::string_view text);

}  // namespace kestrova
