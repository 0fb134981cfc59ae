// The desktop program's main window, drive tree and scan flow, driven offscreen.
#include "catalogue/catalogue.hpp"
#include "failing_media.hpp"
#include "platform/code_page.hpp"
#include "restore_fixture.hpp"
#include "scan/folder_rows.hpp"
#include "scan/scan_driver.hpp"
#include "scan/tree_draw.hpp"
#include "test_settings.hpp"
#include "test_support.hpp"
#include "ui/dialog_bar.hpp"
#include "ui/gui_document.hpp"
#include "ui/list_view.hpp"
#include "ui/lock_indicators.hpp"
#include "ui/main_frame.hpp"
#include "ui/progress_window.hpp"
#include "ui/qt_scan_ui.hpp"
#include "ui/tree_view.hpp"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidgetItem>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

using namespace kestrova;
using namespace kestrova::ui;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int scan_timeout_ms = 60000;

QString work_path(const char* name) { return QStringLiteral(KESTROVA_GUI_TEST_WORK_DIR "/") + QLatin1String(name); }

// Makes a FAT16 image with deleted files and folders by the demo script (mkfs.fat, mtools).
QString demo_image() {
    static QString path;
    if (path.isEmpty()) {
        const QString dir = work_path("demo");
        const std::string cmd = std::string(KESTROVA_SOURCE_DIR "/scripts/make-demo-image ") + dir.toStdString() +
                                " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return {};
        path = dir + QStringLiteral("/demo.img");
    }
    return path;
}

struct Window {
    std::unique_ptr<GuiDocument> doc;
    std::unique_ptr<CMainFrame> frame;
    QStringList messages;  // message boxes and warnings, in order

    explicit Window(const QString& image)
        : Window(image.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{image.toStdString()}) {}

    explicit Window(std::vector<std::string> sources, ScanPasses passes = standard_scan_passes()) {
        doc = std::make_unique<GuiDocument>(std::move(sources));
        frame = std::make_unique<CMainFrame>(*doc, nullptr, std::move(passes));
        frame->scan_ui()->show_message = [this](message_level, const QString& t) { messages << t; };
        frame->tree()->warn = [this](const QString& t) { messages << t; };
        frame->initial_update();
    }

    // The drive node of the image (its display name starts with the file name).
    QTreeWidgetItem* image_node(const QString& file_name) const {
        for (int i = 0; i < frame->tree()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* it = frame->tree()->topLevelItem(i);
            if (it->text(0).startsWith(file_name)) return it;
        }
        return nullptr;
    }

    // Expands the node as the user does and waits until the first scan is over and
    // its result drawn (the worker sets scanner_idle after drawing the tree).
    bool scan(QTreeWidgetItem* node) {
        node->setExpanded(true);
        CUdxDoc& d = doc->doc();
        return QTest::qWaitFor([&] { return d.scan_done.load() == 1 && d.scanner_idle.load() == 1; },
                               scan_timeout_ms);
    }

    // Scans the node with the second scan held at its first step (as a recovery's
    // pause holds it): true once the sweep is parked there and the status thread has
    // shown its "Stop" caption, so the sweep counts as running.
    bool scan_to_held_sweep(QTreeWidgetItem* node) {
        doc->doc().worker_pause_request = 1;
        if (!scan(node)) return false;
        ScanController& c = frame->control();
        return QTest::qWaitFor([&] { return c.wait_sweep_parked(0ms); }, scan_timeout_ms) &&
               QTest::qWaitFor([&] { return frame->dialog_bar()->stop_button()->text() == QLatin1String("Stop"); },
                               scan_timeout_ms);
    }

    QString bar_text() const { return frame->dialog_bar()->status_text()->text(); }
};

// Holds a scan pass at its start until the test lets it go (the test lets go on
// every way out, or the window could not end the pass's thread).
class PassGate {
public:
    void enter() {
        std::unique_lock lock(m_);
        entered_ = true;
        cv_.wait(lock, [&] { return released_; });
    }
    bool entered() {
        std::lock_guard lock(m_);
        return entered_;
    }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool released_ = false;
};

// A fixture image unpacked by the test support (its file name is the fixture's).
std::string fixture_image(const char* name) { return test::fixture_image(name).string(); }

// A FAT image made by mkfs.fat, with `files` written by mcopy (a name after "-" is
// deleted again by mdel):
// `kib` KiB, under the work folder. Empty when the tools are missing.
QString made_fat_image(const char* name, int kib, const std::vector<std::string>& files = {}) {
    const QString path = work_path(name);
    QFile::remove(path);
    std::string cmd = "mkfs.fat -C '" + path.toStdString() + "' " + std::to_string(kib) + " >/dev/null 2>&1";
    for (const std::string& f : files) {
        // "-NAME": written, then deleted.
        const bool gone = f.starts_with('-');
        const std::string name = gone ? f.substr(1) : f;
        const std::string src = work_path("made-file.txt").toStdString();
        std::ofstream(src) << "contents of " << name << "\n";
        cmd += " && mcopy -i '" + path.toStdString() + "' '" + src + "' ::" + name + " >/dev/null 2>&1";
        if (gone) cmd += " && mdel -i '" + path.toStdString() + "' ::" + name + " >/dev/null 2>&1";
    }
    return std::system(cmd.c_str()) == 0 ? path : QString();
}

// Waits until the scan and its second scan have ended and the status thread with them.
bool all_scans_over(CUdxDoc& doc) {
    return QTest::qWaitFor(
        [&] {
            return doc.scan_done.load() == 1 && doc.scanner_idle.load() == 1 && doc.scan_finished.load() == 1 &&
                   doc.status_thread_alive.load() == 0;
        },
        scan_timeout_ms);
}

// Every list row names the catalogue record it shows, in the catalogue of the drive
// scanned now.
void check_rows_are_current(Window& w) {
    CUdxListView* list = w.frame->list();
    if (list->rows()->rowCount() == 0) return;
    QVERIFY(list->rows_current());
    CUdxDoc& doc = w.doc->doc();
    std::lock_guard lock(doc.catalogue_mutex);
    for (int r = 0; r < list->rows()->rowCount(); ++r) {
        const FolderListModel::Row& row = list->rows()->row(r);
        QVERIFY(row.index < doc.catalogue->size());
        const CCatalogueRecord& rec = doc.catalogue->at(row.index);
        QCOMPARE(row.name, rec.unicode_name.empty() ? QString::fromStdString(platform::ansi_to_utf8(rec.name))
                                                    : QString::fromStdString(shown_name(rec)));
    }
}

