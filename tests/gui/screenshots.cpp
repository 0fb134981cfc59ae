// Writes PNGs of what a user sees: the main window before and after scanning an image,
// the scan progress window, the drive and folder context menus, the list of a folder,
// the destination dialog, the recovering window, the list's filter box in use, and
// previews of a picture, a text and binary data.
//   kestrova_screenshots IMAGE OUTDIR
// With --doubtful, on a FAT image it makes with mkfs.fat and mtools: the tree and list
// with names the ANSI code page lacks, the recovering window writing such a file, and
// the warning after a recovery of interleaved files and an overwritten JPEG.
//   kestrova_screenshots --doubtful OUTDIR
#include "fat_tool_image.hpp"
#include "test_settings.hpp"
#include "ui/destination_dialog.hpp"
#include "ui/dialog_bar.hpp"
#include "ui/gui_document.hpp"
#include "ui/list_filter.hpp"
#include "ui/list_view.hpp"
#include "ui/main_frame.hpp"
#include "ui/preview_window.hpp"
#include "ui/progress_window.hpp"
#include "ui/qt_scan_ui.hpp"
#include "ui/recover_command.hpp"
#include "ui/recovering_window.hpp"
#include "ui/results_window.hpp"
#include "ui/tree_view.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidgetItem>

#include <QElapsedTimer>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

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

