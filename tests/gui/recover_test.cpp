// The deleted-file list, the destination dialog and recovering, driven offscreen on
// the FAT and NTFS scenario images: what the list shows, what a recovery writes (by
// SHA-256 against the ground truth) and which messages it shows in which order.
#include "catalogue/catalogue.hpp"
#include "fat_tool_image.hpp"
#include "recovery/destination.hpp"
#include "recovery/recover_run.hpp"
#include "test_settings.hpp"
#include "test_support.hpp"
#include "ui/cut_text_tips.hpp"
#include "ui/destination_dialog.hpp"
#include "ui/dialog_bar.hpp"
#include "ui/gui_document.hpp"
#include "ui/list_filter.hpp"
#include "ui/list_view.hpp"
#include "ui/main_frame.hpp"
#include "ui/qt_scan_ui.hpp"
#include "ui/recover_command.hpp"
#include "ui/recovering_window.hpp"
#include "ui/results_window.hpp"
#include "ui/tree_view.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidgetItem>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

using namespace kestrova;
using namespace kestrova::ui;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int scan_timeout_ms = 60000;

struct Message {
    message_level level;
    QString text;
};

// The main window over one scenario image, scanned; message boxes recorded.
struct Window {
    std::string image;
    json truth;
    std::unique_ptr<GuiDocument> doc;
    std::unique_ptr<CMainFrame> frame;
    std::vector<Message> messages;
    // The results windows shown after recoveries: their outcome messages join
    // `messages`; the table's heading and rows ("path: warning") are kept here.
    int results_windows = 0;
    QString warning_heading;
    QStringList warning_rows;
    bool not_all_written_shown = false;
    std::function<void(RecoveryResultsWindow&)> on_results;
    // What the destination dialog does: type this path and press OK (empty: Cancel).
    QStringList typed;

    explicit Window(const std::string& fixture) : Window(test::fixture_image(fixture), test::fixture_truth(fixture)) {}
    Window(const fs::path& image_path, json ground_truth) : image(image_path.string()), truth(std::move(ground_truth)) {
        doc = std::make_unique<GuiDocument>(std::vector<std::string>{image});
        frame = std::make_unique<CMainFrame>(*doc);
        auto record = [this](message_level l, const QString& t) { messages.push_back({l, t}); };
        frame->scan_ui()->show_message = record;
        frame->recover_command()->show_message = record;
        frame->tree()->warn = [this](const QString& t) { messages.push_back({message_level::warning, t}); };
        frame->recover_command()->run_destination_dialog = [this](DestinationDialog& d) {
            for (const QString& path : typed) {
                if (path.isEmpty()) {
                    QTest::mouseClick(d.cancel_button(), Qt::LeftButton);
                    return;
                }
                d.path_edit()->setText(path);
                QTest::mouseClick(d.ok_button(), Qt::LeftButton);
                if (d.result() == QDialog::Accepted) return;
            }
            QTest::mouseClick(d.cancel_button(), Qt::LeftButton);
        };
        frame->recover_command()->run_results_window = [this](RecoveryResultsWindow& r) {
            ++results_windows;
            for (const auto& m : r.messages()) messages.push_back({m.level, m.text});
            warning_heading = r.heading()->text();
            warning_rows.clear();
            for (int row = 0; row < r.table()->rowCount(); ++row)
                warning_rows << r.table()->item(row, 0)->text() + QStringLiteral(": ") +
                                    r.table()->item(row, 1)->text();
            not_all_written_shown = !r.summary()->isHidden();
            if (on_results) on_results(r);
        };
        frame->initial_update();
    }

    QTreeWidgetItem* drive_node() const {
        const QString file = QString::fromStdString(fs::path(image).filename().string());
        for (int i = 0; i < frame->tree()->topLevelItemCount(); ++i)
            if (frame->tree()->topLevelItem(i)->text(0).startsWith(file)) return frame->tree()->topLevelItem(i);
        return nullptr;
    }

    // Expands the drive as the user does and waits until every scan of it is over (on
    // FAT the second scan too), so that nothing changes the catalogue afterwards.
    bool scan() {
        drive_node()->setExpanded(true);
        CUdxDoc& d = doc->doc();
        return QTest::qWaitFor(
            [&] {
                return d.scan_done.load() == 1 && d.scanner_idle.load() == 1 && d.scan_finished.load() == 1 &&
                       d.status_thread_alive.load() == 0;
            },
            scan_timeout_ms);
    }

    QTreeWidgetItem* folder_node(const QString& name) const {
        const auto hits = frame->tree()->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        return hits.isEmpty() ? nullptr : hits.first();
    }

    // Shows a folder in the list as the user does, by selecting its tree node.
    void open(const QString& folder) {
        QTreeWidgetItem* node = folder.isEmpty() ? drive_node() : folder_node(folder);
        QVERIFY2(node != nullptr, qPrintable(folder));
        frame->tree()->setCurrentItem(node);
    }

