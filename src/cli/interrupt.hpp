#pragma once
// Ctrl-C (SIGINT) and SIGTERM while a command works: the work stops at its next check,
// and the command reports what was done and exits with 128 + the signal number.
//
// The signal handler only records the signal and writes one byte to a pipe. A thread
// of this object waits on the pipe and runs the command's stop action from there, in
// a normal thread, where it may raise the engine's stop requests. A second signal ends
// the program at once, unless the command is writing files: then it only repeats the
// stop request, so that no half-written file is left behind.
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kestrova::cli {

class interrupt_watch {
public:
    // Installs the handlers for SIGINT and SIGTERM; one watch at a time per process.
    interrupt_watch();
    // Restores the handlers that were there before.
    ~interrupt_watch();
    interrupt_watch(const interrupt_watch&) = delete;
    interrupt_watch& operator=(const interrupt_watch&) = delete;

    // What a signal does, run on the watch's thread: set as the command's work
    // changes, cleared (empty) before what it refers to goes away. Returns once an
    // action that is running has ended.
    void set_action(std::function<void()> action);
    // Whether a second signal ends the program at once (the default).
    void allow_immediate_end(bool allow);

    // The first signal received: 0, SIGINT or SIGTERM.
    int signal_number() const;
    bool interrupted() const { return signal_number() != 0; }
    // 130 for SIGINT, 143 for SIGTERM.
    int exit_status() const { return 128 + signal_number(); }
    // "SIGINT" or "SIGTERM".
    std::string signal_name() const;
    // One line on standard error, "kestrova-cli: SUBJECT: interrupted by SIGINT: WHAT",
    // and exit_status().
    int report(const std::string& subject, const std::string& what) const;

private:
    void watch();

    int read_fd_ = -1;
    std::mutex m_;
    std::function<void()> action_;  // guarded by m_
    std::thread thread_;
};

}  // namespace kestrova::cli
