/*
 * Implements ScanShell by wrapping each call in a lambda that on_ui_thread runs on the UI thread
 * through the main frame's mailbox. Collapse, select, clearing the list, the title and opening the
 * progress window pass true, so the scan thread waits for them. Refreshing, closing the progress
 * window and the ready notice pass false and return at once.
 */
#include "ui/qt_scan_shell.hpp"

#include "platform/code_page.hpp"
#include "ui/main_frame.hpp"
#include "ui/tree_view.hpp"
#include "ui/ui_thread.hpp"

namespace kestrova::ui {

void QtScanShell::collapse(tree_node node) {
    on_ui_thread(
        frame_.mailbox(),
        [this, node] {
            // The node is looked up only when the lambda runs; a node with no tree item is
            // ignored.
            if (QTreeWidgetItem* it = frame_.tree()->item(node)) frame_.tree()->collapseItem(it);
        },
        true);
}

void QtScanShell::select(tree_node node) {
    on_ui_thread(
        frame_.mailbox(),
        [this, node] {
            // Scrolling comes before making the item current, so the selected node is in view.
            if (QTreeWidgetItem* it = frame_.tree()->item(node)) {
                frame_.tree()->scrollToItem(it);
                frame_.tree()->setCurrentItem(it);
            }
        },
        true);
}

void QtScanShell::clear_list() {
    on_ui_thread(frame_.mailbox(), [this] { frame_.clear_list(); }, true);
}

void QtScanShell::refresh_list() {
    on_ui_thread(frame_.mailbox(), [this] { frame_.refresh_list(); }, false);
}

void QtScanShell::set_title(std::string_view title) {
    const QString t = QString::fromStdString(platform::ansi_to_utf8(title));
    on_ui_thread(frame_.mailbox(), [this, t] { frame_.set_document_title(t); }, true);
}

void QtScanShell::open_progress_window() {
    on_ui_thread(frame_.mailbox(), [this] { frame_.open_progress_window(); }, true);
}

void QtScanShell::close_progress_window() {
    on_ui_thread(frame_.mailbox(), [this] { frame_.close_progress_window(); }, false);
}

void QtScanShell::show_ready_notice(std::string_view text) {
    // The text is converted and copied into a QString first, because this lambda is not waited for
    // and the caller's view may be gone when it runs.
    const QString t = QString::fromStdString(platform::ansi_to_utf8(text));
    on_ui_thread(frame_.mailbox(), [this, t] { frame_.show_ready_notice(t); }, false);
}

void QtScanShell::hide_ready_notice() {
    on_ui_thread(frame_.mailbox(), [this] { frame_.hide_ready_notice(); }, false);
}

}  // namespace kestrova::ui
