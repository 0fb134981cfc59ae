#pragma once
// The main window: drive tree (left) and file list (right) in a splitter, the dialog
// bar at the bottom, a status bar, and the Search, Recover and Help menus.
#include "scan/scan_control.hpp"
#include "ui/gui_document.hpp"
#include "ui/ui_thread.hpp"

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QDialog;
class QMenu;
class QSplitter;
class QTreeWidgetItem;

namespace kestrova::ui {

class CUdxTreeView;
class CUdxListView;
class DialogBar;
class HelpWindow;
class ListFilterBox;
class LockIndicators;
class PreviewWindow;
class ProgressWindow;
class QtScanUi;
class QtScanShell;
class RecoverCommand;

// The file types "Open image..." offers first (all files beside them).
inline constexpr const char* image_file_filter =
    "Disk images (*.raw *.dd *.img *.e01 *.E01 *.vhd *.vhdx *.vmdk *.qcow2);;All files (*)";

// The drive node's tooltip: the source's size and the file system its boot sector
// names (size_bytes 0: unknown; fs_name empty: none recognised).
QString drive_tooltip(std::uint64_t size_bytes, const std::string& fs_name);

// The warning after a scan during which some reads of the source failed.
QString unread_sectors_text(std::uint64_t failed_reads);
// The warning after a scan of a source that ends before its volume does.
QString short_source_text(std::uint64_t volume_sectors, std::uint64_t missing_sectors);

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    UiMailbox& mailbox() const { return *mailbox_; }
    // passes: what the scans run (tests hold a pass to act while it runs).
    explicit CMainFrame(GuiDocument& doc, QWidget* parent = nullptr, ScanPasses passes = standard_scan_passes());
    ~CMainFrame() override;

    CUdxTreeView* tree() const { return tree_; }
    CUdxListView* list() const { return list_; }
    DialogBar* dialog_bar() const { return bar_; }
    QtScanUi* scan_ui() const { return scan_ui_.get(); }
    RecoverCommand* recover_command() const { return recover_; }
    QMenu* search_menu() const { return search_menu_; }
    QAction* long_names_action() const { return long_names_; }
    QAction* empty_files_action() const { return empty_files_; }
    ProgressWindow* progress_window() const;
    HelpWindow* help_window();
    LockIndicators* lock_indicators() const { return indicators_; }
    ListFilterBox* filter_box() const { return filter_; }
    QSplitter* splitter() const { return splitter_; }
    // The open preview, if any.
    PreviewWindow* preview_window() const;
    // "Preview" of a file row: refused while a scan owns the catalogue or a recovery runs.
    void preview_file(std::size_t record, const QString& name, const QString& chance);

    // Fills the drive list and the Search menu's drive entries (the tree's first showing).
    void initial_update();
    // Starts a scan of a drive node (expanding it, its context menu, the Search menu).
    void scan_drive(QTreeWidgetItem* node);
    // "Open image...": adds an image file as a new drive and scans it.
    bool open_image(const QString& path);
    // Asks for the image file to open (the dialog's filter given); tests replace it.
    std::function<QString(const QString& filter)> choose_image_file;
    QAction* open_image_action() const { return open_image_; }
    QAction* recover_selected_action() const { return recover_selected_; }
    // F5: the drive of the tree's selected node is scanned again.
    QAction* rescan_action() const { return rescan_; }
    // The ready notice, while it is shown.
    QDialog* ready_notice() const;
    // Is a scan's worker still running?
    bool scan_running() const;
    // The scan threads (for the recover command's pause of the background scan).
    ScanController& control() { return *control_; }

    // What the scan control asks of the window (UI thread).
    void open_progress_window();
    void close_progress_window();
    void show_ready_notice(const QString& text);
    void hide_ready_notice();
    void clear_list();
    // Shows the folder of the tree's selected node in the list (empty for a message node).
    void refresh_list();

    // Sets the document title ("Drive X ") and the window title after it.
    void set_document_title(const QString& title);

signals:
    // The first scan of a drive is over and its progress window closed.
    void first_scan_finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    // An image file dropped onto the window is opened as "Open image..." does.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Drive nodes' tooltips; a click anywhere ends the ready notice; Backspace and
    // Alt+Up in the tree and the list go to the parent folder. While a first scan's
    // progress window is open, input to this window is dropped.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void go_to_parent_folder();
    void rescan_selected_drive();
    void build_menus();
    void add_drive_menu_entry(std::size_t index);
    void toggle_option(QAction* action, std::int32_t& option);
    // The remembered window geometry, splitter, list columns and options (ui/settings.hpp).
    void restore_settings();
    void save_settings() const;

    UiMailbox* mailbox_ = new UiMailbox(this);  // calls from the scan threads
    GuiDocument& gdoc_;
    CUdxTreeView* tree_ = nullptr;
    CUdxListView* list_ = nullptr;
    DialogBar* bar_ = nullptr;
    QSplitter* splitter_ = nullptr;
    std::unique_ptr<QtScanUi> scan_ui_;
    RecoverCommand* recover_ = nullptr;
    QPointer<ProgressWindow> progress_;
    bool progress_open_ = false;  // the first scan's progress window is up: input here is dropped
    QPointer<HelpWindow> help_;
    QPointer<PreviewWindow> preview_;
    ListFilterBox* filter_ = nullptr;
    LockIndicators* indicators_ = nullptr;
    QMenu* search_menu_ = nullptr;
    QAction* long_names_ = nullptr;
    QAction* empty_files_ = nullptr;
    QAction* open_image_ = nullptr;
    QAction* recover_selected_ = nullptr;
    QAction* rescan_ = nullptr;
    QPointer<QDialog> notice_;
    std::unique_ptr<QtScanShell> shell_;
    // Declared last: its threads end first.
    std::unique_ptr<ScanController> control_;
};

}  // namespace kestrova::ui
