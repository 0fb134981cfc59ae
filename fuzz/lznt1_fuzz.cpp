// Fuzzes the LZNT1 unit decompressor with hostile unit bytes, unit sizes and limits, and
// checks what must hold for any input: the output stays inside the unit, a filled unit is
// U bytes long, and a limit only cuts the output short, never changes it.
#include "recovery/lznt1.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    if (size < 4) return 0;
    // Bytes 0-1: unit size, 1 to 65536 (cluster multiples and odd sizes alike).
    const std::size_t unit_size = (static_cast<std::size_t>(data[0]) | (static_cast<std::size_t>(data[1]) << 8)) + 1;
    // Bytes 2-3: the limit, or none.
    const std::uint16_t limit_field = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
    const std::uint64_t limit = limit_field == 0xFFFF ? lznt1_no_limit : std::uint64_t{limit_field} * 2;

    std::vector<std::byte> unit(size - 4);
    if (!unit.empty()) std::memcpy(unit.data(), data + 4, unit.size());

    // Exactly U bytes, so a write past the unit is caught by the sanitizer.
    std::vector<std::byte> full(unit_size);
    const lznt1_result all = decompress_unit(unit, full);
    require(all.produced <= unit_size);
    if (all.status == lznt1_status::filled) require(all.produced == unit_size);
    if (all.status == lznt1_status::overflow) require(unit_size - all.produced < lznt1_chunk_bytes);

    std::vector<std::byte> part(unit_size);
    const lznt1_result limited = decompress_unit(unit, part, limit);
    require(limited.produced <= unit_size);
    if (limited.status == lznt1_status::complete) {
        // Stopping at the limit reads a prefix of the chunks: the same bytes, maybe fewer.
        require(limited.produced <= all.produced);
        require(std::memcmp(part.data(), full.data(), limited.produced) == 0);
    }

    const unit_output u = make_unit_output(unit, part, limit);
    require(u.bytes.size() <= unit_size);

    // The range reader's copy, at offsets derived from the input.
    std::vector<std::byte> dest(limit_field % 1024);
    const std::uint64_t unit_offset = std::uint64_t{data[0]} << (data[2] % 64);
    const std::uint64_t start = std::uint64_t{data[1]} << (data[3] % 64);
    require(copy_unit_overlap(u.bytes, unit_offset, start, dest) <= dest.size());
    return 0;
}