QStringList child_texts(const QTreeWidgetItem* it) {
    QStringList out;
    for (int i = 0; i < it->childCount(); ++i) out << it->child(i)->text(0);
    return out;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() { test::use_test_settings(); }
    void platform_check_data();
    void platform_check();
    void layout_and_menus();
    void drive_nodes_and_search_entries();
    void option_toggles();
    void scan_draws_folders_with_codes();
    void context_menus_follow_the_rules();
    void tree_recovery_checks();
    void progress_window_keys_and_button();
    void unreadable_image_leaves_no_scan_behind();
    void status_bar_lock_panes();
    void new_scan_supersedes_a_running_sweep();
    void closing_during_the_sweep_ends_both_threads();
    void skip_ends_only_the_protected_files_phase_data();
    void skip_ends_only_the_protected_files_phase();
    void partitions_are_drive_nodes();
    void unread_sectors_are_reported();
    void help_topics_open_with_their_text();
    void short_source_is_reported();
    void windows_volume_with_nothing_deleted_is_refused();
    void unreadable_fat_shows_its_failure_and_nothing_of_the_last_drive();
    void drive_with_nothing_found_refuses_recover_all();
    void keyboard_expand_refills_the_list();
    void open_image_during_a_sweep_keeps_every_node_on_its_drive();
    void double_click_in_a_collapsed_drive_starts_no_scan();
    void cancel_and_close_end_the_drawing_data();
    void cancel_and_close_end_the_drawing();
};

void MainWindowTest::platform_check_data() {
    QTest::addColumn<QString>("machine");
    QTest::addColumn<bool>("ok");
    QTest::newRow("x86_64") << "x86_64" << true;
    QTest::newRow("i686") << "i686" << true;
    QTest::newRow("aarch64") << "aarch64" << false;
    QTest::newRow("riscv64") << "riscv64" << false;
}

void MainWindowTest::platform_check() {
    QFETCH(QString, machine);
    QFETCH(bool, ok);
    const PlatformCheck c = check_platform(machine.toStdString());
    QCOMPARE(c.ok, ok);
    QCOMPARE(QString::fromStdString(c.warning), ok ? QString() : QStringLiteral("Only x86 based processors are supported."));
}

void MainWindowTest::layout_and_menus() {
    Window w{QString()};
    QCOMPARE(w.frame->windowTitle(), QStringLiteral("Please open a drive - Kestrova Professional 2.25"));
    QStringList menus;
    for (QAction* a : w.frame->menuBar()->actions()) menus << a->text();
    QCOMPARE(menus, (QStringList{"&Search", "&Recover", "&Help"}));

    QMenu* recover = w.frame->menuBar()->actions().at(1)->menu();
    QStringList items;
    for (QAction* a : recover->actions()) items << a->text();
    QCOMPARE(items, (QStringList{"Select all files in right pane", "&Recover selected files"}));

    QMenu* help = w.frame->menuBar()->actions().at(2)->menu();
    items.clear();
    for (QAction* a : help->actions()) items << a->text();
    QCOMPARE(items, (QStringList{"&Help Topics", "FAQ (Frequently asked questions)", "&About the program..."}));
    QMenu* faq = help->actions().at(1)->menu();
    QCOMPARE(faq->actions().size(), 7);
    QCOMPARE(faq->actions().at(3)->text(),
             QStringLiteral("Why can`t I recover files to the original drive where they were deleted from?"));

    // Dialog bar: Recover, status text, progress bar, a stop button with no caption.
    QCOMPARE(w.frame->dialog_bar()->recover_button()->text(), QStringLiteral("Recover"));
    QVERIFY(w.frame->dialog_bar()->stop_button()->text().isEmpty());
    // The list shows its four headings before any folder is chosen.
    QStringList heads;
    for (int i = 0; i < 4; ++i) heads << w.frame->list()->model()->headerData(i, Qt::Horizontal).toString();
    QCOMPARE(heads, (QStringList{"Name", "Size", "Recovery Chances", "Start"}));
    QCOMPARE(w.frame->list()->columnWidth(2), 200);
}

void MainWindowTest::drive_nodes_and_search_entries() {
    const QString img = demo_image();
    if (img.isEmpty()) QSKIP("mkfs.fat and mtools are needed to make the demo image");
    Window w(img);
    QTreeWidgetItem* node = w.image_node(QStringLiteral("demo.img"));
    QVERIFY(node != nullptr);
    const auto& drives = w.doc->app().g_drives;
    QCOMPARE(w.frame->tree()->topLevelItemCount(), static_cast<int>(drives.size()));
    for (std::size_t i = 0; i < drives.size(); ++i) {
        QTreeWidgetItem* it = w.frame->tree()->topLevelItem(static_cast<int>(i));
        QCOMPARE(CUdxTreeView::code_of(it), static_cast<int>(i) + 2);
        QCOMPARE(child_texts(it), QStringList{"scanning..."});
        QCOMPARE(CUdxTreeView::code_of(it->child(0)), 0);
    }
    // One "Scan drive x:" per drive, in letter order, before "Find long FAT filenames".
    QStringList entries;
    for (QAction* a : w.frame->search_menu()->actions()) {
        if (a == w.frame->long_names_action()) break;
        entries << a->text();
    }
    QStringList expected;
    std::vector<char> letters;
    for (const auto& d : drives) letters.push_back(d.letter);
    std::sort(letters.begin(), letters.end());
    for (char l : letters) expected << QStringLiteral("Scan drive %1:").arg(QLatin1Char(l));
    QCOMPARE(entries, expected);
}

void MainWindowTest::option_toggles() {
    Window w{QString()};
    QAction* longn = w.frame->long_names_action();
    QVERIFY(longn->isChecked());
    longn->trigger();
    QVERIFY(!longn->isChecked());
    QCOMPARE(w.doc->doc().find_long_names, 0);
    longn->trigger();
    QVERIFY(longn->isChecked());
    QCOMPARE(w.doc->doc().find_long_names, 1);
    QAction* empty = w.frame->empty_files_action();
    QVERIFY(!empty->isChecked());
    empty->trigger();
    QCOMPARE(w.doc->doc().include_empty_files, 1);
}

