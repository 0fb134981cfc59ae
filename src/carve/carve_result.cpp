/*
 * Holds the table that ties each carve format to its extension and its family, the lookups built
 * on it, the two result builders the walkers return, and the date parsing used for content times.
 * carve_digits_time splits a digit string into fields and passes them to carve_civil_time.
 * carve_civil_time rejects impossible dates and turns valid ones into seconds since 1970.
 */
#include "carve/carve_result.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace kestrova {

namespace {

struct format_name {
    carve_format format;
    std::string_view ext;
    carve_format family;
};

// Every format except none has exactly one row. The family column groups sub-formats under the
// base walker's format, for example docx under zip and cr2 under tiff.
constexpr std::array<format_name, 31> formats{{
    {carve_format::jpeg, "jpg", carve_format::jpeg}, {carve_format::png, "png", carve_format::png},
    {carve_format::gif, "gif", carve_format::gif},   {carve_format::bmp, "bmp", carve_format::bmp},
    {carve_format::tiff, "tif", carve_format::tiff}, {carve_format::cr2, "cr2", carve_format::tiff},
    {carve_format::nef, "nef", carve_format::tiff},  {carve_format::dng, "dng", carve_format::tiff},
    {carve_format::pdf, "pdf", carve_format::pdf},   {carve_format::zip, "zip", carve_format::zip},
    {carve_format::docx, "docx", carve_format::zip}, {carve_format::xlsx, "xlsx", carve_format::zip},
    {carve_format::pptx, "pptx", carve_format::zip}, {carve_format::odt, "odt", carve_format::zip},
    {carve_format::ods, "ods", carve_format::zip},   {carve_format::odp, "odp", carve_format::zip},
    {carve_format::jar, "jar", carve_format::zip},   {carve_format::epub, "epub", carve_format::zip},
    {carve_format::ole2, "ole", carve_format::ole2}, {carve_format::doc, "doc", carve_format::ole2},
    {carve_format::xls, "xls", carve_format::ole2},  {carve_format::ppt, "ppt", carve_format::ole2},
    {carve_format::msg, "msg", carve_format::ole2},  {carve_format::mp4, "mp4", carve_format::mp4},
    {carve_format::mov, "mov", carve_format::mp4},   {carve_format::m4a, "m4a", carve_format::mp4},
    {carve_format::heic, "heic", carve_format::mp4}, {carve_format::wav, "wav", carve_format::wav},
    {carve_format::avi, "avi", carve_format::avi},   {carve_format::webp, "webp", carve_format::webp},
    {carve_format::mp3, "mp3", carve_format::mp3},
}};

const format_name* lookup(carve_format f) {
    for (const auto& n : formats)
        if (n.format == f) return &n;
    return nullptr;
}

// Parses exactly n decimal digits starting at `at`, so "2023:09:14" at 5 with n 2 gives 9. It
// fails on a string too short or on any non-digit, and out may then hold a partial value.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at > s.size() || n > s.size() - at) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[at + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

}  // namespace

std::string_view carve_extension(carve_format f) {
    const auto* n = lookup(f);
    // Only none has no row, so only it gets "bin".
    return n != nullptr ? n->ext : std::string_view("bin");
}

carve_format carve_family(carve_format f) {
    const auto* n = lookup(f);
    return n != nullptr ? n->family : carve_format::none;
}

// The word is lowercased first. Besides the table's extensions such as "jpg" and "tif", the full
// spellings "jpeg" and "tiff" are accepted.
carve_format carve_format_named(std::string_view word) {
    std::string w;
    for (char c : word) w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (w == "jpeg") return carve_format::jpeg;
    if (w == "tiff") return carve_format::tiff;
    for (const auto& n : formats)
        if (n.ext == w) return n.format;
    return carve_format::none;
}

carve_result carve_whole(carve_format f, std::uint64_t length) {
    carve_result r;
    r.format = f;
    r.verdict = carve_verdict::whole;
    r.length = length;
    r.valid_until = length;
    return r;
}

carve_result carve_broken(carve_format f, std::uint64_t at, std::uint64_t valid_until, std::string reason) {
    carve_result r;
    r.format = f;
    r.verdict = carve_verdict::broken;
    // length equals the break offset, so a broken file keeps exactly the bytes before the point of
    // failure.
    r.length = at;
    r.broken_at = at;
    r.valid_until = valid_until;
    r.reason = std::move(reason);
    return r;
}

std::optional<time_stamp> carve_civil_time(int y, int mo, int d, int h, int mi, int s, bool utc) {
    // The day's upper bound is checked below against the month's length; seconds up to 60 allow a
    // leap second.
    if (y < 1900 || y > 9999 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0)
        return std::nullopt;
    static constexpr std::array<int, 12> month_days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2000 is a leap year and 1900 is not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int last = month_days[static_cast<std::size_t>(mo - 1)] + (mo == 2 && leap ? 1 : 0);
    if (d > last) return std::nullopt;
    // Days since 1970-01-01 of a proleptic Gregorian date, counted from March so that
    // February's leap day falls at the end of a year of the count.
    const std::int64_t yy = mo <= 2 ? y - 1 : y;
    const std::int64_t era = yy / 400;
    const std::int64_t yoe = yy - era * 400;
    // Day of year counted from March: 1 March gives (0 + 2) / 5 + 0 = 0, and January uses month
    // index 10, giving (1530 + 2) / 5 = 306 for its first day.
    const std::int64_t doy = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 makes 1970-01-01 come out as 0: yy 1969, era 4, yoe 369, doy 306, doe 134685 + 92 - 3
    // + 306 = 135080, and 4 * 146097 + 135080 = 719468.
    const std::int64_t days = era * 146097 + doe - 719468;
    return time_stamp{days * 86400 + h * 3600 + mi * 60 + s, utc, false};
}

std::optional<time_stamp> carve_digits_time(std::string_view t) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The EXIF form needs colons at 4 and 7 and a space at 10, and it always yields local time.
    if (t.size() >= 19 && t[4] == ':' && t[7] == ':' && t[10] == ' ') {
        if (!digits(t, 0, 4, y) || !digits(t, 5, 2, mo) || !digits(t, 8, 2, d) || !digits(t, 11, 2, h) ||
            !digits(t, 14, 2, mi) || !digits(t, 17, 2, s))
            return std::nullopt;
        return carve_civil_time(y, mo, d, h, mi, s);
    }
    if (!digits(t, 0, 4, y)) return std::nullopt;
    // PDF dates may stop after any field; what is missing is its lowest value.
    if (!digits(t, 4, 2, mo)) mo = 1;
    if (!digits(t, 6, 2, d)) d = 1;
    if (!digits(t, 8, 2, h)) h = 0;
    if (!digits(t, 10, 2, mi)) mi = 0;
    if (!digits(t, 12, 2, s)) s = 0;
    // A 'Z' straight after the 14 digits marks UTC; any other suffix leaves the time local.
    const bool utc = t.size() > 14 && t[14] == 'Z';
    return carve_civil_time(y, mo, d, h, mi, s, utc);
}

}  // namespace kestrova
