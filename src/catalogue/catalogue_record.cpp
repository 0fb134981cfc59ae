#include "catalogue/catalogue_record.hpp"

#include "platform/code_page.hpp"

namespace kestrova {

std::string shown_name(const CCatalogueRecord& r) {
    return r.unicode_name.empty() ? platform::ansi_to_utf8(r.name) : platform::utf16_to_utf8(r.unicode_name);
}

}  // namespace kestrova
