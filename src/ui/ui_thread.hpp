#pragma once
// Carrying engine calls from worker threads to the user-interface thread.
//
// A worker's blocking call waits until the UI thread has run it (as a sent window
// message does). The UI thread itself sometimes waits for a worker (a new scan ends the
// old one, closing ends them all); while it does, the gate is closed: blocking calls
// then give up instead of waiting, and a call that was already queued is dropped when
// its turn comes, so that neither thread waits on the other.
//
// Calls travel through a UiMailbox: a queue under a std::mutex, with Qt told only to
// wake the owner's thread by a bare event. Handing the call itself to Qt's queue (a
// queued lambda) would hide the hand-over from ThreadSanitizer, since Qt's own locks
// are not instrumented, and every call would be reported as a race.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace kestrova::ui {

// Runs posted calls on the thread of its owner, in the order they were posted, one per
// event (a call that opens a modal window lets the next ones run in its event loop, as
// Qt's queued calls do). Made on the owner's thread as its child: it dies with it, and
// calls still waiting then never run.
class UiMailbox final : public QObject {
public:
    explicit UiMailbox(QObject* owner) : QObject(owner) {}

    // Any thread.
    void post(std::function<void()> f) {
        bool wake = false;
        {
            std::lock_guard lock(m_);
            jobs_.push_back(std::move(f));
            wake = !pending_;
            pending_ = true;
        }
        if (wake) QCoreApplication::postEvent(this, new QEvent(wake_type()));
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != wake_type()) return QObject::event(e);
        std::function<void()> f;
        bool more = false;
        {
            std::lock_guard lock(m_);
            if (jobs_.empty()) {
                pending_ = false;
                return true;
            }
            f = std::move(jobs_.front());
            jobs_.pop_front();
            more = !jobs_.empty();
            pending_ = more;
        }
        if (more) QCoreApplication::postEvent(this, new QEvent(wake_type()));
        f();
        return true;
    }

private:
    static QEvent::Type wake_type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    std::mutex m_;
    std::deque<std::function<void()>> jobs_;
    bool pending_ = false;  // a wake event is on its way
};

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

    // Runs f on the mailbox's thread and waits until it ran, or until the gate closes
    // (then f never runs). True when f ran.
    bool call(UiMailbox& box, std::function<void()> f) {
        if (QThread::currentThread() == box.thread()) {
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
        box.post([this, c] {
                {
                    std::lock_guard lock(m_);
                    if (c->abandoned) return;
                    c->running = true;
                }
                c->f();
                std::lock_guard lock(m_);
                c->done = true;
                cv_.notify_all();
            });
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

// Runs f on the mailbox's thread. From another thread: queued, and when `wait` is set
// the caller blocks until f has run (through the gate). Calls keep their order.
template <class F>
void on_ui_thread(UiMailbox& box, F&& f, bool wait) {
    if (QThread::currentThread() == box.thread()) {
        f();
        return;
    }
    if (wait)
        ui_call_gate().call(box, std::function<void()>(std::forward<F>(f)));
    else
        box.post(std::function<void()>(std::forward<F>(f)));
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
