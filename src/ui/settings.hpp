#pragma once
// What the desktop program remembers between runs (QSettings, in the user's
// configuration folder): the main window's geometry, the splitter, the list's column
// widths and sort, the last recovery destination, the folder of the last image opened,
// and "Include empty files".
#include <QSettings>

namespace kestrova::ui {

inline constexpr const char* setting_geometry = "window/geometry";
inline constexpr const char* setting_splitter = "window/splitter";
inline constexpr const char* setting_list_header = "list/header";
inline constexpr const char* setting_destination = "recovery/destination";
inline constexpr const char* setting_image_folder = "open/image_folder";
inline constexpr const char* setting_include_empty = "search/include_empty_files";

// The program's settings store.
inline QSettings program_settings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kestrova"),
                     QStringLiteral("kestrova"));
}

}  // namespace kestrova::ui
