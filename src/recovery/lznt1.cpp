#include "recovery/lznt1.hpp"

#include "platform/le_reader.hpp"

#include <algorithm>

namespace kestrova {

namespace {

constexpr std::uint16_t header_compressed = 0x8000;
constexpr std::uint16_t header_length_mask = 0x0FFF;
constexpr std::size_t max_length_bits = 12;

struct chunk_outcome {
    std::size_t produced = 0;  // j at the end of the chunk
    bool error = false;
};

// Length bits of a copy token met after j bytes of the chunk's output, 1 <= j <= 4096
// (the chunk loop ends before an item at j > 4096), so 4 to 12 bits.
std::size_t token_length_bits(std::size_t j) {
    std::size_t bits = max_length_bits;
    for (std::size_t v = j - 1; v >= 16; v >>= 1) --bits;
    return bits;
}

// One compressed chunk whose data is in[begin, end), written to out from `base`.
// Every item consumes input, so the loop ends after at most end - begin items.
chunk_outcome decode_chunk(const le_reader& in, std::size_t begin, std::size_t end, std::span<std::byte> out,
                           std::size_t base) {
    chunk_outcome r;
    std::size_t pos = begin;
    unsigned tag = 0;
    unsigned tag_bits = 0;
    auto at = [&] { return base + r.produced; };  // the output position

    while (pos < end) {
        if (r.produced > lznt1_chunk_bytes) {
            r.error = true;
            break;
        }
        if (tag_bits == 0) {
            tag = in.u8_or(pos);
            // A tag with no item behind it in the chunk.
            if (pos + 1 == end) {
                r.error = true;
                break;
            }
            ++pos;
            tag_bits = 8;
        }
        const bool is_token = (tag & 1U) != 0;
        tag >>= 1;
        --tag_bits;

        if (!is_token) {
            const auto literal = in.u8(pos);
            if (!literal || at() >= out.size()) {
                r.error = true;
                break;
            }
            out[at()] = static_cast<std::byte>(*literal);
            ++r.produced;
            ++pos;
            continue;
        }

        // A token needs output to copy from; its second byte may be the byte after the
        // chunk but never one past the unit's input.
        const auto token = in.u16(pos);
        if (r.produced == 0 || !token) {
            r.error = true;
            break;
        }
        pos += 2;
        const std::size_t bits = token_length_bits(r.produced);
        const std::size_t length = (*token & (0xFFFU >> (max_length_bits - bits))) + 3;
        const std::size_t distance = (static_cast<std::size_t>(*token) >> bits) + 1;
        if (distance > at()) {  // before the start of the unit's output
            r.error = true;
            break;
        }
        for (std::size_t i = 0; i < length; ++i) {
            if (at() >= out.size()) {  // the unit is full; parsing goes on
                r.error = true;
                break;
            }
            out[at()] = out[at() - distance];
            ++r.produced;
        }
    }
    return r;
}

lznt1_result filled(std::span<std::byte> out, std::size_t from) {
    lznt1_fill(out, from);
    return {out.size(), lznt1_status::filled};
}

}  // namespace

void lznt1_fill(std::span<std::byte> out, std::size_t from) {
    const std::size_t text = lznt1_fill_text.size();
    while (from < out.size() && out.size() - from > text + 1) {
        std::transform(lznt1_fill_text.begin(), lznt1_fill_text.end(), out.begin() + static_cast<std::ptrdiff_t>(from),
                       [](char c) { return static_cast<std::byte>(c); });
        from += text;
    }
    if (from < out.size()) std::fill(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), std::byte{0});
}

