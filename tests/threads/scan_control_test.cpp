// Scan control with threads on byte-level FAT volumes: the first scan and the sweep
// to their end, the stop button, a new scan superseding a running sweep, a recovery
// pausing the sweep, and the shutdown. The front end's calls are recorded in one log
// in the order they arrive; tests wait on conditions with generous timeouts and never
// sleep. These tests also run in the ThreadSanitizer build.
#include "fat_builder.hpp"

#include "recovery/recover_run.hpp"
#include "scan/progress_window.hpp"
#include "scan/scan_control.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::bytes;
using test::fat_builder;
using test::fat_type;
using test::short_name;

constexpr auto patience = 60s;

class EventLog {
public:
    void add(std::string e) {
        {
            std::lock_guard lock(m_);
            events_.push_back(std::move(e));
        }
        cv_.notify_all();
    }
    // Until the event has been logged.
    bool wait_for(const std::string& e) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, patience,
                            [&] { return std::find(events_.begin(), events_.end(), e) != events_.end(); });
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(m_);
        return events_;
    }
    // Position of the first event equal to e; npos when absent.
    std::size_t find(const std::string& e) const {
        const auto v = events();
        const auto it = std::find(v.begin(), v.end(), e);
        return it == v.end() ? std::string::npos : static_cast<std::size_t>(it - v.begin());
    }
    bool has(const std::string& e) const { return find(e) != std::string::npos; }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

class LoggingUi final : public ScanUi {
public:
    explicit LoggingUi(EventLog& log) : log_(log) {}
    void set_bar_status_text(std::string_view t) override { log_.add("status:" + std::string(t)); }
    void set_bar_button_caption(std::string_view t) override {
        log_.add("button:" + std::string(t));
        if (on_caption) on_caption(t);
    }
    // Run on the caller's thread after a caption is logged (the status thread's).
    std::function<void(std::string_view)> on_caption;
    void message_box(message_level, std::string_view t) override { log_.add("message:" + std::string(t)); }
    void set_button_caption(std::string_view t) override { log_.add("progress_button:" + std::string(t)); }

private:
    EventLog& log_;
};

class LoggingShell final : public ScanShell {
public:
    explicit LoggingShell(EventLog& log) : log_(log) {}
    void collapse(tree_node n) override { log_.add("collapse:" + std::to_string(n)); }
    void clear_list() override { log_.add("clear_list"); }
    void set_title(std::string_view t) override { log_.add("title:" + std::string(t)); }
    void open_progress_window() override { log_.add("progress:open"); }
    void close_progress_window() override {
        log_.add("progress:close");
        if (on_close_progress) on_close_progress();
    }
    // Run by the worker as the first scan ends, before the sweep is prepared.
    std::function<void()> on_close_progress;
    void show_ready_notice(std::string_view) override { log_.add("notice:show"); }
    void hide_ready_notice() override { log_.add("notice:hide"); }

private:
    EventLog& log_;
};

