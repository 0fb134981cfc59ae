#pragma once
// Product facts set at build time.

#ifndef KESTROVA_SUPPORT_EMAIL
#define KESTROVA_SUPPORT_EMAIL "support@kestrova.org"
#endif

namespace kestrova {

// The address that messages asking the user to report a problem end with
// (CMake option KESTROVA_SUPPORT_EMAIL).
inline constexpr const char* support_email = KESTROVA_SUPPORT_EMAIL;

}  // namespace kestrova
