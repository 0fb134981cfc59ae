#include "scan/scan_control.hpp"

#include "fat/first_scan.hpp"
#include "fat/second_scan.hpp"
#include "scan/drive_check.hpp"

#include <cstdio>
#include <new>

namespace kestrova {

std::string sweep_memory_text(std::int32_t code) {
    switch (code) {
    case 100:
    case 101:
    case 102:
    case 103:
    case 106: return "Scan aborted: out of memory error M-" + std::to_string(code);
    default: return {};
    }
}

int prepare_sweep(CUdxDoc& doc) {
    if (doc.fat_unreadable.load() != 0 || prepare_second_scan(doc) == 0) return 0;
    {
        // The list reads it (under the lock) to tell the sweep's folders apart.
        std::lock_guard lock(doc.catalogue_mutex);
        doc.second_scan_mode = 1;
    }
    FatVolume fat{doc, doc, doc};
    const std::uint64_t map_size = visited_map_size(fat);
    if (map_size == 0) return 0;
    try {
        doc.visited_map.assign(static_cast<std::size_t>(map_size), 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    init_visited_map(fat, doc.record_count);
    return 1;
}

// The second scan's view of the threads: holds on the status thread, the wait for a
// tree redraw and the pause of a recovery, each a wait on the controller's condition
// variable that also ends when the program closes or the worker is stopped.
class ScanController::Gates final : public SweepGates {
public:
    Gates(ScanController& c, std::stop_token st) : c_(c), st_(std::move(st)) {}
    void suspend_status() override { c_.suspend_status(); }
    void resume_status() override { c_.resume_status(); }
    void notify_status() override {
        // The flag was stored before this load (both sequentially consistent), and the
        // status thread marks what it waits for before it tests the flags: one of the
        // two sees the other.
        const int waiting = c_.status_wait_.load();
        if (waiting == status_idle || (waiting == status_pacing && c_.status_urgent())) c_.wake_status();
    }
    void wait_for_refresh() override {
        // The status thread must be free to serve the request it is waited for.
        c_.resume_status();
        if (c_.before_refresh_wait) c_.before_refresh_wait();
        {
            std::unique_lock lock(c_.m_);
            c_.cv_.wait(lock, st_, [&] {
                return c_.doc_.req_refresh_tree.load() == 0 || c_.doc_.worker_pause_request.load() != 0 || closing();
            });
        }
        // A recovery or a preview waits for the sweep to park: it parks here, and
        // waits for the refresh again afterwards.
        if (c_.doc_.req_refresh_tree.load() != 0 && c_.doc_.worker_pause_request.load() != 0 && !closing())
            park_while_paused();
    }
    void park_while_paused() override {
        std::unique_lock lock(c_.m_);
        c_.worker_parked_ = true;
        c_.cv_.notify_all();
        c_.cv_.wait(lock, st_, [&] { return c_.doc_.worker_pause_request.load() == 0 || closing(); });
        c_.worker_parked_ = false;
        c_.doc_.worker_pause_request = 0;
    }
    bool stop_requested() const override { return st_.stop_requested() || c_.cancelled_.load(); }

private:
    bool closing() const {
        return c_.doc_.sweep_stop_at_exit.load() != 0 || st_.stop_requested() || c_.cancelled_.load();
    }
    ScanController& c_;
    std::stop_token st_;
};

ScanController::ScanController(CUdxDoc& doc, ScanUi& ui, TreeSink& tree, ScanShell& shell, ScanPasses passes,
                               ScanTimings timings)
    : doc_(doc), ui_(ui), tree_(tree), shell_(shell), passes_(std::move(passes)), timings_(timings) {}

ScanController::~ScanController() { shutdown(); }

void ScanController::signal() {
    { std::lock_guard lock(m_); }
    cv_.notify_all();
    status_cv_.notify_all();
}

void ScanController::wake_status() {
    { std::lock_guard lock(m_); }
    status_cv_.notify_all();
}

void ScanController::suspend_status() {
    std::lock_guard lock(m_);
    ++status_holds_;
}

void ScanController::resume_status() {
    bool wake = false;
    {
        std::lock_guard lock(m_);
        if (status_holds_ > 0) --status_holds_;
        // Only a waiting status thread whose wait this can end is woken.
        const int waiting = status_wait_.load();
        wake = status_holds_ == 0 && (waiting == status_held || waiting == status_idle);
    }
    if (wake) status_cv_.notify_all();
}

void ScanController::stop_status_thread() {
    std::jthread t;
    {
        std::lock_guard lock(threads_m_);
        t = std::move(status_);
    }
    if (!t.joinable()) return;
    t.request_stop();
    signal();
    t.join();
}

void ScanController::end_worker() {
    std::jthread t;
    {
        std::lock_guard lock(threads_m_);
        t = std::move(worker_);
    }
    if (!t.joinable()) return;
    {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, timings_.worker_end_wait, [&] { return worker_ended_; });
    }
    // Not ended in time: it is stopped at its next wait or step (a first scan at its
    // next entry or record).
    doc_.stop_requested = 1;
    t.request_stop();
    signal();
    t.join();
}

bool ScanController::worker_exists() const {
    std::lock_guard lock(threads_m_);
    return worker_.joinable();
}

bool ScanController::status_thread_exists() const {
    std::lock_guard lock(threads_m_);
    return status_.joinable();
}

bool ScanController::wait_first_scan(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return doc_.scan_done.load() != 0; });
}

