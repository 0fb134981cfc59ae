/*
 * Shows the bundled help pages in a separate text-browser window and builds the modal about box.
 * The constructor registers the compiled-in pages and points the browser at their folder, and
 * show_topic loads the index page or one of its anchors, then brings the window forward.
 * show_about_box fills a rich-text label from about_text, and links in both open outside the
 * program.
 */
#include "ui/help_window.hpp"

#include "platform/product.hpp"
#include "ui/gui_document.hpp"
#include "ui/icons.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

// The help pages are compiled into the static UI library; nothing references their initialiser,
// so the linker would drop it and every page would be missing. Register them explicitly.
static void register_help_resources() {
    Q_INIT_RESOURCE(kestrova);
}

namespace kestrova::ui {

HelpWindow::HelpWindow(QWidget* parent) : QTextBrowser(parent) {
    // Given a parent, a QTextBrowser would be a child widget; the Window flag makes it a top-level
    // window that still has that parent.
    setWindowFlag(Qt::Window);
    setObjectName(QStringLiteral("help_window"));
    setWindowTitle(QStringLiteral("Kestrova Help"));
    // Must run before show_topic sets a qrc: source, or the pages are not found.
    register_help_resources();
    setOpenExternalLinks(true);
    setSearchPaths({QStringLiteral(":/kestrova/help")});
    resize(640, 520);
}

void HelpWindow::show_topic(int topic) {
    const QUrl page(QStringLiteral("qrc:/kestrova/help/index.html"));
    // Example: topic 3 loads index.html#topic3, while topic 0 opens the page at its top.
    if (topic == 0)
        setSource(page);
    else
        setSource(QUrl(page.toString() + QStringLiteral("#topic") + QString::number(topic)));
    show();
    raise();
    activateWindow();
}

QString about_text() {
    // arg fills %1 with the title, %2 with the version, %3 with the support address (both the link
    // and its text) and %4 with the running Qt version.
    return QStringLiteral(
               "<h3>%1</h3>"
               "<p>Finds deleted files and folders on FAT12, FAT16, FAT32 and NTFS drives and recovers them "
               "to another drive. It never writes to the drive it scans.</p>"
               "<p>Version %2<br>Support: <a href=\"mailto:%3\">%3</a></p>"
               "<p>Built with Qt %4 (LGPL 3), CLI11 (BSD-3-Clause) and nlohmann-json (MIT).</p>")
        .arg(QString::fromLatin1(app_title), QStringLiteral(KESTROVA_VERSION), QString::fromLatin1(support_email),
             QString::fromLatin1(qVersion()));
}

void show_about_box(QWidget* parent) {
    // The dialog lives on the stack: exec blocks until OK, and the box frees the labels and
    // layouts it owns when it goes.
    QDialog box(parent);
    box.setObjectName(QStringLiteral("about_box"));
    box.setWindowTitle(QStringLiteral("About Kestrova"));
    auto* layout = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(&box);
    icon->setPixmap(app_icon().pixmap(48, 48));
    auto* text = new QLabel(about_text(), &box);
    text->setTextFormat(Qt::RichText);
    text->setOpenExternalLinks(true);
    text->setWordWrap(true);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    box.exec();
}

}  // namespace kestrova::ui