bytes entries(std::initializer_list<test::short_entry> list) {
    bytes out;
    for (const auto& e : list) {
        const bytes b = e.build();
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// A FAT16 volume with a deleted file in the root and, when lost is set, a lost
// folder at cluster 20 listing a file at free cluster 21. `spare` free clusters
// after it make the sweep long enough to be caught.
bytes volume(bool lost, std::uint32_t clusters = 200) {
    fat_builder b(fat_type::fat16, clusters);
    test::short_entry gone = test::file_entry(short_name("GONE", "TXT"), 40, 700);
    gone.deleted = true;
    b.add(0, gone.build());
    b.write_cluster(40, bytes(700, std::byte{0x33}));
    b.add(0, test::file_entry(short_name("KEEP", "TXT"), 5, 100).build());
    b.chain({5});
    if (lost) {
        b.write_cluster(20, entries({test::folder_entry(short_name("."), 20), test::folder_entry(short_name(".."), 0),
                                     test::file_entry(short_name("DATA", "BIN"), 21, 300)}));
        b.write_cluster(21, bytes(300, std::byte{0x5A}));
    }
    return b.image();
}

struct Harness {
    AppContext app;
    CUdxDoc doc{app};
    EventLog log;
    LoggingUi ui{log};
    LoggingShell shell{log};
    RecordedTree tree;
    std::vector<tree_node> nodes;
    std::vector<std::int32_t> codes;
    std::unique_ptr<ScanController> control;

    explicit Harness(std::vector<std::pair<bytes, char>> drives) {
        for (auto& [image, letter] : drives) test::add_memory_drive(app, std::move(image), letter, platform::drive_type_fixed);
        for (const auto& [image, letter] : drives) {
            for (std::size_t i = 0; i < app.g_drives.size(); ++i) {
                if (app.g_drives[i].letter != letter) continue;
                nodes.push_back(tree.append_child(tree.root(), std::string(1, letter) + ":", 1, 1));
                codes.push_back(static_cast<std::int32_t>(i) + 2);
            }
        }
        ScanTimings fast;
        fast.first_scan_linger = 0ms;
        fast.ready_notice = 0ms;
        control = std::make_unique<ScanController>(doc, ui, tree, shell, ScanPasses{}, fast);
        doc.tree_notify_enabled = 1;
    }
    void scan(std::size_t k) { control->scan_drive(nodes.at(k), codes.at(k)); }
    bool finish() { return control->wait_scan_finished(patience) && control->wait_status_ended(patience); }
    std::vector<std::string> child_texts(std::size_t k) const {
        std::vector<std::string> out;
        for (tree_node c : tree.node(nodes.at(k)).children) out.push_back(tree.node(c).text);
        return out;
    }
    const RecordedTree::Node* child(std::size_t k, const std::string& text) const {
        for (tree_node c : tree.node(nodes.at(k)).children)
            if (tree.node(c).text == text) return &tree.node(c);
        return nullptr;
    }
};

TEST(ScanControl, FirstScanThenSweepToItsEnd) {
    for (bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "lost folder" : "nothing lost");
        Harness h({{volume(lost), 'E'}});
        h.scan(0);
        ASSERT_TRUE(h.finish());
        EventLog& log = h.log;
        // The visible order: first-scan texts, the progress window closing, the stop
        // caption of the sweep, its end text, and the caption cleared.
        const std::size_t running = log.find("status:E: first FAT scan is in progress...");
        const std::size_t completed = log.find("status:E: first scan completed.");
        const std::size_t closed = log.find("progress:close");
        const std::size_t stop = log.find("button:Stop");
        const std::size_t ended = log.find("status:E: all scans completed.");
        ASSERT_NE(ended, std::string::npos);
        EXPECT_LT(log.find("progress:open"), running);
        EXPECT_LT(running, completed);
        EXPECT_LT(completed, closed);
        EXPECT_LT(closed, ended);
        // "Stop" shows when the status thread ran while the sweep was under way; a
        // sweep this short may end before it did.
        if (stop != std::string::npos) {
            EXPECT_LT(closed, stop);
            EXPECT_LT(stop, ended);
        }
        // The caption ends up cleared: the last caption set is the empty one.
        const auto events = log.events();
        std::vector<std::string> captions;
        for (const auto& e : events)
            if (e.rfind("button:", 0) == 0) captions.push_back(e);
        ASSERT_FALSE(captions.empty());
        EXPECT_EQ(captions.back(), "button:");
        EXPECT_TRUE(h.log.wait_for("notice:show"));
        EXPECT_FALSE(log.has("status:E: second scan aborted."));
        for (const auto& e : events) EXPECT_EQ(e.rfind("message:", 0), std::string::npos) << e;

        const auto texts = h.child_texts(0);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text_scanning), 0);
        if (lost) {
            const RecordedTree::Node* found = h.child(0, "20");
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->image, image_found_folder);
            EXPECT_EQ(texts.back(), "20");
        } else {
            EXPECT_EQ(texts.back(), text_second_scan_empty);
        }
        EXPECT_EQ(h.doc.status_thread_alive.load(), 0);
        EXPECT_EQ(h.doc.scanner_idle.load(), 1);
    }
}