    int row_of(const QString& name) const {
        FolderListModel* m = frame->list()->rows();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->data(m->index(r, 0)).toString() == name) return r;
        return -1;
    }

    QString cell(int row, int column) const {
        FolderListModel* m = frame->list()->rows();
        return m->data(m->index(row, column)).toString();
    }

    void select(const QStringList& names) {
        CUdxListView* list = frame->list();
        list->clearSelection();
        for (const QString& n : names) {
            int r = -1;
            for (int k = 0; k < list->rows()->rowCount() && r < 0; ++k)
                if (test::volume_name_matches(cell(k, 0).toStdString(), n.toStdString())) r = k;
            QVERIFY2(r >= 0, qPrintable(n));
            list->selectionModel()->select(list->rows()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    QStringList texts() const {
        QStringList out;
        for (const auto& m : messages) out << m.text;
        return out;
    }
};

QString qstr(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// The recovered file for a ground-truth path (names compare as the volume keeps them).
std::optional<fs::path> find_output(const fs::path& root, const std::string& path) {
    fs::path here = root;
    for (const std::string& want : test::split_path(path)) {
        std::optional<fs::path> next;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(here, ec))
            if (!next && test::volume_name_matches(e.path().filename().string(), want)) next = e.path();
        if (!next) return std::nullopt;
        here = *next;
    }
    return here;
}

// Every deleted, not overwritten file of the ground truth under `prefix` is in `out`
// (below its path with `prefix` cut off), byte for byte. Returns how many.
int expect_recovered(const json& truth, const fs::path& out, const std::string& prefix) {
    int n = 0;
    for (const auto& f : truth["files"]) {
        const std::string path = f["path"];
        if (f["type"] != "file" || !test::deleted_or_under_deleted(truth, path) || f.value("overwritten", false) ||
            f.value("sparse", false) || f.value("fragmented", false) || f.value("size", 0) == 0 ||
            path.rfind(prefix, 0) != 0)
            continue;
        const auto got = find_output(out, path.substr(prefix.size()));
        if (!got) {
            qWarning("not recovered: %s", path.c_str());
            return -1;
        }
        if (test::file_sha256(*got) != f["sha256"].get<std::string>()) {
            qWarning("differs: %s", path.c_str());
            return -1;
        }
        ++n;
    }
    return n;
}

// As the user does it: the press that selects the row, then the double-click.
void double_click(CUdxListView* list, int row) {
    const QPoint at = list->visualRect(list->rows()->index(row, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

std::size_t files_below(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    if (!fs::exists(dir)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) ++n;
    return n;
}

// Wraps the main window's pause of the background scan around a recovery, noting
// what the recovery saw while it was paused (run on the recovery's thread, read after).
class WatchingHooks final : public recovery::RecoverHooks {
public:
    WatchingHooks(recovery::RecoverHooks& inner, ScanController& control, CUdxDoc& doc)
        : inner_(inner), control_(control), doc_(doc) {}
    void pause_background() override {
        inner_.pause_background();
        ++pauses;
        sweep_parked = control_.wait_sweep_parked(0ms);
        size_at_pause = doc_.catalogue->size();
        cluster_at_pause = doc_.sweep_cluster.load();
    }
    void resume_background() override {
        size_at_resume = doc_.catalogue->size();
        cluster_at_resume = doc_.sweep_cluster.load();
        ++resumes;
        inner_.resume_background();
    }
    int pauses = 0, resumes = 0;
    bool sweep_parked = false;
    std::size_t size_at_pause = 0, size_at_resume = 1;
    std::uint32_t cluster_at_pause = 0, cluster_at_resume = 1;

private:
    recovery::RecoverHooks& inner_;
    ScanController& control_;
    CUdxDoc& doc_;
};

}  // namespace

class RecoverTest : public QObject {
    Q_OBJECT
private slots:
    void init() { test::use_test_settings(); }
    void mount_table_offers_storage_only();
    void list_shows_sizes_chances_and_headings_data();
    void list_shows_sizes_chances_and_headings();
    void list_popup_and_double_click();
    void recover_rows_fat_byte_identical();
    void recover_rows_ntfs_reports_overwritten_files();
    void preconditions_and_dialog_refusals();
    void cancel_during_recovery();
    void tree_folder_and_drive_recovery();
    void recovery_during_the_sweep_pauses_and_resumes_it();
    void real_names_in_tree_list_and_recovery_data();
    void real_names_in_tree_list_and_recovery();
    void doubtful_copies_are_warned_data();
    void doubtful_copies_are_warned();
    void fill_of_50000_rows_is_measured();
    void results_in_one_window_with_report();
    void list_sorts_by_every_column();
    void modified_column_fat();
    void modified_column_ntfs();
    void settings_survive_a_restart();
};

void RecoverTest::mount_table_offers_storage_only() {
    const std::string table =
        "proc /proc proc rw 0 0\n"
        "sysfs /sys sysfs rw 0 0\n"
        "/dev/sda2 / ext4 rw 0 0\n"
        "tmpfs /dev/shm tmpfs rw 0 0\n"
        "tmpfs /run/user/1000 tmpfs rw 0 0\n"
        "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
        "/dev/sda2 / ext4 rw 0 0\n";
    QCOMPARE(mounted_file_systems(table), (std::vector<std::string>{"/", "/media/usb stick", "/tmp"}));

    // Folder list: sorted, hidden folders and files left out.
    const fs::path dir = test::scratch_dir("gui-subfolders");
    for (const char* d : {"zeta", "Alpha", ".hidden", "beta"}) fs::create_directories(dir / d);
    std::ofstream(dir / "file.txt") << "x";
    QCOMPARE(visible_subfolders(qstr(dir)), (QStringList{"Alpha", "beta", "zeta"}));
}

void RecoverTest::list_shows_sizes_chances_and_headings_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("last_heading");
    QTest::newRow("fat16") << "fat16-scenarios"
                           << "Start Cluster";
    QTest::newRow("fat32") << "fat32-scenarios"
                           << "Start Cluster";
    QTest::newRow("ntfs") << "ntfs-scenarios"
                          << "Start Sector";
}

void RecoverTest::list_shows_sizes_chances_and_headings() {
    QFETCH(QString, fixture);
    QFETCH(QString, last_heading);
    Window w(fixture.toStdString());
    QVERIFY(w.scan());
    CUdxListView* list = w.frame->list();
    CUdxDoc& doc = w.doc->doc();

    // Every deleted file of the ground truth with an expected chance shows it, with
    // its size, in the row of its folder; folders show neither.
    int checked = 0;
    for (const auto& f : w.truth["files"]) {
        if (f["type"] != "file" || f["deleted"] != true || !f.contains("expected_chance")) continue;
        const auto parts = test::split_path(f["path"]);
        const std::string folder = parts.size() > 1 ? test::join_path({parts.begin(), parts.end() - 1}) : "";
        w.open(QString::fromStdString(parts.size() > 1 ? parts[parts.size() - 2] : ""));
        const int r = w.row_of(QString::fromStdString(parts.back()));
        if (r < 0) continue;  // an 8.3 name shown with its lost first character
        QCOMPARE(w.cell(r, 2), QString::fromStdString(f["expected_chance"]));
        QVERIFY(w.cell(r, 1).startsWith(QString::number(f["size"].get<std::uint64_t>())));
        ++checked;
    }
    if (fixture.startsWith(QLatin1String("ntfs"))) QVERIFY(checked >= 20);

    w.open({});
    QStringList heads;
    for (int i = 0; i < 5; ++i) heads << list->model()->headerData(i, Qt::Horizontal).toString();
    QCOMPARE(heads, (QStringList{"Name", "Size", "Recovery Chances", last_heading, "Modified"}));
    QCOMPARE(list->columnWidth(0), 150);
    QCOMPARE(list->columnWidth(3), 100);
    QVERIFY(list->rows()->rowCount() > 0);
    for (int r = 0; r < list->rows()->rowCount(); ++r) {
        const std::size_t index = list->rows()->row(r).index;
        const CCatalogueRecord& rec = doc.catalogue->at(index);
        QCOMPARE(rec.depth, 1);  // the root's direct contents, the "last D" marker passed
        QVERIFY(!w.cell(r, 0).startsWith(QLatin1String("xxx")));
        QCOMPARE(w.cell(r, 3), QString::number(rec.start_position));
        if (rec.kind == 3 || rec.kind == 4) {
            QVERIFY(w.cell(r, 1).isEmpty());
            QVERIFY(w.cell(r, 2).isEmpty());
        }
    }

    // Another drive: the headings of its file system, no rows.
    for (int i = 0; i < w.frame->tree()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* other = w.frame->tree()->topLevelItem(i);
        if (other == w.drive_node()) continue;
        w.frame->tree()->setCurrentItem(other);
        QCOMPARE(list->rows()->rowCount(), 0);
        QCOMPARE(list->rows()->columnCount(), 5);
        break;
    }
}

void RecoverTest::list_popup_and_double_click() {
    Window w("ntfs-scenarios");
    w.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
    QVERIFY(w.scan());
    CUdxListView* list = w.frame->list();
    w.open({});
    // Double-clicking a file row does nothing.
    const int file = w.row_of(QStringLiteral("Root note.txt"));
    QVERIFY(file >= 0);
    const int before = list->rows()->rowCount();
    double_click(list, file);
    QCOMPARE(list->rows()->rowCount(), before);
    QCOMPARE(w.frame->tree()->currentItem(), w.drive_node());

    // Double-clicking a folder row opens it and moves the tree's selection to it.
    const int folder = w.row_of(QStringLiteral("Compressed"));
    QVERIFY(folder >= 0);
    double_click(list, folder);
    QVERIFY(w.row_of(QStringLiteral("text 4097.txt")) >= 0);
    QCOMPARE(w.cell(w.row_of(QStringLiteral("text 4097.txt")), 1), QStringLiteral("4097  compressed:4096"));
    QCOMPARE(w.cell(w.row_of(QStringLiteral("text 4096.txt")), 1), QStringLiteral("4096  compressed"));
    QCOMPARE(w.frame->tree()->currentItem()->text(0), QStringLiteral("Compressed"));
    // And once more into the deleted folder "Old" below it.
    double_click(list, w.row_of(QStringLiteral("Old")));
    QVERIFY(w.row_of(QStringLiteral("inner text.txt")) >= 0);
    QCOMPARE(w.frame->tree()->currentItem()->text(0), QStringLiteral("Old"));

    // The popup: "Recover", "Preview", "Cancel".
    list->menu_hook = [](QMenu&) {};
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 5), list->viewport()->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(list->viewport(), &ev);
    QCOMPARE(list->last_menu_actions, (QStringList{"Recover", "Preview", "Cancel"}));

    // "Select all files in right pane" selects every row.
    QMenu* recover = w.frame->menuBar()->actions().at(1)->menu();
    recover->actions().at(0)->trigger();
    QCOMPARE(static_cast<int>(list->selected_records().size()), list->rows()->rowCount());
}

void RecoverTest::recover_rows_fat_byte_identical() {
    Window w("fat16-scenarios");
    QVERIFY(w.scan());
    const fs::path dir = test::scratch_dir("gui-recover-fat");
    const fs::path out = dir / "new" / "deeper";  // two missing levels: both created
    w.typed = {qstr(out)};
    w.open(QStringLiteral("Office"));
    w.select({QStringLiteral("Quarterly Report 2023.txt"), QStringLiteral("BUDGET.XLS")});
    QCOMPARE(static_cast<int>(w.frame->list()->selected_records().size()), 2);
    // The dialog bar's button.
    QTest::mouseClick(w.frame->dialog_bar()->recover_button(), Qt::LeftButton);
    // The fixture's spreadsheet holds generated bytes, not a spreadsheet: the content
    // check says so after the outcome message.
    QCOMPARE(w.results_windows, 1);
    QCOMPARE(w.texts(), QStringList{QStringLiteral("File(s) were recovered to:\n") + qstr(out)});
    QCOMPARE(w.messages.front().level, message_level::information);
    QVERIFY(!w.not_all_written_shown);
    QCOMPARE(w.warning_heading, QString::fromLatin1(text_doubtful_copies));
    QCOMPARE(w.warning_rows, QStringList{qstr(out / "_UDGET.XLS") +
                                         QStringLiteral(": does not look like an OLE Office file (its content is "
                                                        "application/octet-stream): it may have been overwritten or "
                                                        "put together from the wrong clusters")});
    QCOMPARE(files_below(out), std::size_t{2});
    for (const char* name : {"Office/Quarterly Report 2023.txt"}) {
        const auto got = find_output(out, fs::path(name).filename().string());
        QVERIFY(got.has_value());
        for (const auto& f : w.truth["files"])
            if (f["path"] == name) QCOMPARE(test::file_sha256(*got), f["sha256"].get<std::string>());
    }
}

void RecoverTest::recover_rows_ntfs_reports_overwritten_files() {
    Window w("ntfs-scenarios");
    QVERIFY(w.scan());
    const std::string before = test::file_sha256(w.image);
    const fs::path out = test::scratch_dir("gui-recover-ntfs") / "out";
    w.typed = {qstr(out) + QLatin1Char('/')};  // one trailing separator is allowed
    w.open(QStringLiteral("Reused"));
    w.select({QStringLiteral("old report.txt"), QStringLiteral("old photo.bin")});
    // The Recover menu's item.
    QMenu* recover = w.frame->menuBar()->actions().at(1)->menu();
    QCOMPARE(recover->actions().at(1)->text(), QStringLiteral("&Recover selected files"));
    recover->actions().at(1)->trigger();
    // The writer copies the clusters whatever they hold; one table names both files.
    QCOMPARE(w.results_windows, 1);
    QCOMPARE(w.texts(), QStringList{QStringLiteral("File(s) were recovered to:\n") + qstr(out) + QLatin1Char('/')});
    QCOMPARE(w.warning_heading, QString::fromLatin1(text_incomplete_copies));
    // In the list's order.
    QCOMPARE(w.warning_rows,
             (QStringList{qstr(out / "old photo.bin") + QStringLiteral(": not a complete copy: 100% of the file's "
                                                                       "clusters are in use by other data now"),
                          qstr(out / "old report.txt") + QStringLiteral(": not a complete copy: 33% of the file's "
                                                                        "clusters are in use by other data now")}));
    QCOMPARE(files_below(out), std::size_t{2});

    // Folders and files together from the root: both written, in their folders.
    w.messages.clear();
    const fs::path out2 = test::scratch_dir("gui-recover-ntfs2");
    w.typed = {qstr(out2)};
    w.open({});
    w.select({QStringLiteral("Root data.bin"), QStringLiteral("Tree")});
    emit w.frame->list()->recover_requested();  // the list's popup item
    QCOMPARE(w.texts(), QStringList{QStringLiteral("File(s) were recovered to:\n") + qstr(out2)});
    QCOMPARE(expect_recovered(w.truth, out2 / "Tree", "Tree/"), 7);
    QVERIFY(find_output(out2, "Root data.bin").has_value());
    QCOMPARE(test::file_sha256(w.image), before);
}

void RecoverTest::preconditions_and_dialog_refusals() {
    Window w("fat16-scenarios");
    RecoverCommand* cmd = w.frame->recover_command();
    // Before any scan.
    cmd->run(false);
    QCOMPARE(w.texts(), QStringList{QString::fromLatin1(recovery::message_scan_first)});
    QVERIFY(w.scan());
    w.messages.clear();
    // Nothing selected, the list active.
    w.open(QStringLiteral("Office"));
    w.frame->list()->clearSelection();
    cmd->run(false);
    QCOMPARE(w.texts(), QStringList{QString::fromLatin1(recovery::message_select_items)});

    // The dialog's refusals, each a warning that leaves it open; then Cancel writes nothing.
    w.messages.clear();
    const fs::path dir = test::scratch_dir("gui-refusals");
    std::ofstream(dir / "a file") << "x";
    w.typed = {QStringLiteral("relative/folder"), QString::fromStdString(w.image), qstr(dir) + QStringLiteral("//"),
               qstr(dir / "a file" / "sub"), QString()};
    w.select({QStringLiteral("Quarterly Report 2023.txt")});
    QTest::mouseClick(w.frame->dialog_bar()->recover_button(), Qt::LeftButton);
    QCOMPARE(w.texts(), (QStringList{QString::fromLatin1(recovery::message_select_path),
                                     QString::fromLatin1(recovery::message_same_drive),
                                     QString::fromLatin1(recovery::message_invalid_path),
                                     QStringLiteral("Could not create directory\n") + qstr(dir / "a file" / "sub")}));
    for (const auto& m : w.messages) QCOMPARE(m.level, message_level::warning);
    QCOMPARE(files_below(dir), std::size_t{1});  // only "a file"

    // The dialog itself: the scanned image's folder is offered like any other; the
    // drive list holds no entry on the scanned source, and cancelling sets the flag.
    DestinationDialog d(recovery::scanned_source{}, {"/"});
    QCOMPARE(d.windowTitle(), QStringLiteral("Destination Directory"));
    QVERIFY(d.path_edit()->text().isEmpty());
    QCOMPARE(d.drive_list()->count(), 1);
    d.drive_list()->setCurrentRow(0);
    QCOMPARE(d.path_edit()->text(), QStringLiteral("/"));
    QVERIFY(d.folder_list()->count() > 0);
    d.reject();
    QVERIFY(d.destination_cancelled);
}

void RecoverTest::cancel_during_recovery() {
    Window w("ntfs-scenarios");
    QVERIFY(w.scan());
    const fs::path out = test::scratch_dir("gui-cancel") / "out";
    w.typed = {qstr(out)};
    QString button_text;
    bool window_shown = false;
    w.frame->recover_command()->on_recovering_window = [&](RecoveringWindow& win, QtRecoverySink& sink) {
        // Cancel as soon as the first file is written; the run stops after it.
        sink.on_file_done = [&](const RecoveredFile&) {
            if (!window_shown) {
                window_shown = win.isVisible();
                QTest::mouseClick(win.cancel_button(), Qt::LeftButton);
                button_text = win.cancel_button()->text();
            }
        };
    };
    w.frame->tree()->setCurrentItem(w.drive_node());
    w.frame->list()->clearSelection();
    emit w.frame->tree()->recover_requested();
    QVERIFY(window_shown);
    QCOMPARE(button_text, QStringLiteral("Please wait..."));
    QCOMPARE(files_below(out), std::size_t{1});
    QCOMPARE(w.texts(), QStringList{QStringLiteral("File(s) were recovered to:\n") + qstr(out)});
    // The one file written may be a partly overwritten one: then it is in the table.
    QVERIFY(w.warning_rows.size() <= 1);
    if (!w.warning_rows.isEmpty()) QCOMPARE(w.warning_heading, QString::fromLatin1(text_incomplete_copies));
    QVERIFY(!w.frame->recover_command()->running());
}

void RecoverTest::tree_folder_and_drive_recovery() {
    {
        // A deleted folder from the tree's popup: it and its subfolders.
        Window w("ntfs-scenarios");
        QVERIFY(w.scan());
        const fs::path out = test::scratch_dir("gui-tree-folder");
        w.typed = {qstr(out)};
        w.frame->tree()->setCurrentItem(w.folder_node(QStringLiteral("Tree")));
        w.frame->list()->clearSelection();
        emit w.frame->tree()->recover_requested();
        QCOMPARE(w.texts(), QStringList{QStringLiteral("File(s) were recovered to:\n") + qstr(out)});
        QCOMPARE(expect_recovered(w.truth, out / "Tree", "Tree/"), 7);
        QCOMPARE(files_below(out), std::size_t{7});
    }
    for (const char* fixture : {"fat16-scenarios", "fat32-scenarios", "ntfs-scenarios"}) {
        // The whole drive.
        Window w(fixture);
        QVERIFY(w.scan());
        const fs::path out = test::scratch_dir(std::string("gui-tree-drive-") + fixture);
        w.typed = {qstr(out)};
        w.frame->tree()->setCurrentItem(w.drive_node());
        w.frame->list()->clearSelection();
        emit w.frame->tree()->recover_requested();
        QVERIFY(!w.messages.empty());
        QCOMPARE(w.messages.front().text, QStringLiteral("File(s) were recovered to:\n") + qstr(out));
        QVERIFY2(expect_recovered(w.truth, out, "") > 0, fixture);
    }
}

void RecoverTest::recovery_during_the_sweep_pauses_and_resumes_it() {
    // A FAT image whose lost folder only the second scan finds. The sweep is held at
    // its first step, as a pause request holds it, so that it is surely under way
    // when the recovery starts.
    Window w("fat16-lost-folders");
    CUdxDoc& doc = w.doc->doc();
    ScanController& control = w.frame->control();
    doc.worker_pause_request = 1;
    w.drive_node()->setExpanded(true);
    QVERIFY(QTest::qWaitFor(
        [&] { return doc.scan_done.load() == 1 && doc.scanner_idle.load() == 1 && control.wait_sweep_parked(0ms); },
        scan_timeout_ms));
    QTRY_COMPARE_WITH_TIMEOUT(w.frame->dialog_bar()->stop_button()->text(), QStringLiteral("Stop"), scan_timeout_ms);
    QCOMPARE(doc.scan_finished.load(), 0);
    QVERIFY(w.folder_node(QStringLiteral("3")) == nullptr);  // Parent/Lost, cluster 3: not found yet

    // The window's own pause, watched.
    recovery::RecoverHooks* own = w.frame->recover_command()->background_hooks();
    QVERIFY(own != nullptr);
    WatchingHooks hooks(*own, control, doc);
    w.frame->recover_command()->background_hooks = [&hooks]() -> recovery::RecoverHooks* { return &hooks; };
    const fs::path out = test::scratch_dir("gui-recover-during-sweep");
    w.typed = {qstr(out)};
    w.open({});
    w.select({QStringLiteral("Old"), QStringLiteral("Keep.txt")});
    QTest::mouseClick(w.frame->dialog_bar()->recover_button(), Qt::LeftButton);
    QCOMPARE(w.texts(), QStringList{QStringLiteral("File(s) were recovered to:\n") + qstr(out)});
    QCOMPARE(expect_recovered(w.truth, out, ""), 2);  // Old/Letter.txt and Keep.txt
    QCOMPARE(files_below(out), std::size_t{2});

    // Paused once for the whole run, with the catalogue and the sweep's place unchanged.
    QCOMPARE(hooks.pauses, 1);
    QCOMPARE(hooks.resumes, 1);
    QVERIFY(hooks.sweep_parked);
    QCOMPARE(hooks.size_at_resume, hooks.size_at_pause);
    QCOMPARE(hooks.cluster_at_resume, hooks.cluster_at_pause);
    QCOMPARE(doc.worker_pause_request.load(), 0);
    QCOMPARE(doc.status_pause_request.load(), 0);

    // Resumed: the sweep runs to its end and draws the lost folder.
    QVERIFY(QTest::qWaitFor([&] { return doc.scan_finished.load() == 1 && doc.status_thread_alive.load() == 0; },
                            scan_timeout_ms));
    // The bar's texts are shown a few dozen times a second: the last one comes soon after.
    QTRY_COMPARE_WITH_TIMEOUT(w.frame->dialog_bar()->status_text()->text(),
                              QStringLiteral("%1: all scans completed.").arg(QLatin1Char(doc.current_drive->letter)),
                              scan_timeout_ms);
    QTreeWidgetItem* lost = w.folder_node(QStringLiteral("3"));
    QVERIFY(lost != nullptr);
    QCOMPARE(lost->parent(), w.drive_node());
    QCOMPARE(w.texts().size(), 1);
}

// An image whose folder "Unicode" holds deleted files with names the ANSI code page
// lacks and the deleted folder "Фото" with one file; `files` maps each file's path
// below "Unicode" to the SHA-256 of what was deleted.
struct NamesImage {
    fs::path image;
    std::map<std::string, std::string> files;
};

std::optional<NamesImage> names_image(const std::string& which) {
    NamesImage n;
    if (which == "ntfs") {
        n.image = test::fixture_image("ntfs-names");
        const json truth = test::fixture_truth("ntfs-names");
        for (const auto& f : truth["files"]) {
            const std::string path = f["path"];
            if (f["type"] == "file" && path.starts_with("Unicode/")) n.files[path.substr(8)] = f["sha256"];
        }
        return n;
    }
    if (!test::have_fat_tools()) return std::nullopt;
    const fs::path dir = test::scratch_dir("gui-names-fat");
    n.image = dir / "names.img";
    const std::string err = test::make_fat_tool_image(
        n.image, 34000, "-F 32 -s 1",
        {"content j1 3000", "content r1 5000", "content s1 2000", "content s2 2100", "content s3 2200",
         "content l1 800", "content p1 600", "content f1 1200", "m mmd ::/Unicode",
         "m mcopy j1 '::/Unicode/日本語の文書.txt'", "m mcopy r1 '::/Unicode/Русский текст.txt'",
         // Three names whose ANSI forms are all "___.txt".
         "m mcopy s1 '::/Unicode/한국어.txt'", "m mcopy s2 '::/Unicode/абв.txt'", "m mcopy s3 '::/Unicode/日本語.txt'",
         "m mcopy l1 '::/Unicode/Łódź.txt'", "m mcopy p1 '::/Unicode/plain name.txt'", "m mmd '::/Unicode/Фото'",
         "m mcopy f1 '::/Unicode/Фото/снимок.txt'", "m mdeltree '::/Unicode/Фото'", "m mdel '::/Unicode/*'"});
    if (!err.empty()) {
        qWarning("%s", err.c_str());
        return NamesImage{};
    }
    const std::pair<const char*, const char*> files[] = {
        {"日本語の文書.txt", "j1"}, {"Русский текст.txt", "r1"}, {"한국어.txt", "s1"}, {"абв.txt", "s2"},
        {"日本語.txt", "s3"},       {"Łódź.txt", "l1"},          {"plain name.txt", "p1"}, {"Фото/снимок.txt", "f1"}};
    for (const auto& [path, content] : files) n.files[path] = test::file_sha256(dir / content);
    return n;
}

void RecoverTest::real_names_in_tree_list_and_recovery_data() {
    QTest::addColumn<QString>("which");
    QTest::newRow("FAT32, long names") << QStringLiteral("fat");
    QTest::newRow("NTFS") << QStringLiteral("ntfs");
}

void RecoverTest::real_names_in_tree_list_and_recovery() {
    QFETCH(QString, which);
    const auto names = names_image(which.toStdString());
    if (!names) QSKIP("mkfs.fat and mtools are not installed (scripts/setup)");
    QVERIFY(!names->files.empty());
    Window w(names->image, json::object());
    QVERIFY(w.scan());

    // The tree: the deleted folder under its real name, below "Unicode".
    QTreeWidgetItem* unicode = w.folder_node(QStringLiteral("Unicode"));
    QVERIFY(unicode != nullptr);
    QTreeWidgetItem* photos = w.folder_node(QStringLiteral("Фото"));
    QVERIFY(photos != nullptr);
    QCOMPARE(photos->parent(), unicode);

    // The list: every name as the volume keeps it, none in its ANSI form.
    w.open(QStringLiteral("Unicode"));
    QStringList want{QStringLiteral("Фото")};
    for (const auto& [path, sha] : names->files)
        if (path.find('/') == std::string::npos) want << QString::fromStdString(path);
    QStringList shown;
    for (int r = 0; r < w.frame->list()->rows()->rowCount(); ++r) shown << w.cell(r, 0);
    want.sort();
    shown.sort();
    QCOMPARE(shown, want);

    // A recovery of the whole folder: each file under its real name, byte-identical, and
    // the recovering window names the file being written by its real name.
    const fs::path out = test::scratch_dir("gui-names-out-" + which.toStdString()) / "out";
    w.typed = {qstr(out)};
    CUdxDoc& doc = w.doc->doc();
    QStringList wrong_item_texts;
    int files_done = 0;
    w.frame->recover_command()->on_recovering_window = [&](RecoveringWindow& win, QtRecoverySink& sink) {
        sink.on_file_done = [&](const RecoveredFile& f) {
            // The run waits here; the window shows the name at its next refresh.
            const QString real = QString::fromStdString(shown_name(doc.catalogue->at(f.index)));
            if (!QTest::qWaitFor([&] { return win.file_name()->text() == real; }, 5000))
                wrong_item_texts << win.file_name()->text() + QStringLiteral(" for ") + real;
            ++files_done;
        };
    };
    w.frame->list()->select_all_rows();
    emit w.frame->list()->recover_requested();
    QCOMPARE(w.texts(), QStringList{QStringLiteral("File(s) were recovered to:\n") + qstr(out)});
    QCOMPARE(wrong_item_texts, QStringList{});
    QCOMPARE(files_done, static_cast<int>(names->files.size()));
    QCOMPARE(files_below(out), names->files.size());
    for (const auto& [path, sha] : names->files) {
        QVERIFY2(fs::exists(out / path), path.c_str());
        QCOMPARE(test::file_sha256(out / path), sha);
    }
}

void RecoverTest::doubtful_copies_are_warned_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("warnings");  // "NAME: warning", in the list's order
    QTest::newRow("interleaved deleted files")
        << QStringList{QStringLiteral("content a 1536"),
                       QStringLiteral("content b 1536"),
                       QStringLiteral("m mcopy a ::/Alpha.dat"),
                       QStringLiteral("m mcopy b ::/Beta.dat"),
                       QString::fromLatin1(test::interleave_alpha_beta),
                       QStringLiteral("m mdel ::/Alpha.dat ::/Beta.dat")}
        << QStringList{QStringLiteral("Alpha.dat"), QStringLiteral("Beta.dat")}
        << QStringList{QStringLiteral("Alpha.dat: may hold data of another deleted file: Beta.dat"),
                       QStringLiteral("Beta.dat: may hold data of another deleted file: Alpha.dat")};
    QTest::newRow("JPEG whose first cluster was overwritten")
        << QStringList{QString::fromLatin1(test::make_documents), QStringLiteral("m mmd ::/Tmp"),
                       QStringLiteral("m mcopy ok.jpg ::/Intact.jpg"), QStringLiteral("m mcopy photo.jpg ::/Photo.jpg"),
                       QStringLiteral("m mdel ::/Photo.jpg"),
                       // A later file takes Photo.jpg's clusters and one more, and is deleted
                       // in turn: the run is free again, its chance "good".
                       QStringLiteral("m mcopy note.txt ::/Tmp/Note.txt"), QStringLiteral("m mdel ::/Tmp/Note.txt"),
                       QStringLiteral("m mdel ::/Intact.jpg")}
        << QStringList{QStringLiteral("Photo.jpg"), QStringLiteral("Intact.jpg")}
        << QStringList{QStringLiteral("Photo.jpg: may hold data of another deleted file: Note.txt"),
                       QStringLiteral("Photo.jpg: does not look like a JPEG file (its content is text/plain): it "
                                      "may have been overwritten or put together from the wrong clusters")};
}

void RecoverTest::doubtful_copies_are_warned() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, warnings);
    if (!test::have_fat_tools()) QSKIP("mkfs.fat and mtools are not installed (scripts/setup)");
    const fs::path dir =
        test::scratch_dir("gui-doubtful-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').toStdString());
    std::vector<std::string> lines;
    for (const QString& s : steps) lines.push_back(s.toStdString());
    const std::string err = test::make_fat_tool_image(dir / "d.img", 8192, "-F 16 -s 1", lines);
    QVERIFY2(err.empty(), err.c_str());

    Window w(dir / "d.img", json::object());
    QVERIFY(w.scan());
    const fs::path out = dir / "out";
    w.typed = {qstr(out)};
    w.open({});
    w.select(selected);
    QTest::mouseClick(w.frame->dialog_bar()->recover_button(), Qt::LeftButton);
    // The outcome message, then a table row for each doubtful file's warning.
    QCOMPARE(w.texts(), QStringList{QStringLiteral("File(s) were recovered to:\n") + qstr(out)});
    QCOMPARE(w.warning_heading, QString::fromLatin1(text_doubtful_copies));
    QStringList want;
    for (const QString& line : warnings) want << qstr(out) + QLatin1Char('/') + line;
    QCOMPARE(w.warning_rows, want);
    QCOMPARE(files_below(out), static_cast<std::size_t>(selected.size()));
}