void MainWindowTest::scan_draws_folders_with_codes() {
    const QString img = demo_image();
    if (img.isEmpty()) QSKIP("mkfs.fat and mtools are needed to make the demo image");
    Window w(img);
    QTreeWidgetItem* node = w.image_node(QStringLiteral("demo.img"));
    QVERIFY(node != nullptr);
    QVERIFY(w.scan(node));
    CUdxDoc& doc = w.doc->doc();
    const std::int32_t code = CUdxTreeView::code_of(node);
    QCOMPARE(doc.current_drive_code, code);
    QCOMPARE(w.frame->windowTitle(), QStringLiteral("Drive %1  - Kestrova Professional 2.25").arg(QLatin1Char(doc.current_drive->letter)));
    QVERIFY(w.frame->progress_window() == nullptr || !w.frame->progress_window()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(w.frame->dialog_bar()->status_text()->text(),
                              QStringLiteral("%1: first scan completed.").arg(QLatin1Char(doc.current_drive->letter)),
                              scan_timeout_ms);
    // The second scan inserts into the catalogue that the checks below read: they wait
    // for its end (the UI thread itself reads it only under its lock).
    QVERIFY(all_scans_over(doc));

    // Every folder node's code names its catalogue record, whose name it shows, and
    // sits under the node of its parent folder.
    int folders = 0;
    std::vector<QTreeWidgetItem*> stack{node};
    while (!stack.empty()) {
        QTreeWidgetItem* it = stack.back();
        stack.pop_back();
        for (int i = 0; i < it->childCount(); ++i) {
            QTreeWidgetItem* c = it->child(i);
            const std::int32_t cc = CUdxTreeView::code_of(c);
            if (cc == 0) {  // message children stand only under the drive node
                QCOMPARE(it, node);
                continue;
            }
            QVERIFY2(cc >= 64, qPrintable(c->text(0)));
            QCOMPARE(cc % 64, code);
            const CCatalogueRecord& r = doc.catalogue->at(static_cast<std::size_t>(cc / 64));
            QCOMPARE(c->text(0), QString::fromStdString(platform::ansi_to_utf8(r.name)));
            QVERIFY(r.kind == 3 || r.kind == 4);
            const int parent_code = CUdxTreeView::code_of(it);
            const int parent_depth = parent_code >= 64 ? doc.catalogue->at(parent_code / 64).depth : 0;
            QCOMPARE(r.depth, parent_depth + 1);
            ++folders;
            stack.push_back(c);
        }
    }
    QVERIFY(folders > 0);
    // The demo image's deleted folder "Work/Old Reports" is drawn as a deleted folder.
    const QList<QTreeWidgetItem*> hits = w.frame->tree()->findItems(QStringLiteral("Old Reports"), Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits[0]->parent()->text(0), QStringLiteral("Work"));
    QCOMPARE(doc.catalogue->at(static_cast<std::size_t>(CUdxTreeView::code_of(hits[0]) / 64)).kind, 4);
}

void MainWindowTest::context_menus_follow_the_rules() {
    const QString img = demo_image();
    if (img.isEmpty()) QSKIP("mkfs.fat and mtools are needed to make the demo image");
    Window w(img);
    CUdxTreeView* tree = w.frame->tree();
    QTreeWidgetItem* node = w.image_node(QStringLiteral("demo.img"));
    QCOMPARE(tree->popup_for(node), 0);  // not scanned yet
    QVERIFY(w.scan(node));
    QCOMPARE(tree->popup_for(node), 3);
    QVERIFY(node->childCount() > 0);
    QCOMPARE(tree->popup_for(node->child(0)), 2);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i) != node) QCOMPARE(tree->popup_for(tree->topLevelItem(i)), 0);

    // The popup's texts as the user sees them.
    tree->menu_hook = [](QMenu&) {};
    const QPoint at = tree->visualItemRect(node).center();
    QContextMenuEvent ev(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(tree->viewport(), &ev);
    QCOMPARE(tree->last_menu_actions, (QStringList{"Recover all deleted files on this drive", "Cancel"}));
    QCOMPARE(tree->context_item, node);
}

void MainWindowTest::tree_recovery_checks() {
    const QString img = demo_image();
    if (img.isEmpty()) QSKIP("mkfs.fat and mtools are needed to make the demo image");
    Window w(img);
    CUdxTreeView* tree = w.frame->tree();
    QTreeWidgetItem* node = w.image_node(QStringLiteral("demo.img"));
    QCOMPARE(tree->validate_tree_recovery(false), 0);
    tree->setCurrentItem(node->child(0));  // "scanning..." before any scan
    QCOMPARE(tree->validate_tree_recovery(true), 0);
    QCOMPARE(w.messages.takeLast(), QStringLiteral("This item can not be recovered."));
    tree->setCurrentItem(node);
    QCOMPARE(tree->validate_tree_recovery(true), 10);
    QCOMPARE(w.messages.takeLast(), QStringLiteral("You need to scan this drive before files can be recovered from it."));
    QVERIFY(w.scan(node));
    tree->setCurrentItem(node);
    QCOMPARE(tree->validate_tree_recovery(true), 1);
}

void MainWindowTest::progress_window_keys_and_button() {
    ProgressWindow pw;
    bool done = false;
    int presses = 0;
    pw.scan_done = [&] { return done; };
    pw.on_button = [&] { ++presses; };
    pw.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pw));
    QCOMPARE(pw.button()->text(), QStringLiteral("Cancel Scan"));
    QTest::keyClick(&pw, Qt::Key_Return);
    QVERIFY(pw.isVisible());
    QCOMPARE(presses, 0);
    QTest::keyClick(&pw, Qt::Key_Escape);
    QVERIFY(pw.isVisible());  // the scan still runs
    QTest::mouseClick(pw.button(), Qt::LeftButton);
    QCOMPARE(pw.button()->text(), QStringLiteral("Please wait..."));
    QCOMPARE(presses, 1);
    done = true;
    QTest::keyClick(&pw, Qt::Key_Escape);
    QVERIFY(!pw.isVisible());
}

void MainWindowTest::unreadable_image_leaves_no_scan_behind() {
    // An image whose first sector is no boot sector is refused before a scan starts.
    const QString path = work_path("blank.img");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(1024 * 1024, '\0'));
    f.close();
    Window w(path);
    QTreeWidgetItem* node = w.image_node(QStringLiteral("blank.img"));
    QVERIFY(node != nullptr);
    node->setExpanded(true);
    QVERIFY(!w.frame->scan_running());
    QCOMPARE(w.doc->doc().scanner_idle.load(), 1);
    QVERIFY(!w.messages.isEmpty());
    QVERIFY(w.frame->progress_window() == nullptr);
    QVERIFY(!node->isExpanded());
}

