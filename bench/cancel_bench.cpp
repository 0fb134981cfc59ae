// How long an NTFS scan takes to end once its stop request is raised.
//
//   kestrova_bench_cancel IMAGE [RUNS_PER_POINT]
//
// Scans the image once to its end for the whole scan's time T, then, for points from
// 1% to 99% of T, starts the scan again on a thread of its own, raises the stop
// request (stop_requested, as the progress window's button and kestrova-cli's
// Ctrl-C do) from this thread at that point, and measures the time from the request
// to the scan's end (scan_drive_now returning). Prints each point's latency with
// what the scan was doing and the scan thread's CPU time in that span (on a busy
// machine the wall time also holds the time the thread waited for a CPU), and the
// worst.
#include "scan/scan_driver.hpp"
#include "scan/tree_sink.hpp"
#include "scan/udx_doc.hpp"
#include "volume/drive_discovery.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <time.h>

namespace {

using namespace kestrova;
using clock_type = std::chrono::steady_clock;

// The scan's own texts say which phase it is in.
class PhaseUi final : public ScanUi {
public:
    void set_bar_status_text(std::string_view text) override {
        std::lock_guard lock(m_);
        phase_ = text;
        note(text);
    }
    void set_first_caption(std::string_view text) override {
        std::lock_guard lock(m_);
        caption_ = text;
        note(text);
    }
    void set_second_caption(std::string_view text) override {
        std::lock_guard lock(m_);
        note(text);
    }
    // From now on, the texts shown are kept with their time.
    void mark_request() {
        std::lock_guard lock(m_);
        request_ = clock_type::now();
        marked_ = true;
    }
    std::string trail() const {
        std::lock_guard lock(m_);
        return trail_;
    }
    void set_first_value(std::string_view text) override {
        std::lock_guard lock(m_);
        value_ = text;
    }
    std::string phase() const {
        std::lock_guard lock(m_);
        return phase_ + " " + caption_ + " " + value_;
    }

private:
    void note(std::string_view text) {
        if (!marked_ || text.empty()) return;
        const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - request_).count();
        trail_ += "\n      +" + std::to_string(static_cast<long>(ms)) + " ms \"" + std::string(text) + "\"";
    }
    mutable std::mutex m_;
    std::string phase_, caption_, value_, trail_;
    clock_type::time_point request_{};
    bool marked_ = false;
};

struct scan_run {
    double seconds = 0;         // the whole scan, or from the request to the end
    std::uint64_t records = 0;  // the whole scan: MFT records scanned
    std::string phase;          // what the scan showed when the request was raised
    std::string trail;          // what it showed after, with the time since the request
    double cpu_seconds = 0;     // the scan thread's CPU time from the request to the end
    bool ok = false;
};

double thread_cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::optional<std::size_t> attach(AppContext& app, const std::string& path) {
    platform::open_error err{};
    const char letter = app.host.add_source(path, 0, err);
    if (letter == 0) return std::nullopt;
    enumerate_drives(app);
    for (std::size_t i = 0; i < app.g_drives.size(); ++i)
        if (app.g_drives[i].letter == letter) return i;
    return std::nullopt;
}

// One scan; with `stop_after`, the request is raised that long after the start.
scan_run run(AppContext& app, std::size_t index, std::optional<clock_type::duration> stop_after) {
    auto doc = std::make_unique<CUdxDoc>(app);
    PhaseUi ui;
    RecordedTree tree;
    TreeDrawState draw;
    const CDriveRecord& d = app.g_drives[index];
    const tree_node node = tree.append_child(tree.root(), d.display_name, d.icon_index, d.icon_index);
    tree.set_code(node, static_cast<std::int32_t>(index) + 2);

    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    clock_type::time_point end_time;
    double end_cpu = 0;
    ScanOutcome outcome;
    const auto start = clock_type::now();
    std::thread worker([&] {
        outcome = scan_drive_now(*doc, ui, tree, draw, index, node);
        const double cpu = thread_cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        std::lock_guard lock(m);
        end_time = clock_type::now();
        end_cpu = cpu;
        ended = true;
        cv.notify_all();
    });
    clockid_t worker_clock{};
    const bool cpu_known = pthread_getcpuclockid(worker.native_handle(), &worker_clock) == 0;
    scan_run r;
    if (stop_after) {
        std::unique_lock lock(m);
        // Waits for the point in time, or for the scan's end if that comes first.
        if (!cv.wait_until(lock, start + *stop_after, [&] { return ended; })) {
            r.phase = ui.phase();
            ui.mark_request();
            const double request_cpu = cpu_known ? thread_cpu_seconds(worker_clock) : 0;
            const auto request = clock_type::now();
            doc->stop_requested = 1;
            cv.wait(lock, [&] { return ended; });
            r.seconds = std::chrono::duration<double>(end_time - request).count();
            r.cpu_seconds = cpu_known ? end_cpu - request_cpu : -1;
            r.trail = ui.trail();
            r.ok = true;
        }
    }
    worker.join();
    if (!stop_after) {
        r.seconds = std::chrono::duration<double>(end_time - start).count();
        r.records = doc->records_scanned;
        r.ok = outcome.started && doc->scan_error_code == 0;
    }
    release_scan_resources(*doc);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kestrova_bench_cancel IMAGE [RUNS_PER_POINT]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    AppContext app;
    const auto index = attach(app, argv[1]);
    if (!index || app.g_drives[*index].fs_name != "NTFS") {
        std::fprintf(stderr, "%s: not an NTFS source\n", argv[1]);
        return 2;
    }
    const scan_run whole = run(app, *index, std::nullopt);
    if (!whole.ok) {
        std::fprintf(stderr, "%s: the scan did not run\n", argv[1]);
        return 1;
    }
    std::printf("whole scan: %.3f s, %llu MFT records\n", whole.seconds, static_cast<unsigned long long>(whole.records));
    double worst = 0;
    double worst_cpu = 0;
    int points = 0;
    for (const double at : {0.01, 0.05, 0.15, 0.3, 0.45, 0.5, 0.55, 0.7, 0.85, 0.95, 0.99}) {
        for (int k = 0; k < runs; ++k) {
            const auto after = std::chrono::duration_cast<clock_type::duration>(
                std::chrono::duration<double>(whole.seconds * at));
            const scan_run r = run(app, *index, after);
            if (!r.ok) {
                std::printf("stop at %2.0f%%: the scan had ended before the request\n", at * 100);
                continue;
            }
            ++points;
            worst = std::max(worst, r.seconds);
            worst_cpu = std::max(worst_cpu, r.cpu_seconds);
            std::printf("stop at %2.0f%% (%s): ended %.1f ms after the request (scan thread CPU %.1f ms)%s\n",
                        at * 100, r.phase.c_str(), r.seconds * 1000, r.cpu_seconds * 1000, r.trail.c_str());
        }
    }
    std::printf("worst latency from the stop request to the scan's end: %.1f ms over %d stops "
                "(the scan thread's CPU time in that span: at most %.1f ms)\n",
                worst * 1000, points, worst_cpu * 1000);
    return 0;
}
