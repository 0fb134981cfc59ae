#pragma once
// Scan control with threads: a scan request checks the drive, ends what is left of
// the previous scan, and starts the scan worker (first scan; on FAT then the second
// scan in the background) and the status thread, which alone carries the second
// scan's requests to the front end. Also the dialog bar's stop button, the pause of
// the background work around a recovery, and the shutdown of every scan thread.
//
// In place of suspending and terminating threads: a "suspend" is a hold that the
// thread honours at its next check and that the matching "resume" lets go; a
// "terminate after 500 ms" is a stop request plus a bounded wait and a join. Every
// wait blocks on one condition variable; nothing polls.
#include "recovery/recover_run.hpp"
#include "scan/scan_driver.hpp"
#include "scan/scan_sinks.hpp"
#include "scan/tree_draw.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kestrova {

inline constexpr const char* text_second_scan_cluster = "%c: second scan: cluster %lu";
inline constexpr const char* text_all_scans_completed = "%c: all scans completed.";
inline constexpr const char* text_second_scan_aborted = "%c: second scan aborted.";
inline constexpr const char* message_no_second_scan =
    "This button is used to cancel the second scan on FAT drives.\nCurrently there is no such scan in progress and "
    "the button has no function.";
inline constexpr const char* text_stop = "Stop";

// The status text of an out-of-memory end of the sweep (codes 100-103, 106); empty
// for any other code.
std::string sweep_memory_text(std::int32_t code);

// What the FAT worker does between the first scan and the sweep: the FAT and the scan
// handle again (prepare_second_scan), second-scan mode, and the visited map filled
// from the first scan's records. 1 ready, 0 when the sweep does not run (the FAT
// cannot be loaded, or a FAT32 volume has more clusters than its FAT can describe).
int prepare_sweep(CUdxDoc& doc);

struct ScanTimings {
    // How long the progress window stays after the first scan's work.
    std::chrono::milliseconds first_scan_linger{1000};
    // The bounded waits for an old worker to end.
    std::chrono::milliseconds worker_end_wait{500};
    std::chrono::milliseconds ready_notice{6000};
    // The status thread serves the sweep's cosmetic requests (cluster number, bar
    // position) at most once per interval; a refresh the sweep waits for, and the
    // sweep's end, are served at once.
    std::chrono::milliseconds status_interval{20};
    // How long a recovery or a preview waits for the sweep to park before it reads
    // the drive anyway (holding the catalogue's lock).
    std::chrono::milliseconds pause_wait{2000};
};

class ScanController {
public:
    ScanController(CUdxDoc& doc, ScanUi& ui, TreeSink& tree, ScanShell& shell, ScanPasses passes = standard_scan_passes(),
                   ScanTimings timings = {});
    ~ScanController();
    ScanController(const ScanController&) = delete;
    ScanController& operator=(const ScanController&) = delete;

    // A request to scan the drive of a tree node (code = index in g_drives + 2).
    // Returns once the worker runs (or the request was refused); the first scan's end
    // closes the progress window through the shell.
    void scan_drive(tree_node node, std::int32_t code);
    // Ends what is left of the previous scan (its worker, the sweep, the status
    // thread), as a new scan request does first; a drive whose sweep is cut short
    // keeps an empty placeholder. next_node: the node about to be scanned (it is
    // collapsed meanwhile), or no_node. Also before the drive table changes.
    void end_previous_scan(tree_node next_node);
    // The dialog bar's stop button.
    void stop_button();
    // Stops the scan requested last at its next check, in whatever phase it is: the
    // first scan (as its progress window's button does), the step before the sweep
    // (the sweep then does not start), or the sweep (as the stop button does, so it
    // ends as "aborted"). Unlike the stop button it holds until the next scan
    // request. Safe from any thread.
    void cancel();
    // The main frame closes: ends the status thread and the worker.
    void shutdown();

    // Around a recovery: pauses the sweep and the status thread, and resumes them.
    recovery::RecoverHooks& recover_hooks() { return recover_hooks_; }

    // Waits (up to `timeout`) until the first scan is over / the worker has ended /
    // the status thread has ended. True when it happened.
    bool wait_first_scan(std::chrono::milliseconds timeout);
    bool wait_scan_finished(std::chrono::milliseconds timeout);
    bool wait_status_ended(std::chrono::milliseconds timeout);
    // Until the sweep has parked for a pause request (worker_pause_request).
    bool wait_sweep_parked(std::chrono::milliseconds timeout);
    // Whether the threads exist (for tests of the shutdown).
    bool worker_exists() const;
    bool status_thread_exists() const;

    TreeDrawState& draw_state() { return draw_; }
    // Tests: run by the sweep each time it is about to wait for a tree refresh.
    std::function<void()> before_refresh_wait;
    // run_first_scan's result for the scan last started.
    int first_scan_result() const { return first_scan_result_.load(); }

private:
    class Gates;
    class Hooks final : public recovery::RecoverHooks {
    public:
        explicit Hooks(ScanController& c) : c_(c) {}
        void pause_background() override;
        void resume_background() override;

    private:
        ScanController& c_;
        std::unique_lock<std::mutex> catalogue_lock_;
    };

    void start_scan(std::size_t index, tree_node node);
    void fat_worker(const std::stop_token& st);
    void ntfs_worker(std::stop_token st);
    void status_thread(std::stop_token st);
    void ready_notice_thread(std::stop_token st);
    void run_status_requests();
    // The FAT worker's early end when the sweep cannot run.
    void end_without_sweep();

    void signal();  // wakes every waiter after a flag changed
    void suspend_status();
    void resume_status();
    void stop_status_thread();
    // Waits up to worker_end_wait for the worker to end, then stops and joins it.
    void end_worker();
    void redraw(tree_node drive_node);
    bool status_has_work() const;
    // The sweep waits for the status thread (a tree refresh, the final refresh).
    bool sweep_waits_for_status() const;
    // A request that must not wait for the status thread's interval.
    bool status_urgent() const;
    void wake_status();

    CUdxDoc& doc_;
    ScanUi& ui_;
    SerializedTree tree_;
    ScanShell& shell_;
    ScanPasses passes_;
    ScanTimings timings_;
    TreeDrawState draw_;
    Hooks recover_hooks_{*this};
    std::atomic<int> first_scan_result_{0};
    std::atomic<bool> cancelled_{false};  // cancel() until the next scan request

    mutable std::mutex m_;
    std::condition_variable_any cv_;
    int status_holds_ = 0;       // guarded by m_
    bool worker_parked_ = false;  // guarded by m_
    bool worker_busy_ = false;    // guarded by m_: first scan or sweep in progress
    bool worker_ended_ = true;    // guarded by m_
    // What the status thread waits for (set under m_), so that raising a request or
    // letting a hold go wakes it only when that ends its wait: a sweep raises requests
    // for every cluster.
    enum status_wait : int { status_busy, status_idle, status_held, status_pacing };
    std::atomic<int> status_wait_{status_busy};
    std::condition_variable_any status_cv_;  // the status thread's own waits

    mutable std::mutex threads_m_;  // guards the thread objects
    std::jthread worker_;
    std::jthread status_;
    std::jthread notice_;
};

}  // namespace kestrova