bool ScanController::wait_scan_finished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return doc_.scan_finished.load() != 0 && worker_ended_; });
}

bool ScanController::wait_status_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return doc_.status_thread_alive.load() == 0; });
}

bool ScanController::wait_sweep_parked(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return worker_parked_; });
}

void ScanController::redraw(tree_node drive_node) {
    std::lock_guard lock(doc_.catalogue_mutex);
    redraw_scan_tree(doc_, ui_, tree_, draw_, doc_.current_drive_code, drive_node);
}

void ScanController::end_previous_scan(tree_node next_node) {
    const tree_node old_node = doc_.scanned_drive_node.load();
    if (doc_.scan_finished.load() == 0) {
        // The previous drive's worker is still busy, usually with its second scan.
        if (next_node != no_node) shell_.collapse(next_node);
        doc_.scan_superseded = 1;
        doc_.sweep_stop = 1;
        signal();
        {
            std::unique_lock lock(m_);
            cv_.wait_for(lock, timings_.worker_end_wait, [&] { return worker_ended_; });
        }
        if (old_node != no_node) {
            tree_.delete_children(old_node);
            shell_.clear_list();
            add_placeholder_child(tree_, old_node);
            shell_.collapse(old_node);
        }
    }

    doc_.scan_finished = 0;
    doc_.sweep_stop = 1;
    doc_.ui_updates_blocked = 1;
    signal();
    end_worker();
    if (doc_.status_thread_alive.load()) {
        stop_status_thread();
        doc_.status_thread_alive = 0;
    }
    // Nothing runs now: what a new scan sets up next is left as the last scan ended.
    doc_.scan_finished = 1;
}


void ScanController::scan_drive(tree_node node, std::int32_t code) {
    doc_.scan_done = 0;
    if (code < 2 || code > 63) return;
    if (doc_.scanner_idle.load() == 0 || doc_.tree_notify_enabled.load() == 0) return;
    ui_.set_bar_button_caption("");
    const tree_node old_node = doc_.scanned_drive_node.load();
    end_previous_scan(node);

    doc_.scan_finished = 0;
    doc_.sweep_cancelled = 0;
    cancelled_ = false;
    doc_.second_scan_finished = 0;
    doc_.req_show_cluster = 0;
    doc_.req_sweep_ended = 0;
    doc_.req_set_position = 0;
    doc_.req_set_range = 0;
    doc_.scan_superseded = 0;
    doc_.req_refresh_tree = 0;
    doc_.req_final_refresh = 0;

    // The status thread starts held; the FAT worker lets it go after the first scan.
    {
        std::lock_guard lock(m_);
        status_holds_ = 1;
    }
    doc_.status_thread_alive = 1;
    {
        std::lock_guard lock(threads_m_);
        status_ = std::jthread([this](std::stop_token st) { status_thread(std::move(st)); });
    }

    doc_.tree_resume_index = 0;
    // Rows shown until now belong to an earlier scan: never recovered from here on.
    ++doc_.scan_generation;
    shell_.clear_list();
    shell_.select(node);
    if (doc_.drive_scanned_before.load()) shell_.collapse(old_node);
    doc_.drive_scanned_before = 1;
    doc_.scanned_drive_node = node;

    tree_.delete_children(node);
    const tree_node child = add_scanning_child(tree_, node);
    doc_.tree_notify_enabled = 0;
    shell_.select(child);
    doc_.tree_notify_enabled = 1;

    const std::size_t index = static_cast<std::size_t>(code - 2);
    doc_.scan_error_code = 0;
    doc_.scan_error_subcode.clear();
    if (!check_scan_request(doc_, ui_, index)) {
        // The title no longer names the drive scanned before.
        shell_.set_title("");
        shell_.collapse(node);
        doc_.scan_finished = 1;
        stop_status_thread();
        doc_.status_thread_alive = 0;
        signal();
        return;
    }
    shell_.set_title(std::string("Drive ") + doc_.current_drive->letter + " ");
    // The catalogue is the worker's until its first scan is over.
    doc_.catalogue_drive_code = 0;
    doc_.scanner_idle = 0;
    start_scan(index, node);
}