// Thirty doubtful files: one results window whose table scrolls, inside the screen; Copy
// and Save give the recovery report; a source that can no longer be read gives its
// messages in that one window too, under the line that says not everything was written.
void RecoverTest::results_in_one_window_with_report() {
    if (!test::have_fat_tools()) QSKIP("mkfs.fat and mtools are not installed (scripts/setup)");
    const fs::path dir = test::scratch_dir("gui-results-window");
    const std::string err =
        test::make_fat_tool_image(dir / "r.img", 4096, "-F 16 -s 1",
                                  {"for i in $(seq 10 39); do printf 'plain text %d\\n' $i > photo$i.jpg; done",
                                   "m mcopy photo*.jpg ::/", "m mdel ::/photo*.jpg"});
    QVERIFY2(err.empty(), err.c_str());
    Window w(dir / "r.img", json::object());
    QVERIFY(w.scan());
    const fs::path out = dir / "out";
    w.typed = {qstr(out)};
    w.open({});
    w.frame->list()->select_all_rows();
    QCOMPARE(w.frame->list()->selected_records().size(), std::size_t{30});
    std::string copied, saved;
    QStringList notices;
    w.on_results = [&](RecoveryResultsWindow& r) {
        r.notify = [&](message_level, const QString& t) { notices << t; };
        r.show();
        QVERIFY(QTest::qWaitForWindowExposed(&r));
        // Resizable, inside the screen, the rows reached by scrolling.
        QVERIFY(r.isSizeGripEnabled());
        QVERIFY(r.frameGeometry().height() <= r.screen()->availableGeometry().height());
        QVERIFY(r.table()->isVisible());
        QVERIFY(r.table()->verticalScrollBar()->maximum() > 0);
        QTest::mouseClick(r.copy_button(), Qt::LeftButton);
        copied = QApplication::clipboard()->text().toStdString();
        const QString file = qstr(dir / "report.json");
        r.ask_save_path = [&] { return file; };
        QTest::mouseClick(r.save_button(), Qt::LeftButton);
        std::ifstream in(file.toStdString());
        saved.assign(std::istreambuf_iterator<char>(in), {});
        // A report never replaces a file.
        QTest::mouseClick(r.save_button(), Qt::LeftButton);
        r.close();
    };
    QTest::mouseClick(w.frame->dialog_bar()->recover_button(), Qt::LeftButton);
    QCOMPARE(w.results_windows, 1);
    QCOMPARE(w.texts(), QStringList{QStringLiteral("File(s) were recovered to:\n") + qstr(out)});
    QVERIFY(!w.not_all_written_shown);
    QCOMPARE(w.warning_rows.size(), 30);
    QCOMPARE(w.warning_heading, QString::fromLatin1(text_doubtful_copies));
    QVERIFY(w.warning_rows[0].contains(QStringLiteral(": does not look like a JPEG file")));
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices[0], QString::fromLatin1(text_results_copied));
    QVERIFY(notices[1].startsWith(QString::fromLatin1(text_results_not_saved)));
    QVERIFY(notices[1].endsWith(QStringLiteral("exists already; a report never replaces a file")));
    // The same document as `recover --report`, with the digest of each written file.
    const json report = json::parse(copied);
    QVERIFY(json::parse(saved)["items"] == report["items"]);
    QCOMPARE(report["program"]["name"].get<std::string>(), std::string("kestrova"));
    QCOMPARE(report["source"]["path"].get<std::string>(), w.image);
    QCOMPARE(report["destination"].get<std::string>(), out.string());
    QVERIFY(report["messages"] == json::array({"File(s) were recovered to:\n" + out.string()}));
    QCOMPARE(report["items"].size(), std::size_t{30});
    for (const auto& item : report["items"]) {
        const fs::path written = item["output"].get<std::string>();
        QCOMPARE(item["outcome"].get<std::string>(), std::string("written"));
        QCOMPARE(item["sha256"].get<std::string>(), test::file_sha256(written));
        QCOMPARE(item["warnings"].size(), std::size_t{1});
    }

    // The image cut after its root folder: the files' clusters cannot be read.
    w.messages.clear();
    w.on_results = {};
    fs::resize_file(w.image, 100 * 512);
    const fs::path out2 = dir / "out2";
    w.typed = {qstr(out2)};
    w.frame->list()->select_all_rows();
    QTest::mouseClick(w.frame->dialog_bar()->recover_button(), Qt::LeftButton);
    QCOMPARE(w.results_windows, 2);
    QVERIFY(w.not_all_written_shown);
    QVERIFY2(w.texts().size() >= 2, qPrintable(w.texts().join(QLatin1Char('|'))));
    QCOMPARE(w.texts().first(), QStringLiteral("File(s) were recovered to:\n") + qstr(out2));
    QVERIFY2(w.texts().contains(QStringLiteral("Couldn\u00B4t read some sector from FAT drive.")),
             qPrintable(w.texts().join(QLatin1Char('|'))));
}