lznt1_result decompress_unit(std::span<const std::byte> unit, std::span<std::byte> out, std::uint64_t limit) {
    const le_reader in(unit);
    std::size_t pos = 0;  // the next chunk header
    std::size_t produced = 0;
    bool last_chunk = false;

    // Each chunk advances `pos` by at least 3 bytes, so this ends.
    for (;;) {
        if (last_chunk) return {produced, lznt1_status::complete};
        if (unit.size() - pos < 2) return filled(out, produced);

        const std::uint16_t header = in.u16_or(pos);
        const bool compressed = (header & header_compressed) != 0;
        const std::size_t field = header & header_length_mask;
        if (!compressed && field != header_length_mask && field != 0) {
            // Malformed header: what is left of the input appears as it is, as far as it fits.
            const std::size_t n = std::min(unit.size() - pos, out.size() - produced);
            std::copy_n(unit.begin() + static_cast<std::ptrdiff_t>(pos), n,
                        out.begin() + static_cast<std::ptrdiff_t>(produced));
            return filled(out, produced + n);
        }

        const std::size_t data = pos + 2;
        const std::size_t data_length = field + 1;
        const std::size_t left = unit.size() - data;
        // Ending at the input's end or one byte before: no room for another header.
        if (data_length == left || data_length + 1 == left) last_chunk = true;
        if (data_length > left) return filled(out, produced);
        if (field == 0) return {produced, lznt1_status::complete};

        if (!compressed) {  // 4096 raw bytes
            if (out.size() - produced < lznt1_chunk_bytes) return {produced, lznt1_status::overflow};
            std::copy_n(unit.begin() + static_cast<std::ptrdiff_t>(data), lznt1_chunk_bytes,
                        out.begin() + static_cast<std::ptrdiff_t>(produced));
            produced += lznt1_chunk_bytes;
            pos = data + data_length;
            continue;
        }

        const chunk_outcome chunk = decode_chunk(in, data, data + data_length, out, produced);
        produced += chunk.produced;  // not padded to 4096: the next chunk follows directly
        pos = data + data_length;
        if (chunk.error) return filled(out, produced);
        if (produced >= limit) return {produced, lznt1_status::complete};
    }
}

unit_output make_unit_output(std::span<const std::byte> stored, std::span<std::byte> out, std::uint64_t limit) {
    if (stored.size() == out.size()) return {stored, lznt1_status::complete};
    if (stored.empty()) {
        std::fill(out.begin(), out.end(), std::byte{0});
        return {out, lznt1_status::complete};
    }
    const lznt1_result r = decompress_unit(stored, out, limit);
    return {out.first(r.produced), r.status};
}

std::optional<std::uint64_t> compression_unit_bytes(std::uint32_t exponent, std::uint32_t sectors_per_cluster,
                                                    std::uint32_t bytes_per_sector) {
    if (exponent > 7) return std::nullopt;
    std::uint64_t clusters = 1;
    for (std::uint32_t i = 0; i < exponent; ++i) clusters *= 2;
    // Sectors x bytes always fits in 64 bits; the multiply by the cluster count is checked.
    const std::uint64_t cluster_size = std::uint64_t{sectors_per_cluster} * bytes_per_sector;
    if (cluster_size != 0 && clusters > std::numeric_limits<std::uint64_t>::max() / cluster_size) return std::nullopt;
    return clusters * cluster_size;
}

std::size_t copy_unit_overlap(std::span<const std::byte> unit, std::uint64_t unit_offset, std::uint64_t start,
                              std::span<std::byte> dest) {
    // Work in offsets relative to the later of the two beginnings, so nothing can wrap.
    std::uint64_t from = 0;  // first unit byte to copy
    std::uint64_t to = 0;    // its place in dest
    if (unit_offset >= start) {
        to = unit_offset - start;
        if (to >= dest.size()) return 0;
    } else {
        from = start - unit_offset;
        if (from >= unit.size()) return 0;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(unit.size() - from, dest.size() - to));
    std::copy_n(unit.begin() + static_cast<std::ptrdiff_t>(from), n, dest.begin() + static_cast<std::ptrdiff_t>(to));
    return n;
}

}  // namespace kestrova
