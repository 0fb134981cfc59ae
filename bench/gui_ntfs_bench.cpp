// The desktop program on a big NTFS volume: the time from the request to scan
// (expanding the drive node) until the tree is drawn and the list filled, the
// process's peak memory, and how soon Cancel and a close of the main window take
// effect when they come while the tree is being drawn. Prints the figures; judges
// nothing.
//
//   kestrova_bench_gui_ntfs IMAGE MODE     (QT_QPA_PLATFORM=offscreen or a display)
//
// MODE: "scan" (the whole scan; peak memory), "cancel" (Cancel Scan pressed at the
// first batch of the drawing: the time until the drawing has ended) or "close" (the
// main window closed at the first batch: the time the close takes, ending the scan's
// threads). One mode a process, so that the peak memory is the scan's own.
#include "ui/gui_document.hpp"
#include "ui/main_frame.hpp"
#include "ui/progress_window.hpp"
#include "ui/tree_view.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

using namespace kestrova;
using namespace kestrova::ui;

namespace {

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int count_nodes(QTreeWidgetItem* it) {
    int n = it->childCount();
    for (int i = 0; i < it->childCount(); ++i) n += count_nodes(it->child(i));
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3 || (std::strcmp(argv[2], "scan") != 0 && std::strcmp(argv[2], "cancel") != 0 &&
                      std::strcmp(argv[2], "close") != 0)) {
        std::fprintf(stderr, "usage: %s IMAGE scan|cancel|close\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[2];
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
    qint64 drawing_from_ms = -1;
    long peak_before_drawing = 0;
    qint64 stop_at_ns = -1;
    double close_ms = -1;
    QtTreeSink& sink = frame.tree()->sink();
    sink.on_batch_applied = [&] {
        if (drawing_from_ms >= 0) return;
        drawing_from_ms = clock.elapsed();
        peak_before_drawing = peak_kib();
        if (mode == "cancel") {
            stop_at_ns = clock.nsecsElapsed();
            if (frame.progress_window() != nullptr) frame.progress_window()->button()->click();
        } else if (mode == "close") {
            QTimer::singleShot(0, &frame, [&] {
                QElapsedTimer closing;
                closing.start();
                frame.close();
                close_ms = closing.nsecsElapsed() / 1e6;
            });
        }
    };
    clock.start();
    node->setExpanded(true);
    const auto drawn = [&] { return doc.scan_done.load() == 1 || doc.scanner_idle.load() == 1; };
    const bool ended = QTest::qWaitFor([&] { return mode == "close" ? close_ms >= 0 : drawn(); }, 600000);
    const double total_ms = clock.nsecsElapsed() / 1e6;
    if (!ended) {
        std::fprintf(stderr, "error: not over within 10 minutes\n");
        return 1;
    }
    if (mode == "scan") {
        std::printf("scan and drawing: %.0f ms (drawing from %lld ms), %d tree nodes, peak memory %ld KiB (%ld KiB "
                    "before the drawing)\n",
                    total_ms, static_cast<long long>(drawing_from_ms), count_nodes(node), peak_kib(), peak_before_drawing);
    } else if (mode == "cancel") {
        std::printf("cancel during the drawing: the drawing ended %.1f ms after the request (%d tree nodes kept)\n",
                    (clock.nsecsElapsed() - stop_at_ns) / 1e6, count_nodes(node));
    } else {
        std::printf("close during the drawing: %.1f ms\n", close_ms);
    }
    sink.on_batch_applied = nullptr;
    if (frame.isVisible()) frame.close();
    return 0;
}
