/*
 * Copies the leading bytes of an MFT record or index block into zero-padded header arrays, then
 * restores each 512-byte stride's last two bytes from the update sequence array. The header is
 * copied first because its fixups() fields drive apply_fixups_sized.
 */
#include "ntfs/record_header.hpp"

#include "ntfs/mft_state.hpp"

#include <algorithm>

namespace kestrova {

namespace {

template <std::size_t N>
void copy_prefix(std::span<const std::byte> from, std::array<std::byte, N>& to) {
    // Zeroing first means a short source leaves the tail reading as zero.
    to.fill(std::byte{0});
    const std::size_t n = std::min(from.size(), N);
    std::copy_n(from.begin(), n, to.begin());
}

}  // namespace

int copy_record_header(std::span<const std::byte> record, record_header& out) {
    copy_prefix(record, out.raw);
    return 1;
}

int copy_index_header(std::span<const std::byte> block, index_header& out) {
    copy_prefix(block, out.raw);
    return 1;
}

int apply_fixups_sized(std::span<std::byte> buffer, fixup_fields fields, std::size_t size) {
    // count - 1 in unsigned 32-bit arithmetic: a count of 0 becomes 0xFFFFFFFF.
    const std::uint32_t patches = static_cast<std::uint32_t>(fields.count) - 1u;
    // With size 1024, count may be at most 3. A count of 0 wraps and always fails.
    if (patches > size / fixup_stride) return 0;
    if (fields.offset >= fixup_stride) return 0;
    if (buffer.size() < size) return 0;
    // The whole array (count words) must lie inside the buffer.
    const std::size_t array_end = std::size_t{fields.offset} + 2 * std::size_t{fields.count};
    if (array_end > size) return 0;
    for (std::uint32_t k = 1; k <= patches; ++k) {
        const std::size_t from = std::size_t{fields.offset} + 2 * std::size_t{k};
        // Word k lands at the stride's end: k = 1 writes bytes 510-511, and k = 2 writes bytes
        // 1022-1023.
        const std::size_t to = std::size_t{k} * fixup_stride - 2;
        buffer[to] = buffer[from];
        buffer[to + 1] = buffer[from + 1];
    }
    return 1;
}

int apply_fixups(const MftState& mft, std::span<std::byte> record, const record_header& header) {
    return apply_fixups_sized(record, header.fixups(), mft.mft_record_size);
}

}  // namespace kestrova
