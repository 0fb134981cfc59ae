// kestrova: the desktop program. Optional arguments name image files or block devices
// that join the drive list after the host's own drives.
#include "ui/gui_document.hpp"
#include "ui/icons.hpp"
#include "ui/main_frame.hpp"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION));
    QApplication::setWindowIcon(kestrova::ui::app_icon());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Finds deleted files on FAT and NTFS drives and recovers them."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("SOURCE"), QStringLiteral("Image files or block devices to list as drives."),
                                 QStringLiteral("[SOURCE...]"));
    parser.process(app);

    std::vector<std::string> sources;
    for (const QString& s : parser.positionalArguments()) sources.push_back(s.toStdString());
    kestrova::ui::GuiDocument doc(std::move(sources));
    kestrova::ui::CMainFrame frame(doc);
    frame.show();
    frame.initial_update();
    return QApplication::exec();
}