TEST(ScanControl, StopDuringTheSweep) {
    Harness h({{volume(true), 'E'}});
    h.doc.worker_pause_request = 1;  // holds the sweep at its first step
    h.scan(0);
    ASSERT_TRUE(h.control->wait_sweep_parked(patience));
    // The status thread serves the sweep's requests while it is held.
    ASSERT_TRUE(h.log.wait_for("button:Stop"));
    h.control->stop_button();
    h.control->recover_hooks().resume_background();
    ASSERT_TRUE(h.finish());
    EXPECT_LT(h.log.find("button:Stop"), h.log.find("status:E: second scan aborted."));
    EXPECT_FALSE(h.log.has("status:E: all scans completed."));
    EXPECT_FALSE(h.log.has("message:" + std::string(message_no_second_scan)));
    // Stopped before it tried a cluster: nothing added, nothing left behind.
    EXPECT_EQ(h.child(0, "20"), nullptr);
    EXPECT_EQ(h.child(0, text_scanning), nullptr);
    h.doc.catalogue->for_each(0, h.doc.catalogue->size(), [](std::size_t, const CCatalogueRecord& r) {
        EXPECT_NE(r.name, name_unaccepted);
        return true;
    });
}

// cancel() (kestrova-cli's Ctrl-C) in the sweep ends it as the stop button does; in
// the step between the first scan and the sweep, where the stop button finds no
// sweep to stop, it keeps the sweep from starting.
TEST(ScanControl, CancelStopsTheSweepOrKeepsItFromStarting) {
    for (const bool in_sweep : {true, false}) {
        SCOPED_TRACE(in_sweep ? "during the sweep" : "before the sweep");
        Harness h({{volume(true), 'E'}});
        if (in_sweep) {
            h.doc.worker_pause_request = 1;  // holds the sweep at its first step
            h.scan(0);
            ASSERT_TRUE(h.control->wait_sweep_parked(patience));
            ASSERT_TRUE(h.log.wait_for("button:Stop"));
            h.control->cancel();
            h.control->recover_hooks().resume_background();
        } else {
            h.shell.on_close_progress = [&h] { h.control->cancel(); };
            h.scan(0);
        }
        ASSERT_TRUE(h.finish());
        EXPECT_EQ(h.log.has("status:E: second scan aborted."), in_sweep);
        if (!in_sweep) {
            EXPECT_FALSE(h.log.has("button:Stop"));  // the sweep never started
        }
        EXPECT_FALSE(h.log.has("status:E: all scans completed."));
        EXPECT_FALSE(h.log.has("message:" + std::string(message_no_second_scan)));
        EXPECT_EQ(h.child(0, "20"), nullptr);
        EXPECT_EQ(h.child(0, text_scanning), nullptr);
        // The first scan had ended: its result stays.
        EXPECT_TRUE(h.log.has("status:E: first scan completed."));
        h.shell.on_close_progress = nullptr;
    }
}

TEST(ScanControl, StopButtonWithoutASweepOnlyShowsTheNotice) {
    Harness h({{volume(false), 'E'}});
    h.control->stop_button();
    EXPECT_EQ(h.log.events(), std::vector<std::string>{"message:" + std::string(message_no_second_scan)});
    EXPECT_EQ(h.doc.sweep_stop.load(), 0);
    EXPECT_EQ(h.doc.sweep_cancelled.load(), 0);
    // After a finished scan too; and the next sweep still ends as completed.
    h.scan(0);
    ASSERT_TRUE(h.finish());
    h.control->stop_button();
    EXPECT_EQ(h.doc.sweep_cancelled.load(), 0);
    h.scan(0);
    ASSERT_TRUE(h.finish());
    EXPECT_FALSE(h.log.has("status:E: second scan aborted."));
}

// Wraps the controller's pause and notes what the recovery saw.
class WatchingHooks final : public recovery::RecoverHooks {
public:
    WatchingHooks(recovery::RecoverHooks& inner, Harness& h) : inner_(inner), h_(h) {}
    void pause_background() override {
        inner_.pause_background();
        h_.log.add("recovery:paused");
        size_at_pause = h_.doc.catalogue->size();
        cluster_at_pause = h_.doc.sweep_cluster.load();
    }
    void resume_background() override {
        size_at_resume = h_.doc.catalogue->size();
        cluster_at_resume = h_.doc.sweep_cluster.load();
        h_.log.add("recovery:resuming");
        inner_.resume_background();
    }
    std::size_t size_at_pause = 0, size_at_resume = 1;
    std::uint32_t cluster_at_pause = 0, cluster_at_resume = 1;

private:
    recovery::RecoverHooks& inner_;
    Harness& h_;
};

