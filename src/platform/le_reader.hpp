#pragma once
// Bounds-checked little-endian reads over a byte span. Every on-disk value in the
// engine is read through this type: an offset or width that does not fit the span
// yields no value instead of a read outside the buffer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrova {

class le_reader {
public:
    le_reader() = default;
    explicit le_reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    std::span<const std::byte> bytes() const { return bytes_; }

    // True when [offset, offset + width) lies inside the span (no wrap-around).
    bool fits(std::size_t offset, std::size_t width) const {
        return offset <= bytes_.size() && width <= bytes_.size() - offset;
    }

    std::optional<std::uint8_t> u8(std::size_t offset) const { return read<std::uint8_t>(offset, 1); }
    std::optional<std::uint16_t> u16(std::size_t offset) const { return read<std::uint16_t>(offset, 2); }
    std::optional<std::uint32_t> u32(std::size_t offset) const { return read<std::uint32_t>(offset, 4); }
    std::optional<std::uint64_t> u48(std::size_t offset) const { return read<std::uint64_t>(offset, 6); }
    std::optional<std::uint64_t> u64(std::size_t offset) const { return read<std::uint64_t>(offset, 8); }
    std::optional<std::int8_t> i8(std::size_t offset) const {
        auto v = u8(offset);
        if (!v) return std::nullopt;
        return static_cast<std::int8_t>(*v);
    }

    // Reads with a fallback, for decoders that have already checked the span's length.
    std::uint8_t u8_or(std::size_t offset, std::uint8_t fallback = 0) const { return u8(offset).value_or(fallback); }
    std::uint16_t u16_or(std::size_t offset, std::uint16_t fallback = 0) const { return u16(offset).value_or(fallback); }
    std::uint32_t u32_or(std::size_t offset, std::uint32_t fallback = 0) const { return u32(offset).value_or(fallback); }
    std::uint64_t u64_or(std::size_t offset, std::uint64_t fallback = 0) const { return u64(offset).value_or(fallback); }

    // Raw bytes as a string (no terminator handling); empty when out of range.
    std::optional<std::string> chars(std::size_t offset, std::size_t width) const {
        if (!fits(offset, width)) return std::nullopt;
        std::string out(width, '\0');
        for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<char>(bytes_[offset + i]);
        return out;
    }

    // True when the bytes at offset equal text exactly.
    bool matches(std::size_t offset, std::string_view text) const {
        if (!fits(offset, text.size())) return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (static_cast<char>(bytes_[offset + i]) != text[i]) return false;
        return true;
    }

    std::optional<le_reader> sub(std::size_t offset, std::size_t width) const {
        if (!fits(offset, width)) return std::nullopt;
        return le_reader(bytes_.subspan(offset, width));
    }

private:
    template <class T>
    std::optional<T> read(std::size_t offset, std::size_t width) const {
        if (!fits(offset, width)) return std::nullopt;
        T value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= static_cast<T>(static_cast<T>(std::to_integer<std::uint8_t>(bytes_[offset + i])) << (8 * i));
        return value;
    }

    std::span<const std::byte> bytes_;
};

}  // namespace kestrova
