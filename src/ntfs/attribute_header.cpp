#include "ntfs/attribute_header.hpp"

#include "ntfs/file_name.hpp"
#include "ntfs/mft_state.hpp"

#include <algorithm>
#include <cstring>

namespace kestrova {

namespace {

void copy_header_at(std::span<const std::byte> record, std::size_t position, attribute_header& out) {
    // The caller has checked position + 72 <= record.size().
    std::memcpy(out.raw.data(), record.data() + position, attribute_header_size);
}

}  // namespace

int find_attribute(MftState& mft, std::span<const std::byte> record, const record_header& header, std::uint8_t type) {
    // Never look past the record, nor past the buffer when it is shorter.
    const std::size_t size = std::min<std::size_t>(record.size(), mft.mft_record_size);
    const std::span<const std::byte> rec = record.first(size);

    std::uint16_t position = header.first_attribute();
    mft.first_file_name_position = 0;
    // Type 0 and length 1 in the working copy so that the walk starts.
    mft.attribute_header_copy.raw.fill(std::byte{0});
    mft.attribute_header_copy.raw[4] = std::byte{1};

    while (mft.attribute_header_copy.length16() != 0 && position < size && std::size_t{position} + 72 <= size) {
        copy_header_at(rec, position, mft.attribute_header_copy);
        mft.attribute_position = position;
        const attribute_header& attr = mft.attribute_header_copy;
        if (static_cast<std::uint8_t>(attr.type() & 0xFF) == type) {
            if (type != attr_file_name) return 1;
            const std::size_t value_at = std::min<std::size_t>(std::size_t{position} + attr.value_offset(), size);
            load_file_name(mft, rec.subspan(value_at));
            if (mft.file_name_copy.name_space() == namespace_win32) return 1;
            if (mft.first_file_name_position == 0) mft.first_file_name_position = position;
        }
        const std::uint32_t next = std::uint32_t{position} + attr.length16();
        if (next > 0xFFFF) return 0;
        position = static_cast<std::uint16_t>(next);
    }

    if (mft.first_file_name_position != 0) {
        // The remembered one lay wholly inside the record when it was examined.
        copy_header_at(rec, mft.first_file_name_position, mft.attribute_header_copy);
        mft.attribute_position = mft.first_file_name_position;
        return 1;
    }
    return 0;
}

}  // namespace kestrova
