// Writes PNGs of what a user sees: the main window before and after scanning an image,
// the scan progress window, the drive and folder context menus, the list of a folder,
// the destination dialog, the recovering window, the list's filter box in use, and
// previews of a picture, a text and binary data.
//   kestrova_screenshots IMAGE OUTDIR
#include "ui/destination_dialog.hpp"
#include "ui/gui_document.hpp"
#include "ui/list_filter.hpp"
#include "ui/list_view.hpp"
#include "ui/main_frame.hpp"
#include "ui/preview_window.hpp"
#include "ui/progress_window.hpp"
#include "ui/qt_scan_ui.hpp"
#include "ui/recovering_window.hpp"
#include "ui/tree_view.hpp"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QMenu>
#include <QTimer>
#include <QTreeWidgetItem>

#include <cstdio>

using namespace kestrova::ui;

namespace {

QString out_dir;

bool save(QWidget* w, const char* name) {
    QApplication::processEvents();
    const QString path = out_dir + QLatin1Char('/') + QLatin1String(name);
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IMAGE OUTDIR\n", argv[0]);
        return 2;
    }
    out_dir = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out_dir);
    GuiDocument doc({argv[1]});
    CMainFrame frame(doc);
    frame.scan_ui()->show_message = [](kestrova::message_level, const QString& t) {
        std::printf("message: %s\n", qPrintable(t));
    };
    frame.show();
    frame.initial_update();
    settle(300);
    bool ok = save(&frame, "main-window-start.png");

    QTreeWidgetItem* node = nullptr;
    const QString file = QFileInfo(QString::fromLocal8Bit(argv[1])).fileName();
    for (int i = 0; i < frame.tree()->topLevelItemCount(); ++i)
        if (frame.tree()->topLevelItem(i)->text(0).startsWith(file)) node = frame.tree()->topLevelItem(i);
    if (node == nullptr) {
        std::fprintf(stderr, "no drive node for %s\n", argv[1]);
        return 1;
    }

    {
        // The progress window as a scan fills it.
        ProgressWindow pw(&frame);
        pw.status_text()->setPlainText(QStringLiteral("Searching deleted files..."));
        pw.first_caption()->setText(QStringLiteral("Records scanned:"));
        pw.first_value()->setText(QStringLiteral("1834"));
        pw.second_caption()->setText(QStringLiteral("Deleted files found:"));
        pw.second_value()->setText(QStringLiteral("57"));
        pw.progress()->setRange(0, 100);
        pw.progress()->setValue(40);
        pw.show();
        settle(200);
        ok = save(&pw, "progress-window.png") && ok;
        pw.button()->click();
        settle(50);
        ok = save(&pw, "progress-window-cancelled.png") && ok;
        pw.scan_done = [] { return true; };
        pw.finish();
    }

    QEventLoop wait;
    QObject::connect(&frame, &CMainFrame::first_scan_finished, &wait, &QEventLoop::quit);
    QTimer::singleShot(60000, &wait, &QEventLoop::quit);
    node->setExpanded(true);
    wait.exec();
    settle(300);
    // Open the scanned drive's folders (only those: expanding a drive node scans it).
    std::vector<QTreeWidgetItem*> open{node};
    while (!open.empty()) {
        QTreeWidgetItem* it = open.back();
        open.pop_back();
        it->setExpanded(true);
        for (int i = 0; i < it->childCount(); ++i) open.push_back(it->child(i));
    }
    const QList<QTreeWidgetItem*> work =
        frame.tree()->findItems(QStringLiteral("Work"), Qt::MatchExactly | Qt::MatchRecursive);
    if (!work.isEmpty()) frame.tree()->setCurrentItem(work.first());
    settle(200);
    ok = save(&frame, "main-window-after-scan.png") && ok;

    // The context menus of the scanned drive and of a folder.
    auto grab_menu = [&](QTreeWidgetItem* item, const char* name) {
        frame.tree()->menu_hook = [&](QMenu& menu) {
            menu.popup(frame.tree()->viewport()->mapToGlobal(frame.tree()->visualItemRect(item).center()));
            settle(200);
            ok = save(&menu, name) && ok;
            menu.close();
        };
        const QPoint at = frame.tree()->visualItemRect(item).center();
        QContextMenuEvent ev(QContextMenuEvent::Mouse, at, frame.tree()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(frame.tree()->viewport(), &ev);
    };
    grab_menu(node, "context-menu-drive.png");
    if (!work.isEmpty()) grab_menu(work.first(), "context-menu-folder.png");

    // The list of a folder with its rows selected, sizes and chances visible.
    frame.tree()->menu_hook = nullptr;
    frame.tree()->setCurrentItem(work.isEmpty() ? node : work.first());
    if (frame.list()->rows()->rowCount() > 1)
        frame.list()->selectionModel()->select(frame.list()->rows()->index(1, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    settle(200);
    ok = save(&frame, "list-of-folder.png") && ok;
    std::printf("list rows: %d\n", frame.list()->rows()->rowCount());

    {
        // The destination dialog with a file system chosen.
        DestinationDialog dialog({}, {"/", "/tmp"}, &frame);
        dialog.show();
        dialog.drive_list()->setCurrentRow(0);
        settle(200);
        ok = save(&dialog, "destination-dialog.png") && ok;
        dialog.reject();
    }
    {
        // The recovering window while a file is written, and after Cancel.
        RecoveringWindow win(&frame);
        win.file_name()->setText(QStringLiteral("/home/user/recovered/Work/Quarterly Report 2023.txt"));
        win.set_range(1000);
        win.set_position(400);
        win.show();
        settle(200);
        ok = save(&win, "recovering-window.png") && ok;
        win.cancel_button()->click();
        settle(50);
        ok = save(&win, "recovering-window-cancelled.png") && ok;
        win.finish();
    }

    // The filter box in use: the files of "Work" whose names end in ".csv".
    frame.tree()->setCurrentItem(work.isEmpty() ? node : work.first());
    frame.filter_box()->edit()->setText(QStringLiteral("*.csv"));
    settle(200);
    ok = save(&frame, "list-filtered.png") && ok;
    frame.filter_box()->edit()->clear();

    // Previews of a picture, a text and binary data, opened with the Space key.
    struct Shot {
        const char* folder;
        const char* name;
        const char* file;
    };
    for (const Shot& shot : {Shot{"Garden", "Rose.bmp", "preview-image.png"},
                             Shot{"Letters", "Dear Grandma.txt", "preview-text.png"},
                             Shot{"Photos", "at.bin", "preview-binary.png"}}) {
        const QList<QTreeWidgetItem*> folder =
            frame.tree()->findItems(QString::fromLatin1(shot.folder), Qt::MatchExactly | Qt::MatchRecursive);
        if (folder.isEmpty()) {
            std::fprintf(stderr, "no folder %s\n", shot.folder);
            ok = false;
            continue;
        }
        frame.tree()->setCurrentItem(folder.first());
        settle(100);
        int row = -1;
        for (int r = 0; r < frame.list()->rows()->rowCount(); ++r)
            if (frame.list()->rows()->row(r).name.endsWith(QString::fromLatin1(shot.name), Qt::CaseInsensitive))
                row = r;  // a deleted short name ("?AT.BIN") lost its first letter
        if (row < 0) {
            std::fprintf(stderr, "no row %s\n", shot.name);
            ok = false;
            continue;
        }
        frame.list()->setFocus();
        frame.list()->setCurrentIndex(frame.list()->rows()->index(row, 0));
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(frame.list(), &space);
        for (int k = 0; k < 600 && (frame.preview_window() == nullptr || frame.preview_window()->reading()); ++k)
            settle(50);
        if (frame.preview_window() == nullptr) {
            std::fprintf(stderr, "no preview of %s\n", shot.name);
            ok = false;
            continue;
        }
        settle(200);
        ok = save(frame.preview_window(), shot.file) && ok;
        frame.preview_window()->close();
        // Outside the application's own loop a closed window goes only when asked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return ok ? 0 : 1;
}