void ScanController::start_scan(std::size_t index, tree_node node) {
    doc_.scan_drive_node = node;
    doc_.select_drive(index);
    shell_.open_progress_window();
    {
        std::lock_guard lock(m_);
        worker_ended_ = false;
        worker_busy_ = true;
    }
    std::lock_guard lock(threads_m_);
    if (doc_.current_drive->fs_name == "NTFS")
        worker_ = std::jthread([this](std::stop_token st) { ntfs_worker(std::move(st)); });
    else
        worker_ = std::jthread([this](const std::stop_token& st) { fat_worker(st); });
}

void ScanController::fat_worker(const std::stop_token& st) {
    auto end = [&] {
        doc_.second_scan_running = 0;
        doc_.scan_finished = 1;
        std::lock_guard lock(m_);
        worker_busy_ = false;
        worker_ended_ = true;
        cv_.notify_all();
    };
    doc_.second_scan_running = 0;
    first_scan_result_ = run_first_scan(doc_, ui_, passes_);
    {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, st, timings_.first_scan_linger, [] { return false; });
    }
    doc_.scan_done = 1;
    signal();
    shell_.close_progress_window();

    doc_.ui_updates_blocked = 0;
    redraw(doc_.scan_drive_node.load());
    shell_.refresh_list();

    resume_status();
    doc_.second_scan_finished = 0;
    doc_.scan_superseded = 0;
    doc_.ui_updates_blocked = 1;
    doc_.second_scan_running = 0;
    doc_.sweep_stop = 0;
    doc_.sweep_memory_code = 0;

    {
        std::lock_guard lock(threads_m_);
        if (notice_.joinable()) {
            notice_.request_stop();
            notice_.join();
        }
        notice_ = std::jthread([this](std::stop_token s) { ready_notice_thread(std::move(s)); });
    }
    doc_.scanner_idle = 1;
    signal();

    if (cancelled_.load() || prepare_sweep(doc_) == 0 || st.stop_requested()) {
        end_without_sweep();
        end();
        return;
    }
    FatVolume fat{doc_, doc_, doc_};

    Gates gates(*this, st);
    SecondScan sweep{fat, ui_, doc_, gates};
    const int rc = second_scan(sweep);
    if (rc == sweep_ended && doc_.req_range.load() == 0 && !doc_.scan_superseded.load() &&
        !doc_.sweep_stop_at_exit.load()) {
        // Nothing to sweep ("scan2 dummy"): the sweep never let the status thread
        // draw, so it would keep "scanning..." for ever; it now serves the final
        // refresh and ends.
        doc_.ui_updates_blocked = 0;
    }
    {
        std::lock_guard lock(m_);
        worker_busy_ = false;
    }
    if (doc_.scan_superseded.load() == 0) {
        doc_.req_final_refresh = 1;
        doc_.second_scan_finished = 1;
    }
    doc_.sweep_stop = 0;
    doc_.status_pause_request = 0;
    for (int k = 0; k < 4; ++k) resume_status();
    end();
}

void ScanController::end_without_sweep() {
    // The sweep does not run: the status thread has nothing to serve, and the drive
    // node loses its "scanning..." child.
    stop_status_thread();
    doc_.status_thread_alive = 0;
    const tree_node node = doc_.scan_drive_node.load();
    if (doc_.scan_superseded.load() == 0 && node != no_node) {
        tree_.delete_last_child(node);
        add_placeholder_child(tree_, node);
    }
}

