#include "ui/main_frame.hpp"

#include "scan/scan_driver.hpp"
#include "ui/dialog_bar.hpp"
#include "ui/help_window.hpp"
#include "ui/icons.hpp"
#include "ui/list_view.hpp"
#include "ui/progress_window.hpp"
#include "ui/qt_scan_ui.hpp"
#include "ui/recover_command.hpp"
#include "ui/tree_view.hpp"
#include "ui/ui_thread.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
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

CMainFrame::CMainFrame(GuiDocument& doc, QWidget* parent) : QMainWindow(parent), gdoc_(doc) {
    setWindowIcon(app_icon());
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    splitter_ = new QSplitter(Qt::Horizontal, central);
    tree_ = new CUdxTreeView(doc, splitter_);
    list_ = new CUdxListView(doc, splitter_);
    splitter_->addWidget(tree_);
    splitter_->addWidget(list_);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({200, 600});
    bar_ = new DialogBar(central);
    column->addWidget(splitter_, 1);
    column->addWidget(bar_);
    setCentralWidget(central);
    statusBar()->showMessage(QStringLiteral("Ready"));
    scan_ui_ = std::make_unique<QtScanUi>(*bar_, this);
    list_->notice_ui = scan_ui_.get();
    recover_ = new RecoverCommand(doc, *tree_, *list_, this);
    recover_->scanned_before = [this] { return drive_scanned_before_; };
    build_menus();
    resize(820, 560);

    connect(tree_, &CUdxTreeView::folder_selected, list_, &CUdxListView::show_folder);
    connect(list_, &CUdxListView::folder_opened, tree_, &CUdxTreeView::select_folder_node);
    connect(bar_->recover_button(), &QPushButton::clicked, recover_, qOverload<>(&RecoverCommand::run));
    connect(list_, &CUdxListView::recover_requested, recover_, [this] { recover_->run(false); });
    connect(tree_, &CUdxTreeView::recover_requested, recover_, [this] { recover_->run(true); });
    connect(tree_, &CUdxTreeView::scan_requested, this, [this](QTreeWidgetItem* node) { scan_drive(node); });
    connect(bar_->stop_button(), &QPushButton::clicked, this, [this] {
        CUdxDoc& d = gdoc_.doc();
        d.sweep_stop = 1;
        if (d.second_scan_running == 0)
            scan_ui_->message_box(message_level::warning,
                                  "This button is used to cancel the second scan on FAT drives.\nCurrently there is "
                                  "no such scan in progress and the button has no function.");
    });
    set_document_title(QString());
}

CMainFrame::~CMainFrame() { stop_worker(); }

ProgressWindow* CMainFrame::progress_window() const { return progress_.data(); }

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
    QAction* open = search_menu_->addAction(QStringLiteral("Open image..."));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open image"));
        if (!path.isEmpty()) open_image(path);
    });
    search_menu_->addSeparator();
    QAction* exit = search_menu_->addAction(QStringLiteral("E&xit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* recover = menuBar()->addMenu(QStringLiteral("&Recover"));
    QAction* select_all = recover->addAction(QStringLiteral("Select all files in right pane"));
    connect(select_all, &QAction::triggered, list_, &CUdxListView::select_all_rows);
    connect(recover->addAction(QStringLiteral("&Recover selected files")), &QAction::triggered, recover_,
            qOverload<>(&RecoverCommand::run));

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
    std::string why;
    const int index = gdoc_.add_source(path.toStdString(), why);
    if (index < 0) {
        QMessageBox::warning(this, QString::fromLatin1(app_title),
                             path + QStringLiteral(": ") + QString::fromStdString(why));
        return false;
    }
    QTreeWidgetItem* node = tree_->drive_item(static_cast<std::size_t>(index));
    if (node == nullptr) node = tree_->add_drive_node(static_cast<std::size_t>(index));
    add_drive_menu_entry(static_cast<std::size_t>(index));
    scan_drive(node);
    return true;
}

bool CMainFrame::scan_running() const { return worker_.joinable() && gdoc_.doc().scan_finished == 0; }

void CMainFrame::scan_drive(QTreeWidgetItem* node) {
    CUdxDoc& doc = gdoc_.doc();
    doc.scan_done = 0;
    const std::int32_t code = CUdxTreeView::code_of(node);
    if (node == nullptr || node->parent() != nullptr || code < 2 || code > 63) return;
    if (doc.scanner_idle == 0 || doc.tree_notify_enabled == 0) return;
    bar_->stop_button()->setText(QString());
    stop_worker();

    tree_->select_quietly(node);
    if (drive_scanned_before_ && scanned_drive_node_ != nullptr && scanned_drive_node_ != node)
        tree_->collapseItem(scanned_drive_node_);
    drive_scanned_before_ = true;
    scanned_drive_node_ = node;
    QtTreeSink& sink = tree_->sink();
    const tree_node drive_node = tree_->node_id(node);
    sink.delete_children(drive_node);
    const tree_node scanning = add_scanning_child(sink, drive_node);
    doc.tree_notify_enabled = 0;
    tree_->expandItem(node);
    tree_->setCurrentItem(tree_->item(scanning));
    doc.tree_notify_enabled = 1;

    const std::size_t index = static_cast<std::size_t>(code - 2);
    const CDriveRecord& d = gdoc_.app().g_drives.at(index);
    set_document_title(QStringLiteral("Drive %1 ").arg(QLatin1Char(d.letter)));
    doc.scan_error_code = 0;
    doc.scan_error_subcode.clear();
    doc.tree_resume_index = 0;
    if (!check_scan_request(doc, *scan_ui_, index)) {
        scan_ui_->flush();
        doc.scan_finished = 1;
        tree_->collapseItem(node);
        return;
    }
    doc.scanner_idle = 0;
    doc.scan_finished = 0;
    doc.stop_requested = 0;

    progress_ = new ProgressWindow(this);
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    progress_->scan_done = [&doc] { return doc.scan_done.load() != 0; };
    progress_->on_button = [&doc] { doc.stop_requested = 1; };
    scan_ui_->attach_progress_window(progress_.data());
    progress_->open();

    worker_ = std::jthread([this, &doc, drive_node, code] {
        run_first_scan(doc, *scan_ui_, {});
        doc.ui_updates_blocked = 0;
        redraw_scan_tree(doc, *scan_ui_, tree_->sink(), draw_, code, drive_node);
        if (doc.current_drive->fs_name != "NTFS") prepare_second_scan(doc);
        doc.scan_done = 1;
        doc.scanner_idle = 1;
        doc.scan_finished = 1;
        on_ui_thread(this, [this] { first_scan_over(false); }, false);
    });
}

void CMainFrame::first_scan_over(bool) {
    scan_ui_->attach_progress_window(nullptr);
    scan_ui_->flush();
    if (!progress_.isNull()) progress_->finish();
    if (worker_.joinable()) worker_.join();
    emit first_scan_finished();
}

void CMainFrame::stop_worker() {
    if (!worker_.joinable()) return;
    CUdxDoc& doc = gdoc_.doc();
    doc.stop_requested = 1;
    doc.sweep_stop = 1;
    worker_.request_stop();
    worker_.join();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    CUdxDoc& doc = gdoc_.doc();
    doc.sweep_stop = 1;
    doc.ui_updates_blocked = 1;
    if (scan_running()) {
        // The worker may be waiting on this thread: let it finish its current call.
        doc.stop_requested = 1;
        event->ignore();
        connect(this, &CMainFrame::first_scan_finished, this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    stop_worker();
    event->accept();
}

}  // namespace kestrova::ui