TEST(ScanControl, RecoveryDuringTheSweepPausesAndResumesIt) {
    Harness h({{volume(true), 'E'}});
    h.doc.worker_pause_request = 1;
    h.scan(0);
    ASSERT_TRUE(h.control->wait_first_scan(patience));
    ASSERT_TRUE(h.control->wait_sweep_parked(patience));

    const auto dest = test::scratch_dir("scan_control_recovery");
    recovery::RecoverySink sink;
    recovery::RecoveryContext ctx{h.doc, h.doc, h.doc, h.doc, sink, &h.doc};
    recovery::RecoverRequest request;
    request.tree_item = 0;
    request.destination = dest.string();
    WatchingHooks hooks(h.control->recover_hooks(), h);
    const recovery::RecoverReport report = recovery::run_recovery(h.app, ctx, request, &hooks);
    h.log.add("recovery:done");
    EXPECT_TRUE(report.ran);
    EXPECT_EQ(hooks.size_at_pause, hooks.size_at_resume);
    EXPECT_EQ(hooks.cluster_at_pause, hooks.cluster_at_resume);

    ASSERT_TRUE(h.finish());
    EXPECT_LT(h.log.find("recovery:paused"), h.log.find("recovery:resuming"));
    EXPECT_LT(h.log.find("recovery:resuming"), h.log.find("status:E: all scans completed."));
    EXPECT_NE(h.child(0, "20"), nullptr);  // the sweep went on after the recovery
    EXPECT_EQ(h.doc.worker_pause_request.load(), 0);
}

