#pragma once
// Random access to the bytes of a candidate file, by offset from its first byte. The
// bytes come from a callback (free clusters of a volume, or a span in tests and the
// fuzzer) and are kept in a few cached blocks, so the walkers read small fields at any
// offset and scan long stretches block by block. Every read is bounds-checked against
// the bytes the callback can give and against the walk's limit: a field past either
// yields no value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrova {

// Fills `out` with the bytes at `offset`; returns how many it gave (fewer at the end).
using carve_read_fn = std::function<std::size_t(std::uint64_t offset, std::span<std::byte> out)>;

class carve_reader {
public:
    static constexpr std::size_t block_size = 64 * 1024;

    // `limit`: no byte at or past it is read (the longest file the walk may report).
    carve_reader(carve_read_fn read, std::uint64_t limit);
    // Over a span (tests, fuzzer); the limit is the span's size.
    explicit carve_reader(std::span<const std::byte> bytes);

    std::uint64_t limit() const { return limit_; }

    std::optional<std::uint8_t> u8(std::uint64_t offset);
    std::optional<std::uint16_t> u16le(std::uint64_t offset);
    std::optional<std::uint16_t> u16be(std::uint64_t offset);
    std::optional<std::uint32_t> u32le(std::uint64_t offset);
    std::optional<std::uint32_t> u32be(std::uint64_t offset);
    std::optional<std::uint64_t> u64le(std::uint64_t offset);
    std::optional<std::uint64_t> u64be(std::uint64_t offset);

    // True when [offset, offset + out.size()) could be read whole into out.
    bool read(std::uint64_t offset, std::span<std::byte> out);
    // True when the bytes at offset equal text.
    bool matches(std::uint64_t offset, std::string_view text);
    // The bytes from offset to the end of their cached block (empty past the data).
    std::span<const std::byte> block_at(std::uint64_t offset);
    // First offset in [from, to) where text starts (the whole text below `to`).
    std::optional<std::uint64_t> find(std::uint64_t from, std::uint64_t to, std::string_view text);
    // True when offset is a byte that exists (inside the limit and the data).
    bool has(std::uint64_t offset) { return !block_at(offset).empty(); }

private:
    struct block {
        std::uint64_t start = 0;
        std::size_t size = 0;
        std::uint64_t used = 0;
        bool valid = false;
        std::vector<std::byte> bytes;
    };
    template <std::size_t N>
    std::optional<std::array<std::uint8_t, N>> fixed(std::uint64_t offset);

    carve_read_fn read_;
    std::uint64_t limit_ = 0;
    std::uint64_t clock_ = 0;
    std::array<block, 4> cache_;
};

}  // namespace kestrova
