#pragma once
// The scan control's front-end effects on the main window: collapsing and selecting
// tree nodes, emptying the list, the document title, the progress window of a first
// scan and the ready notice. Calls from the scan threads run on the UI thread.
#include "scan/scan_sinks.hpp"

namespace kestrova::ui {

class CMainFrame;

class QtScanShell final : public ScanShell {
public:
    explicit QtScanShell(CMainFrame& frame) : frame_(frame) {}
    void collapse(tree_node node) override;
    void select(tree_node node) override;
    void clear_list() override;
    void refresh_list() override;
    void set_title(std::string_view title) override;
    void open_progress_window() override;
    void close_progress_window() override;
    void show_ready_notice(std::string_view text) override;
    void hide_ready_notice() override;

private:
    CMainFrame& frame_;
};

}  // namespace kestrova::ui
