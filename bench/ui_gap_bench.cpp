// How long the desktop program's UI thread goes without serving its event loop while
// a FAT image is scanned: a 1 ms timer on the UI thread notes every gap between two of
// its ticks, from the request to scan (expanding the drive node) through the first
// scan and the second scan to the end of both. Prints the figures; judges nothing.
//
//   kestrova_bench_ui_gap IMAGE        (QT_QPA_PLATFORM=offscreen or a display)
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
#include <vector>

using namespace kestrova;
using namespace kestrova::ui;

namespace {

struct Phase {
    const char* name;
    qint64 started_ms = -1;
    qint64 ended_ms = -1;
    std::vector<qint64> gaps_us;
};

void report(const Phase& p) {
    std::vector<qint64> g = p.gaps_us;
    std::sort(g.begin(), g.end());
    const auto pct = [&](double q) { return g.empty() ? 0.0 : g[static_cast<std::size_t>(q * (g.size() - 1))] / 1000.0; };
    const auto over = [&](qint64 ms) { return std::count_if(g.begin(), g.end(), [&](qint64 v) { return v > ms * 1000; }); };
    std::printf("%-12s %9lld %9zu %11.1f %9.1f %9.1f %7td %7td\n", p.name,
                static_cast<long long>(p.ended_ms - p.started_ms), g.size(), g.empty() ? 0.0 : g.back() / 1000.0,
                pct(0.99), pct(0.5), over(50), over(100));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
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
    qint64 last_us = -1;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now_us = clock.nsecsElapsed() / 1000;
        if (last_us >= 0) phase->gaps_us.push_back(now_us - last_us);
        last_us = now_us;
        if (phase == &first && doc.scan_done.load() == 1 && doc.scanner_idle.load() == 1) {
            first.ended_ms = sweep.started_ms = now_us / 1000;
            phase = &sweep;
        } else if (phase == &sweep && doc.scan_finished.load() == 1 && doc.status_thread_alive.load() == 0) {
            sweep.ended_ms = now_us / 1000;
            tick.stop();
            app.quit();
        }
    });

    // The scan request itself runs on the UI thread: its time counts as a gap too.
    QTimer::singleShot(0, &frame, [&] {
        clock.start();
        first.started_ms = 0;
        tick.start();
        last_us = 0;
        node->setExpanded(true);
    });
    app.exec();

    const std::size_t records = doc.catalogue->size();
    std::printf("%s: %zu catalogue records, drive %c: %s\n", qPrintable(file), records,
                doc.current_drive ? doc.current_drive->letter : '?', qPrintable(frame.dialog_bar()->status_text()->text()));
    std::printf("%-12s %9s %9s %11s %9s %9s %7s %7s\n", "phase", "ms", "ticks", "longest ms", "p99 ms", "p50 ms",
                ">50ms", ">100ms");
    report(first);
    report(sweep);
    Phase all{"whole scan"};
    all.started_ms = first.started_ms;
    all.ended_ms = sweep.ended_ms;
    all.gaps_us = first.gaps_us;
    all.gaps_us.insert(all.gaps_us.end(), sweep.gaps_us.begin(), sweep.gaps_us.end());
    report(all);
    return 0;
}
