// The scan threads at rest and stopping: on a FAT image, the sweep is held by a pause
// request (as a recovery holds it) and the process's CPU time is read from
// /proc/self/stat over five seconds; then the time from the stop button to the
// sweep's end, and from the shutdown to both threads' end, are measured the same way
// with the sweep running freely.
//
//   kestrova_bench_scan_threads IMAGE
#include "scan/scan_control.hpp"
#include "volume/drive_discovery.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace kestrova;
using namespace std::chrono;

namespace {

// utime + stime of this process, in clock ticks.
long cpu_ticks() {
    std::ifstream in("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && rest >> field; ++k) {
        if (k == 14) utime = std::stol(field);
        if (k == 15) stime = std::stol(field);
    }
    return utime + stime;
}

struct Run {
    AppContext app;
    std::unique_ptr<CUdxDoc> doc;
    ScanUi ui;
    ScanShell shell;
    RecordedTree tree;
    std::unique_ptr<ScanController> control;
    tree_node node = no_node;
    std::int32_t code = 0;

    explicit Run(const char* image) {
        platform::open_error err{};
        const char letter = app.host.add_source(image, 0, err);
        enumerate_drives(app);
        for (std::size_t i = 0; i < app.g_drives.size(); ++i)
            if (app.g_drives[i].letter == letter) code = static_cast<std::int32_t>(i) + 2;
        doc = std::make_unique<CUdxDoc>(app);
        doc->tree_notify_enabled = 1;
        node = tree.append_child(tree.root(), "drive", 1, 1);
        ScanTimings t;
        t.first_scan_linger = 0ms;
        t.ready_notice = 0ms;
        control = std::make_unique<ScanController>(*doc, ui, tree, shell, ScanPasses{}, t);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FAT-IMAGE\n", argv[0]);
        return 2;
    }
    {
        Run r(argv[1]);
        if (r.code == 0) return 2;
        r.doc->worker_pause_request = 1;
        r.control->scan_drive(r.node, r.code);
        if (!r.control->wait_sweep_parked(600s)) return 1;
        const long before = cpu_ticks();
        std::this_thread::sleep_for(5s);
        const long used = cpu_ticks() - before;
        std::printf("held sweep, status thread idle: %ld clock ticks (%ld per second) of CPU in 5 s\n", used,
                    sysconf(_SC_CLK_TCK));
        r.control->stop_button();
        r.control->recover_hooks().resume_background();
        r.control->wait_scan_finished(600s);
    }
    long worst_stop = 0, worst_close = 0;
    for (int round = 0; round < 5; ++round) {
        for (bool close : {false, true}) {
            Run r(argv[1]);
            r.control->scan_drive(r.node, r.code);
            r.control->wait_first_scan(600s);
            // Let the sweep run for a moment, then stop it.
            std::this_thread::sleep_for(milliseconds(50 + 60 * round));
            const auto t = steady_clock::now();
            if (close) {
                r.control->shutdown();
            } else {
                r.control->stop_button();
                r.control->wait_scan_finished(600s);
            }
            const long ms = static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - t).count());
            (close ? worst_close : worst_stop) = std::max(close ? worst_close : worst_stop, ms);
        }
    }
    std::printf("stop button to the sweep's end: worst %ld ms; shutdown to both threads' end: worst %ld ms\n",
                worst_stop, worst_close);
    return 0;
}
