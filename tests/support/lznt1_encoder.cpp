/*
 * Builds LZNT1 compressed data for tests. lznt1_chunk_builder emits literals and copy tokens in
 * groups of eight under a flag byte and tracks the uncompressed position, which sets how a copy
 * token splits into distance and length. compress_tokens finds greedy matches with hash chains,
 * lznt1_compress_chunk picks the compressed or stored form of one chunk, and lznt1_compress cuts
 * the input into 4096-byte chunks and can append an end marker.
 */
#include "lznt1_encoder.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace kestrova::test {

namespace {

constexpr std::size_t chunk_size = 4096;

// At j = 16 a length takes 12 bits, so the longest copy is 4098 bytes and the farthest is 16 back;
// at j = 17 these are 2050 and 32.
std::size_t max_length_at(std::size_t j) { return (std::size_t{1} << lznt1_length_bits(j)) - 1 + 3; }
std::size_t max_distance_at(std::size_t j) { return std::size_t{1} << (16 - lznt1_length_bits(j)); }

// Greedy longest-match search inside one chunk, through hash chains of 3-byte prefixes.
lznt1_bytes compress_tokens(std::span<const std::byte> plain, bool literals_only) {
    lznt1_chunk_builder b;
    constexpr std::size_t no_pos = static_cast<std::size_t>(-1);
    constexpr std::size_t chain_steps = 256;
    // head maps each of 4096 hash buckets to its newest position; prev links each position to the
    // previous one in the same bucket.
    std::array<std::size_t, 4096> head;
    head.fill(no_pos);
    std::vector<std::size_t> prev(plain.size(), no_pos);
    auto hash = [&](std::size_t p) {
        const auto v = (std::to_integer<std::size_t>(plain[p]) << 16) | (std::to_integer<std::size_t>(plain[p + 1]) << 8) |
                       std::to_integer<std::size_t>(plain[p + 2]);
        return (v * 2654435761U >> 8) % head.size();
    };
    auto insert = [&](std::size_t p) {
        // Positions with fewer than 3 bytes left have no 3-byte prefix and are never indexed.
        if (p + 3 > plain.size()) return;
        const std::size_t h = hash(p);
        prev[p] = head[h];
        head[h] = p;
    };

    std::size_t p = 0;
    while (p < plain.size()) {
        std::size_t best_len = 0;
        std::size_t best_dist = 0;
        // No copy is tried at position 0, where lznt1_length_bits throws.
        if (!literals_only && p > 0 && p + 3 <= plain.size()) {
            const std::size_t limit = std::min(max_length_at(p), plain.size() - p);
            std::size_t q = head[hash(p)];
            // Candidates come newest first and at most 256 are tried; the first one beyond the
            // allowed distance ends the search, since every older one is farther.
            for (std::size_t step = 0; q != no_pos && step < chain_steps; ++step, q = prev[q]) {
                const std::size_t dist = p - q;
                if (dist > max_distance_at(p)) break;
                std::size_t len = 0;
                while (len < limit && plain[q + len] == plain[p + len]) ++len;
                if (len > best_len) {
                    best_len = len;
                    best_dist = dist;
                    if (len == limit) break;
                }
            }
        }
        if (best_len >= 3) {
            b.copy(best_dist, best_len);
            // Every position a copy covers is indexed, so later matches can start inside it.
            for (std::size_t i = 0; i < best_len; ++i) insert(p + i);
            p += best_len;
        } else {
            b.literal(std::to_integer<std::uint8_t>(plain[p]));
            insert(p);
            ++p;
        }
    }
    return b.data();
}

}  // namespace

// j-1 of 0-15 keeps 12 length bits, and each doubling beyond that removes one: j 17-32 gives 11,
// 33-64 gives 10, and 2049-4096 gives 4.
std::size_t lznt1_length_bits(std::size_t j) {
    if (j == 0) throw std::invalid_argument("no copy token before the first byte of a chunk");
    std::size_t bits = 12;
    for (std::size_t v = j - 1; v >= 16; v >>= 1) --bits;
    return bits;
}

void lznt1_chunk_builder::begin_item(bool token) {
    // After eight items a new flag byte starts at zero; bit n is set when item n of the group is a
    // token.
    if (tag_items_ == 8) {
        tag_at_ = data_.size();
        data_.push_back(std::byte{0});
        tag_items_ = 0;
    }
    if (token) data_[tag_at_] |= static_cast<std::byte>(1U << tag_items_);
    ++tag_items_;
}

