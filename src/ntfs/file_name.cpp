#include "ntfs/file_name.hpp"

#include "ntfs/mft_state.hpp"
#include "platform/code_page.hpp"

#include <algorithm>
#include <cstring>

namespace kestrova {

namespace {

template <std::size_t N>
void copy_prefix(std::span<const std::byte> from, std::array<std::byte, N>& to) {
    if (from.size() >= N) {
        std::memcpy(to.data(), from.data(), N);  // the usual case, a copy of fixed size
        return;
    }
    to.fill(std::byte{0});
    std::copy_n(from.begin(), from.size(), to.begin());
}

}  // namespace

int load_file_name(MftState& mft, std::span<const std::byte> value) {
    copy_prefix(value, mft.file_name_copy.raw);
    return 1;
}

int load_standard_info(MftState& mft, std::span<const std::byte> value) {
    copy_prefix(value, mft.standard_info_copy.raw);
    return 1;
}

int convert_name(MftState& mft, std::span<const std::byte> name, std::size_t length, std::string& out) {
    if (length > name_scratch_units) return 0;
    if (name.size() < 2 * length) return 0;
    for (std::size_t i = 0; i < length; ++i)
        mft.name_scratch[i] = static_cast<char16_t>(std::to_integer<unsigned>(name[2 * i]) |
                                                    std::to_integer<unsigned>(name[2 * i + 1]) << 8);

    // One byte a unit up to the first NUL, at most 258 bytes: units up to U+00FF are
    // taken as they are, the others through the ANSI code page.
    std::size_t count = 0;
    while (count < length && count < 258 && mft.name_scratch[count] != 0) ++count;
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = mft.name_scratch[i];
        out[i] = static_cast<char>(unit <= 0x00FF ? unit : platform::wide_char_to_ansi_byte(unit));
    }
    return 1;
}

}  // namespace kestrova
