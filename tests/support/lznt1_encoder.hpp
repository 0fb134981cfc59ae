#pragma once
// A small LZNT1 compressor for tests: builds compressed chunks item by item (to place a
// token at a chosen output position, or a hostile one), and compresses whole buffers the
// way an NTFS driver stores them, so decompression can be checked against known bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::test {

using lznt1_bytes = std::vector<std::byte>;

// Builds the data of one compressed chunk. Tag bytes are written only in front of an
// item, never as a chunk's last byte. copy() throws std::invalid_argument when the
// distance or the length cannot be encoded at the current output position.
class lznt1_chunk_builder {
public:
    lznt1_chunk_builder& literal(std::uint8_t value);
    lznt1_chunk_builder& literals(std::span<const std::byte> values);
    lznt1_chunk_builder& copy(std::size_t distance, std::size_t length);
    // A token as stored, whatever it means; the output count advances by the length a
    // decoder reads from it (nothing at position 0).
    lznt1_chunk_builder& raw_token(std::uint16_t token);

    std::size_t produced() const { return produced_; }  // bytes a decoder will produce
    const lznt1_bytes& data() const { return data_; }
    // Header (compressed bit set, bits 12-14 = `signature`) and data.
    lznt1_bytes chunk(std::uint16_t signature = 3) const;

private:
    void begin_item(bool token);

    lznt1_bytes data_;
    std::size_t tag_at_ = 0;
    unsigned tag_items_ = 8;  // items under the current tag; 8 = a new tag is due
    std::size_t produced_ = 0;
};

// Length bits of a copy token met after j >= 1 bytes of a chunk's output.
std::size_t lznt1_length_bits(std::size_t j);

// A chunk with the given header flags around `data` (1 to 4096 bytes).
lznt1_bytes lznt1_raw_chunk(bool compressed, std::span<const std::byte> data, std::uint16_t signature = 3);

enum class lznt1_mode {
    automatic,        // copy tokens where they pay; chunks that do not shrink are stored raw
    compressed_only,  // always a compressed chunk (throws when it would exceed 4096 data bytes)
    literals_only,    // compressed chunks of literals only (throws likewise)
    stored,           // every chunk stored raw, the last one padded with zeros to 4096 bytes
};

// One chunk (header and data) for up to 4096 plain bytes.
lznt1_bytes lznt1_compress_chunk(std::span<const std::byte> plain, lznt1_mode mode = lznt1_mode::automatic);
// Plain bytes cut into 4096-byte chunks, each compressed; `terminator` appends a zero header.
lznt1_bytes lznt1_compress(std::span<const std::byte> plain, lznt1_mode mode = lznt1_mode::automatic,
                           bool terminator = true);

}  // namespace kestrova::test