void MainWindowTest::status_bar_lock_panes() {
    // The keyboard LEDs as the kernel lists them: any lit LED of a key turns it on.
    const fs::path leds = fs::path(KESTROVA_GUI_TEST_WORK_DIR) / "leds";
    fs::remove_all(leds);
    auto led = [&](const char* name, const char* brightness) {
        fs::create_directories(leds / name);
        std::ofstream(leds / name / "brightness") << brightness << "\n";
    };
    QCOMPARE(read_lock_states(leds / "absent").caps, false);
    led("input3::capslock", "0");
    led("input7::capslock", "1");
    led("input3::numlock", "0");
    led("input3::scrolllock", "0");
    led("phy0-led", "1");
    LockStates s = read_lock_states(leds);
    QVERIFY(s.caps);
    QVERIFY(!s.num);
    QVERIFY(!s.scroll);

    // The main window's status bar: the message pane, then CAP, NUM and SCRL.
    Window w{QString()};
    LockIndicators* panes = w.frame->lock_indicators();
    QVERIFY(panes != nullptr);
    QCOMPARE(panes->texts(), (QStringList{"CAP", "NUM", "SCRL"}));
    QStatusBar* bar = w.frame->statusBar();
    QCOMPARE(panes->caps()->parentWidget(), bar);
    QCOMPARE(bar->currentMessage(), QStringLiteral("Ready"));
    w.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
    QVERIFY(panes->caps()->x() < panes->num()->x());
    QVERIFY(panes->num()->x() < panes->scroll()->x());

    // The panes follow the LEDs they read.
    LockIndicators own(bar, leds);
    QVERIFY(own.caps()->isEnabled());
    QVERIFY(!own.num()->isEnabled());
    led("input3::numlock", "1");
    QTest::keyClick(w.frame->tree(), Qt::Key_NumLock);
    QVERIFY(own.num()->isEnabled());
    QVERIFY(!own.scroll()->isEnabled());
}

void MainWindowTest::new_scan_supersedes_a_running_sweep() {
    Window w(std::vector<std::string>{fixture_image("fat16-lost-folders"), fixture_image("fat16-scenarios")});
    QTreeWidgetItem* first = w.image_node(QStringLiteral("fat16-lost-folders.img"));
    QTreeWidgetItem* second = w.image_node(QStringLiteral("fat16-scenarios.img"));
    QVERIFY(first != nullptr && second != nullptr);
    QVERIFY(w.scan_to_held_sweep(first));
    CUdxDoc& doc = w.doc->doc();
    const char first_letter = doc.current_drive->letter;
    QCOMPARE(child_texts(first).last(), QString::fromLatin1(text_scanning));
    w.frame->tree()->setCurrentItem(first->child(0));
    QVERIFY(w.frame->list()->rows()->rowCount() > 0);

    // The other drive, from the Search menu as a user may do it. The held sweep of the
    // first drive ends; the new drive's own sweep must run freely.
    const char second_letter = w.doc->app().g_drives.at(static_cast<std::size_t>(CUdxTreeView::code_of(second) - 2)).letter;
    QAction* entry = nullptr;
    for (QAction* a : w.frame->search_menu()->actions())
        if (a->text() == QStringLiteral("Scan drive %1:").arg(QLatin1Char(second_letter))) entry = a;
    QVERIFY(entry != nullptr);
    entry->trigger();
    w.frame->control().recover_hooks().resume_background();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return doc.scan_done.load() == 1 && doc.scanner_idle.load() == 1 && doc.scan_finished.load() == 1 &&
                   doc.status_thread_alive.load() == 0;
        },
        scan_timeout_ms));
    QVERIFY(w.frame->control().wait_status_ended(1ms));

    // The old drive: one empty placeholder child, collapsed; its sweep reported nothing.
    QCOMPARE(child_texts(first), QStringList{QString()});
    QCOMPARE(CUdxTreeView::code_of(first->child(0)), 0);
    QVERIFY(!first->isExpanded());
    // The new drive scanned to its end, shown everywhere.
    const char letter = doc.current_drive->letter;
    QCOMPARE(letter, second_letter);
    QVERIFY(letter != first_letter);
    QCOMPARE(doc.current_drive_code, CUdxTreeView::code_of(second));
    QTRY_COMPARE_WITH_TIMEOUT(w.bar_text(), QStringLiteral("%1: all scans completed.").arg(QLatin1Char(letter)),
                              scan_timeout_ms);
    QCOMPARE(w.frame->windowTitle(), QStringLiteral("Drive %1  - Kestrova Professional 2.25").arg(QLatin1Char(letter)));
    QVERIFY(w.frame->dialog_bar()->stop_button()->text().isEmpty());
    QVERIFY(second->childCount() > 0);
    QVERIFY(!child_texts(second).contains(QString::fromLatin1(text_scanning)));
    QCOMPARE(w.frame->tree()->popup_for(second), 3);
    QCOMPARE(w.frame->tree()->popup_for(first), 0);
    for (const QString& m : w.messages) QVERIFY2(false, qPrintable(m));
}

void MainWindowTest::closing_during_the_sweep_ends_both_threads() {
    Window w(std::vector<std::string>{fixture_image("fat16-lost-folders")});
    w.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
    QVERIFY(w.scan_to_held_sweep(w.image_node(QStringLiteral("fat16-lost-folders.img"))));
    ScanController& c = w.frame->control();
    QVERIFY(c.worker_exists());
    QVERIFY(c.status_thread_exists());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(w.frame->close());
    const qint64 ms = clock.elapsed();
    qInfo("closing during the sweep took %lld ms", ms);
    QVERIFY(!c.worker_exists());
    QVERIFY(!c.status_thread_exists());
    CUdxDoc& doc = w.doc->doc();
    QCOMPARE(doc.scan_finished.load(), 1);
    QCOMPARE(doc.status_thread_alive.load(), 0);
    QVERIFY(!doc.scan_handle.valid());  // the volume is released
    // Calls the threads queued before they ended run on a closed window, harmlessly.
    QCoreApplication::sendPostedEvents();
    QVERIFY(!w.frame->isVisible());
    QVERIFY(w.frame->progress_window() == nullptr);
}

void MainWindowTest::skip_ends_only_the_protected_files_phase_data() {
    QTest::addColumn<bool>("skip");
    QTest::newRow("Skip pressed") << true;
    QTest::newRow("phase runs") << false;
}

