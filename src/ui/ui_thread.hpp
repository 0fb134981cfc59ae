#pragma once
// Carrying engine calls from worker threads to the user-interface thread.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

namespace kestrova::ui {

// Runs f on ctx's thread. From another thread: queued, and when `wait` is set the
// caller blocks until f has run (as a sent window message does). Calls from one thread
// keep their order.
template <class F>
void on_ui_thread(QObject* ctx, F&& f, bool wait) {
    if (QThread::currentThread() == ctx->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(ctx, std::forward<F>(f), wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

}  // namespace kestrova::ui
