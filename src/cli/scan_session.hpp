#pragma once
// A scan of a source named on the command line, shared by scan, list and recover.
#include "cli/cli_ui.hpp"
#include "cli/commands.hpp"
#include "cli/interrupt.hpp"
#include "recovery/overlaps.hpp"
#include "recovery/recover_run.hpp"
#include "scan/scan_control.hpp"
#include "scan/scan_driver.hpp"

#include <atomic>
#include <memory>
#include <optional>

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
    // Why the scan found nothing although there may be something to find: the text of
    // the drive's error node (UTF-8); empty when the scan ran through.
    std::string failure;
    // Reads of the volume that failed during the scan: the results may miss what lay there.
    std::uint64_t failed_reads = 0;
    // A source cut short: the sectors its volume uses and how many of them it lacks
    // (0 when whole).
    std::uint64_t volume_sectors = 0;
    std::uint64_t missing_sectors = 0;
    // FAT: the deleted files whose recovery may hold another deleted item's data.
    recovery::overlap_map overlaps;
    // With --second-scan: the threads that ran the scan (kept for the recovery's
    // pause of the background work). Declared last, so it ends first.
    std::unique_ptr<ScanShell> shell;
    std::unique_ptr<ScanController> control;
    // Ctrl-C and SIGTERM, when the command asked for them (watch_interrupts): declared
    // last, so that its thread has ended before anything its actions touch goes away.
    std::optional<interrupt_watch> interrupt;
    // Set by the stop action: the signal came once the first scan was over (during
    // the sweep), so the results are whole but for what the sweep did not reach.
    std::atomic<bool> stopped_in_sweep{false};
    // Set by the stop action during the search by content (--content-search): what it
    // found until then is catalogued.
    std::atomic<bool> stopped_in_content_search{false};

    void watch_interrupts() { interrupt.emplace(); }
    bool interrupted() const { return interrupt && interrupt->interrupted(); }
};

// Attaches the source and scans it; exit_ok, or exit_error after one line on standard
// error when the source is missing or refused. A scan that failed returns exit_ok
// with `failure` set: the caller shows it (report_scan_failure). A signal that
// stopped the first scan (with watch_interrupts) gives one line on standard error and
// 128 + the signal; one that stopped only the sweep gives exit_ok with
// stopped_in_sweep set.
int scan_source(scan_session& s, const scan_options& o, bool progress);

// run_recovery with Ctrl-C and SIGTERM as its cancel request, when the session
// watches them.
recovery::RecoverReport recover_interruptibly(scan_session& s, recovery::RecoveryContext& ctx,
                                              const recovery::RecoverRequest& request);

// One line on standard error and exit_not_usable when the scan failed (and one before
// it when the source is cut short); exit_ok else.
int report_scan_failure(const scan_session& s, const scan_options& o);

// A line on standard error and exit_not_usable when the source is cut short or some
// reads of the scan failed, so that its results may be incomplete; exit_ok else.
int report_unread_sectors(const scan_session& s, const scan_options& o);

}  // namespace kestrova::cli
