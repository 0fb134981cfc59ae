/*
 * Reads two things from a record's name: its trailing stream part and the UTF-8 form shown to the
 * user.
 */
#include "catalogue/catalogue_record.hpp"

#include "platform/code_page.hpp"

namespace kestrova {

std::string_view stream_name(const CCatalogueRecord& r) {
    const std::size_t n = r.stream_name_length;
    if (n == 0 || n + 1 > r.name.size()) return {};
    // With "mult1.dat:ADS" (13 bytes) and a stream length of 3, this takes substr(10), which is
    // "ADS".
    return std::string_view(r.name).substr(r.name.size() - n);
}

std::string shown_name(const CCatalogueRecord& r) {
    return r.unicode_name.empty() ? platform::ansi_to_utf8(r.name) : platform::utf16_to_utf8(r.unicode_name);
}

}  // namespace kestrova