void ScanController::ntfs_worker(std::stop_token st) {
    stop_status_thread();
    doc_.status_thread_alive = 0;
    first_scan_result_ = run_first_scan(doc_, ui_, passes_);
    doc_.second_scan_running = 0;
    doc_.ui_updates_blocked = 0;
    redraw(doc_.scan_drive_node.load());
    shell_.refresh_list();
    doc_.sweep_memory_code = 0;
    doc_.scanner_idle = 1;
    doc_.second_scan_running = 0;
    doc_.sweep_stop = 0;
    {
        std::unique_lock lock(m_);
        worker_busy_ = false;
        cv_.wait_for(lock, std::move(st), timings_.first_scan_linger, [] { return false; });
    }
    doc_.scan_done = 1;
    shell_.close_progress_window();
    doc_.scan_finished = 1;
    std::lock_guard lock(m_);
    worker_ended_ = true;
    cv_.notify_all();
}

void ScanController::ready_notice_thread(std::stop_token st) {
    shell_.show_ready_notice(text_ready_notice);
    {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::move(st), timings_.ready_notice, [] { return false; });
    }
    shell_.hide_ready_notice();
}

bool ScanController::status_has_work() const {
    if (status_holds_ > 0 || doc_.ui_updates_blocked.load()) return false;
    const SweepRequests& r = doc_;
    if (r.req_set_range || r.req_show_cluster || r.req_sweep_ended || r.req_set_position || r.req_refresh_tree ||
        r.req_final_refresh || r.req_clear_button || r.req_show_stop)
        return true;
    return doc_.second_scan_finished.load() && !doc_.scan_superseded.load();
}

bool ScanController::sweep_waits_for_status() const {
    return !doc_.ui_updates_blocked.load() && (doc_.req_refresh_tree.load() || doc_.req_final_refresh.load());
}

bool ScanController::status_urgent() const {
    const SweepRequests& r = doc_;
    return r.req_refresh_tree || r.req_final_refresh || r.req_sweep_ended || doc_.second_scan_finished.load();
}

void ScanController::status_thread(std::stop_token st) {
    // Waits on status_cv_ with status_wait_ saying for what; false when stopped.
    const auto wait = [&](std::unique_lock<std::mutex>& lock, status_wait what, auto until) {
        status_wait_ = what;
        const bool ok = status_cv_.wait(lock, st, until);
        status_wait_ = status_busy;
        return ok;
    };
    for (;;) {
        {
            std::unique_lock lock(m_);
            if (!wait(lock, status_idle, [&] { return status_has_work(); })) return;
        }
        const auto pass_start = std::chrono::steady_clock::now();
        if (!doc_.ui_updates_blocked.load()) {
            if (doc_.req_set_range.exchange(0)) {
                ui_.set_bar_range(0, doc_.req_range.load());
                ui_.set_bar_position(0);
            }
            if (doc_.second_scan_finished.load() && !doc_.req_final_refresh.load() && !doc_.req_sweep_ended.load() &&
                !doc_.req_refresh_tree.load() && !doc_.scan_superseded.load()) {
                const tree_node node = doc_.scanned_drive_node.load();
                tree_.delete_last_child(node);
                if (doc_.folder_added.load() == 0) add_second_scan_empty_child(tree_, node);
                doc_.second_scan_finished = 0;
                doc_.status_thread_alive = 0;
                signal();
                return;
            }
            run_status_requests();
        }
        // The next pass no sooner than the interval, unless the sweep waits for it or
        // has ended. The sweep's resumes meanwhile wake nothing.
        {
            std::unique_lock lock(m_);
            status_wait_ = status_pacing;
            status_cv_.wait_until(lock, st, pass_start + timings_.status_interval, [&] { return status_urgent(); });
            status_wait_ = status_busy;
            if (st.stop_requested()) return;
        }
        // The pause flag is tested under the lock: whoever clears it lets a hold go
        // afterwards (resume_status, under the same lock), so a hold taken on a flag
        // seen set is always let go. Tested outside the lock, the flag could be cleared
        // and every resume spent between the test and the hold, leaving the thread
        // held for good. A refresh or end the sweep waits for is served first: held
        // with it pending, the thread would keep the sweep from reaching the place
        // where a recovery's pause parks it.
        {
            std::unique_lock lock(m_);
            if (doc_.status_pause_request.load() && !sweep_waits_for_status()) {
                ++status_holds_;
                if (!wait(lock, status_held, [&] { return status_holds_ == 0; })) return;
            }
        }
    }
}

