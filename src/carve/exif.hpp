#pragma once
// TIFF structures shared by the TIFF walker and JPEG's EXIF segment: the byte order
// header and the IFD entries.
//
//   header   +0 "II" (little-endian) or "MM" (big-endian), +2 42, +4 offset of IFD0
//   IFD      +0 entry count (u16), 12-byte entries, then the offset of the next IFD (u32)
//   entry    +0 tag, +2 type, +4 count, +8 the value when it fits 4 bytes, else its offset
#include "carve/carve_reader.hpp"
#include "carve/carve_result.hpp"

#include <cstdint>
#include <optional>

namespace kestrova {

// Reads TIFF fields at an offset from `base` in the order of the header.
class tiff_fields {
public:
    tiff_fields(carve_reader& r, std::uint64_t base, bool big_endian) : r_(r), base_(base), big_(big_endian) {}
    // The byte order of a TIFF header at base, nullopt when it is none.
    static std::optional<bool> header_order(carve_reader& r, std::uint64_t base);

    std::optional<std::uint16_t> u16(std::uint64_t offset) {
        return big_ ? r_.u16be(base_ + offset) : r_.u16le(base_ + offset);
    }
    std::optional<std::uint32_t> u32(std::uint64_t offset) {
        return big_ ? r_.u32be(base_ + offset) : r_.u32le(base_ + offset);
    }
    // Bytes per value of a TIFF field type; 0 for a type TIFF does not define.
    static std::uint32_t type_size(std::uint16_t type);
    // The ASCII value of an entry at `entry` (NUL-terminated, at most 64 bytes).
    std::string ascii(std::uint64_t entry);
    carve_reader& reader() { return r_; }
    std::uint64_t base() const { return base_; }

private:
    carve_reader& r_;
    std::uint64_t base_;
    bool big_;
};

// The time an EXIF block gives: DateTimeOriginal from the Exif IFD when it is there,
// else DateTime of IFD0. `base` is the TIFF header's offset.
std::optional<time_stamp> exif_time(carve_reader& r, std::uint64_t base, std::uint64_t end);

}  // namespace kestrova
