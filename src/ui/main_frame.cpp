#include "ui/main_frame.hpp"

#include "scan/progress_window.hpp"
#include "scan/scan_driver.hpp"
#include "ui/cut_text_tips.hpp"
#include "ui/dialog_bar.hpp"
#include "ui/help_window.hpp"
#include "ui/icons.hpp"
#include "ui/list_filter.hpp"
#include "ui/list_view.hpp"
#include "ui/lock_indicators.hpp"
#include "ui/preview_window.hpp"
#include "ui/progress_window.hpp"
#include "ui/qt_scan_shell.hpp"
#include "ui/qt_scan_ui.hpp"
#include "ui/recover_command.hpp"
#include "ui/settings.hpp"
#include "ui/tree_view.hpp"
#include "ui/ui_thread.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QSplitter>
#include <QStatusBar>
#include <QToolTip>
#include <QVBoxLayout>

namespace kestrova::ui {

namespace {

struct FaqEntry {
    int topic;
    const char* text;
};
constexpr FaqEntry faq[] = {
    {1001, "I can not find my deleted files."},
    {1002, "Can I recover to a CD/DVD writer?"},
    {1003, "I have only C: and A: and my deleted file is too large for a floppy disk."},
    {1004, "Why can`t I recover files to the original drive where they were deleted from?"},
    {1005, "My recovered files do not open."},
    {1007, "Does this program require installation?"},
    {1008, "How do I uninstall this program?"},
};

}  // namespace

CMainFrame::CMainFrame(GuiDocument& doc, QWidget* parent, ScanPasses passes) : QMainWindow(parent), gdoc_(doc) {
    setWindowIcon(app_icon());
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    splitter_ = new QSplitter(Qt::Horizontal, central);
    tree_ = new CUdxTreeView(doc, splitter_);
    // The right pane: the filter box over the list.
    auto* right = new QWidget(splitter_);
    auto* right_column = new QVBoxLayout(right);
    right_column->setContentsMargins(0, 0, 0, 0);
    right_column->setSpacing(0);
    list_ = new CUdxListView(doc, right);
    filter_ = new ListFilterBox(*list_, right);
    right_column->addWidget(filter_);
    right_column->addWidget(list_, 1);
    splitter_->addWidget(tree_);
    splitter_->addWidget(right);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({200, 600});
    // A handle wide enough to take, and panes that never vanish when it is dragged.
    splitter_->setHandleWidth(6);
    splitter_->setChildrenCollapsible(false);
    new CutTextTips(tree_);
    bar_ = new DialogBar(central);
    column->addWidget(splitter_, 1);
    column->addWidget(bar_);
    setCentralWidget(central);
    statusBar()->showMessage(QStringLiteral("Ready"));
    indicators_ = new LockIndicators(statusBar());
    scan_ui_ = std::make_unique<QtScanUi>(*bar_, this);
    shell_ = std::make_unique<QtScanShell>(*this);
    control_ = std::make_unique<ScanController>(doc.doc(), *scan_ui_, tree_->sink(), *shell_, std::move(passes));
    list_->notice_ui = scan_ui_.get();
    recover_ = new RecoverCommand(doc, *tree_, *list_, this);
    recover_->scanned_before = [this] { return gdoc_.doc().drive_scanned_before.load() != 0; };
    // A recovery pauses the second scan and the status thread, and resumes them after.
    recover_->background_hooks = [this]() -> recovery::RecoverHooks* { return &control_->recover_hooks(); };
    build_menus();
    // Wide enough for the list's five columns beside the tree.
    resize(940, 560);
    restore_settings();

    connect(tree_, &CUdxTreeView::folder_selected, list_, &CUdxListView::show_folder);
    connect(list_, &CUdxListView::folder_opened, tree_, &CUdxTreeView::select_folder_node);
    connect(bar_->recover_button(), &QPushButton::clicked, recover_, qOverload<>(&RecoverCommand::run));
    connect(list_, &CUdxListView::recover_requested, recover_, [this] { recover_->run(false); });
    connect(list_, &CUdxListView::preview_requested, this, &CMainFrame::preview_file);
    connect(tree_, &CUdxTreeView::recover_requested, recover_, [this] { recover_->run(true); });
    connect(tree_, &CUdxTreeView::scan_requested, this, [this](QTreeWidgetItem* node) { scan_drive(node); });
    setAcceptDrops(true);
    // One filter on the application: the tree's and the list's keys, the drive tooltips,
    // the click that ends the ready notice, input dropped while a progress window is open.
    qApp->installEventFilter(this);
    connect(bar_->stop_button(), &QPushButton::clicked, this, [this] {
        GateClosed waiting;
        control_->stop_button();
    });
    set_document_title(QString());
}

CMainFrame::~CMainFrame() {
    save_settings();
    qApp->removeEventFilter(this);
    // A preview's read uses the scan threads' pause: it ends before they do.
    delete preview_.data();
    GateClosed waiting;
    control_->shutdown();
}

ProgressWindow* CMainFrame::progress_window() const { return progress_.data(); }

PreviewWindow* CMainFrame::preview_window() const { return preview_.data(); }

QDialog* CMainFrame::ready_notice() const {
    return notice_.data();
}

void CMainFrame::preview_file(std::size_t record, const QString& name, const QString& chance) {
    CUdxDoc& doc = gdoc_.doc();
    // As for a recovery: the first scan owns the catalogue until it is over; and one
    // read of the volume at a time (the window is modal while it is open).
    if (doc.scanner_idle == 0 || doc.current_drive == nullptr || recover_->running() || !preview_.isNull()) return;
    // A row of an earlier scan names a record of a catalogue that is gone.
    if (!list_->rows_current()) return;
    preview_ = new PreviewWindow(gdoc_, record, name, chance, &control_->recover_hooks(), this);
    preview_->setAttribute(Qt::WA_DeleteOnClose);
    preview_->setWindowModality(Qt::WindowModal);
    preview_->show();
    preview_->start();
}

void CMainFrame::set_document_title(const QString& title) {
    setWindowTitle(title.isEmpty() ? QString::fromLatin1(app_title)
                                   : title + QStringLiteral(" - ") + QString::fromLatin1(app_title));
}

HelpWindow* CMainFrame::help_window() {
    if (help_.isNull()) help_ = new HelpWindow(this);
    return help_.data();
}

void CMainFrame::build_menus() {
    search_menu_ = menuBar()->addMenu(QStringLiteral("&Search"));
    long_names_ = search_menu_->addAction(QStringLiteral("Find long FAT filenames"));
    long_names_->setCheckable(true);
    long_names_->setChecked(gdoc_.doc().find_long_names != 0);
    connect(long_names_, &QAction::triggered, this, [this] { toggle_option(long_names_, gdoc_.doc().find_long_names); });
    empty_files_ = search_menu_->addAction(QStringLiteral("Include empty files"));
    empty_files_->setCheckable(true);
    empty_files_->setChecked(gdoc_.doc().include_empty_files != 0);
    connect(empty_files_, &QAction::triggered, this,
            [this] { toggle_option(empty_files_, gdoc_.doc().include_empty_files); });
    search_menu_->addSeparator();
    open_image_ = search_menu_->addAction(QStringLiteral("Open image..."));
    open_image_->setShortcut(QKeySequence::Open);
    choose_image_file = [this](const QString& filter) {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Open image"),
                                            program_settings().value(QString::fromLatin1(setting_image_folder)).toString(),
                                            filter);
    };
    connect(open_image_, &QAction::triggered, this, [this] {
        const QString path = choose_image_file(QString::fromLatin1(image_file_filter));
        if (path.isEmpty()) return;
        program_settings().setValue(QString::fromLatin1(setting_image_folder), QFileInfo(path).absolutePath());
        open_image(path);
    });
    search_menu_->addSeparator();
    QAction* exit = search_menu_->addAction(QStringLiteral("E&xit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* recover = menuBar()->addMenu(QStringLiteral("&Recover"));
    QAction* select_all = recover->addAction(QStringLiteral("Select all files in right pane"));
    connect(select_all, &QAction::triggered, list_, &CUdxListView::select_all_rows);
    recover_selected_ = recover->addAction(QStringLiteral("&Recover selected files"));
    recover_selected_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(recover_selected_, &QAction::triggered, recover_, qOverload<>(&RecoverCommand::run));

    // A key without a menu entry: scanning the selected drive again.
    rescan_ = new QAction(this);
    rescan_->setShortcut(QKeySequence(Qt::Key_F5));
    addAction(rescan_);
    connect(rescan_, &QAction::triggered, this, &CMainFrame::rescan_selected_drive);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    connect(help->addAction(QStringLiteral("&Help Topics")), &QAction::triggered, this,
            [this] { help_window()->show_topic(0); });
    QMenu* faq_menu = help->addMenu(QStringLiteral("FAQ (Frequently asked questions)"));
    for (const FaqEntry& e : faq) {
        const int topic = e.topic;
        connect(faq_menu->addAction(QString::fromLatin1(e.text)), &QAction::triggered, this,
                [this, topic] { help_window()->show_topic(topic); });
    }
    connect(help->addAction(QStringLiteral("&About the program...")), &QAction::triggered, this,
            [this] { show_about_box(this); });
}

void CMainFrame::restore_settings() {
    const QSettings s = program_settings();
    restoreGeometry(s.value(QString::fromLatin1(setting_geometry)).toByteArray());
    splitter_->restoreState(s.value(QString::fromLatin1(setting_splitter)).toByteArray());
    list_->header()->restoreState(s.value(QString::fromLatin1(setting_list_header)).toByteArray());
    if (s.contains(QString::fromLatin1(setting_include_empty))) {
        const bool on = s.value(QString::fromLatin1(setting_include_empty)).toBool();
        gdoc_.doc().include_empty_files = on ? 1 : 0;
        empty_files_->setChecked(on);
    }
}

void CMainFrame::save_settings() const {
    QSettings s = program_settings();
    s.setValue(QString::fromLatin1(setting_geometry), saveGeometry());
    s.setValue(QString::fromLatin1(setting_splitter), splitter_->saveState());
    s.setValue(QString::fromLatin1(setting_list_header), list_->header()->saveState());
    s.setValue(QString::fromLatin1(setting_include_empty), gdoc_.doc().include_empty_files != 0);
}

void CMainFrame::toggle_option(QAction* action, std::int32_t& option) {
    if (option != 0) {
        action->setChecked(false);
        option = 0;
    } else {
        action->setChecked(true);
        option = 1;
    }
}

void CMainFrame::add_drive_menu_entry(std::size_t index) {
    const CDriveRecord& d = gdoc_.app().g_drives.at(index);
    // Drive entries stand in letter order before "Find long FAT filenames".
    QAction* before = long_names_;
    for (QAction* a : search_menu_->actions()) {
        if (a == long_names_) break;
        if (a->data().toInt() > d.letter) {
            before = a;
            break;
        }
    }
    auto* entry = new QAction(QStringLiteral("Scan drive %1:").arg(QLatin1Char(d.letter)), search_menu_);
    entry->setData(static_cast<int>(d.letter));
    search_menu_->insertAction(before, entry);
    connect(entry, &QAction::triggered, this, [this, letter = d.letter] {
        const auto& drives = gdoc_.app().g_drives;
        for (std::size_t i = 0; i < drives.size(); ++i)
            if (drives[i].letter == letter) scan_drive(tree_->drive_item(i));
    });
}

void CMainFrame::initial_update() {
    if (!gdoc_.platform_ok()) {
        if (!gdoc_.platform().warning.empty())
            QMessageBox::warning(this, QString::fromLatin1(app_title),
                                 QString::fromStdString(gdoc_.platform().warning));
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    setWindowTitle(QStringLiteral("Please open a drive - ") + QString::fromLatin1(app_title));
    gdoc_.doc().tree_notify_enabled = 1;
    const std::vector<std::string> refused = gdoc_.enumerate();
    tree_->fill_drive_list();
    for (std::size_t i = 0; i < gdoc_.app().g_drives.size(); ++i) add_drive_menu_entry(i);
    for (const std::string& line : refused) statusBar()->showMessage(QString::fromStdString(line));
}

bool CMainFrame::open_image(const QString& path) {
    if (gdoc_.doc().scanner_idle == 0) return false;
    // An image that is listed already: its node is selected.
    if (const int listed = gdoc_.listed_source(path.toStdString()); listed >= 0) {
        if (QTreeWidgetItem* node = tree_->drive_item(static_cast<std::size_t>(listed))) {
            tree_->scrollToItem(node);
            tree_->setCurrentItem(node);
        }
        return true;
    }
    // The drive table grows: nothing of the previous scan may read it meanwhile (the
    // new image is scanned next, which would end that work anyway).
    {
        GateClosed waiting;
        control_->end_previous_scan(no_node);
    }
    const std::size_t before = gdoc_.app().g_drives.size();
    std::string why;
    const int index = gdoc_.add_source(path.toStdString(), why);
    if (index < 0) {
        QMessageBox::warning(this, QString::fromLatin1(app_title),
                             path + QStringLiteral(": ") + QString::fromStdString(why));
        return false;
    }
    for (std::size_t i = before; i < gdoc_.app().g_drives.size(); ++i) {
        if (tree_->drive_item(i) == nullptr) tree_->add_drive_node(i);
        add_drive_menu_entry(i);
    }
    scan_drive(tree_->drive_item(static_cast<std::size_t>(index)));
    return true;
}

bool CMainFrame::scan_running() const {
    return control_->worker_exists() && gdoc_.doc().scan_finished.load() == 0;
}

void CMainFrame::scan_drive(QTreeWidgetItem* node) {
    if (node == nullptr || node->parent() != nullptr) return;
    // The scan control may wait for the previous drive's threads: their calls to this
    // thread give up meanwhile.
    GateClosed waiting;
    control_->scan_drive(tree_->node_id(node), CUdxTreeView::code_of(node));
}

void CMainFrame::open_progress_window() {
    CUdxDoc& doc = gdoc_.doc();
    progress_ = new ProgressWindow(this);
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    progress_->scan_done = [&doc] { return progress_window_may_close(doc); };
    progress_->on_button = [&doc] { doc.stop_requested = 1; };
    scan_ui_->attach_progress_window(progress_.data());
    progress_open_ = true;
    // Not modal: a modal window would swallow the request to close the main window, and
    // the program could not be closed while a scan or its drawing runs. Input to the
    // main window is dropped instead, for as long as the progress window lives.
    progress_->show();
}


void CMainFrame::close_progress_window() {
    scan_ui_->flush();
    scan_ui_->attach_progress_window(nullptr);
    if (!progress_.isNull()) progress_->finish();
    progress_open_ = false;
    emit first_scan_finished();
    // Sectors that could not be read leave gaps in the results the tree shows. A scan that
    // failed outright has said so already; the others say it once they are drawn.
    const CUdxDoc& doc = gdoc_.doc();
    QStringList warnings;
    // A source cut short explains whatever the scan made of it, a failure too.
    if (const std::uint64_t missing = doc.missing_sectors.load(); missing > 0)
        warnings << short_source_text(doc.volume_sectors.load(), missing);
    const std::uint64_t unread = doc.failed_reads.load();
    if (unread > 0 && control_->first_scan_result() == 1 && doc.scan_error_code == 0)
        warnings << unread_sectors_text(unread);
    for (const QString& text : warnings)
        QMetaObject::invokeMethod(
            this, [this, text] { scan_ui_->show_message(message_level::warning, text); }, Qt::QueuedConnection);
}

QString short_source_text(std::uint64_t volume_sectors, std::uint64_t missing_sectors) {
    return QStringLiteral(
               "The drive holds only %1 of the %2 sectors its file system uses (the copy may have been "
               "cut short); deleted files and folders stored in the missing sectors are missing from the "
               "results.")
        .arg(volume_sectors - missing_sectors)
        .arg(volume_sectors);
}

QString unread_sectors_text(std::uint64_t failed_reads) {
    return QStringLiteral("Some sectors could not be read during the scan (%1 %2); deleted files and folders "
                          "stored there are missing from the results.")
        .arg(failed_reads)
        .arg(failed_reads == 1 ? QStringLiteral("failed read") : QStringLiteral("failed reads"));
}

void CMainFrame::go_to_parent_folder() {
    QTreeWidgetItem* node = tree_->currentItem();
    // A drive node has no parent folder; a message node's parent is its drive.
    if (node == nullptr || node->parent() == nullptr) return;
    tree_->setCurrentItem(node->parent());
}

void CMainFrame::rescan_selected_drive() {
    QTreeWidgetItem* node = tree_->currentItem();
    while (node != nullptr && node->parent() != nullptr) node = node->parent();
    if (node != nullptr && CUdxTreeView::code_of(node) >= 2) scan_drive(node);
}

namespace {

// The image file a drag carries: one local file that is no folder.
QString dragged_file(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().first();
    if (!url.isLocalFile()) return {};
    const QFileInfo info(url.toLocalFile());
    return info.exists() && !info.isDir() ? info.absoluteFilePath() : QString();
}

}  // namespace

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (!dragged_file(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    const QString path = dragged_file(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    open_image(path);
}

QString drive_tooltip(std::uint64_t size_bytes, const std::string& fs_name) {
    const QString size = size_bytes == 0 ? QStringLiteral("unknown")
                                         : QStringLiteral("%1 (%2 bytes)")
                                               .arg(QLocale::c().formattedDataSize(static_cast<qint64>(size_bytes), 1,
                                                                                   QLocale::DataSizeTraditionalFormat))
                                               .arg(size_bytes);
    const QString fs = fs_name.empty() ? QStringLiteral("none recognised") : QString::fromStdString(fs_name);
    return QStringLiteral("Size: %1\nFile system: %2").arg(size, fs);
}

// Input to the main window while a first scan's progress window is open: dropped.
static bool is_input_to(const QWidget* window, QObject* watched, const QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Drop: {
        auto* w = qobject_cast<QWidget*>(watched);
        return w != nullptr && w->window() == window;
    }
    case QEvent::Shortcut:
        // The menus' shortcuts.
        return qobject_cast<QAction*>(watched) != nullptr;
    default: return false;
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // Only the event's type and receiver are looked at first: the filter also sees the
    // events of windows being destroyed (the progress window's own among them).
    if (is_input_to(this, watched, event) && progress_open_ && !progress_.isNull()) return true;
    if (event->type() == QEvent::MouseButtonPress && !notice_.isNull() && notice_->isVisible()) hide_ready_notice();
    if ((watched == tree_ || watched == list_) && event->type() == QEvent::KeyPress) {
        // The parent folder (where Backspace edits nothing).
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Backspace && mods == Qt::NoModifier) ||
            (key->key() == Qt::Key_Up && mods == Qt::AltModifier)) {
            go_to_parent_folder();
            return true;
        }
    }
    if (watched == tree_->viewport() && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QTreeWidgetItem* node = tree_->itemAt(help->pos());
        const std::int32_t code = CUdxTreeView::code_of(node);
        const auto& drives = gdoc_.app().g_drives;
        if (node != nullptr && node->parent() == nullptr && code >= 2 &&
            static_cast<std::size_t>(code - 2) < drives.size()) {
            const CDriveRecord& d = drives[static_cast<std::size_t>(code - 2)];
            platform::open_error err{};
            const auto source = gdoc_.app().host.open(d.letter, err);
            // The record's file system only while no scan request is checking the drive.
            const std::string fs = gdoc_.doc().scanner_idle.load() != 0 ? d.fs_name : std::string();
            QToolTip::showText(help->globalPos(), drive_tooltip(source ? source->size() : 0, fs), tree_->viewport());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::show_ready_notice(const QString& text) {
    if (notice_.isNull()) {
        notice_ = new QDialog(this, Qt::Dialog | Qt::FramelessWindowHint);
        notice_->setObjectName(QStringLiteral("ready_notice"));
        // The keyboard stays with the main window: the program is ready for it.
        notice_->setAttribute(Qt::WA_ShowWithoutActivating);
        auto* box = new QVBoxLayout(notice_);
        box->setContentsMargins(16, 12, 16, 12);
        auto* label = new QLabel(text, notice_);
        label->setObjectName(QStringLiteral("ready_text"));
        box->addWidget(label);
        notice_->setStyleSheet(QStringLiteral("QDialog#ready_notice { border: 1px solid palette(mid); }"));
    }
    notice_->show();
    notice_->raise();
    // A click anywhere ends it before its time (the application's filter, see eventFilter).
}

void CMainFrame::hide_ready_notice() {
    if (!notice_.isNull()) notice_->hide();
}

void CMainFrame::clear_list() { list_->show_folder(-1, -1); }

void CMainFrame::refresh_list() {
    const std::int32_t code = CUdxTreeView::code_of(tree_->currentItem());
    if (code < 2)
        clear_list();
    else
        list_->show_folder(node_drive_code(code) - 2, node_record_index(code));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    delete preview_.data();
    {
        GateClosed waiting;
        control_->shutdown();
    }
    // Every scan thread has ended: nothing reads the volume any more, so it is let go
    // now rather than when the program's document goes.
    release_scan_resources(gdoc_.doc());
    if (!notice_.isNull()) notice_->hide();
    event->accept();
}

}  // namespace kestrova::ui
