// The list's filter box and "Preview", driven offscreen on a FAT image made with
// mkfs.fat and mtools: a picture, a text, binary data and a file larger than the
// preview's cap, all deleted. What a preview shows must be what `kestrova-cli cat`
// writes for the same file.
#include "fat_tool_image.hpp"
#include "test_settings.hpp"
#include "test_support.hpp"
#include "ui/gui_document.hpp"
#include "ui/list_filter.hpp"
#include "ui/list_view.hpp"
#include "ui/main_frame.hpp"
#include "ui/preview_window.hpp"
#include "ui/qt_scan_ui.hpp"
#include "ui/recover_command.hpp"
#include "ui/tree_view.hpp"
#include "ui/dialog_bar.hpp"
#include "scan/scan_control.hpp"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidgetItem>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace kestrova;
using namespace kestrova::ui;
namespace fs = std::filesystem;

namespace {

constexpr int scan_timeout_ms = 60000;
constexpr int read_timeout_ms = 60000;
constexpr std::size_t big_size = (std::size_t{16} << 20) + 5000;
const char* const notes_text =
    "Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln\r\nzweite Zeile\r\n";

// The image, made once for the run; empty with a reason when the tools are missing.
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
        const fs::path dir = test::scratch_dir("gui-preview");
        QImage picture(48, 32, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 5, y * 7, 128));
        if (!picture.save(QString::fromStdString((dir / "picture.png").string()))) {
            out.why = "cannot write picture.png";
            return out;
        }
        std::ofstream(dir / "notes.txt", std::ios::binary) << notes_text;
        const fs::path image = dir / "preview.img";
        const std::string failed = test::make_fat_tool_image(
            image, 24576, "-F 16",
            {"m mmd ::/Pictures ::/Docs", "m mcopy picture.png '::/Pictures/Picture One.png'",
             "m mcopy notes.txt '::/Docs/Notes Today.txt'", "content blob.bin 3000",
             "m mcopy blob.bin '::/Blob Data.bin'", "head -c " + std::to_string(big_size) + " /dev/urandom > big.bin",
             "m mcopy big.bin '::/Big File.bin'",
             "m mdel '::/Pictures/Picture One.png' '::/Docs/Notes Today.txt' '::/Blob Data.bin' '::/Big File.bin'"});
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

    explicit Window(std::string path) : image(std::move(path)) {
        doc = std::make_unique<GuiDocument>(std::vector<std::string>{image});
        frame = std::make_unique<CMainFrame>(*doc);
        frame->scan_ui()->show_message = [](message_level, const QString&) {};
        frame->recover_command()->show_message = [](message_level, const QString&) {};
        frame->initial_update();
    }

    QTreeWidgetItem* drive_node() const {
        const QString file = QString::fromStdString(fs::path(image).filename().string());
        for (int i = 0; i < frame->tree()->topLevelItemCount(); ++i)
            if (frame->tree()->topLevelItem(i)->text(0).startsWith(file)) return frame->tree()->topLevelItem(i);
        return nullptr;
    }

    // Expands the drive and waits until every scan of it is over (the second too).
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

    void open(const QString& folder) {
        QTreeWidgetItem* node = drive_node();
        if (!folder.isEmpty()) {
            const auto hits = frame->tree()->findItems(folder, Qt::MatchExactly | Qt::MatchRecursive);
            node = hits.isEmpty() ? nullptr : hits.first();
        }
        QVERIFY2(node != nullptr, qPrintable(folder));
        frame->tree()->setCurrentItem(node);
    }

    QStringList names() const {
        QStringList out;
        FolderListModel* m = frame->list()->rows();
        for (int r = 0; r < m->rowCount(); ++r) out << m->data(m->index(r, 0)).toString();
        return out;
    }

    int row_of(const QString& name) const { return static_cast<int>(names().indexOf(name)); }

    // Makes the row current, as a click does, and presses Space.
    PreviewWindow* preview_by_space(const QString& name) {
        const int r = row_of(name);
        if (r < 0) return nullptr;
        frame->list()->setCurrentIndex(frame->list()->rows()->index(r, 0));
        QTest::keyClick(frame->list(), Qt::Key_Space);
        return wait_for_preview();
    }

    PreviewWindow* wait_for_preview() {
        if (!QTest::qWaitFor([&] { return frame->preview_window() != nullptr && !frame->preview_window()->reading(); },
                             read_timeout_ms))
            return nullptr;
        return frame->preview_window();
    }

    bool close_preview() {
        if (frame->preview_window() != nullptr) frame->preview_window()->close();
        return QTest::qWaitFor([&] { return frame->preview_window() == nullptr; }, read_timeout_ms);
    }
};

