/*
 * Finds where a PDF ends by scanning from one "%%EOF" to the next. It keeps each marker whose
 * preceding startxref offset points at an xref table or an object. It then reads the creation and
 * modification dates from the last 64 KiB, or failing that the first 64 KiB. startxref_before
 * reads backwards from a marker, xref_at checks the offset's target, continues decides whether to
 * look for another trailer, and date_in reads one dictionary date.
 */
#include "carve/pdf_walker.hpp"

#include <algorithm>

namespace kestrova {

namespace {

bool space(std::uint8_t c) {
    // A zero byte counts as white space here.
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0;
}
bool digit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// The startxref offset of the trailer whose "%%EOF" is at `eof`, nullopt when the bytes
// before it are not "startxref <digits>".
std::optional<std::uint64_t> startxref_before(carve_reader& r, std::uint64_t eof) {
    std::uint64_t at = eof;
    // back_over moves at backwards over at most 64 bytes that satisfy pred and returns how many it
    // passed; at is shared, so each call starts where the previous one stopped.
    auto back_over = [&](auto pred) {
        std::uint64_t n = 0;
        while (at > 0 && n < 64) {
            const auto c = r.u8(at - 1);
            if (!c || !pred(*c)) break;
            --at;
            ++n;
        }
        return n;
    };
    back_over(space);
    const std::uint64_t digits_end = at;
    if (back_over(digit) == 0) return std::nullopt;
    const std::uint64_t digits_start = at;
    // At least one white space byte must lie between "startxref" and the digits: in
    // "startxref\n1234\n%%EOF" the value is 1234.
    if (back_over(space) == 0 || at < 9 || !r.matches(at - 9, "startxref")) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint64_t i = digits_start; i < digits_end; ++i) {
        // Stops before the value can overflow; offsets above 2^50 are refused.
        if (value > (std::uint64_t{1} << 50)) return std::nullopt;
        value = value * 10 + (*r.u8(i) - '0');
    }
    return value;
}

// True when `at` starts "xref" or "<digits> <digits> obj".
bool xref_at(carve_reader& r, std::uint64_t at) {
    if (r.matches(at, "xref")) return true;
    std::uint64_t i = at;
    for (int field = 0; field < 2; ++field) {
        std::uint64_t n = 0;
        while (n < 20 && r.u8(i) && digit(*r.u8(i))) ++i, ++n;
        // Each of the two numbers is 1 to 20 digits followed by one space, as in "12 0 obj".
        if (n == 0 || !r.matches(i, " ")) return false;
        ++i;
    }
    return r.matches(i, "obj");
}

// True when the bytes at `at`, after white space, go on as PDF: an object, "xref", a comment.
bool continues(carve_reader& r, std::uint64_t at) {
    for (int n = 0; n < 16; ++n) {
        const auto c = r.u8(at);
        if (!c) return false;
        // Only CR, LF and space are skipped, and at most 16 of them.
        if (*c != '\r' && *c != '\n' && *c != ' ') break;
        ++at;
    }
    // A new "%PDF-" header starts a different file, so it is not taken as a continuation.
    return xref_at(r, at) || (r.matches(at, "%") && !r.matches(at, "%PDF-"));
}

std::optional<time_stamp> date_in(carve_reader& r, std::uint64_t from, std::uint64_t to, std::string_view key) {
    const auto at = r.find(from, to, key);
    if (!at) return std::nullopt;
    std::uint64_t i = *at + key.size();
    while (r.u8(i) && (*r.u8(i) == ' ' || *r.u8(i) == '(')) ++i;
    // The optional "D:" is skipped and up to 15 following bytes go to carve_digits_time.
    if (r.matches(i, "D:")) i += 2;
    std::string digits;
    for (int n = 0; n < 15; ++n) {
        const auto c = r.u8(i + n);
        if (!c) break;
        digits.push_back(static_cast<char>(*c));
    }
    return carve_digits_time(digits);
}

}  // namespace

bool pdf_signature(carve_reader& r) {
    const auto v = r.u8(5);
    return r.matches(0, "%PDF-") && v && (*v == '1' || *v == '2');
}

carve_result walk_pdf(carve_reader& r) {
    constexpr auto f = carve_format::pdf;
    // Searching starts at 8, past the header's version text.
    std::uint64_t from = 8;
    std::optional<std::uint64_t> end;
    while (true) {
        const auto eof = r.find(from, r.limit(), "%%EOF");
        if (!eof) break;
        from = *eof + 5;
        const auto xref = startxref_before(r, *eof);
        // A trailer that fails these checks is skipped and the search goes on after its marker.
        if (!xref || *xref >= *eof || !xref_at(r, *xref)) continue;
        std::uint64_t stop = *eof + 5;
        // One line ending after "%%EOF" is counted as part of the file.
        if (r.matches(stop, "\r\n"))
            stop += 2;
        else if (r.matches(stop, "\n") || r.matches(stop, "\r"))
            stop += 1;
        end = stop;
        from = stop;
        // The walk stops at the first kept trailer not followed by more PDF, so that trailer sets
        // the end.
        if (!continues(r, stop)) break;
    }
    if (!end) return carve_broken(f, from, 0, "no trailer whose startxref holds");
    carve_result out = carve_whole(f, *end);
    constexpr std::uint64_t window = 64 * 1024;
    // Dates are sought in the last 64 KiB first, then in the first 64 KiB.
    const std::uint64_t tail = *end > window ? *end - window : 0;
    out.created = date_in(r, tail, *end, "/CreationDate");
    if (!out.created) out.created = date_in(r, 0, std::min(*end, window), "/CreationDate");
    out.modified = date_in(r, tail, *end, "/ModDate");
    if (!out.modified) out.modified = date_in(r, 0, std::min(*end, window), "/ModDate");
    return out;
}

}  // namespace kestrova
