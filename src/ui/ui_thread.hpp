#pragma once
// Carrying engine calls from worker threads to the user-interface thread.
//
// A worker's blocking call waits until the UI thread has run it (as a sent window
// message does). The UI thread itself sometimes waits for a worker (a new scan ends the
// old one, closing ends them all); while it does, the gate is closed: blocking calls
// then give up instead of waiting, and a call that was already queued is dropped when
// its turn comes, so that neither thread waits on the other.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace kestrova::ui {

class UiCallGate {
public:
    // UI thread: before it waits for a worker / after.
    void close() {
        std::lock_guard lock(m_);
        closed_ = true;
        cv_.notify_all();
    }
    void open() {
        std::lock_guard lock(m_);
        closed_ = false;
    }

    // Runs f on ctx's thread and waits until it ran, or until the gate closes (then f
    // never runs). True when f ran.
    bool call(QObject* ctx, std::function<void()> f) {
        if (QThread::currentThread() == ctx->thread()) {
            f();
            return true;
        }
        struct Call {
            std::function<void()> f;
            bool running = false;
            bool done = false;
            bool abandoned = false;
        };
        auto c = std::make_shared<Call>();
        c->f = std::move(f);
        {
            std::lock_guard lock(m_);
            if (closed_) return false;
        }
        QMetaObject::invokeMethod(
            ctx,
            [this, c] {
                {
                    std::lock_guard lock(m_);
                    if (c->abandoned) return;
                    c->running = true;
                }
                c->f();
                std::lock_guard lock(m_);
                c->done = true;
                cv_.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(m_);
        // A call that has started is waited for: it may use the caller's variables.
        cv_.wait(lock, [&] { return c->done || (closed_ && !c->running); });
        if (!c->done) c->abandoned = true;
        return c->done;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool closed_ = false;
};

// The program's one gate (the main window's worker calls all pass through it).
UiCallGate& ui_call_gate();

// Runs f on ctx's thread. From another thread: queued, and when `wait` is set the
// caller blocks until f has run (through the gate). Calls from one thread keep their order.
template <class F>
void on_ui_thread(QObject* ctx, F&& f, bool wait) {
    if (QThread::currentThread() == ctx->thread()) {
        f();
        return;
    }
    if (wait)
        ui_call_gate().call(ctx, std::function<void()>(std::forward<F>(f)));
    else
        QMetaObject::invokeMethod(ctx, std::forward<F>(f), Qt::QueuedConnection);
}

// Closes the gate for the life of the object (UI thread, around waits for workers).
class GateClosed {
public:
    GateClosed() { ui_call_gate().close(); }
    ~GateClosed() { ui_call_gate().open(); }
    GateClosed(const GateClosed&) = delete;
    GateClosed& operator=(const GateClosed&) = delete;
};

}  // namespace kestrova::ui
