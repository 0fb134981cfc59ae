/*
 * Walks an MP3 that starts with an ID3v2 tag. It takes the title from the tag's frames, then skips
 * the tag and any zero padding. From there it steps from one MPEG audio frame header to the next
 * by the length each header implies. An ID3v1 tag after the last frame is included. When the first
 * frame holds a Xing, Info or VBRI header, the frame count is checked against it; otherwise the
 * verdict stays unknown.
 */
#include "carve/mp3_walker.hpp"

#include <array>

namespace kestrova {

namespace {

// About 16.7 million frames at most, which bounds the walk.
constexpr std::uint64_t max_frames = 1u << 24;

// Four bytes of seven bits each, with top bits clear, give a 28-bit value. Example: 00 00 02 01
// gives 257.
std::optional<std::uint32_t> syncsafe(carve_reader& r, std::uint64_t at) {
    std::uint32_t v = 0;
    for (std::uint64_t i = 0; i < 4; ++i) {
        const auto b = r.u8(at + i);
        if (!b || (*b & 0x80) != 0) return std::nullopt;
        v = (v << 7) | *b;
    }
    return v;
}

// The length of the MPEG audio frame whose header is `h`, 0 when `h` is no frame header.
std::uint32_t frame_length(std::uint32_t h) {
    if ((h & 0xFFE00000u) != 0xFFE00000u) return 0;
    const unsigned version = (h >> 19) & 3;  // 0: 2.5, 2: 2, 3: 1
    const unsigned layer = (h >> 17) & 3;    // 1: III, 2: II, 3: I
    const unsigned rate = (h >> 12) & 15;
    const unsigned freq = (h >> 10) & 3;
    const unsigned pad = (h >> 9) & 1;
    // Version 1, layer 0 and sample-rate index 3 are reserved in MPEG audio. Bitrate index 0 (free
    // format) gives no length, and index 15 is invalid.
    if (version == 1 || layer == 0 || rate == 0 || rate == 15 || freq == 3) return 0;
    static constexpr std::array<std::array<std::uint16_t, 15>, 5> kbps{{
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // V1 L1
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // V1 L2
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // V1 L3
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // V2 L1
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // V2 L2, L3
    }};
    static constexpr std::array<std::uint32_t, 3> hz{44100, 48000, 32000};
    const bool v1 = version == 3;
    const std::size_t row = v1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const std::uint32_t bitrate = kbps[row][rate] * 1000u;
    // MPEG-2 halves the MPEG-1 sample rates, and MPEG-2.5 quarters them.
    const std::uint32_t sample_rate = hz[freq] >> (v1 ? 0 : (version == 2 ? 1 : 2));
    if (layer == 3) return (12 * bitrate / sample_rate + pad) * 4;
    const std::uint32_t per = (layer == 1 && !v1) ? 72 : 144;
    return per * bitrate / sample_rate + pad;
}

std::string id3_title(carve_reader& r, unsigned version, std::uint64_t end) {
    std::uint64_t at = 10;
    // ID3v2.2 frames have a 3-character ID and a 3-byte size. Later versions have a 4-character
    // ID, a 4-byte size (syncsafe in v2.4) and two flag bytes.
    const std::uint64_t header = version == 2 ? 6 : 10;
    for (int n = 0; n < 256 && at + header <= end; ++n) {
        const bool title = version == 2 ? r.matches(at, "TT2") : r.matches(at, "TIT2");
        std::uint32_t size = 0;
        if (version == 2) {
            const auto a = r.u8(at + 3), b = r.u8(at + 4), c = r.u8(at + 5);
            if (!a || !b || !c) return {};
            size = (std::uint32_t{*a} << 16) | (std::uint32_t{*b} << 8) | *c;
        } else {
            const auto s = version == 4 ? syncsafe(r, at + 4) : r.u32be(at + 4);
            if (!s) return {};
            size = *s;
        }
        // A zero size, or one that overruns the tag, ends the search with no title.
        if (size == 0 || size > end - at - header) return {};
        if (title) {
            std::string out;
            const auto encoding = r.u8(at + header);
            if (!encoding || (*encoding != 0 && *encoding != 3)) return {};  // Latin-1 or UTF-8 only
            // Starts after the encoding byte and stops at a NUL or after 200 characters.
            for (std::uint32_t i = 1; i < size && out.size() < 200; ++i) {
                const auto c = r.u8(at + header + i);
                if (!c || *c == 0) break;
                out.push_back(static_cast<char>(*c));
            }
            return out;
        }
        at += header + size;
    }
    return {};
}

// The frame count of a Xing/Info or VBRI header in the frame at `at`, nullopt when none.
std::optional<std::uint32_t> frame_count(carve_reader& r, std::uint64_t at, std::uint32_t length) {
    // Xing or Info is looked for 4 to 63 bytes into the frame, and flag bit 0 says a frame count
    // follows the flags. VBRI sits 36 bytes in, with its count 14 bytes further.
    for (std::uint64_t off = 4; off + 12 <= length && off < 64; ++off) {
        if (r.matches(at + off, "Xing") || r.matches(at + off, "Info")) {
            const auto flags = r.u32be(at + off + 4);
            if (!flags || (*flags & 1) == 0) return std::nullopt;
            return r.u32be(at + off + 8);
        }
    }
    if (r.matches(at + 36, "VBRI")) return r.u32be(at + 36 + 14);
    return std::nullopt;
}

}  // namespace

bool mp3_signature(carve_reader& r) {
    const auto v = r.u8(3);
    return r.matches(0, "ID3") && v && *v >= 2 && *v <= 4 && syncsafe(r, 6).has_value();
}

carve_result walk_mp3(carve_reader& r) {
    constexpr auto f = carve_format::mp3;
    // Relies on mp3_signature having matched, which makes byte 3 and the syncsafe size readable.
    const unsigned version = *r.u8(3);
    const auto flags = r.u8(5);
    // Tag length is the 10-byte header plus the stated size, plus a 10-byte footer when flag 0x10
    // is set.
    const std::uint64_t tag_end = 10 + *syncsafe(r, 6) + (flags && (*flags & 0x10) != 0 ? 10 : 0);
    const std::string title = id3_title(r, version, tag_end);
    std::uint64_t at = tag_end;
    // Some writers pad the tag with zeros beyond its stated size.
    for (int n = 0; n < 65536 && r.u8(at) == 0; ++n) ++at;
    std::uint64_t frames = 0;
    std::optional<std::uint32_t> expected;
    while (frames < max_frames) {
        const auto h = r.u32be(at);
        const std::uint32_t len = h ? frame_length(*h) : 0;
        // The walk ends at the first bytes that are no frame header, or at a frame that runs past
        // the data. `at` is then the end of the last whole frame.
        if (len == 0 || !r.has(at + len - 1)) break;
        if (frames == 0) expected = frame_count(r, at, len);
        at += len;
        ++frames;
    }
    if (frames == 0) return carve_broken(f, at, tag_end, "no MPEG audio frame after the tag");
    // A 128-byte ID3v1 tag after the frames belongs to the file.
    if (r.matches(at, "TAG") && r.has(at + 127)) at += 128;
    carve_result out = carve_whole(f, at);
    if (!title.empty()) {
        out.name = title;
        out.name_source = "ID3 title";
    }
    // The frame count excludes the Xing frame itself in most writers, includes it in some.
    if (expected && (*expected == frames || *expected + 1 == frames)) return out;
    // More frames than the header counts keeps the file but marks it unknown.
    if (expected && frames < *expected) {
        carve_result broken = carve_broken(f, at, at, "fewer frames than the Xing header counts");
        broken.name = out.name;
        broken.name_source = out.name_source;
        return broken;
    }
    out.verdict = carve_verdict::unknown;
    out.reason = "no frame count to check the frames against";
    return out;
}

}  // namespace kestrova