void MainWindowTest::skip_ends_only_the_protected_files_phase() {
    QFETCH(bool, skip);
    const test::restore_image& fixture = test::restore_fixture("fat");
    if (fixture.image.empty()) QSKIP(fixture.skip_reason.c_str());
    // The restore pass waits at its start, while the window shows "Skip".
    auto gate = std::make_shared<PassGate>();
    ScanPasses passes = standard_scan_passes();
    passes.fat_restore_pass = [gate, pass = passes.fat_restore_pass](CUdxDoc& d, ScanUi& ui) {
        gate->enter();
        pass(d, ui);
    };
    Window w(std::vector<std::string>{fixture.image.string()}, std::move(passes));
    const auto let_go = qScopeGuard([gate] { gate->release(); });
    QTreeWidgetItem* node = w.image_node(QString::fromStdString(fixture.image.filename().string()));
    QVERIFY(node != nullptr);
    node->setExpanded(true);
    QVERIFY(QTest::qWaitFor([&] { return gate->entered(); }, scan_timeout_ms));
    ProgressWindow* pw = w.frame->progress_window();
    QVERIFY(pw != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(pw->button()->text(), QStringLiteral("Skip"), scan_timeout_ms);
    QString phase_text = QString::fromLatin1(text_protected_files);
    phase_text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QCOMPARE(pw->status_text()->toPlainText(), phase_text);
    CUdxDoc& doc = w.doc->doc();
    if (skip) {
        QTest::mouseClick(pw->button(), Qt::LeftButton);
        QCOMPARE(pw->button()->text(), QStringLiteral("Please wait..."));
        QCOMPARE(doc.stop_requested.load(), 1);
        QTest::keyClick(pw, Qt::Key_Escape);  // the first scan still runs
        QVERIFY(pw->isVisible());
    }
    gate->release();

    // The first scan goes on to its end, and the window closes as it always does;
    // the second scan follows.
    QVERIFY(w.scan(node));
    QTRY_VERIFY_WITH_TIMEOUT(w.frame->progress_window() == nullptr || !w.frame->progress_window()->isVisible(),
                             scan_timeout_ms);
    QVERIFY(QTest::qWaitFor([&] { return doc.scan_finished.load() == 1 && doc.status_thread_alive.load() == 0; },
                            scan_timeout_ms));
    QTRY_COMPARE_WITH_TIMEOUT(w.bar_text(),
                              QStringLiteral("%1: all scans completed.").arg(QLatin1Char(doc.current_drive->letter)),
                              scan_timeout_ms);
    std::size_t copies = 0;
    bool draft = false;
    {
        std::lock_guard lock(doc.catalogue_mutex);
        doc.catalogue->for_each(0, doc.catalogue->size(), [&](std::size_t, const CCatalogueRecord& r) {
            copies += r.whole_copy == 1 ? 1 : 0;
            draft = draft || (r.kind == kind_deleted_file && test::volume_name_matches(r.name, "draft.txt"));
            return true;
        });
        QCOMPARE(doc.catalogue->at(doc.catalogue->size() - 1).depth, depth_end);
    }
    QVERIFY(draft);  // what the first scan found before the phase stays
    QCOMPARE(copies, skip ? std::size_t{0} : fixture.expect["copies"].size());
    QVERIFY(node->childCount() > 0);
    QVERIFY(w.messages.isEmpty());
}

// A whole-disk image with a FAT32 and an NTFS partition (GPT made by sgdisk): each
// partition is a drive node of its own, and each scans as its volume does.
void MainWindowTest::partitions_are_drive_nodes() {
    const std::string dir = work_path("partitions").toStdString();
    const std::string cmd = (test::fixture_dir() / "make_partitioned_images.sh").string() + " '" + dir + "' '" +
                            test::fixture_image("fat32-512").string() + "' '" +
                            test::fixture_image("ntfs-4k").string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) QSKIP("make_partitioned_images.sh failed (sgdisk, sfdisk: run scripts/setup)");
    Window w(QString::fromStdString(dir + "/gpt-two.img"));
    QTreeWidgetItem* first = w.image_node(QStringLiteral("gpt-two.img partition 1 ("));
    QTreeWidgetItem* second = w.image_node(QStringLiteral("gpt-two.img partition 2 ("));
    QVERIFY(first != nullptr);
    QVERIFY(second != nullptr);
    QVERIFY(w.image_node(QStringLiteral("gpt-two.img (")) == nullptr);  // no node for the whole disk
    CUdxDoc& doc = w.doc->doc();
    for (auto [node, fs] : {std::pair{second, "NTFS"}, std::pair{first, "FAT32"}}) {
        QVERIFY(w.scan(node));
        QCOMPARE(QString::fromStdString(doc.current_drive->fs_name), QString::fromLatin1(fs));
        QVERIFY2(node->childCount() > 0, fs);
        QVERIFY(w.messages.isEmpty());
        if (doc.current_drive->fs_name == "FAT32")
            QVERIFY(QTest::qWaitFor([&] { return doc.status_thread_alive.load() == 0; }, scan_timeout_ms));
    }
}

void MainWindowTest::unread_sectors_are_reported() {
    if (const std::string why = test::fuse_unavailable(); !why.empty()) QSKIP(why.c_str());
    const std::string image = fixture_image("ntfs-c1k");
    // Where the MFT record of "entry 17.txt" lies, from a scan of the intact image.
    std::uint64_t sector = 0;
    {
        Window w(QString::fromStdString(image));
        QVERIFY(w.scan(w.image_node(QStringLiteral("ntfs-c1k.img"))));
        QVERIFY(w.messages.isEmpty());
        QCOMPARE(w.doc->doc().failed_reads.load(), 0u);
        w.doc->doc().catalogue->for_all([&](std::size_t, const CCatalogueRecord& r) {
            if (r.name == "entry 17.txt") sector = r.record_sector;
            return true;
        });
    }
    QVERIFY(sector > 0);

    // The same image with that record unreadable: the scan ends, and says the results have gaps.
    const fs::path work = work_path("unread-sectors").toStdString();
    fs::remove_all(work);
    std::string error;
    auto disk = test::eio_disk::start({image, {{sector, sector + 1}}, {}, {}, {}, {}}, work, error);
    QVERIFY2(disk.has_value(), error.c_str());
    Window w(QString::fromStdString(disk->file().string()));
    QVERIFY(w.scan(w.image_node(QStringLiteral("disk.img"))));
    QVERIFY(QTest::qWaitFor([&] { return !w.messages.isEmpty(); }, scan_timeout_ms));
    const std::uint64_t failed = w.doc->doc().failed_reads.load();
    QVERIFY(failed > 0);
    QCOMPARE(w.messages, QStringList{unread_sectors_text(failed)});
    QVERIFY(w.messages[0].startsWith(QStringLiteral("Some sectors could not be read during the scan (")));
    QVERIFY(w.messages[0].endsWith(
        QStringLiteral("); deleted files and folders stored there are missing from the results.")));
    QCOMPARE(unread_sectors_text(1), QStringLiteral("Some sectors could not be read during the scan (1 failed read); "
                                                    "deleted files and folders stored there are missing from the results."));
}

