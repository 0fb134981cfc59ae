#include "ntfs/file_name.hpp"

#include "ntfs/mft_state.hpp"
#include "platform/code_page.hpp"

#include <algorithm>

namespace kestrova {

namespace {

template <std::size_t N>
void copy_prefix(std::span<const std::byte> from, std::array<std::byte, N>& to) {
    to.fill(std::byte{0});
    std::copy_n(from.begin(), std::min(from.size(), N), to.begin());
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
    const le_reader r(name);
    if (!r.fits(0, 2 * length)) return 0;
    for (std::size_t i = 0; i < length; ++i) mft.name_scratch[i] = static_cast<char16_t>(r.u16_or(2 * i));

    out.clear();
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = mft.name_scratch[i];
        if (unit == 0) break;
        if (out.size() > 257) break;
        if (unit <= 0x00FF) {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        const std::string converted = platform::wide_char_to_ansi(unit);
        if (converted.size() <= 2) out += converted;
    }
    return 1;
}

}  // namespace kestrova
