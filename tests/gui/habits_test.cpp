// What users of recovery tools reach for, driven offscreen: the filter box searching
// the whole drive with the size, date and chance filters of kestrova-cli (and finding
// what the command line finds), the destination dialog's clicks and keys, the keyboard
// shortcuts, dropping an image onto the window, "Open image..."'s file types, the
// reason under a refusal, the ready notice going at a click, the drive's tooltip.
#include "fat_tool_image.hpp"
#include "scan/drive_check.hpp"
#include "scan/scan_sinks.hpp"
#include "test_settings.hpp"
#include "test_support.hpp"
#include "ui/destination_dialog.hpp"
#include "ui/gui_document.hpp"
#include "ui/list_filter.hpp"
#include "ui/list_view.hpp"
#include "ui/main_frame.hpp"
#include "ui/qt_scan_ui.hpp"
#include "ui/results_window.hpp"
#include "ui/recover_command.hpp"
#include "ui/tree_view.hpp"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolTip>
#include <QTreeWidgetItem>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

using namespace kestrova;
using namespace kestrova::ui;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int scan_timeout_ms = 60000;

// A FAT16 image whose deleted files lie at several depths, with sizes and dates apart:
//   Root.txt (10 bytes, 2023), Docs/Report.txt (100, 2019), Docs/Old/Report Old.txt
//   (5000, 2023), Photos/2024/Beach.jpg (20000, 2023).
struct Fixture {
    std::string image;
    std::string why;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        if (!test::have_fat_tools()) {
            out.why = "mkfs.fat and mtools are not installed";
            return out;
        }
        const fs::path image = test::scratch_dir("gui-habits") / "habits.img";
        const std::string failed = test::make_fat_tool_image(
            image, 24576, "-F 16",
            {"content r.txt 100", "content o.txt 5000", "content b.jpg 20000", "content root.txt 10",
             "touch -d 2019-03-04T10:00 r.txt", "touch -d 2023-06-07T10:00 o.txt b.jpg root.txt",
             "m mmd ::/Docs ::/Docs/Old ::/Photos ::/Photos/2024", "m mcopy -m r.txt '::/Docs/Report.txt'",
             "m mcopy -m o.txt '::/Docs/Old/Report Old.txt'", "m mcopy -m b.jpg '::/Photos/2024/Beach.jpg'",
             "m mcopy -m root.txt ::/Root.txt",
             "m mdel '::/Docs/Report.txt' '::/Docs/Old/Report Old.txt' '::/Photos/2024/Beach.jpg' ::/Root.txt"});
        if (!failed.empty())
            out.why = failed;
        else
            out.image = image.string();
        return out;
    }();
    return f;
}

struct Window {
    std::string image;
    std::unique_ptr<GuiDocument> doc;
    std::unique_ptr<CMainFrame> frame;
    QStringList messages;
    int dialogs = 0;      // destination dialogs opened
    QStringList offered;  // what each destination dialog's edit box showed first
    QString typed;        // typed into the destination dialog before OK (empty: Cancel)

    explicit Window(const std::vector<std::string>& sources) {
        if (!sources.empty()) image = sources.front();
        doc = std::make_unique<GuiDocument>(sources);
        frame = std::make_unique<CMainFrame>(*doc);
        frame->scan_ui()->show_message = [this](message_level, const QString& t) { messages << t; };
        frame->recover_command()->show_message = [this](message_level, const QString& t) { messages << t; };
        frame->tree()->warn = [this](const QString& t) { messages << t; };
        frame->recover_command()->run_destination_dialog = [this](DestinationDialog& d) {
            ++dialogs;
            offered << d.path_edit()->text();
            if (typed.isEmpty()) {
                d.reject();
                return;
            }
            d.path_edit()->setText(typed);
            d.accept();
        };
        // The results window's messages, as the boxes gave them.
        frame->recover_command()->run_results_window = [this](RecoveryResultsWindow& r) {
            for (const auto& m : r.messages()) messages << m.text;
        };
        frame->initial_update();
    }
    explicit Window(const std::string& path) : Window(std::vector<std::string>{path}) {}