// Help Topics and every FAQ entry show their page, scrolled to their own topic.
void MainWindowTest::help_topics_open_with_their_text() {
    Window w{QString()};
    QMenu* help = w.frame->menuBar()->actions().at(2)->menu();
    help->actions().at(0)->trigger();
    auto* browser = w.frame->findChild<QTextBrowser*>(QStringLiteral("help_window"));
    QVERIFY(browser != nullptr);
    QVERIFY(browser->isVisible());
    QVERIFY(browser->toPlainText().contains(QStringLiteral("Finding deleted files")));
    QVERIFY(browser->toPlainText().contains(QStringLiteral("Recovery chances")));

    QMenu* faq = help->actions().at(1)->menu();
    const QList<QAction*> entries = faq->actions();
    QCOMPARE(entries.size(), 7);
    const int topics[] = {1001, 1002, 1003, 1004, 1005, 1007, 1008};
    for (int i = 0; i < entries.size(); ++i) {
        entries.at(i)->trigger();
        QCOMPARE(browser->source().fragment(), QStringLiteral("topic%1").arg(topics[i]));
        // The page holds the topic's heading and an answer after it.
        const QString text = browser->toPlainText();
        const qsizetype at = text.lastIndexOf(entries.at(i)->text());
        QVERIFY2(at >= 0, qPrintable(entries.at(i)->text()));
        QVERIFY(text.size() > at + entries.at(i)->text().size() + 40);
    }
    // Answers speak of this program on Linux, not of Windows drive letters.
    const QString text = browser->toPlainText();
    QVERIFY(text.contains(QStringLiteral("apt remove kestrova")));
    QVERIFY(text.contains(QStringLiteral("mounted file system")));
}

// An image cut short: one warning that says how much of the volume is there, before the
// one for the reads of the missing part.
void MainWindowTest::short_source_is_reported() {
    const std::string whole = test::file_bytes(fixture_image("fat16-small"));
    const fs::path work = work_path("short-source").toStdString();
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path cut = work / "cut.img";
    std::ofstream(cut, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(whole.size() / 2));
    Window w(QString::fromStdString(cut.string()));
    QVERIFY(w.scan(w.image_node(QStringLiteral("cut.img"))));
    QVERIFY(QTest::qWaitFor([&] { return !w.messages.isEmpty(); }, scan_timeout_ms));
    const CUdxDoc& doc = w.doc->doc();
    const std::uint64_t held = whole.size() / 2 / doc.current_drive->bytes_per_sector;
    QCOMPARE(doc.missing_sectors.load(), used_volume_sectors(*doc.current_drive) - held);
    QCOMPARE(w.messages.first(), short_source_text(doc.volume_sectors.load(), doc.missing_sectors.load()));
    QCOMPARE(short_source_text(12032, 6016),
             QStringLiteral("The drive holds only 6016 of the 12032 sectors its file system uses (the copy may have "
                            "been cut short); deleted files and folders stored in the missing sectors are missing from "
                            "the results."));
    // Reads of the missing part during the first scan add the unread-sectors warning right
    // after it; the sweep that follows may count more reads, which no box reports, so the
    // document's count is no guide here.
    if (w.messages.size() > 1)
        QVERIFY(w.messages.at(1).startsWith(QStringLiteral("Some sectors could not be read during the scan (")));
}

// Windows 8 and later keep "$Extend" listed for "$Deleted": with nothing deleted, the
// drive's recovery gets the refusal, as on the command line.
void MainWindowTest::windows_volume_with_nothing_deleted_is_refused() {
    const std::string relative = "velociraptor-test-ntfs/test.ntfs.dd.gz";
    const auto packed = test::corpus_file(relative);
    if (!packed) QSKIP(test::corpus_absent(relative).c_str());
    const fs::path img = test::unpacked_image(*packed, "velociraptor-test.ntfs.dd");
    Window w(QString::fromStdString(img.string()));
    QTreeWidgetItem* node = w.image_node(QStringLiteral("velociraptor-test.ntfs.dd"));
    QVERIFY(w.scan(node));
    QVERIFY(node->childCount() > 0);
    CUdxTreeView* tree = w.frame->tree();
    tree->setCurrentItem(node);
    QCOMPARE(tree->validate_tree_recovery(true), 10);
    QCOMPARE(w.messages.takeLast(),
             QStringLiteral("Unable to recover: no deleted files were found on this drive during the last scan."));
}

// A FAT16 drive whose FAT cannot be read, scanned after another drive: none of that
// drive's folders or rows stay, and nothing can be recovered from it.
void MainWindowTest::unreadable_fat_shows_its_failure_and_nothing_of_the_last_drive() {
    const QString img = demo_image();
    if (img.isEmpty()) QSKIP("mkfs.fat and mtools are needed to make the demo image");
    // The demo image cut short after its boot sector and the first sector of its FAT.
    const QString cut = work_path("cut-fat.img");
    {
        QFile in(img);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray boot = in.read(512);
        const int reserved = static_cast<unsigned char>(boot[14]) | static_cast<unsigned char>(boot[15]) << 8;
        in.seek(0);
        QFile out(cut);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(in.read((reserved + 1) * 512));
    }
    Window w(std::vector<std::string>{img.toStdString(), cut.toStdString()});
    QTreeWidgetItem* good = w.image_node(QStringLiteral("demo.img"));
    QTreeWidgetItem* bad = w.image_node(QStringLiteral("cut-fat.img"));
    QVERIFY(good != nullptr && bad != nullptr);
    CUdxDoc& doc = w.doc->doc();
    QVERIFY(w.scan(good));
    QVERIFY(all_scans_over(doc));
    w.frame->tree()->setCurrentItem(good);
    QVERIFY(w.frame->list()->rows()->rowCount() > 0);

    QVERIFY(w.scan(bad));
    QVERIFY(all_scans_over(doc));
    const char letter = doc.current_drive->letter;
    QCOMPARE(CUdxTreeView::code_of(bad), doc.current_drive_code);
    QVERIFY(bad->childCount() >= 1);
    QCOMPARE(bad->child(0)->text(0), QStringLiteral("%1: the file allocation table could not be read.").arg(QLatin1Char(letter)));
    for (int i = 0; i < bad->childCount(); ++i) QCOMPARE(CUdxTreeView::code_of(bad->child(i)), 0);
    QCOMPARE(doc.catalogue->size(), std::size_t{0});
    // The list holds nothing of the earlier drive, and the drive offers only a scan.
    w.frame->tree()->setCurrentItem(bad);
    QCOMPARE(w.frame->list()->rows()->rowCount(), 0);
    QCOMPARE(w.frame->tree()->popup_for(bad), 0);
    w.messages.clear();
    QCOMPARE(w.frame->tree()->validate_tree_recovery(true), 10);
    QCOMPARE(w.messages, QStringList{"Unable to recover: this drive has not been scanned successfully."});
}

