/*
 * Implements the block cache behind carve_reader. Every access goes through block_at, which rounds
 * the offset down to a 64 KiB boundary. It reuses a cached block with that start, or it evicts the
 * least recently used of four slots and refills it from the callback. read stitches spans across
 * block edges, and the fixed-width fields decode bytes copied by read. find scans block by block
 * with memchr for the text's first character and confirms each hit with matches.
 */
#include "carve/carve_reader.hpp"

#include <algorithm>
#include <cstring>

namespace kestrova {

carve_reader::carve_reader(carve_read_fn read, std::uint64_t limit) : read_(std::move(read)), limit_(limit) {}

// The lambda copies up to out.size() bytes, fewer near the end and none past it; it holds a copy
// of the span, so the viewed bytes must outlive the reader.
carve_reader::carve_reader(std::span<const std::byte> bytes)
    : read_([bytes](std::uint64_t offset, std::span<std::byte> out) -> std::size_t {
          if (offset >= bytes.size()) return 0;
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes.size() - offset));
          std::memcpy(out.data(), bytes.data() + offset, n);
          return n;
      }),
      limit_(bytes.size()) {}

std::span<const std::byte> carve_reader::block_at(std::uint64_t offset) {
    if (offset >= limit_) return {};
    const std::uint64_t start = offset - offset % block_size;
    block* slot = nullptr;
    for (block& b : cache_)
        if (b.valid && b.start == start) slot = &b;
    if (slot == nullptr) {
        // The victim is an invalid slot if one exists, otherwise the slot with the smallest used
        // stamp, which is the least recently touched block.
        slot = &cache_[0];
        for (block& b : cache_)
            if (!b.valid || b.used < slot->used) slot = &b;
        slot->bytes.resize(block_size);
        // want is capped by limit_, so the callback is never asked for bytes at or past the limit;
        // it may still return fewer, and size keeps the count that arrived.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, limit_ - start));
        slot->size = std::min(want, read_(start, std::span<std::byte>(slot->bytes.data(), want)));
        slot->start = start;
        slot->valid = true;
    }
    slot->used = ++clock_;
    const std::size_t in = static_cast<std::size_t>(offset - start);
    // In a block the data ended inside, offsets past its filled bytes give an empty span, which
    // callers treat as missing data.
    if (in >= slot->size) return {};
    return std::span<const std::byte>(slot->bytes.data() + in, slot->size - in);
}

bool carve_reader::read(std::uint64_t offset, std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // Checking offset first and then the difference tests offset + done >= limit_ without
        // letting the sum overflow.
        if (offset >= limit_ || done >= limit_ - offset) return false;
        const auto b = block_at(offset + done);
        if (b.empty()) return false;
        const std::size_t n = std::min(b.size(), out.size() - done);
        std::memcpy(out.data() + done, b.data(), n);
        done += n;
    }
    return true;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> carve_reader::fixed(std::uint64_t offset) {
    std::array<std::byte, N> raw{};
    if (!read(offset, raw)) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = std::to_integer<std::uint8_t>(raw[i]);
    return out;
}

namespace {

template <std::size_t N>
std::uint64_t little(const std::array<std::uint8_t, N>& b) {
    std::uint64_t v = 0;
    // Byte i weighs 8 * i bits, so {0x34, 0x12} gives 0x1234.
    for (std::size_t i = 0; i < N; ++i) v |= std::uint64_t{b[i]} << (8 * i);
    return v;
}

template <std::size_t N>
std::uint64_t big(const std::array<std::uint8_t, N>& b) {
    std::uint64_t v = 0;
    // Each byte shifts the earlier ones up by 8, so {0x12, 0x34} gives 0x1234.
    for (std::size_t i = 0; i < N; ++i) v = (v << 8) | b[i];
    return v;
}

}  // namespace

std::optional<std::uint8_t> carve_reader::u8(std::uint64_t offset) {
    const auto b = block_at(offset);
    if (b.empty()) return std::nullopt;
    return std::to_integer<std::uint8_t>(b[0]);
}

// Each expanded method reads n bytes through fixed, so a field that straddles two blocks still
// decodes; any missing byte yields nullopt.
#define KESTROVA_CARVE_FIELD(name, type, n, order)                 \
    std::optional<type> carve_reader::name(std::uint64_t offset) { \
        const auto b = fixed<n>(offset);                           \
        if (!b) return std::nullopt;                               \
        return static_cast<type>(order(*b));                       \
    }
KESTROVA_CARVE_FIELD(u16le, std::uint16_t, 2, little)
KESTROVA_CARVE_FIELD(u16be, std::uint16_t, 2, big)
KESTROVA_CARVE_FIELD(u32le, std::uint32_t, 4, little)
KESTROVA_CARVE_FIELD(u32be, std::uint32_t, 4, big)
KESTROVA_CARVE_FIELD(u64le, std::uint64_t, 8, little)
KESTROVA_CARVE_FIELD(u64be, std::uint64_t, 8, big)
#undef KESTROVA_CARVE_FIELD

bool carve_reader::matches(std::uint64_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = u8(offset + i);
        if (!b || static_cast<char>(*b) != text[i]) return false;
    }
    return true;
}

std::optional<std::uint64_t> carve_reader::find(std::uint64_t from, std::uint64_t to, std::string_view text) {
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    std::uint64_t at = from;
    while (at < to) {
        const auto b = block_at(at);
        if (b.empty()) return std::nullopt;
        // The scan stops at the end of the block or at `to`, whichever comes first.
        const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), to - at));
        const void* hit = std::memchr(b.data(), first, span);
        if (hit == nullptr) {
            at += span;
            continue;
        }
        const std::uint64_t pos = at + static_cast<std::uint64_t>(static_cast<const std::byte*>(hit) - b.data());
        // A hit whose whole text would cross `to` is refused. The scan resumes one byte past the
        // hit, so overlapping candidates are still seen.
        if (pos + text.size() <= to && matches(pos, text)) return pos;
        at = pos + 1;
    }
    return std::nullopt;
}

}  // namespace kestrova