    QTreeWidgetItem* drive_node(const std::string& path = {}) const {
        const QString file = QString::fromStdString(fs::path(path.empty() ? image : path).filename().string());
        for (int i = 0; i < frame->tree()->topLevelItemCount(); ++i)
            if (frame->tree()->topLevelItem(i)->text(0).startsWith(file)) return frame->tree()->topLevelItem(i);
        return nullptr;
    }

    // Every scan of the drive over (the second too), so that nothing changes the catalogue.
    bool scans_over() {
        CUdxDoc& d = doc->doc();
        return QTest::qWaitFor(
            [&] {
                return d.scan_done.load() == 1 && d.scanner_idle.load() == 1 && d.scan_finished.load() == 1 &&
                       d.status_thread_alive.load() == 0;
            },
            scan_timeout_ms);
    }
    bool scan() {
        drive_node()->setExpanded(true);
        return scans_over();
    }

    QTreeWidgetItem* folder_node(const QString& name) const {
        const auto hits = frame->tree()->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        return hits.isEmpty() ? nullptr : hits.first();
    }

    // The list's rows as "folder|name" (the folder column when the drive is searched).
    QStringList rows() const {
        QStringList out;
        FolderListModel* m = frame->list()->rows();
        for (int r = 0; r < m->rowCount(); ++r)
            // A search's folder column is the last.
            out << (m->shows_found_files() ? m->data(m->index(r, m->columnCount() - 1)).toString() + QLatin1Char('|')
                                           : QString()) +
                       m->data(m->index(r, 0)).toString();
        out.sort();
        return out;
    }

    int row_of(const QString& name) const {
        FolderListModel* m = frame->list()->rows();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->data(m->index(r, 0)).toString() == name) return r;
        return -1;
    }

    // The ready notice of the scan has come; a click on the window ends it.
    bool notice_clicked_away() {
        if (!QTest::qWaitFor([&] { return frame->ready_notice() != nullptr; }, scan_timeout_ms)) return false;
        if (frame->ready_notice()->isVisible()) QTest::mouseClick(frame->statusBar(), Qt::LeftButton);
        return !frame->ready_notice()->isVisible();
    }

    // Shows the window and makes it the active one: shortcuts go to the active window.
    bool activate() {
        frame->show();
        frame->activateWindow();
        // The offscreen platform activates every window it shows (the ready notice too)
        // and, once that is hidden, leaves the application without an active window.
        QApplication::setActiveWindow(frame.get());
        return QTest::qWaitForWindowActive(frame.get());
    }
};

// The deleted files `kestrova-cli scan` selects with the same filters (their names).
QStringList cli_selection(const std::string& image, const std::vector<std::string>& filters) {
    std::vector<std::string> args{"scan", image, "--json", "--quiet"};
    args.insert(args.end(), filters.begin(), filters.end());
    const test::cli_result r = test::run_cli(args);
    QStringList out;
    if (r.status != 0) {
        qWarning("scan %s: %d %s", image.c_str(), r.status, r.err.c_str());
        return {QStringLiteral("(failed)")};
    }
    const json doc = json::parse(r.out);
    for (const auto& rec : doc["records"])
        if (rec["kind"] == 2) out << QString::fromStdString(rec["name"].get<std::string>());
    out.sort();
    return out;
}

QStringList names_only(QStringList rows) {
    for (QString& r : rows) r = r.section(QLatin1Char('|'), -1);
    rows.sort();
    return rows;
}

// Sends a drag of `path` onto the window; whether it was taken and dropped.
bool drop_file(CMainFrame& frame, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = frame.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &drop);
    return drop.isAccepted();
}

}  // namespace

class HabitsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { test::use_test_settings(); }
    void whole_drive_search_with_filters();
    void destination_dialog_clicks_and_keys();
    void last_destination_is_offered_first();
    void keyboard_shortcuts();
    void dropped_and_opened_images();
    void refusals_name_the_reason();
    void ready_notice_goes_at_a_click();
    void drive_tooltip_gives_size_and_file_system();
};