void ScanController::run_status_requests() {
    const char letter = doc_.current_drive ? doc_.current_drive->letter : '?';
    auto blocked = [&] { return doc_.ui_updates_blocked.load() != 0; };
    auto bar_position = [&] {
        const std::uint32_t position = doc_.req_position.load();
        if (position <= doc_.req_range.load()) ui_.set_bar_position(position);
    };
    if (!blocked() && doc_.req_show_cluster.exchange(0)) {
        char text[64];
        (void)std::snprintf(text, sizeof text, "%c: second scan: cluster %lu", letter,
                            static_cast<unsigned long>(doc_.req_cluster_number.load()));
        ui_.set_bar_status_text(text);
    }
    if (!blocked() && doc_.req_sweep_ended.exchange(0)) {
        bar_position();
        std::string text = with_drive_letter(
            doc_.sweep_cancelled.load() ? text_second_scan_aborted : text_all_scans_completed, letter);
        const std::string memory = sweep_memory_text(doc_.sweep_memory_code.load());
        if (!memory.empty()) text = memory;
        ui_.set_bar_status_text(text);
        doc_.req_show_cluster = 0;
    }
    if (!blocked() && doc_.req_set_position.exchange(0)) bar_position();
    if (!blocked() && doc_.req_refresh_tree.load()) {
        redraw(doc_.scanned_drive_node.load());
        // Lets the worker go on.
        doc_.req_refresh_tree = 0;
        signal();
    }
    if (!blocked() && doc_.req_final_refresh.load()) {
        ui_.set_bar_button_caption("");
        doc_.req_show_stop = 0;
        redraw(doc_.scanned_drive_node.load());
        doc_.req_final_refresh = 0;
        signal();
    }
    if (!blocked() && doc_.req_clear_button.exchange(0)) ui_.set_bar_button_caption("");
    if (!blocked() && doc_.req_show_stop.exchange(0)) ui_.set_bar_button_caption(text_stop);
}

void ScanController::stop_button() {
    if (doc_.second_scan_running.load() == 0) {
        // Nothing to stop: the notice only. (Setting the flags here would make a
        // later second scan of this drive report itself as aborted.)
        ui_.message_box(message_level::warning, message_no_second_scan);
        return;
    }
    doc_.sweep_stop = 1;
    doc_.sweep_cancelled = 1;
    signal();
}

void ScanController::cancel() {
    // The flag first: a worker between the first scan and the sweep tests it, and
    // clears sweep_stop on its way.
    cancelled_ = true;
    doc_.stop_requested = 1;
    doc_.sweep_cancelled = 1;
    doc_.sweep_stop = 1;
    signal();
}

void ScanController::shutdown() {
    doc_.sweep_stop = 1;
    doc_.sweep_stop_at_exit = 1;
    doc_.ui_updates_blocked = 1;
    // The program closes: a first scan, its drawing and its lingering window end now
    // rather than after the grace an old worker gets when a new scan starts.
    doc_.stop_requested = 1;
    {
        std::lock_guard lock(threads_m_);
        if (worker_.joinable()) worker_.request_stop();
    }
    signal();
    stop_status_thread();
    doc_.status_thread_alive = 0;
    end_worker();
    std::jthread notice;
    {
        std::lock_guard lock(threads_m_);
        notice = std::move(notice_);
    }
    if (notice.joinable()) {
        notice.request_stop();
        signal();
        notice.join();
    }
}

void ScanController::Hooks::pause_background() {
    c_.doc_.status_pause_request = 1;
    c_.doc_.worker_pause_request = 1;
    // Wakes a sweep that waits for a tree refresh: it parks there.
    c_.signal();
    {
        // Bounded: a sweep deep in one folder's walk parks only after it. The catalogue
        // lock below keeps it from changing the catalogue meanwhile.
        std::unique_lock lock(c_.m_);
        c_.cv_.wait_for(lock, c_.timings_.pause_wait, [&] { return c_.worker_parked_ || !c_.worker_busy_; });
    }
    catalogue_lock_ = std::unique_lock(c_.doc_.catalogue_mutex);
}

void ScanController::Hooks::resume_background() {
    if (catalogue_lock_.owns_lock()) catalogue_lock_.unlock();
    c_.doc_.worker_pause_request = 0;
    c_.doc_.status_pause_request = 0;
    c_.signal();
    c_.resume_status();
}

}  // namespace kestrova
