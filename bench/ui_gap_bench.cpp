// How long the desktop program's UI thread goes without serving its event loop while
// a FAT image is scanned: a 1 ms timer on the UI thread notes every gap between two of
// its ticks, from the request to scan (expanding the drive node) through the first
// scan and the second scan, until the second scan ends or has run SWEEP_SECONDS; then
// the window is closed as a user closes it, and the time the close takes (ending both
// scan threads) is noted too. Prints the figures; judges nothing.
//
// A gap is the UI thread working, waiting (a lock, a worker), or ready but given no
// CPU by the kernel (a loaded machine). The kernel's per-thread count of time spent
// waiting for a CPU (/proc/thread-self/schedstat) is taken off in a second column:
// what is left is what the program itself made the UI thread spend.
//
//   kestrova_bench_ui_gap IMAGE [SWEEP_SECONDS]   (default 60; QT_QPA_PLATFORM=offscreen
//                                                  or a display)
#include "ui/dialog_bar.hpp"
#include "ui/gui_document.hpp"
#include "ui/main_frame.hpp"
#include "ui/tree_view.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

using namespace kestrova;
using namespace kestrova::ui;

namespace {

struct Phase {
    const char* name;
    qint64 started_ms = -1;
    qint64 ended_ms = -1;
    std::vector<qint64> gaps_us;
    std::vector<qint64> own_us;  // the gaps less the time spent waiting for a CPU
    qint64 longest_own_us = -1;
    qint64 longest_own_at_ms = 0;  // when the longest of those ended
};

// This thread's time spent waiting on a run queue, in microseconds; -1 when unknown.
qint64 run_queue_wait_us() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long on_cpu = 0, waiting = 0;
    if (!(in >> on_cpu >> waiting)) return -1;
    return static_cast<qint64>(waiting / 1000);
}

struct Figures {
    double longest, p99, p50;
    long over50, over100;
};

Figures figures(std::vector<qint64> g) {
    std::sort(g.begin(), g.end());
    const auto pct = [&](double q) { return g.empty() ? 0.0 : g[static_cast<std::size_t>(q * (g.size() - 1))] / 1000.0; };
    const auto over = [&](qint64 ms) { return std::count_if(g.begin(), g.end(), [&](qint64 v) { return v > ms * 1000; }); };
    return {g.empty() ? 0.0 : g.back() / 1000.0, pct(0.99), pct(0.5), over(50), over(100)};
}

