#include "cli/interrupt.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace kestrova::cli {

namespace {

// What the handler touches: lock-free atomics and the pipe's write end, which is
// made once and stays open for the life of the process, so that a handler running
// late on another thread never writes to a closed (or reused) descriptor.
std::atomic<int> received{0};
std::atomic<bool> immediate_end{true};
int pipe_fds[2] = {-1, -1};
std::once_flag pipe_once;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct sigaction old_int {};
struct sigaction old_term {};

// A byte of 0 on the pipe tells the watch's thread to end.
constexpr unsigned char wake_to_end = 0;

extern "C" void on_signal(int sig) {
    const int saved = errno;
    int none = 0;
    if (!received.compare_exchange_strong(none, sig) && immediate_end.load()) {
        // The second signal: the signal's default action, which ends the program.
        (void)::signal(sig, SIG_DFL);
        (void)::raise(sig);
    }
    const auto byte = static_cast<unsigned char>(sig);
    if (pipe_fds[1] >= 0) {
        // Nothing to do when it fails: a full pipe already holds a wake-up for the
        // watch's thread.
        const ssize_t n = ::write(pipe_fds[1], &byte, 1);
        static_cast<void>(n);
    }
    errno = saved;
}

}  // namespace

interrupt_watch::interrupt_watch() {
    std::call_once(pipe_once, [] {
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        // The handler never blocks on a full pipe; one byte per signal is plenty.
        ::fcntl(pipe_fds[1], F_SETFL, ::fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK);
    });
    read_fd_ = pipe_fds[0];
    received = 0;
    immediate_end = true;
    if (read_fd_ >= 0) thread_ = std::thread([this] { watch(); });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Reads and writes of the other threads go on instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &old_int);
    ::sigaction(SIGTERM, &sa, &old_term);
}

interrupt_watch::~interrupt_watch() {
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    if (thread_.joinable()) {
        for (;;) {
            const ssize_t n = ::write(pipe_fds[1], &wake_to_end, 1);
            if (n == 1 || errno != EINTR) break;
        }
        thread_.join();
    }
}

void interrupt_watch::watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(read_fd_, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || byte == wake_to_end) return;
        std::lock_guard lock(m_);
        if (action_) action_();
    }
}

void interrupt_watch::set_action(std::function<void()> action) {
    std::lock_guard lock(m_);
    action_ = std::move(action);
}

void interrupt_watch::allow_immediate_end(bool allow) { immediate_end = allow; }

int interrupt_watch::signal_number() const { return received.load(); }

std::string interrupt_watch::signal_name() const {
    switch (signal_number()) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal_number());
    }
}

int interrupt_watch::report(const std::string& subject, const std::string& what) const {
    std::cerr << "kestrova-cli: " << subject << ": interrupted by " << signal_name() << ": " << what << '\n';
    return exit_status();
}

}  // namespace kestrova::cli