namespace {

// The texts of a list column, top to bottom.
QStringList column_texts(const Window& w, int column) {
    QStringList out;
    for (int r = 0; r < w.frame->list()->rows()->rowCount(); ++r) out << w.cell(r, column);
    return out;
}

// A click on a column's heading, as the user sorts.
void click_heading(CUdxListView* list, int column) {
    QHeaderView* h = list->header();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2));
}

}  // namespace

// Names naturally and without regard to case, sizes by value, chances best first, times
// by time; a second click reverses; folders stay above files; the heading shows the
// order. Cut texts get their whole text as a tooltip.
void RecoverTest::list_sorts_by_every_column() {
    if (!test::have_fat_tools()) QSKIP("mkfs.fat and mtools are not installed (scripts/setup)");
    const fs::path dir = test::scratch_dir("gui-list-sort");
    // Mixed-case names get long-name entries, which keep deleted names whole. Item10.txt
    // starts in the cluster B.bin left and goes on past C.bin's: its chance is "fair".
    const std::string err = test::make_fat_tool_image(
        dir / "s.img", 4096, "-F 16 -s 1",
        {"content Item10.txt 10000", "content item2.Txt 900", "content Item1.txt 2000", "content A.bin 500",
         "content B.bin 500", "content C.bin 500", "content Note.txt 100", "m mmd ::/Sub ::/Old",
         "m mcopy Note.txt ::/Old/", "m mcopy A.bin B.bin C.bin ::/", "m mdel ::/B.bin",
         "m mcopy Item10.txt item2.Txt Item1.txt ::/", "m mdel ::/Item10.txt ::/item2.Txt ::/Item1.txt",
         "m mdeltree ::/Old"});
    QVERIFY2(err.empty(), err.c_str());
    Window w(dir / "s.img", json::object());
    w.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
    QVERIFY(w.scan());
    w.open({});
    CUdxListView* list = w.frame->list();
    const QStringList deleted{"Item10.txt", "item2.Txt", "Item1.txt"};
    // The deleted files' rows in the order shown, and the folder on top.
    const auto order = [&] {
        QStringList out;
        for (const QString& name : column_texts(w, 0))
            if (deleted.contains(name)) out << name;
        return out;
    };
    const auto cells = [&](int column) {
        QStringList out;
        for (const QString& name : order()) out << w.cell(w.row_of(name), column);
        return out;
    };
    // Unsorted at first: the catalogue's order, no indicator.
    QCOMPARE(list->header()->sortIndicatorSection(), -1);
    QVERIFY2(order() == deleted, qPrintable(column_texts(w, 0).join(QLatin1Char('|'))));
    QVERIFY(w.cell(w.row_of(QStringLiteral("Item10.txt")), 2).startsWith(QLatin1String("fair;")));

    click_heading(list, 0);
    QCOMPARE(list->header()->sortIndicatorSection(), 0);
    QCOMPARE(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(w.cell(0, 0), QStringLiteral("Old"));
    QCOMPARE(order(), (QStringList{"Item1.txt", "item2.Txt", "Item10.txt"}));
    click_heading(list, 0);
    QCOMPARE(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(w.cell(0, 0), QStringLiteral("Old"));
    QCOMPARE(order(), (QStringList{"Item10.txt", "item2.Txt", "Item1.txt"}));

    click_heading(list, 1);
    QCOMPARE(cells(1), (QStringList{"900", "2000", "10000"}));
    click_heading(list, 1);
    QCOMPARE(cells(1), (QStringList{"10000", "2000", "900"}));
    QCOMPARE(w.cell(0, 0), QStringLiteral("Old"));

    // Best first; ties keep the catalogue's order.
    click_heading(list, 2);
    QCOMPARE(list->header()->sortIndicatorSection(), 2);
    QCOMPARE(order(), (QStringList{"item2.Txt", "Item1.txt", "Item10.txt"}));
    QCOMPARE(cells(2).mid(0, 2), (QStringList{"good", "good"}));

    // The sort holds when another folder is shown and the list is filled again.
    w.open(QStringLiteral("Old"));
    QCOMPARE(column_texts(w, 0), QStringList{"Note.txt"});
    w.open({});
    QCOMPARE(list->header()->sortIndicatorSection(), 2);
    QCOMPARE(order(), (QStringList{"item2.Txt", "Item1.txt", "Item10.txt"}));

    // The start column by number.
    click_heading(list, 3);
    std::vector<qulonglong> numbers;
    for (const QString& t : column_texts(w, 3).mid(1)) numbers.push_back(t.toULongLong());
    QVERIFY(std::is_sorted(numbers.begin(), numbers.end()));

    // A cut name shows whole in its tooltip; one that fits shows none.
    const QModelIndex name = list->rows()->index(w.row_of(QStringLiteral("Item10.txt")), 0);
    QVERIFY(CutTextTips::tip_for(*list, name).isEmpty());
    list->setColumnWidth(0, 30);
    QCOMPARE(CutTextTips::tip_for(*list, name), QStringLiteral("Item10.txt"));
    // The tree's texts too, when its pane is narrow; the splitter keeps both panes.
    CUdxTreeView* tree = w.frame->tree();
    const QModelIndex drive = tree->model()->index(0, 0);
    QVERIFY(!drive.data().toString().isEmpty());
    w.frame->splitter()->setSizes({40, 800});
    QTRY_COMPARE(CutTextTips::tip_for(*tree, drive), drive.data().toString());
    QVERIFY(w.frame->splitter()->sizes().first() > 0);
    w.frame->splitter()->setSizes({600, 200});
    QTRY_VERIFY(CutTextTips::tip_for(*tree, drive).isEmpty());
}

// FAT: the modification time the volume recorded, as local time without a zone (the
// ground truth of make_times_image.sh), and sorting by it.
void RecoverTest::modified_column_fat() {
    const fs::path dir = test::scratch_dir("gui-times");
    const std::string cmd =
        (test::fixture_dir() / "make_times_image.sh").string() + " '" + dir.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) QSKIP("make_times_image.sh failed (mkfs.fat and mtools: scripts/setup)");
    std::ifstream in(dir / "times.json");
    const json truth = json::parse(in);
    Window w(dir / "times.img", json::object());
    QVERIFY(w.scan());
    w.open(QStringLiteral("2024"));
    int checked = 0;
    for (const auto& f : truth["files"]) {
        const std::string path = f["path"];
        if (path.rfind("Photos/2024/", 0) != 0 || f["deleted"] != true) continue;  // the list holds deleted files
        const int r = w.row_of(QString::fromStdString(path.substr(12)));
        QVERIFY2(r >= 0, path.c_str());
        QCOMPARE(w.cell(r, column_modified_index), QString::fromStdString(f["modified"]));
        ++checked;
    }
    QCOMPARE(checked, 2);
    w.frame->list()->sortByColumn(column_modified_index, Qt::DescendingOrder);
    QCOMPARE(column_texts(w, 0), (QStringList{"notes 2024.txt", "party night.JPG"}));
    w.frame->list()->sortByColumn(column_modified_index, Qt::AscendingOrder);
    QCOMPARE(column_texts(w, column_modified_index), (QStringList{"2024-02-10T18:05:00", "2024-03-01T08:00:00"}));
}

// NTFS: UTC times ("Z"). DFTT #7 was made on 2004-02-29 (its test asks for that date).
void RecoverTest::modified_column_ntfs() {
    const auto img = test::corpus_file("dftt-07-ntfs-undel/7-ntfs-undel.dd");
    if (!img) QSKIP(test::corpus_absent("dftt-07-ntfs-undel/7-ntfs-undel.dd").c_str());
    Window w(*img, json::object());
    QVERIFY(w.scan());
    w.open({});
    w.frame->list()->sortByColumn(column_modified_index, Qt::AscendingOrder);
    QStringList files;
    for (int r = 0; r < w.frame->list()->rows()->rowCount(); ++r) {
        if (w.frame->list()->rows()->row(r).folder) continue;
        QVERIFY2(w.cell(r, column_modified_index).startsWith(QLatin1String("2004-02-29T")), qPrintable(w.cell(r, 0)));
        QVERIFY(w.cell(r, column_modified_index).endsWith(QLatin1Char('Z')));
        files << w.cell(r, 0);
    }
    // The order the files were written in that afternoon.
    QCOMPARE(files.mid(0, 2), (QStringList{"frag1.dat", "sing1.dat"}));
    QCOMPARE(files.last(), QStringLiteral("res1.dat"));
}

// The window's geometry, the splitter, the list's widths and sort, "Include empty
// files" and the last destination are there again when the main window is made anew.
void RecoverTest::settings_survive_a_restart() {
    const fs::path out = test::scratch_dir("gui-settings") / "out";
    int tree_width = 0;
    {
        Window w("fat16-scenarios");
        w.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
        w.frame->resize(700, 480);
        w.frame->splitter()->setSizes({300, 400});
        tree_width = w.frame->splitter()->sizes().first();
        QVERIFY(tree_width > 250);
        w.frame->list()->setColumnWidth(0, 260);
        w.frame->list()->sortByColumn(1, Qt::DescendingOrder);
        w.frame->empty_files_action()->trigger();
        QVERIFY(w.scan());
        w.typed = {qstr(out)};
        w.open(QStringLiteral("Office"));
        w.select({QStringLiteral("Quarterly Report 2023.txt")});
        QTest::mouseClick(w.frame->dialog_bar()->recover_button(), Qt::LeftButton);
        QCOMPARE(w.results_windows, 1);
    }
    Window w("fat16-scenarios");
    w.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
    QCOMPARE(w.frame->size(), QSize(700, 480));
    QCOMPARE(w.frame->splitter()->sizes().first(), tree_width);
    QCOMPARE(w.frame->list()->columnWidth(0), 260);
    QCOMPARE(w.frame->list()->header()->sortIndicatorSection(), 1);
    QCOMPARE(w.frame->list()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QVERIFY(w.frame->empty_files_action()->isChecked());
    QCOMPARE(w.doc->doc().include_empty_files, 1);
    // The widths stay when the list is filled.
    QVERIFY(w.scan());
    w.open(QStringLiteral("Office"));
    QCOMPARE(w.frame->list()->columnWidth(0), 260);
    // The destination dialog offers the last destination.
    QString offered;
    w.frame->recover_command()->run_destination_dialog = [&](DestinationDialog& d) {
        offered = d.path_edit()->text();
        QTest::mouseClick(d.cancel_button(), Qt::LeftButton);
    };
    w.select({QStringLiteral("Quarterly Report 2023.txt")});
    QTest::mouseClick(w.frame->dialog_bar()->recover_button(), Qt::LeftButton);
    QCOMPARE(offered, qstr(out));
}

void RecoverTest::fill_of_50000_rows_is_measured() {
    // A folder of 50,000 deleted files: the catalogue of a scanned FAT drive with as
    // many records added below the root. The time is recorded, not judged.
    Window w("fat16-scenarios");
    QVERIFY(w.scan());
    CUdxDoc& doc = w.doc->doc();
    const int drive = doc.current_drive_code - 2;
    CCatalogueRecord r;
    r.kind = kind_deleted_file;
    r.depth = 1;
    r.size = 1000;
    r.start_position = 3;
    r.drive_index = drive;
    constexpr int n = 50000;
    for (int i = 0; i < n; ++i) {
        r.name = "FILE" + std::to_string(i) + ".TXT";
        doc.catalogue->insert(1, r);
    }
    w.frame->list()->show_folder(drive, 0);
    QVERIFY(w.frame->list()->rows()->rowCount() >= n);
    qInfo("list fill of %d rows: %lld ms", w.frame->list()->rows()->rowCount(), w.frame->list()->last_fill_ms);
    w.frame->list()->select_all_rows();
    QVERIFY(w.frame->list()->selected_records().size() >= std::size_t{n});

    // The filter box narrows them as one types, one pass over the rows per key.
    const int folders = [&] {
        int k = 0;
        for (int i = 0; i < w.frame->list()->rows()->rowCount(); ++i) k += w.frame->list()->rows()->row(i).folder;
        return k;
    }();
    // In the folder shown, where the folder rows stay (the whole drive is searched by default).
    w.frame->filter_box()->scope()->setCurrentIndex(1);
    QElapsedTimer typing;
    typing.start();
    QTest::keyClicks(w.frame->filter_box()->edit(), QStringLiteral("file1234*"));
    qInfo("typing a filter of 9 characters over %d rows: %lld ms", n, typing.elapsed());
    // FILE1234.TXT and FILE12340.TXT to FILE12349.TXT.
    QCOMPARE(w.frame->list()->rows()->rowCount(), folders + 11);

    // The same typed across the whole drive: one pass of the engine's filter over the
    // catalogue once the typing pauses; the files found, without folder rows.
    w.frame->filter_box()->edit()->clear();
    w.frame->filter_box()->scope()->setCurrentIndex(0);
    typing.start();
    QTest::keyClicks(w.frame->filter_box()->edit(), QStringLiteral("file1234*"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.frame->filter_box()->search_pending(), scan_timeout_ms);
    qInfo("typing a filter of 9 characters searching the drive of %d records, until the rows are shown: %lld ms", n,
          typing.elapsed());
    QCOMPARE(w.frame->list()->rows()->rowCount(), 11);
    QVERIFY(w.frame->list()->rows()->shows_found_files());
}

QTEST_MAIN(RecoverTest)
#include "recover_test.moc"