QByteArray cat_bytes(const std::string& image, const std::string& item) {
    const test::cli_result r = test::run_cli({"cat", image, item, "--quiet"});
    if (r.status != 0) qWarning("cat %s: %d %s", item.c_str(), r.status, r.err.c_str());
    return QByteArray::fromStdString(r.out);
}

}  // namespace

class PreviewTest : public QObject {
    Q_OBJECT
private slots:
    void init() { test::use_test_settings(); }
    void filter_narrows_file_rows_and_keeps_folders();
    void preview_shows_each_kind_as_cat_writes_it();
    void preview_of_a_large_file_stops_at_the_cap();
    void preview_says_when_the_chance_is_not_good();
    void preview_during_the_sweep_pauses_and_resumes_it();
};

void PreviewTest::filter_narrows_file_rows_and_keeps_folders() {
    if (fixture().image.empty()) QSKIP(fixture().why.c_str());
    Window w(fixture().image);
    QVERIFY(w.scan());
    w.open(QString());
    const QStringList all = w.names();
    QVERIFY2(all.contains(QStringLiteral("Blob Data.bin")) && all.contains(QStringLiteral("Big File.bin")),
             qPrintable(all.join(QLatin1Char(','))));
    QVERIFY(all.contains(QStringLiteral("Pictures")) && all.contains(QStringLiteral("Docs")));
    // In the folder shown (the whole drive is searched by default: see habits_test).
    w.frame->filter_box()->scope()->setCurrentIndex(1);
    QLineEdit* box = w.frame->filter_box()->edit();
    const int tree_folders = w.drive_node()->childCount();

    struct Case {
        const char* typed;
        QStringList files;  // the file rows left; folder rows always stay
    };
    const Case cases[] = {
        {"*.bin", {"Blob Data.bin", "Big File.bin"}},
        {"BLOB*", {"Blob Data.bin"}},  // case-insensitive
        {"file", {"Big File.bin"}},    // no wildcard: the names holding it
        {"b[i]g ?ile.BIN", {"Big File.bin"}},
        {"*.png", {}},  // the picture is in a folder; the root lists none
        {"", {"Blob Data.bin", "Big File.bin"}},
    };
    for (const Case& c : cases) {
        box->clear();
        QTest::keyClicks(box, QString::fromUtf8(c.typed));  // live, as one types
        QStringList shown = w.names();
        QVERIFY2(shown.contains(QStringLiteral("Pictures")) && shown.contains(QStringLiteral("Docs")), c.typed);
        shown.removeAll(QStringLiteral("Pictures"));
        shown.removeAll(QStringLiteral("Docs"));
        QStringList want = c.files;
        shown.sort();
        want.sort();
        QCOMPARE(shown, want);
        QCOMPARE(w.drive_node()->childCount(), tree_folders);
    }

    // A malformed pattern keeps the last good filter and says why.
    box->clear();
    QTest::keyClicks(box, QStringLiteral("*.bin"));
    const QStringList before = w.names();
    QTest::keyClicks(box, QStringLiteral("["));
    QCOMPARE(w.names(), before);
    QVERIFY(!box->toolTip().isEmpty());

    // The filter stays when another folder is shown, and narrows it too.
    box->clear();
    QTest::keyClicks(box, QStringLiteral("*.txt"));
    w.open(QStringLiteral("Pictures"));
    QCOMPARE(w.names(), QStringList());
    w.open(QStringLiteral("Docs"));
    QCOMPARE(w.names(), QStringList{QStringLiteral("Notes Today.txt")});
    // "Select all files in right pane" selects what is shown.
    w.frame->list()->select_all_rows();
    QCOMPARE(static_cast<int>(w.frame->list()->selected_records().size()), 1);
}

