#pragma once
// What the second scan shares with the threads around it: the requests it raises for
// the status thread (which alone touches the front end), the pause and stop flags,
// and the gates that stand in for suspending and resuming threads. The scan control
// (scan/) owns the threads and implements the gates.
#include <atomic>
#include <cstdint>

namespace kestrova {

struct SweepRequests {
    // The status thread does no work and the tree is not redrawn from the catalogue.
    std::atomic<std::int32_t> ui_updates_blocked{0};
    // Requests to the status thread; it carries each out and clears it.
    std::atomic<std::int32_t> req_show_stop{0};
    std::atomic<std::int32_t> req_set_range{0};
    std::atomic<std::int32_t> req_show_cluster{0};
    std::atomic<std::int32_t> req_set_position{0};
    std::atomic<std::int32_t> req_refresh_tree{0};
    std::atomic<std::int32_t> req_final_refresh{0};
    std::atomic<std::int32_t> req_sweep_ended{0};
    std::atomic<std::int32_t> req_clear_button{0};
    // Values the requests carry.
    std::atomic<std::uint32_t> req_range{0};
    std::atomic<std::uint32_t> req_position{0};
    std::atomic<std::uint32_t> req_cluster_number{0};

    // The cluster the sweep examines.
    std::atomic<std::uint32_t> sweep_cluster{0};
    // 100, 101, 102, 103 or 106 when the folder walk ran out of memory, else 0.
    std::atomic<std::int32_t> sweep_memory_code{0};
    // The sweep attached at least one folder.
    std::atomic<std::int32_t> folder_added{0};
    // The user pressed the dialog bar's stop button.
    std::atomic<std::int32_t> sweep_cancelled{0};
    // The status thread pauses itself at the end of each pass while this is set.
    std::atomic<std::int32_t> status_pause_request{0};
    // The sweep parks at its next check while this is set (a recovery runs).
    std::atomic<std::int32_t> worker_pause_request{0};
};

// The second scan's stand-ins for SuspendThread and ResumeThread.
class SweepGates {
public:
    virtual ~SweepGates() = default;
    // Holds the status thread at its next check (one more hold), and lets one hold go.
    virtual void suspend_status() {}
    virtual void resume_status() {}
    // A request flag was raised: wake the status thread if it waits for work.
    virtual void notify_status() {}
    // The sweep waits until the status thread has cleared req_refresh_tree.
    virtual void wait_for_refresh() {}
    // The sweep parks while worker_pause_request is set.
    virtual void park_while_paused() {}
    // Whether the sweep must end (the stop flags are tested beside this).
    virtual bool stop_requested() const { return false; }
};

// Raises a request flag and wakes the status thread.
inline void raise_request(std::atomic<std::int32_t>& flag, SweepGates& gates) {
    flag.store(1);
    gates.notify_status();
}

}  // namespace kestrova