// A FAT drive where the scan found nothing deleted: no "Recover all deleted files on
// this drive", and a recovery of the drive gets the command line's refusal.
void MainWindowTest::drive_with_nothing_found_refuses_recover_all() {
    const QString img = made_fat_image("nothing-deleted.img", 2048, {"KEPT.TXT"});
    if (img.isEmpty()) QSKIP("mkfs.fat and mtools are needed to make the image");
    Window w(img);
    QTreeWidgetItem* node = w.image_node(QStringLiteral("nothing-deleted.img"));
    QVERIFY(node != nullptr);
    QVERIFY(w.scan(node));
    QVERIFY(all_scans_over(w.doc->doc()));
    QVERIFY(w.messages.isEmpty());
    QCOMPARE(w.frame->tree()->popup_for(node), 0);
    w.frame->tree()->setCurrentItem(node);
    QCOMPARE(w.frame->tree()->validate_tree_recovery(true), 10);
    QCOMPARE(w.messages,
             QStringList{"Unable to recover: no deleted files were found on this drive during the last scan."});
}

// With one drive's folder shown, the user moves to another drive with the keyboard and
// expands it with Right: the list never keeps the first drive's rows, and a row is
// recovered only from the scan it came from.
void MainWindowTest::keyboard_expand_refills_the_list() {
    const QString img = demo_image();
    if (img.isEmpty()) QSKIP("mkfs.fat and mtools are needed to make the demo image");
    Window w(std::vector<std::string>{img.toStdString(), fixture_image("fat16-scenarios")});
    w.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
    CUdxTreeView* tree = w.frame->tree();
    QTreeWidgetItem* first = w.image_node(QStringLiteral("demo.img"));
    QTreeWidgetItem* second = w.image_node(QStringLiteral("fat16-scenarios.img"));
    QVERIFY(first != nullptr && second != nullptr);
    CUdxDoc& doc = w.doc->doc();
    QVERIFY(w.scan(first));
    QVERIFY(all_scans_over(doc));
    const QList<QTreeWidgetItem*> work = tree->findItems(QStringLiteral("Work"), Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(work.size(), 1);
    tree->setCurrentItem(work[0]);
    QVERIFY(w.frame->list()->rows()->rowCount() > 0);
    const std::uint32_t first_scan = doc.scan_generation.load();

    // Up or Down to the other drive's node, then Right.
    tree->setFocus();
    const Qt::Key step = tree->indexOfTopLevelItem(second) > tree->indexOfTopLevelItem(first) ? Qt::Key_Down : Qt::Key_Up;
    if (step == Qt::Key_Up) tree->setCurrentItem(first);
    for (int i = 0; i < 10000 && tree->currentItem() != second; ++i) QTest::keyClick(tree, step);
    QCOMPARE(tree->currentItem(), second);
    QTest::keyClick(tree, Qt::Key_Right);
    QVERIFY(QTest::qWaitFor([&] { return doc.scan_generation.load() != first_scan; }, scan_timeout_ms));
    // From the new scan's start until its results are drawn, no row is shown or recovered.
    QVERIFY(!w.frame->list()->rows_current() || w.frame->list()->rows()->rowCount() == 0);
    QVERIFY(w.scan(second));
    QVERIFY(all_scans_over(doc));
    QCOMPARE(doc.current_drive_code, CUdxTreeView::code_of(second));
    check_rows_are_current(w);
    // The list shows the selected node's folder of the new drive.
    const std::int32_t shown = CUdxTreeView::code_of(tree->currentItem());
    if (shown >= 2) QCOMPARE(shown % 64, doc.current_drive_code);
}

// "Open image..." of a floppy-sized image (it takes A:, a letter before the listed
// drives) while a sweep runs on another drive: the sweep ends first, every node keeps
// its own drive, and the new image is scanned under its own node; opening it again
// selects that node.
void MainWindowTest::open_image_during_a_sweep_keeps_every_node_on_its_drive() {
    const QString floppy = made_fat_image("floppy.img", 1440, {"DISK.TXT", "-GONE.TXT"});
    if (floppy.isEmpty()) QSKIP("mkfs.fat and mtools are needed to make the image");
    Window w(std::vector<std::string>{fixture_image("fat16-lost-folders")});
    CUdxTreeView* tree = w.frame->tree();
    QVERIFY(w.scan_to_held_sweep(w.image_node(QStringLiteral("fat16-lost-folders.img"))));
    const int nodes_before = tree->topLevelItemCount();
    const auto menu_entries = [&] {
        int n = 0;
        for (QAction* a : w.frame->search_menu()->actions()) n += a->text().startsWith(QLatin1String("Scan drive ")) ? 1 : 0;
        return n;
    };
    const int entries_before = menu_entries();

    QVERIFY(w.frame->open_image(floppy));
    w.frame->control().recover_hooks().resume_background();
    CUdxDoc& doc = w.doc->doc();
    QVERIFY(QTest::qWaitFor([&] { return doc.scan_done.load() == 1 && doc.scanner_idle.load() == 1; }, scan_timeout_ms));
    QVERIFY(all_scans_over(doc));
    QTreeWidgetItem* node = w.image_node(QStringLiteral("floppy.img"));
    QVERIFY(node != nullptr);
    QCOMPARE(tree->topLevelItemCount(), nodes_before + 1);
    QCOMPARE(menu_entries(), entries_before + 1);
    // Every drive node shows its own drive, in letter order; the scan went to the new one.
    const auto& drives = w.doc->app().g_drives;
    char previous = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = tree->topLevelItem(i);
        const std::int32_t code = CUdxTreeView::code_of(it);
        QVERIFY(code >= 2 && static_cast<std::size_t>(code - 2) < drives.size());
        const CDriveRecord& d = drives[static_cast<std::size_t>(code - 2)];
        QCOMPARE(it->text(0), QString::fromStdString(platform::ansi_to_utf8(d.display_name)));
        QVERIFY(d.letter > previous);
        previous = d.letter;
    }
    QCOMPARE(doc.current_drive_code, CUdxTreeView::code_of(node));
    QCOMPARE(doc.current_drive, &drives[static_cast<std::size_t>(doc.current_drive_code - 2)]);
    QVERIFY(w.frame->windowTitle().startsWith(QStringLiteral("Drive %1 ").arg(QLatin1Char(doc.current_drive->letter))));
    QVERIFY(QString::fromStdString(doc.current_drive->display_name).startsWith(QLatin1String("floppy.img")));
    QCOMPARE(tree->popup_for(node), 3);

    // Opened again: the same node, selected; no second node or menu entry.
    tree->setCurrentItem(w.image_node(QStringLiteral("fat16-lost-folders.img")));
    QVERIFY(w.frame->open_image(floppy));
    QCOMPARE(tree->topLevelItemCount(), nodes_before + 1);
    QCOMPARE(menu_entries(), entries_before + 1);
    QCOMPARE(tree->currentItem(), node);
}