void PreviewTest::preview_shows_each_kind_as_cat_writes_it() {
    if (fixture().image.empty()) QSKIP(fixture().why.c_str());
    Window w(fixture().image);
    QVERIFY(w.scan());

    struct Case {
        const char* folder;
        const char* name;
        PreviewWindow::Kind kind;
    };
    const Case cases[] = {
        {"Pictures", "Picture One.png", PreviewWindow::Kind::image},
        {"Docs", "Notes Today.txt", PreviewWindow::Kind::text},
        {"", "Blob Data.bin", PreviewWindow::Kind::hex},
    };
    for (const Case& c : cases) {
        w.open(QString::fromUtf8(c.folder));
        PreviewWindow* p = w.preview_by_space(QString::fromUtf8(c.name));
        QVERIFY2(p != nullptr, c.name);
        QCOMPARE(p->kind(), c.kind);
        const std::string item = std::string(c.folder).empty() ? c.name : std::string(c.folder) + "/" + c.name;
        QCOMPARE(p->bytes(), cat_bytes(w.image, item));
        QVERIFY2(p->notes().isEmpty(), qPrintable(p->notes()));  // a good chance, nothing cut
        switch (c.kind) {
            case PreviewWindow::Kind::image:
                QVERIFY(p->image_view()->pixmap().size() == QSize(48, 32));
                break;
            case PreviewWindow::Kind::text:
                QCOMPARE(p->text_view()->toPlainText(),
                         QString::fromUtf8(notes_text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
                QVERIFY(p->text_view()->isReadOnly());
                QVERIFY(p->caption().contains(QStringLiteral("UTF-8")));
                break;
            default:
                QCOMPARE(p->hex_view()->model()->rowCount(), (3000 + 15) / 16);
                QCOMPARE(p->hex_view()->model()->index(1, 0).data().toString(), QStringLiteral("00000010"));
                break;
        }
        QVERIFY(w.close_preview());
    }

    // The popup's "Preview": on a file row it opens the preview; on a folder row it is off.
    w.open(QString());
    CUdxListView* list = w.frame->list();
    QAction* picked = nullptr;
    bool enabled = false;
    list->menu_hook = [&](QMenu& menu) {
        for (QAction* a : menu.actions())
            if (a->text() == QStringLiteral("Preview")) {
                enabled = a->isEnabled();
                if (enabled) a->trigger();
                picked = a;
            }
    };
    auto popup_on = [&](const QString& name) {
        picked = nullptr;
        const QPoint at = list->visualRect(list->rows()->index(w.row_of(name), 0)).center();
        QContextMenuEvent ev(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &ev);
    };
    popup_on(QStringLiteral("Docs"));
    QVERIFY(picked != nullptr);
    QVERIFY(!enabled);
    QCOMPARE(list->last_menu_actions, (QStringList{"Recover", "Preview", "Cancel"}));
    popup_on(QStringLiteral("Blob Data.bin"));
    QVERIFY(enabled);
    PreviewWindow* p = w.wait_for_preview();
    QVERIFY(p != nullptr);
    QCOMPARE(p->kind(), PreviewWindow::Kind::hex);
    QVERIFY(w.close_preview());
}

void PreviewTest::preview_of_a_large_file_stops_at_the_cap() {
    if (fixture().image.empty()) QSKIP(fixture().why.c_str());
    Window w(fixture().image);
    QVERIFY(w.scan());
    w.open(QString());
    PreviewWindow* p = w.preview_by_space(QStringLiteral("Big File.bin"));
    QVERIFY(p != nullptr);
    QCOMPARE(p->kind(), PreviewWindow::Kind::hex);
    QCOMPARE(static_cast<std::size_t>(p->bytes().size()), recovery::preview_cap);
    const QByteArray whole = cat_bytes(w.image, "Big File.bin");
    QCOMPARE(static_cast<std::size_t>(whole.size()), big_size);
    QVERIFY(p->bytes() == whole.left(static_cast<qsizetype>(recovery::preview_cap)));
    QVERIFY2(p->notes().contains(QStringLiteral("Only the first 16 MiB")), qPrintable(p->notes()));
    QVERIFY(w.close_preview());
}

void PreviewTest::preview_says_when_the_chance_is_not_good() {
    // Files of the NTFS scenario image whose clusters other files took, and a sparse
    // file that the writer refuses: the preview says what a recovery (cat) says.
    Window w(test::fixture_image("ntfs-scenarios").string());
    QVERIFY(w.scan());
    struct Case {
        const char* folder;
        const char* name;
        bool refused;
    };
    const Case cases[] = {
        {"Reused", "old report.txt", false},
        {"Sparse", "holes.bin", true},
    };
    for (const Case& c : cases) {
        w.open(QString::fromUtf8(c.folder));
        const int r = w.row_of(QString::fromUtf8(c.name));
        QVERIFY2(r >= 0, c.name);
        const QString chance = w.frame->list()->rows()->data(w.frame->list()->rows()->index(r, 2)).toString();
        const std::string word = chance_word(chance.toStdString());
        QVERIFY2(word != "good" && word != "perfect", qPrintable(chance));
        PreviewWindow* p = w.preview_by_space(QString::fromUtf8(c.name));
        QVERIFY2(p != nullptr, c.name);
        QVERIFY2(p->notes().contains(QStringLiteral("Recovery chances: ") + chance), qPrintable(p->notes()));
        const std::string item = std::string(c.folder) + "/" + c.name;
        const test::cli_result cat = test::run_cli({"cat", w.image, item, "--quiet"});
        QCOMPARE(p->bytes(), QByteArray::fromStdString(cat.out));
        QCOMPARE(p->kind() == PreviewWindow::Kind::nothing, c.refused);
        // The writer's messages, as cat gives them (its own "kestrova-cli:" lines aside).
        int messages = 0;
        for (const QString& line : QString::fromStdString(cat.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QStringLiteral("kestrova-cli:"))) continue;
            QVERIFY2(p->notes().contains(line), qPrintable(line + QStringLiteral(" | ") + p->notes()));
            ++messages;
        }
        QCOMPARE(messages > 0, c.refused);
        QVERIFY(w.close_preview());
    }
}

QTEST_MAIN(PreviewTest)
#include "preview_test.moc"

// A preview opened while the second scan runs pauses it while it reads the drive and
// lets it go on: the sweep then runs to its end and draws the folder that only it finds.
void PreviewTest::preview_during_the_sweep_pauses_and_resumes_it() {
    Window w(test::fixture_image("fat16-lost-folders").string());
    CUdxDoc& doc = w.doc->doc();
    ScanController& control = w.frame->control();
    // The sweep is held at its first step, as a pause holds it, so that it surely runs.
    doc.worker_pause_request = 1;
    w.drive_node()->setExpanded(true);
    QVERIFY(QTest::qWaitFor(
        [&] { return doc.scan_done.load() == 1 && doc.scanner_idle.load() == 1 && control.wait_sweep_parked(std::chrono::milliseconds(0)); },
        scan_timeout_ms));
    QTRY_COMPARE_WITH_TIMEOUT(w.frame->dialog_bar()->stop_button()->text(), QStringLiteral("Stop"), scan_timeout_ms);
    const auto lost = [&] {
        return !w.frame->tree()->findItems(QStringLiteral("3"), Qt::MatchExactly | Qt::MatchRecursive).isEmpty();
    };
    QVERIFY(!lost());

    w.open({});
    PreviewWindow* p = w.preview_by_space(QStringLiteral("Keep.txt"));
    QVERIFY(p != nullptr);
    QCOMPARE(p->bytes(), cat_bytes(w.image, "Keep.txt"));
    QVERIFY(w.close_preview());
    // The sweep's hold is let go (the status thread's flag the sweep itself sets again).
    QCOMPARE(doc.worker_pause_request.load(), 0);

    QVERIFY(QTest::qWaitFor([&] { return doc.scan_finished.load() == 1 && doc.status_thread_alive.load() == 0; },
                            scan_timeout_ms));
    QTRY_VERIFY_WITH_TIMEOUT(lost(), scan_timeout_ms);
}
