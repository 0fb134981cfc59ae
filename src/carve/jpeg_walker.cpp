/*
 * Walks JPEG marker segments from just after SOI, tracking `confirmed`, the offset up to which the
 * structure has held. Each SOS's entropy-coded data goes to a byte scanner that returns the marker
 * ending it. At EOI, if a frame header and a scan were seen, the bytes so far go through the
 * libjpeg decode check, and only a clean decode makes the file whole. The first EXIF APP1 segment
 * supplies the time the picture was taken.
 */
#include "carve/jpeg_walker.hpp"

#include "carve/exif.hpp"
#include "carve/jpeg_decode.hpp"

#include <algorithm>

namespace kestrova {

namespace {

// Markers that may follow entropy-coded data or another segment.
bool segment_marker(std::uint8_t m) {
    // True for C0..CF and D9..FE. RST0..7 and SOI are refused, while EOI is accepted so that a
    // scan can end the file.
    if (m >= 0xC0 && m <= 0xFE) return m < 0xD0 || m > 0xD8;  // SOFn DHT DAC JPG, DA..FE; not RSTn, SOI
    return false;
}

struct scan_end {
    std::uint64_t marker = 0;  // offset of the FF of the marker that ends the data
    // Offset up to which the data is known good; it advances to each restart marker.
    std::uint64_t confirmed = 0;
    bool ok = false;
    std::string reason;
};

// Runs over entropy-coded data from `at` to the marker that ends it.
scan_end entropy_data(carve_reader& r, std::uint64_t at, std::uint64_t confirmed) {
    scan_end out;
    out.confirmed = confirmed;
    unsigned next_rst = 0;
    bool after_ff = false;
    while (true) {
        const auto b = r.block_at(at);
        if (b.empty()) {
            out.marker = at;
            out.reason = "data ends inside the entropy-coded data";
            return out;
        }
        for (std::size_t i = 0; i < b.size(); ++i) {
            const auto c = std::to_integer<std::uint8_t>(b[i]);
            // after_ff carries over block boundaries. A marker split across two blocks is
            // therefore still seen, and at + i - 1 points at its FF in the previous block.
            if (!after_ff) {
                after_ff = c == 0xFF;
                continue;
            }
            // FF 00 is stuffing and FF FF is fill, so the scan goes on. After FF FF, the second FF
            // may start a marker.
            if (c == 0x00 || c == 0xFF) {
                after_ff = c == 0xFF;
                continue;
            }
            after_ff = false;
            const std::uint64_t ff = at + i - 1;
            if (c >= 0xD0 && c <= 0xD7) {
                // Restart markers must run 0..7 and wrap, so after D7 the next must be D0.
                if (c - 0xD0u != next_rst) {
                    out.marker = ff;
                    out.reason = "restart marker out of turn";
                    return out;
                }
                next_rst = (next_rst + 1) % 8;
                out.confirmed = ff;
                continue;
            }
            out.marker = ff;
            out.ok = segment_marker(c);
            if (!out.ok) out.reason = "no marker can be FF " + std::to_string(c);
            return out;
        }
        at += b.size();
    }
}

}  // namespace

bool jpeg_signature(carve_reader& r) {
    return r.matches(0, "\xFF\xD8\xFF");
}

carve_result walk_jpeg(carve_reader& r) {
    constexpr auto f = carve_format::jpeg;
    std::optional<time_stamp> taken;
    bool seen_scan = false, seen_frame = false;
    std::uint64_t at = 2;
    std::uint64_t confirmed = 2;
    while (true) {
        const auto ff = r.u8(at);
        if (!ff) return carve_broken(f, at, confirmed, "data ends before EOI");
        if (*ff != 0xFF) return carve_broken(f, at, confirmed, "no marker where a segment ends");
        auto m = r.u8(at + 1);
        while (m && *m == 0xFF) {  // fill bytes before a marker
            ++at;
            m = r.u8(at + 1);
        }
        if (!m) return carve_broken(f, at, confirmed, "data ends before EOI");
        if (*m == 0xD9) {
            if (!seen_scan || !seen_frame) return carve_broken(f, at, confirmed, "EOI before any frame and scan");
            // The decode check covers the file through the two bytes of EOI. A fault pulls
            // confirmed back to the decoder's offset when that offset is earlier.
            if (const auto fault = jpeg_decode_check(r, at + 2))
                return carve_broken(f, fault->at, std::min(confirmed, fault->at), "does not decode: " + fault->message);
            carve_result whole = carve_whole(f, at + 2);
            whole.created = taken;
            return whole;
        }
        if (!segment_marker(*m) && *m != 0x01) return carve_broken(f, at, confirmed, "not a segment marker");
        if (*m == 0x01) {  // TEM: no length
            at += 2;
            continue;
        }
        const auto len = r.u16be(at + 2);
        if (!len) return carve_broken(f, at, confirmed, "data ends before EOI");
        if (*len < 2) return carve_broken(f, at, confirmed, "segment length below 2");
        // The length counts its own two bytes but not the marker. Example: FF E0 00 10 at offset
        // 100 ends at 118.
        const std::uint64_t end = at + 2 + *len;
        if (!r.has(end - 1)) return carve_broken(f, at, confirmed, "segment runs past the data");
        // Only SOF markers count here; C4 (DHT), C8 and CC (DAC) are left out.
        if ((*m >= 0xC0 && *m <= 0xC3) || (*m >= 0xC5 && *m <= 0xC7) || (*m >= 0xC9 && *m <= 0xCB) ||
            (*m >= 0xCD && *m <= 0xCF))
            seen_frame = true;
        if (*m == 0xE1 && !taken && r.matches(at + 4, std::string_view("Exif\0\0", 6)))
            taken = exif_time(r, at + 10, end);
        confirmed = end;
        if (*m != 0xDA) {
            at = end;
            continue;
        }
        if (!seen_frame) return carve_broken(f, at, confirmed, "SOS before a frame header");
        seen_scan = true;
        const scan_end s = entropy_data(r, end, end);
        if (!s.ok) return carve_broken(f, s.marker, s.confirmed, s.reason);
        // On success `at` is set to the ending marker itself, so the next loop reads it as a
        // segment or as EOI.
        confirmed = s.marker;
        at = s.marker;
    }
}

}  // namespace kestrova