// A folder row opened by a double-click while its drive node is collapsed: the tree
// shows the folder's node (expanding the drive node) and no new scan starts.
void MainWindowTest::double_click_in_a_collapsed_drive_starts_no_scan() {
    const QString img = demo_image();
    if (img.isEmpty()) QSKIP("mkfs.fat and mtools are needed to make the demo image");
    Window w(img);
    w.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
    QTreeWidgetItem* node = w.image_node(QStringLiteral("demo.img"));
    CUdxDoc& doc = w.doc->doc();
    QVERIFY(w.scan(node));
    QVERIFY(all_scans_over(doc));
    CUdxTreeView* tree = w.frame->tree();
    tree->setCurrentItem(node);
    tree->collapseItem(node);
    const std::uint32_t generation = doc.scan_generation.load();
    CUdxListView* list = w.frame->list();
    int row = -1;
    for (int r = 0; r < list->rows()->rowCount(); ++r)
        if (list->rows()->row(r).name == QLatin1String("Work")) row = r;
    QVERIFY(row >= 0);
    // The view's double-click signal, as a double-click on the row's name sends it.
    emit list->doubleClicked(list->model()->index(row, 0));
    QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Work"));
    QCoreApplication::processEvents();
    QCOMPARE(doc.scan_generation.load(), generation);
    QCOMPARE(doc.scanner_idle.load(), 1);
    QVERIFY(w.frame->progress_window() == nullptr || !w.frame->progress_window()->isVisible());
    QVERIFY(list->rows()->rowCount() > 0);
    check_rows_are_current(w);
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"

// The tree of an NTFS scan is handed to the UI thread in batches (one folder a batch
// here); Cancel or a close of the main window while the batches come ends the drawing,
// with the folders drawn so far kept (Cancel) or the program closing (close).
void MainWindowTest::cancel_and_close_end_the_drawing_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("Cancel Scan") << false;
    QTest::newRow("close the main window") << true;
}

void MainWindowTest::cancel_and_close_end_the_drawing() {
    QFETCH(bool, close);
    Window w(std::vector<std::string>{fixture_image("ntfs-scenarios")});
    w.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
    CUdxDoc& doc = w.doc->doc();
    QtTreeSink& sink = w.frame->tree()->sink();
    sink.batch_size = 1;
    int batches = 0;
    int folders_at_stop = -1;
    QTreeWidgetItem* node = w.image_node(QStringLiteral("ntfs-scenarios.img"));
    QVERIFY(node != nullptr);
    const auto drawn_folders = [&] {
        int n = 0;
        std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* it) {
            for (int i = 0; i < it->childCount(); ++i) {
                if (CUdxTreeView::code_of(it->child(i)) != 0) ++n;
                walk(it->child(i));
            }
        };
        walk(node);
        return n;
    };
    sink.on_batch_applied = [&] {
        // The third batch: the drive's old child is gone and a folder or two are drawn.
        if (++batches != 3) return;
        folders_at_stop = drawn_folders();
        if (close) {
            // Closing waits for the scan's threads: not from inside their call.
            QTimer::singleShot(0, w.frame.get(), &QWidget::close);
        } else {
            QVERIFY(w.frame->progress_window() != nullptr);
            QTest::mouseClick(w.frame->progress_window()->button(), Qt::LeftButton);
        }
    };
    node->setExpanded(true);
    ScanController& c = w.frame->control();
    if (close) {
        QVERIFY(QTest::qWaitFor([&] { return !w.frame->isVisible(); }, scan_timeout_ms));
        QVERIFY(!c.worker_exists());
        QCOMPARE(doc.scan_finished.load(), 1);
    } else {
        QVERIFY(QTest::qWaitFor([&] { return doc.scan_done.load() == 1 && doc.scanner_idle.load() == 1; },
                                scan_timeout_ms));
        QVERIFY(QTest::qWaitFor([&] { return w.frame->progress_window() == nullptr; }, scan_timeout_ms));
    }
    sink.on_batch_applied = nullptr;
    QVERIFY(folders_at_stop >= 0);
    // Folders the catalogue holds: more than were drawn when the stop came.
    int catalogued = 0;
    {
        std::lock_guard lock(doc.catalogue_mutex);
        doc.catalogue->for_all([&](std::size_t, const CCatalogueRecord& r) {
            if ((r.attributes & 0x10) != 0 && r.depth > 0) ++catalogued;
            return true;
        });
    }
    QVERIFY2(catalogued > folders_at_stop + 2, qPrintable(QStringLiteral("%1 folders").arg(catalogued)));
    QVERIFY(drawn_folders() < catalogued);
    if (!close) {
        // The drawing stopped within a folder of the request; what was drawn stays.
        const int drawn = drawn_folders();
        QVERIFY(drawn >= folders_at_stop);
        QVERIFY2(drawn <= folders_at_stop + 1, qPrintable(QStringLiteral("%1 drawn").arg(drawn)));
        QVERIFY(w.frame->isVisible());
    }
}