void report(const Phase& p) {
    const Figures all = figures(p.gaps_us);
    const Figures own = figures(p.own_us);
    std::printf("%-12s %8lld %7zu | %8.1f %7.1f %6.1f %6ld %6ld | %8.1f %6ld %8.1f\n", p.name,
                static_cast<long long>(p.ended_ms - p.started_ms), p.gaps_us.size(), all.longest, all.p99, all.p50,
                all.over50, all.over100, own.longest, own.over100, p.longest_own_at_ms / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s IMAGE [SWEEP_SECONDS]\n", argv[0]);
        return 2;
    }
    const qint64 sweep_limit_ms = argc == 3 ? std::atoll(argv[2]) * 1000 : 60000;
    const QString image = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    GuiDocument gdoc({image.toStdString()});
    CMainFrame frame(gdoc);
    frame.show();
    frame.initial_update();
    if (!QTest::qWaitForWindowExposed(&frame)) std::fprintf(stderr, "warning: the window was not exposed\n");

    QTreeWidgetItem* node = nullptr;
    const QString file = QFileInfo(image).fileName();
    for (int i = 0; i < frame.tree()->topLevelItemCount(); ++i)
        if (frame.tree()->topLevelItem(i)->text(0).startsWith(file)) node = frame.tree()->topLevelItem(i);
    if (node == nullptr) {
        std::fprintf(stderr, "error: %s is not among the drives\n", argv[1]);
        return 2;
    }

    CUdxDoc& doc = gdoc.doc();
    QElapsedTimer clock;
    Phase first{"first scan"}, sweep{"second scan"};
    Phase* phase = &first;
    bool sweep_cut = false;
    double close_ms = 0;
    qint64 last_us = -1;
    qint64 last_wait_us = -1;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now_us = clock.nsecsElapsed() / 1000;
        const qint64 wait_us = run_queue_wait_us();
        if (last_us >= 0) {
            phase->gaps_us.push_back(now_us - last_us);
            const qint64 own = now_us - last_us - (wait_us >= 0 && last_wait_us >= 0 ? wait_us - last_wait_us : 0);
            if (own > phase->longest_own_us) {
                phase->longest_own_us = own;
                phase->longest_own_at_ms = now_us / 1000;
            }
            phase->own_us.push_back(own);
        }
        last_us = now_us;
        last_wait_us = wait_us;
        if (phase == &first && doc.scan_done.load() == 1 && doc.scanner_idle.load() == 1) {
            first.ended_ms = sweep.started_ms = now_us / 1000;
            phase = &sweep;
            std::fprintf(stderr, "%.1f s: first scan over\n", now_us / 1e6);
        } else if (phase == &sweep && ((doc.scan_finished.load() == 1 && doc.status_thread_alive.load() == 0) ||
                                       now_us / 1000 - sweep.started_ms >= sweep_limit_ms)) {
            sweep.ended_ms = now_us / 1000;
            sweep_cut = doc.scan_finished.load() == 0;
            std::fprintf(stderr, "%.1f s: %s\n", now_us / 1e6, sweep_cut ? "closing during the second scan" : "second scan over");
            tick.stop();
            QElapsedTimer closing;
            closing.start();
            frame.close();
            close_ms = closing.nsecsElapsed() / 1e6;
            app.quit();
        }
    });

    // Where the scan is, every 10 seconds.
    QTimer where;
    where.setInterval(10000);
    QObject::connect(&where, &QTimer::timeout, [&] {
        std::fprintf(stderr, "%.1f s: %s\n", clock.nsecsElapsed() / 1e9,
                     qPrintable(frame.dialog_bar()->status_text()->text()));
    });
    where.start();

    // The scan request itself runs on the UI thread: its time counts as a gap too.
    QTimer::singleShot(0, &frame, [&] {
        clock.start();
        first.started_ms = 0;
        tick.start();
        last_us = 0;
        last_wait_us = run_queue_wait_us();
        node->setExpanded(true);
    });
    app.exec();

    const std::size_t records = doc.catalogue->size();
    std::printf("%s: %zu catalogue records; last status \"%s\"; second scan %s\n", qPrintable(file), records,
                qPrintable(frame.dialog_bar()->status_text()->text()),
                sweep_cut ? "cut short by closing the window" : "ran to its end");
    std::printf("%-12s %8s %7s | %-43s | %s\n", "", "", "", "gaps between timer ticks (ms)",
                "less waiting for a CPU");
    std::printf("%-12s %8s %7s | %8s %7s %6s %6s %6s | %8s %6s %8s\n", "phase", "ms", "ticks", "longest", "p99", "p50",
                ">50", ">100", "longest", ">100", "at s");
    report(first);
    report(sweep);
    Phase all{"whole scan"};
    all.started_ms = first.started_ms;
    all.ended_ms = sweep.ended_ms;
    all.gaps_us = first.gaps_us;
    all.gaps_us.insert(all.gaps_us.end(), sweep.gaps_us.begin(), sweep.gaps_us.end());
    all.own_us = first.own_us;
    all.own_us.insert(all.own_us.end(), sweep.own_us.begin(), sweep.own_us.end());
    all.longest_own_at_ms =
        first.longest_own_us >= sweep.longest_own_us ? first.longest_own_at_ms : sweep.longest_own_at_ms;
    report(all);
    std::printf("closing the window (both scan threads ended): %.1f ms\n", close_ms);
    return 0;
}
