/*
 * Decodes runlists one run at a time through a run_cursor holding the read position, the last run
 * length and the running LCN. decode_run advances the cursor, and vcn_to_lcn walks successive
 * runs, summing lengths to find the run holding a VCN. first_run_length and first_run_lcn read
 * only the first run's fields, without a cursor. Reads are bounds-checked through le_reader.
 */
#include "ntfs/runlist.hpp"

namespace kestrova {

namespace {

// L bytes at `at`, unsigned little-endian, zero-extended (1 <= width <= 8).
std::uint64_t read_unsigned(const le_reader& r, std::size_t at, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= std::uint64_t{r.u8_or(at + i)} << (8 * i);
    return value;
}

// O bytes at `at`, signed little-endian, sign-extended from the top byte (1..8).
std::int64_t read_signed(const le_reader& r, std::size_t at, unsigned width) {
    std::uint64_t value = read_unsigned(r, at, width);
    // Copies the top byte's high bit into every higher byte: width 1 with byte 0xF0 gives -16.
    // Width 8 already fills all 64 bits.
    if (width < 8 && (r.u8_or(at + width - 1) & 0x80) != 0) value |= ~std::uint64_t{0} << (8 * width);
    return static_cast<std::int64_t>(value);
}

}  // namespace

int decode_run(run_cursor& c) {
    const auto header = c.bytes.u8(c.position);
    if (!header) return run_end;
    ++c.position;
    const unsigned length_width = *header & 0x0F;
    const unsigned offset_width = *header >> 4;
    if (length_width == 0) return run_end;
    if (length_width > 8 || !c.bytes.fits(c.position, length_width)) return run_bad_length;
    c.length = read_unsigned(c.bytes, c.position, length_width);
    c.position += length_width;
    if (offset_width == 0) return run_sparse;
    if (offset_width > 8 || !c.bytes.fits(c.position, offset_width)) return run_bad_offset;
    const std::int64_t delta = read_signed(c.bytes, c.position, offset_width);
    std::int64_t next = 0;
    if (__builtin_add_overflow(c.lcn, delta, &next)) return run_bad_offset;
    c.lcn = next;
    c.position += offset_width;
    return run_decoded;
}

std::uint64_t first_run_length(std::span<const std::byte> runlist) {
    const le_reader r(runlist);
    const unsigned length_width = r.u8_or(0) & 0x0F;
    if (length_width == 0 || length_width > 8 || !r.fits(1, length_width)) return 0;
    return read_unsigned(r, 1, length_width);
}

std::int64_t first_run_lcn(std::span<const std::byte> runlist) {
    const le_reader r(runlist);
    const std::uint8_t header = r.u8_or(0);
    // The offset field starts after the header byte and the L length bytes: header 0x31 puts a
    // 3-byte offset at byte 2.
    const std::size_t at = 1 + (header & 0x0F);
    const unsigned offset_width = header >> 4;
    if (offset_width == 0 || offset_width > 8 || !r.fits(at, offset_width)) return 0;
    return read_signed(r, at, offset_width);
}

std::int64_t vcn_to_lcn(std::span<const std::byte> runlist, std::uint64_t vcn) {
    run_cursor c(runlist);
    std::uint64_t v = 0;
    // Fewer than 2 bytes cannot hold a header plus a length byte, so the walk stops.
    while (c.remaining() >= 2 && decode_run(c) == run_decoded) {
        std::uint64_t v_next = 0;
        if (__builtin_add_overflow(v, c.length, &v_next)) return 0;
        // Runs of 4 and 6 clusters with VCN 5: the first run ends at v_next 4 and is skipped. The
        // second has v = 4 and v_next = 10, so into = 1 and the result is that run's LCN + 1.
        if (vcn < v_next) {
            std::int64_t lcn = 0;
            const std::uint64_t into = vcn - v;  // below the run's length
            if (into > static_cast<std::uint64_t>(INT64_MAX) ||
                __builtin_add_overflow(c.lcn, static_cast<std::int64_t>(into), &lcn))
                return 0;
            return lcn;
        }
        v = v_next;
    }
    return 0;
}

}  // namespace kestrova