void HabitsTest::whole_drive_search_with_filters() {
    if (fixture().image.empty()) QSKIP(fixture().why.c_str());
    Window w(fixture().image);
    QVERIFY(w.scan());
    w.frame->tree()->setCurrentItem(w.folder_node(QStringLiteral("Docs")));
    ListFilterBox* box = w.frame->filter_box();
    QCOMPARE(box->scope()->currentText(), QString::fromLatin1(text_whole_drive));

    struct Case {
        const char* name;
        const char* min_size;
        const char* max_size;
        const char* after;
        const char* before;
        const char* chance;  // "" any
        std::vector<std::string> cli;
        QStringList rows;  // folder|name
    };
    const Case cases[] = {
        {"*.txt",
         "",
         "",
         "",
         "",
         "",
         {"--match", "*.txt"},
         {"/Docs/Old|Report Old.txt", "/Docs|Report.txt", "/|Root.txt"}},
        {"report", "", "", "", "", "", {"--match", "*report*"}, {"/Docs/Old|Report Old.txt", "/Docs|Report.txt"}},
        {"photos/**", "", "", "", "", "", {"--match", "photos/**"}, {"/Photos/2024|Beach.jpg"}},
        {"", "1K", "", "", "", "", {"--min-size", "1K"}, {"/Docs/Old|Report Old.txt", "/Photos/2024|Beach.jpg"}},
        {"*.txt", "", "100", "", "", "", {"--match", "*.txt", "--max-size", "100"}, {"/Docs|Report.txt", "/|Root.txt"}},
        {"",
         "",
         "",
         "2020-01-01",
         "",
         "",
         {"--modified-after", "2020-01-01"},
         {"/Docs/Old|Report Old.txt", "/Photos/2024|Beach.jpg", "/|Root.txt"}},
        {"", "", "", "", "2020-01-01", "", {"--modified-before", "2020-01-01"}, {"/Docs|Report.txt"}},
        {"",
         "5000",
         "5000",
         "",
         "",
         "good",
         {"--min-size", "5000", "--max-size", "5000", "--chance", "good"},
         {"/Docs/Old|Report Old.txt"}},
        {"", "", "", "", "", "fair", {"--chance", "fair"}, {}},
    };
    for (const Case& c : cases) {
        box->edit()->clear();
        QTest::keyClicks(box->edit(), QString::fromLatin1(c.name));  // live, as one types
        box->min_size()->setText(QString::fromLatin1(c.min_size));
        box->max_size()->setText(QString::fromLatin1(c.max_size));
        box->modified_after()->setText(QString::fromLatin1(c.after));
        box->modified_before()->setText(QString::fromLatin1(c.before));
        box->chance()->setCurrentIndex(*c.chance ? box->chance()->findText(QString::fromLatin1(c.chance)) : 0);
        QStringList want = c.rows;
        want.sort();
        QTRY_VERIFY_WITH_TIMEOUT(!box->search_pending(), scan_timeout_ms);
        QCOMPARE(w.rows(), want);
        // The command line's filters select the same files.
        QCOMPARE(names_only(w.rows()), cli_selection(w.image, c.cli));
        QVERIFY(w.frame->list()->rows()->shows_found_files());
        QCOMPARE(box->count_label()->text(), QStringLiteral("%1 found").arg(c.rows.size()));
        // The rows are the drive's: they can be recovered.
        QVERIFY(w.frame->list()->rows_current());
    }

    // A malformed size or date keeps the last good search and says why.
    box->min_size()->clear();
    box->max_size()->clear();
    box->chance()->setCurrentIndex(0);
    box->modified_before()->clear();
    box->modified_after()->clear();
    box->edit()->setText(QStringLiteral("*.jpg"));
    QTRY_VERIFY_WITH_TIMEOUT(!box->search_pending(), scan_timeout_ms);
    const QStringList jpg = w.rows();
    QCOMPARE(jpg, QStringList{QStringLiteral("/Photos/2024|Beach.jpg")});
    box->min_size()->setText(QStringLiteral("12Q"));
    QTRY_VERIFY_WITH_TIMEOUT(!box->search_pending(), scan_timeout_ms);
    QCOMPARE(w.rows(), jpg);
    QCOMPARE(box->min_size()->toolTip(), QString::fromLatin1(text_size_format));
    box->min_size()->clear();
    box->modified_after()->setText(QStringLiteral("2023-13-45"));
    QTRY_VERIFY_WITH_TIMEOUT(!box->search_pending(), scan_timeout_ms);
    QCOMPARE(w.rows(), jpg);
    QCOMPARE(box->modified_after()->toolTip(), QString::fromLatin1(text_date_format));
    box->modified_after()->clear();
    QTRY_VERIFY_WITH_TIMEOUT(!box->search_pending(), scan_timeout_ms);
    QVERIFY(box->modified_after()->toolTip().isEmpty());

    // A found file is recovered from the list like any row.
    w.frame->list()->select_all_rows();
    QCOMPARE(w.frame->list()->selected_records().size(), std::size_t{1});

    // "This folder": the filters narrow the folder shown, whose folder rows stay.
    box->scope()->setCurrentIndex(box->scope()->findText(QString::fromLatin1(text_this_folder)));
    QVERIFY(!w.frame->list()->rows()->shows_found_files());
    box->edit()->setText(QStringLiteral("*.txt"));
    QCOMPARE(w.rows(), (QStringList{QStringLiteral("Old"), QStringLiteral("Report.txt")}));
    box->min_size()->setText(QStringLiteral("1K"));
    QCOMPARE(w.rows(), QStringList{QStringLiteral("Old")});
    // No filter: the folder as it is, in either scope.
    box->min_size()->clear();
    box->edit()->clear();
    box->scope()->setCurrentIndex(0);
    QVERIFY(!box->search_pending());
    QCOMPARE(w.rows(), (QStringList{QStringLiteral("Old"), QStringLiteral("Report.txt")}));
    QVERIFY(box->count_label()->text().isEmpty());
}

