#pragma once
// GUI tests keep the program's settings in a temporary folder of their own, emptied
// before each test, so that neither the user's settings nor an earlier test's reach them.
#include "ui/settings.hpp"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace kestrova::test {

inline void use_test_settings() {
    QStandardPaths::setTestModeEnabled(true);
    static QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    ui::program_settings().clear();
}

}  // namespace kestrova::test