// A gate one thread waits at until another opens it.
class Latch {
public:
    void open() {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, patience, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The order that used to deadlock: the sweep accepts a lost folder and waits for the
// status thread to draw it; a recovery then asks for the pause before the status
// thread comes round to the refresh. The status thread must serve the refresh (or the
// sweep park where it waits) rather than hold itself with the sweep never parking.
TEST(ScanControl, RecoveryWhileTheSweepWaitsForARefreshDoesNotDeadlock) {
    Harness h({{volume(true), 'E'}});
    // The status thread is kept in its "Stop" caption, the last request of its pass,
    // until the sweep has raised the refresh for folder 20.
    Latch caption_done;
    h.ui.on_caption = [&](std::string_view t) {
        if (t == text_stop) {
            EXPECT_TRUE(caption_done.wait());
        }
    };
    h.control->before_refresh_wait = [&] { h.log.add("sweep:waits for refresh"); };
    // The sweep waits at its first step until the status thread is in the caption.
    h.doc.worker_pause_request = 1;
    h.scan(0);
    ASSERT_TRUE(h.control->wait_sweep_parked(patience));
    ASSERT_TRUE(h.log.wait_for("button:Stop"));
    h.control->recover_hooks().resume_background();
    ASSERT_TRUE(h.log.wait_for("sweep:waits for refresh"));
    ASSERT_EQ(h.doc.req_refresh_tree.load(), 1);

    // The recovery's requests are up before the status thread goes on.
    class EarlyPause final : public recovery::RecoverHooks {
    public:
        EarlyPause(recovery::RecoverHooks& inner, Harness& h, Latch& go) : inner_(inner), h_(h), go_(go) {}
        void pause_background() override {
            h_.doc.status_pause_request = 1;
            h_.doc.worker_pause_request = 1;
            go_.open();
            inner_.pause_background();
            // Parked, not let through by the pause's time limit.
            parked = h_.control->wait_sweep_parked(0ms);
            h_.log.add("recovery:paused");
        }
        bool parked = false;
        void resume_background() override { inner_.resume_background(); }

    private:
        recovery::RecoverHooks& inner_;
        Harness& h_;
        Latch& go_;
    } hooks(h.control->recover_hooks(), h, caption_done);

    const auto dest = test::scratch_dir("scan_control_refresh_pause");
    recovery::RecoverySink sink;
    recovery::RecoveryContext ctx{h.doc, h.doc, h.doc, h.doc, sink, &h.doc};
    recovery::RecoverRequest request;
    request.tree_item = 0;
    request.destination = dest.string();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    recovery::RecoverReport report;
    std::thread recovery([&] {
        report = recovery::run_recovery(h.app, ctx, request, &hooks);
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    bool finished = false;
    {
        std::unique_lock lock(m);
        finished = cv.wait_for(lock, patience, [&] { return done; });
    }
    // A deadlock fails here; ending the threads lets the recovery go.
    EXPECT_TRUE(finished) << "the recovery, the sweep and the status thread wait for each other";
    if (!finished) h.control->shutdown();
    recovery.join();
    EXPECT_TRUE(report.ran);
    EXPECT_TRUE(hooks.parked) << "the sweep never parked for the recovery";
    if (finished) {
        ASSERT_TRUE(h.finish());
        EXPECT_TRUE(h.log.has("status:E: all scans completed."));
        EXPECT_NE(h.child(0, "20"), nullptr);
        EXPECT_EQ(h.doc.status_pause_request.load(), 0);
    }
}

TEST(ScanControl, NewScanSupersedesARunningSweep) {
    Harness h({{volume(true), 'E'}, {volume(true), 'F'}});
    h.doc.worker_pause_request = 1;
    h.scan(0);
    ASSERT_TRUE(h.control->wait_sweep_parked(patience));
    h.scan(1);
    // The new scan's sweep must not stay held.
    h.control->recover_hooks().resume_background();
    ASSERT_TRUE(h.finish());
    // The old drive: children cleared, one empty placeholder, collapsed.
    EXPECT_EQ(h.child_texts(0), std::vector<std::string>{""});
    EXPECT_TRUE(h.log.has("collapse:" + std::to_string(h.nodes[0])));
    EXPECT_TRUE(h.log.has("clear_list"));
    EXPECT_FALSE(h.log.has("status:E: all scans completed."));
    EXPECT_FALSE(h.log.has("status:E: second scan aborted."));
    // The new drive was scanned to its end.
    EXPECT_TRUE(h.log.has("status:F: all scans completed."));
    EXPECT_NE(h.child(1, "20"), nullptr);
    EXPECT_EQ(h.doc.current_drive->letter, 'F');
    EXPECT_TRUE(h.log.has("title:Drive F "));
}

TEST(ScanControl, ShutdownDuringTheSweepEndsBothThreads) {
    Harness h({{volume(true), 'E'}});
    h.doc.worker_pause_request = 1;
    h.scan(0);
    ASSERT_TRUE(h.control->wait_sweep_parked(patience));
    ASSERT_TRUE(h.control->status_thread_exists());
    h.control->shutdown();
    EXPECT_FALSE(h.control->worker_exists());
    EXPECT_FALSE(h.control->status_thread_exists());
    EXPECT_EQ(h.doc.scan_finished.load(), 1);
    EXPECT_EQ(h.doc.sweep_stop_at_exit.load(), 1);
}

TEST(ScanControl, RefusedDriveLeavesNoThreadAndAllowsANewScan) {
    Harness h({{bytes(64 * 1024, std::byte{0}), 'E'}, {volume(false), 'F'}});
    h.scan(0);
    EXPECT_FALSE(h.control->status_thread_exists());
    EXPECT_FALSE(h.control->worker_exists());
    EXPECT_EQ(h.doc.scan_finished.load(), 1);
    EXPECT_EQ(h.doc.scanner_idle.load(), 1);
    EXPECT_FALSE(h.log.has("progress:open"));
    h.scan(1);
    ASSERT_TRUE(h.finish());
    EXPECT_TRUE(h.log.has("status:F: all scans completed."));
}

TEST(ScanControl, ProgressWindowClosesOnlyAfterTheFirstScanAndItsButtonStopsThePass) {
    Harness h({{volume(true), 'E'}});
    EXPECT_FALSE(progress_window_may_close(h.doc));
    progress_button_pressed(h.doc, h.ui);
    progress_button_pressed(h.doc, h.ui);
    EXPECT_EQ(h.doc.stop_requested.load(), 1);
    EXPECT_EQ(h.log.events(), (std::vector<std::string>{"progress_button:Please wait...", "progress_button:Please wait..."}));
    h.scan(0);
    ASSERT_TRUE(h.control->wait_first_scan(patience));
    EXPECT_TRUE(progress_window_may_close(h.doc));
    ASSERT_TRUE(h.finish());
}

}  // namespace
}  // namespace kestrova