// Waits, without a fixed delay, for `done` or until `ms` have passed.
bool wait_for(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

int doubtful_shots() {
    QTemporaryDir work;
    const std::filesystem::path dir = work.path().toStdString();
    const std::string err = kestrova::test::make_fat_tool_image(
        dir / "names.img", 16384, "-F 16 -s 1",
        {"content j1 3000", "content r1 5000", "content g1 1500", "content k1 2000", "content l1 800",
         "content f1 1200", "content a 1536", "content b 1536", kestrova::test::make_documents,
         "m mcopy a ::/Alpha.dat", "m mcopy b ::/Beta.dat", kestrova::test::interleave_alpha_beta,
         "m mmd ::/Pics ::/Tmp ::/Unicode '::/Unicode/Фото'",
         // Note.txt takes the deleted Photo.jpg's clusters; nothing is written after the
         // deletions that follow.
         "m mcopy photo.jpg ::/Pics/Photo.jpg", "m mdel ::/Pics/Photo.jpg", "m mcopy note.txt ::/Tmp/Note.txt",
         "m mcopy j1 '::/Unicode/日本語の文書.txt'", "m mcopy r1 '::/Unicode/Русский текст.txt'",
         "m mcopy g1 '::/Unicode/Ελληνικά.txt'", "m mcopy k1 '::/Unicode/한국어.txt'",
         "m mcopy l1 '::/Unicode/Łódź.txt'", "m mcopy f1 '::/Unicode/Фото/снимок.txt'", "m mdel ::/Tmp/Note.txt",
         "m mdeltree '::/Unicode/Фото'", "m mdel '::/Unicode/*'", "m mdel ::/Alpha.dat ::/Beta.dat"});
    if (!err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    GuiDocument doc({(dir / "names.img").string()});
    CMainFrame frame(doc);
    QStringList messages;
    frame.scan_ui()->show_message = [&](kestrova::message_level, const QString& t) { messages << t; };
    frame.show();
    frame.initial_update();
    QTreeWidgetItem* node = frame.tree()->topLevelItem(frame.tree()->topLevelItemCount() - 1);
    for (int i = 0; i < frame.tree()->topLevelItemCount(); ++i)
        if (frame.tree()->topLevelItem(i)->text(0).startsWith(QStringLiteral("names.img")))
            node = frame.tree()->topLevelItem(i);
    kestrova::CUdxDoc& d = doc.doc();
    node->setExpanded(true);
    // Both scans over and the tree drawn for the last time.
    if (!wait_for(
            [&] {
                return d.scan_finished.load() == 1 && d.status_thread_alive.load() == 0 &&
                       frame.dialog_bar()->status_text()->text().endsWith(QStringLiteral("all scans completed."));
            },
            60000)) {
        std::fprintf(stderr, "the scan did not end\n");
        return 1;
    }
    std::vector<QTreeWidgetItem*> open{node};
    while (!open.empty()) {
        QTreeWidgetItem* it = open.back();
        open.pop_back();
        it->setExpanded(true);
        for (int i = 0; i < it->childCount(); ++i) open.push_back(it->child(i));
    }
    const auto folder = [&](const QString& name) {
        const auto hits = frame.tree()->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        return hits.isEmpty() ? nullptr : hits.first();
    };
    if (folder(QStringLiteral("Unicode")) == nullptr) {
        std::fprintf(stderr, "no folder Unicode\n");
        return 1;
    }
    // The tree may be drawn once more as the second scan ends, showing the drive's rows
    // again: the folder is chosen until the list shows its files.
    const auto list_shows = [&](const QString& name) {
        const QAbstractItemModel* m = frame.list()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data().toString() == name) return true;
        return false;
    };
    const bool shown = wait_for(
        [&] {
            if (list_shows(QStringLiteral("Łódź.txt"))) return true;
            frame.tree()->setCurrentItem(node);
            frame.tree()->setCurrentItem(folder(QStringLiteral("Unicode")));
            return list_shows(QStringLiteral("Łódź.txt"));
        },
        10000);
    if (!shown) {
        std::fprintf(stderr, "the list does not show the folder Unicode\n");
        return 1;
    }
    bool ok = save(&frame, "list-real-names.png");

    // A recovery of the folder: the recovering window as it writes the first file.
    RecoverCommand* cmd = frame.recover_command();
    cmd->show_message = [&](kestrova::message_level, const QString& t) { messages << t; };
    cmd->run_results_window = [&](RecoveryResultsWindow& results) {
        for (const auto& m : results.messages()) messages << m.text;
    };
    cmd->run_destination_dialog = [&](DestinationDialog& dialog) {
        dialog.path_edit()->setText(work.path() + QStringLiteral("/out"));
        dialog.ok_button()->click();
    };
    bool shot = false;
    cmd->on_recovering_window = [&](RecoveringWindow& win, QtRecoverySink& sink) {
        sink.on_file_done = [&](const RecoveredFile&) {
            if (shot) return;
            shot = true;
            win.show();
            wait_for([&] { return !win.file_name()->text().isEmpty(); }, 5000);
            ok = save(&win, "recovering-window-real-name.png") && ok;
        };
    };
    frame.list()->select_all_rows();
    cmd->run(false);

    // A recovery of the root's files: the results window with its table of warnings.
    frame.tree()->setCurrentItem(node);
    settle(200);
    ok = save(&frame, "list-overlap-notes.png") && ok;
    messages.clear();
    cmd->on_recovering_window = nullptr;
    cmd->run_destination_dialog = [&](DestinationDialog& dialog) {
        dialog.path_edit()->setText(work.path() + QStringLiteral("/out2"));
        dialog.ok_button()->click();
    };
    int rows = 0;
    cmd->run_results_window = [&](RecoveryResultsWindow& results) {
        for (const auto& m : results.messages()) std::printf("message: %s\n", qPrintable(m.text));
        rows = results.table()->rowCount();
        results.show();
        settle(300);
        ok = save(&results, "recovery-results.png") && ok;
    };
    frame.list()->select_all_rows();
    cmd->run(false);
    if (rows == 0) {
        std::fprintf(stderr, "no warning after the recovery\n");
        return 1;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kestrova::test::use_test_settings();  // the default settings, whatever the user's are
    if (argc == 3 && std::string(argv[1]) == "--doubtful") {
        out_dir = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(out_dir);
        return doubtful_shots();
    }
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

    {
        // The destination dialog inside a folder ("Up" first), and a folder selected.
        DestinationDialog dialog({}, {"/", "/tmp"}, &frame);
        dialog.show();
        dialog.offer(QStringLiteral("/usr"));
        settle(100);
        if (dialog.folder_list()->count() > 1) dialog.folder_list()->setCurrentRow(1);
        settle(200);
        ok = save(&dialog, "destination-dialog-inside.png") && ok;
        dialog.reject();
    }

    // The filter box in use: the files of "Work" whose names end in ".csv".
    frame.tree()->setCurrentItem(work.isEmpty() ? node : work.first());
    frame.filter_box()->scope()->setCurrentIndex(1);
    frame.filter_box()->edit()->setText(QStringLiteral("*.csv"));
    settle(200);
    ok = save(&frame, "list-filtered.png") && ok;
    frame.filter_box()->edit()->clear();
    frame.filter_box()->scope()->setCurrentIndex(0);
    // Searching the whole drive: text files of at least 1 KiB, with their folders.
    frame.filter_box()->edit()->setText(QStringLiteral("*.txt"));
    frame.filter_box()->min_size()->setText(QStringLiteral("1K"));
    settle(600);
    ok = save(&frame, "list-search-drive.png") && ok;
    frame.filter_box()->min_size()->clear();
    frame.filter_box()->edit()->clear();
    settle(400);
    {
        // The drive node's tooltip.
        const QPoint at = frame.tree()->visualItemRect(node).center();
        QHelpEvent help(QEvent::ToolTip, at, frame.tree()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(frame.tree()->viewport(), &help);
        settle(300);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("QTipLabel")) ok = save(w, "drive-tooltip.png") && ok;
        QToolTip::hideText();
    }
    {
        // A refusal with its reason under it.
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(app_title),
                        QStringLiteral("E: is not accessible\nno FAT or NTFS file system found"), QMessageBox::Ok,
                        &frame);
        box.show();
        settle(200);
        ok = save(&box, "refusal-with-reason.png") && ok;
    }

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

    {
        // The results of a recovery that met a read error and thirty doubtful files: one
        // window, the table scrolls.
        std::vector<RecoveryResultsWindow::Message> messages{
            {kestrova::message_level::information, QStringLiteral("File(s) were recovered to:\n/home/user/recovered")},
            {kestrova::message_level::warning, QString::fromUtf8("Couldn\u00B4t read some sector from FAT drive.")}};
        std::vector<RecoveryResultsWindow::Warning> warnings;
        for (int i = 10; i < 40; ++i)
            warnings.push_back({QStringLiteral("/home/user/recovered/Photos/photo%1.jpg").arg(i),
                                QStringLiteral("does not look like a JPEG file (its content is text/plain): it may "
                                               "have been overwritten or put together from the wrong clusters")});
        RecoveryResultsWindow results(false, std::move(messages), QString::fromLatin1(text_doubtful_copies), warnings,
                                      &frame);
        results.show();
        settle(300);
        ok = save(&results, "recovery-results-not-all-written.png") && ok;
    }
    return ok ? 0 : 1;
}
