#pragma once
// A scan of a source named on the command line, shared by scan, list and recover.
#include "cli/cli_ui.hpp"
#include "cli/commands.hpp"
#include "scan/scan_control.hpp"
#include "scan/scan_driver.hpp"

#include <memory>

namespace kestrova::cli {

struct scan_session {
    AppContext app;
    std::unique_ptr<CUdxDoc> doc;
    std::unique_ptr<CliUi> ui;
    RecordedTree tree;
    TreeDrawState draw;
    tree_node drive_node = no_node;
    std::size_t index = 0;
    ScanOutcome outcome;
    // With --second-scan: the threads that ran the scan (kept for the recovery's
    // pause of the background work). Declared last, so it ends first.
    std::unique_ptr<ScanShell> shell;
    std::unique_ptr<ScanController> control;
};

// Attaches the source and scans it; exit_ok, or the exit status after one line on
// standard error when the source is missing or refused.
int scan_source(scan_session& s, const scan_options& o, bool progress);

}  // namespace kestrova::cli