void HabitsTest::destination_dialog_clicks_and_keys() {
    const fs::path root = test::scratch_dir("gui-habits-destination");
    fs::create_directories(root / "alpha" / "beta");
    fs::create_directories(root / "gamma");
    const QString top = QString::fromStdString(root.string()) + QLatin1Char('/');
    DestinationDialog d(recovery::scanned_source{}, {root.string()});
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    auto folders = [&] {
        QStringList out;
        for (int i = 0; i < d.folder_list()->count(); ++i) out << d.folder_list()->item(i)->text();
        return out;
    };
    auto click = [&](const QString& name, bool twice) {
        const auto hits = d.folder_list()->findItems(name, Qt::MatchExactly);
        QVERIFY2(!hits.isEmpty(), qPrintable(name));
        const QPoint at = d.folder_list()->visualItemRect(hits.first()).center();
        QTest::mouseClick(d.folder_list()->viewport(), Qt::LeftButton, {}, at);
        if (twice) QTest::mouseDClick(d.folder_list()->viewport(), Qt::LeftButton, {}, at);
    };

    d.drive_list()->setCurrentRow(0);
    QCOMPARE(d.path_edit()->text(), top);
    QCOMPARE(folders(), (QStringList{QStringLiteral("alpha"), QStringLiteral("gamma")}));  // no Up at the top
    // A click selects: the edit box shows the folder, the list stays.
    click(QStringLiteral("alpha"), false);
    QCOMPARE(d.path_edit()->text(), top + QStringLiteral("alpha/"));
    QCOMPARE(folders(), (QStringList{QStringLiteral("alpha"), QStringLiteral("gamma")}));
    // Enter enters it (and does not press OK).
    d.folder_list()->setFocus();
    QTest::keyClick(d.folder_list(), Qt::Key_Return);
    QVERIFY(d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(folders(), (QStringList{QString::fromLatin1(text_up), QStringLiteral("beta")}));
    QCOMPARE(d.path_edit()->text(), top + QStringLiteral("alpha/"));
    // A double click enters; a folder without subfolders shows only "Up".
    click(QStringLiteral("beta"), true);
    QCOMPARE(folders(), QStringList{QString::fromLatin1(text_up)});
    QCOMPARE(d.path_edit()->text(), top + QStringLiteral("alpha/beta/"));
    // "Up" by a double click, then Backspace, back to the top and no further.
    click(QString::fromLatin1(text_up), true);
    QCOMPARE(d.path_edit()->text(), top + QStringLiteral("alpha/"));
    QTest::keyClick(d.folder_list(), Qt::Key_Backspace);
    QCOMPARE(d.path_edit()->text(), top);
    QCOMPARE(folders(), (QStringList{QStringLiteral("alpha"), QStringLiteral("gamma")}));
    QTest::keyClick(d.folder_list(), Qt::Key_Backspace);
    QCOMPARE(d.path_edit()->text(), top);
    // Enter in the edit box still presses OK: the folder shown is taken.
    click(QStringLiteral("gamma"), false);
    QTest::keyClick(d.path_edit(), Qt::Key_Return);
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(QString::fromStdString(d.destination_path), top + QStringLiteral("gamma/"));
}

void HabitsTest::last_destination_is_offered_first() {
    if (fixture().image.empty()) QSKIP(fixture().why.c_str());
    const fs::path out = test::scratch_dir("gui-habits-last") / "out";
    Window w(fixture().image);
    QVERIFY(w.scan());
    w.frame->tree()->setCurrentItem(w.folder_node(QStringLiteral("Docs")));
    const int row = w.row_of(QStringLiteral("Report.txt"));
    QVERIFY(row >= 0);
    w.frame->list()->setCurrentIndex(w.frame->list()->rows()->index(row, 0));
    QSignalSpy chosen(w.frame->recover_command(), &RecoverCommand::destination_chosen);
    w.typed = QString::fromStdString(out.string());
    w.frame->recover_command()->run(false);
    QVERIFY(fs::exists(out / "Report.txt"));
    QCOMPARE(chosen.size(), 1);
    // The next run offers it first; a cancelled run keeps it.
    w.typed.clear();
    w.frame->recover_command()->run(false);
    w.frame->recover_command()->run(false);
    QCOMPARE(w.offered, (QStringList{QString(), w.frame->recover_command()->last_destination,
                                     w.frame->recover_command()->last_destination}));
    QCOMPARE(w.frame->recover_command()->last_destination, QString::fromStdString(out.string()));

    // The dialog shows the offered folder's drive and subfolders.
    fs::create_directories(out / "inner");
    DestinationDialog d(recovery::scanned_source{}, {"/", out.parent_path().string()});
    d.offer(QString::fromStdString(out.string()));
    QCOMPARE(d.path_edit()->text(), QString::fromStdString(out.string()));
    QCOMPARE(d.drive_list()->currentItem()->text(), QString::fromStdString(out.parent_path().string()));
    QCOMPARE(d.folder_list()->count(), 2);
    QCOMPARE(d.folder_list()->item(1)->text(), QStringLiteral("inner"));
    // A folder that is gone is not offered.
    DestinationDialog gone(recovery::scanned_source{}, {"/"});
    gone.offer(QString::fromStdString((out / "nothing here").string()));
    QVERIFY(gone.path_edit()->text().isEmpty());
}

void HabitsTest::keyboard_shortcuts() {
    if (fixture().image.empty()) QSKIP(fixture().why.c_str());
    Window w(fixture().image);
    QVERIFY(w.scan());
    QVERIFY(w.notice_clicked_away());
    QVERIFY(w.activate());
    CUdxListView* list = w.frame->list();
    CUdxTreeView* tree = w.frame->tree();
    const std::string before = test::file_sha256(w.image);

    // Enter opens a folder row; Backspace and Alt+Up go to the parent folder, from the
    // list and from the tree.
    tree->setCurrentItem(w.folder_node(QStringLiteral("Docs")));
    list->setFocus();
    list->setCurrentIndex(list->rows()->index(w.row_of(QStringLiteral("Old")), 0));
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Old"));
    QCOMPARE(w.rows(), QStringList{QStringLiteral("Report Old.txt")});
    QTest::keyClick(list, Qt::Key_Backspace);
    QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Docs"));
    QCOMPARE(w.rows(), (QStringList{QStringLiteral("Old"), QStringLiteral("Report.txt")}));
    QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(tree->currentItem(), w.drive_node());
    QTest::keyClick(list, Qt::Key_Backspace);  // the drive has no parent
    QCOMPARE(tree->currentItem(), w.drive_node());
    tree->setCurrentItem(w.folder_node(QStringLiteral("2024")));
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Photos"));
    // Backspace in the filter box edits the text.
    QLineEdit* filter = w.frame->filter_box()->edit();
    filter->setFocus();
    QTest::keyClicks(filter, QStringLiteral("ab"));
    QTest::keyClick(filter, Qt::Key_Backspace);
    QCOMPARE(filter->text(), QStringLiteral("a"));
    QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Photos"));
    filter->clear();

    // Delete changes nothing: no row, node or byte of the image goes.
    tree->setCurrentItem(w.folder_node(QStringLiteral("Docs")));
    const QStringList rows = w.rows();
    list->setFocus();
    list->select_all_rows();
    QTest::keyClick(list, Qt::Key_Delete);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Delete);
    QCOMPARE(w.rows(), rows);
    QVERIFY(w.folder_node(QStringLiteral("Docs")) != nullptr);
    QVERIFY(w.messages.isEmpty());
    QCOMPARE(w.dialogs, 0);

    // Ctrl+R recovers the selection: the destination dialog opens (and is cancelled).
    list->setFocus();
    list->select_all_rows();
    QVERIFY(w.activate());
    list->setFocus();
    QCOMPARE(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(w.dialogs, 1);

    // F5 scans the selected node's drive again.
    const std::uint32_t generation = w.doc->doc().scan_generation.load();
    tree->setCurrentItem(w.folder_node(QStringLiteral("Old")));
    QVERIFY(w.activate());
    tree->setFocus();
    QCOMPARE(QApplication::focusWidget(), tree);
    QTest::keyClick(tree, Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(w.doc->doc().scan_generation.load() != generation, scan_timeout_ms);
    QVERIFY(w.scans_over());
    QVERIFY(w.folder_node(QStringLiteral("Old")) != nullptr);
    QCOMPARE(test::file_sha256(w.image), before);
}

void HabitsTest::dropped_and_opened_images() {
    if (fixture().image.empty()) QSKIP(fixture().why.c_str());
    const fs::path dir = test::scratch_dir("gui-habits-drop");
    const fs::path dropped = dir / "dropped.img";
    const fs::path opened = dir / "opened.img";
    fs::copy_file(fixture().image, dropped);
    fs::copy_file(fixture().image, opened);
    Window w(std::vector<std::string>{});
    QVERIFY(w.drive_node(dropped.string()) == nullptr);

    // A folder, or text, is not taken.
    QVERIFY(!drop_file(*w.frame, QString::fromStdString(dir.string())));
    {
        QMimeData text;
        text.setText(QStringLiteral("hello"));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.frame.get(), &enter);
        QVERIFY(!enter.isAccepted());
    }
    // An image file is opened and scanned.
    QVERIFY(drop_file(*w.frame, QString::fromStdString(dropped.string())));
    QVERIFY(w.drive_node(dropped.string()) != nullptr);
    QVERIFY(w.scans_over());
    QTRY_VERIFY_WITH_TIMEOUT(w.folder_node(QStringLiteral("Docs")) != nullptr, scan_timeout_ms);

    // "Open image..." offers the disk images first, all files beside them.
    QString filter;
    w.frame->choose_image_file = [&](const QString& f) {
        filter = f;
        return QString::fromStdString(opened.string());
    };
    w.frame->open_image_action()->trigger();
    const QStringList kinds = filter.split(QStringLiteral(";;"));
    QCOMPARE(kinds.size(), 2);
    for (const char* ext : {"*.raw", "*.dd", "*.img", "*.E01", "*.vhd", "*.vhdx", "*.vmdk", "*.qcow2"})
        QVERIFY2(kinds.first().contains(QLatin1String(ext)), ext);
    QCOMPARE(kinds.last(), QStringLiteral("All files (*)"));
    QVERIFY(w.drive_node(opened.string()) != nullptr);
    QVERIFY(w.scans_over());
}

void HabitsTest::refusals_name_the_reason() {
    // A file that holds no FAT or NTFS volume: the refusal as it is, then why.
    const fs::path dir = test::scratch_dir("gui-habits-refusals");
    const fs::path zeros = dir / "zeros.img";
    {
        std::ofstream f(zeros, std::ios::binary);
        f << std::string(1 << 20, '\0');
    }
    const fs::path gone = dir / "gone.img";
    fs::copy_file(zeros, gone);
    Window w(std::vector<std::string>{zeros.string(), gone.string()});
    QTreeWidgetItem* node = w.drive_node(zeros.string());
    QVERIFY(node != nullptr);
    const char letter = w.doc->app().g_drives.at(static_cast<std::size_t>(CUdxTreeView::code_of(node) - 2)).letter;
    node->setExpanded(true);
    QTRY_VERIFY_WITH_TIMEOUT(!w.messages.isEmpty(), scan_timeout_ms);
    QCOMPARE(w.messages, QStringList{QString::fromStdString(with_drive_letter(text_not_accessible, letter)) +
                                     QLatin1Char('\n') + QString::fromLatin1(text_no_fat_or_ntfs)});

    // A source that can no longer be opened: its first line, then the reason as
    // kestrova-cli gives it.
    w.messages.clear();
    QTreeWidgetItem* gone_node = w.drive_node(gone.string());
    QVERIFY(gone_node != nullptr);
    const char gone_letter =
        w.doc->app().g_drives.at(static_cast<std::size_t>(CUdxTreeView::code_of(gone_node) - 2)).letter;
    fs::remove(gone);
    gone_node->setExpanded(true);
    QTRY_VERIFY_WITH_TIMEOUT(!w.messages.isEmpty(), scan_timeout_ms);
    QCOMPARE(w.messages, QStringList{QString::fromStdString(with_drive_letter(text_administrators_only, gone_letter)) +
                                     QLatin1Char('\n') +
                                     QString::fromLatin1(platform::open_error_text(platform::open_error::missing))});
}

void HabitsTest::ready_notice_goes_at_a_click() {
    Window w(std::vector<std::string>{});
    QVERIFY(w.activate());
    w.frame->show_ready_notice(QString::fromLatin1(text_ready_notice));
    QVERIFY(w.frame->ready_notice() != nullptr && w.frame->ready_notice()->isVisible());
    QTest::mouseClick(w.frame->list()->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(!w.frame->ready_notice()->isVisible());
    // Shown again, it goes at a click on itself too.
    w.frame->show_ready_notice(QString::fromLatin1(text_ready_notice));
    QVERIFY(w.frame->ready_notice()->isVisible());
    QTest::mouseClick(w.frame->ready_notice(), Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!w.frame->ready_notice()->isVisible());
}

void HabitsTest::drive_tooltip_gives_size_and_file_system() {
    QCOMPARE(drive_tooltip(25165824, "FAT16"), QStringLiteral("Size: 24.0 MB (25165824 bytes)\nFile system: FAT16"));
    QCOMPARE(drive_tooltip(0, ""), QStringLiteral("Size: unknown\nFile system: none recognised"));
    if (fixture().image.empty()) QSKIP(fixture().why.c_str());
    Window w(fixture().image);
    QVERIFY(w.activate());
    QTreeWidgetItem* node = w.drive_node();
    const QPoint at = w.frame->tree()->visualItemRect(node).center();
    QHelpEvent help(QEvent::ToolTip, at, w.frame->tree()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(w.frame->tree()->viewport(), &help);
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
    const auto size = static_cast<std::uint64_t>(fs::file_size(w.image));
    QVERIFY2(QToolTip::text().startsWith(drive_tooltip(size, "").section(QLatin1Char('\n'), 0, 0)),
             qPrintable(QToolTip::text()));
    QVERIFY2(QToolTip::text().contains(QStringLiteral("File system: FAT")), qPrintable(QToolTip::text()));
}

QTEST_MAIN(HabitsTest)
#include "habits_test.moc"