lznt1_chunk_builder& lznt1_chunk_builder::literal(std::uint8_t value) {
    begin_item(false);
    data_.push_back(static_cast<std::byte>(value));
    ++produced_;
    return *this;
}

lznt1_chunk_builder& lznt1_chunk_builder::literals(std::span<const std::byte> values) {
    for (auto v : values) literal(std::to_integer<std::uint8_t>(v));
    return *this;
}

lznt1_chunk_builder& lznt1_chunk_builder::copy(std::size_t distance, std::size_t length) {
    const std::size_t bits = lznt1_length_bits(produced_);
    // At produced_ = 20 there are 11 length bits, so copy(5, 4) is accepted and encoded as
    // (4<<11)|1 = 0x2001.
    if (distance < 1 || distance > max_distance_at(produced_) || length < 3 || length > max_length_at(produced_))
        throw std::invalid_argument("copy " + std::to_string(distance) + "/" + std::to_string(length) +
                                    " does not fit at " + std::to_string(produced_));
    return raw_token(static_cast<std::uint16_t>(((distance - 1) << bits) | (length - 3)));
}

lznt1_chunk_builder& lznt1_chunk_builder::raw_token(std::uint16_t token) {
    begin_item(true);
    data_.push_back(static_cast<std::byte>(token & 0xFF));
    data_.push_back(static_cast<std::byte>(token >> 8));
    // The position moves on by the length decoded from the token, so raw tokens with chosen bits
    // advance it the same way; at position 0 it stays 0.
    if (produced_ > 0) produced_ += (token & ((1U << lznt1_length_bits(produced_)) - 1)) + 3;
    return *this;
}

lznt1_bytes lznt1_chunk_builder::chunk(std::uint16_t signature) const { return lznt1_raw_chunk(true, data_, signature); }

lznt1_bytes lznt1_raw_chunk(bool compressed, std::span<const std::byte> data, std::uint16_t signature) {
    if (data.empty() || data.size() > chunk_size) throw std::invalid_argument("chunk data must be 1 to 4096 bytes");
    // Bit 15 marks a compressed chunk, bits 12-14 carry the signature and the low 12 bits the size
    // minus one: 100 compressed bytes with signature 3 give 0xB063.
    const auto header = static_cast<std::uint16_t>((compressed ? 0x8000U : 0U) | ((signature & 7U) << 12) |
                                                   (data.size() - 1));
    lznt1_bytes out{static_cast<std::byte>(header & 0xFF), static_cast<std::byte>(header >> 8)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

lznt1_bytes lznt1_compress_chunk(std::span<const std::byte> plain, lznt1_mode mode) {
    if (plain.empty() || plain.size() > chunk_size) throw std::invalid_argument("a chunk holds 1 to 4096 bytes");
    if (mode != lznt1_mode::stored) {
        const lznt1_bytes data = compress_tokens(plain, mode == lznt1_mode::literals_only);
        // Automatic mode falls back to the stored form once the tokens reach 4096 bytes; the other
        // modes keep the compressed form and throw only above 4096.
        if (mode != lznt1_mode::automatic || data.size() < chunk_size) {
            if (data.size() > chunk_size) throw std::invalid_argument("compressed chunk exceeds 4096 bytes");
            return lznt1_raw_chunk(true, data);
        }
    }
    // A stored chunk is always padded with zeros to 4096 bytes, so a short last chunk grows.
    lznt1_bytes raw(plain.begin(), plain.end());
    raw.resize(chunk_size, std::byte{0});
    return lznt1_raw_chunk(false, raw);
}

lznt1_bytes lznt1_compress(std::span<const std::byte> plain, lznt1_mode mode, bool terminator) {
    lznt1_bytes out;
    for (std::size_t at = 0; at < plain.size(); at += chunk_size) {
        // The last chunk may be shorter than 4096 bytes; empty input gives no chunks at all.
        const auto chunk = lznt1_compress_chunk(plain.subspan(at, std::min(chunk_size, plain.size() - at)), mode);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    // Two zero bytes read as a chunk header of 0.
    if (terminator) out.insert(out.end(), 2, std::byte{0});
    return out;
}

}  // namespace kestrova::test
