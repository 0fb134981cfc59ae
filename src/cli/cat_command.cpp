// kestrova-cli cat: one recovered file on standard output. The file goes through the
// same writer as `recover` does, into a private temporary folder, and is copied from
// there; so the chances, refusals and messages are those of a recovery. The messages
// go to standard error; the temporary folder is removed again, also when the reader
// of standard output goes away early (`cat ... | head`).
#include "cli/commands.hpp"
#include "cli/item_paths.hpp"
#include "cli/recovery_sink.hpp"
#include "cli/scan_session.hpp"
#include "recovery/destination.hpp"
#include "recovery/recover_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

namespace kestrova::cli {

namespace {

// A folder of our own under $TMPDIR (or /tmp), removed with what it holds.
class temporary_folder {
public:
    temporary_folder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/kestrova-cat-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~temporary_folder() { remove(); }
    void remove() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
        path_.clear();
    }
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

enum class copy_result { copied, unreadable, reader_gone, write_failed };

// SIGPIPE held off while standard output is written: a reader that went away is then
// a write failing with EPIPE, after which the temporary folder can still be removed.
class pipe_signal_held {
public:
    pipe_signal_held() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &old_);
    }
    ~pipe_signal_held() { ::sigaction(SIGPIPE, &old_, nullptr); }
    pipe_signal_held(const pipe_signal_held&) = delete;
    pipe_signal_held& operator=(const pipe_signal_held&) = delete;
    // Whether the signal would have ended the program (its default action).
    bool would_end() const { return old_.sa_handler == SIG_DFL && (old_.sa_flags & SA_SIGINFO) == 0; }

private:
    struct sigaction old_ {};
};

// Copies the regular file at `path` (links not followed) to standard output.
copy_result copy_to_stdout(const std::string& path) {
    std::cout.flush();  // the file's bytes follow whatever the stream holds
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return copy_result::unreadable;
    struct stat st {};
    copy_result result = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? copy_result::copied : copy_result::unreadable;
    std::vector<char> buffer(1 << 20);
    while (result == copy_result::copied) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) result = copy_result::unreadable;
            break;
        }
        for (ssize_t done = 0; result == copy_result::copied && done < got;) {
            const ssize_t n = ::write(STDOUT_FILENO, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EPIPE)
                result = copy_result::reader_gone;
            else if (n <= 0)
                result = copy_result::write_failed;
            else
                done += n;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

int run_cat(const scan_options& o, const std::string& item) {
    scan_session s;
    s.watch_interrupts();
    const int status = scan_source(s, o, true);
    if (status != exit_ok) return status;
    if (s.interrupted()) return s.interrupt->report(o.source, "the scan was stopped; nothing was written");
    if (const int failed = report_scan_failure(s, o); failed != exit_ok) return failed;
    CUdxDoc& doc = *s.doc;
    const item_lookup found = find_items(*doc.catalogue, item);
    if (!found.matches.empty()) return refuse_ambiguous(*doc.catalogue, o.source, item, found.matches);
    if (!found.index) {
        std::cerr << "kestrova-cli: " << o.source << ": no item \"" << item << "\" among the scan's results\n";
        return exit_error;
    }
    if (*found.index == 0 || doc.catalogue->at(*found.index).is_folder()) {
        std::cerr << "kestrova-cli: " << o.source << ": \"" << item << "\" is a folder; cat writes one file\n";
        return exit_error;
    }

    temporary_folder folder;
    if (folder.path().empty()) {
        std::cerr << "kestrova-cli: cannot make a temporary folder: " << std::strerror(errno) << '\n';
        return exit_error;
    }
    recovery::RecoverRequest request;
    request.rows.push_back(*found.index);
    request.destination = folder.path();
    CliRecoverySink sink(false, true, doc, false, true, &s.overlaps);
    recovery::RecoveryContext ctx{doc, doc, doc, doc, sink, &doc};
    const recovery::RecoverReport report = recover_interruptibly(s, ctx, request);
    if (s.interrupted()) return s.interrupt->report(item, "nothing was written to standard output");
    if (!report.ran && !report.messages.empty() &&
        report.messages.front().text == recovery::message_same_drive) {
        std::cerr << "kestrova-cli: " << folder.path()
                  << ": the temporary folder lies on the scanned source; set TMPDIR to a folder elsewhere\n";
        return exit_error;
    }
    bool copied = true;
    {
        const pipe_signal_held held;
        for (const auto& f : sink.files) {
            if (!f.host) continue;
            const copy_result r = copy_to_stdout(*f.host);
            copied = r == copy_result::copied;
            if (r == copy_result::reader_gone) {
                // Nobody reads any more: the rest goes unsaid, and the program ends as a
                // writer to a closed pipe does, once nothing of the file is left behind.
                folder.remove();
                if (!held.would_end()) return exit_not_usable;
                ::signal(SIGPIPE, SIG_DFL);
                ::raise(SIGPIPE);
                return exit_not_usable;
            }
            if (!copied) std::cerr << "kestrova-cli: " << item << ": could not be copied to standard output\n";
        }
    }
    // The messages of the recovery, but for the one naming the temporary folder.
    for (const auto& m : report.messages)
        if (m.text.rfind("File(s) were recovered to:", 0) != 0) std::cerr << m.text << '\n';
    for (const auto& f : sink.files)
        for (const auto& w : f.warnings) std::cerr << "kestrova-cli: warning: " << item << ": " << w << '\n';
    return report.ran && recovery::everything_written(report.outcome) && copied ? exit_ok : exit_not_usable;
}

}  // namespace kestrova::cli
