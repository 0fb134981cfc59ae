#pragma once
// `recover --report FILE`: a JSON record of a recovery for people who must account
// for it: every file asked for with where it went, its size, the SHA-256 of the bytes
// written, its chance and outcome; the source's identity; the program and the time.
// The file is created before the recovery starts (never over an existing file, never
// on the scanned source) and written when it ends.
#include "cli/recovery_sink.hpp"
#include "recovery/destination.hpp"
#include "recovery/recover_run.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace kestrova::cli {

struct scan_session;

// The source as the user named it: path, size and SHA-256 of its first MiB.
nlohmann::ordered_json source_identity(const std::string& path);

class report_file {
public:
    // Creates `path` (O_CREAT | O_EXCL | O_NOFOLLOW): refused when it exists, when its
    // folder lies on the scanned source, or when it cannot be created; then `error`
    // says why.
    static std::optional<report_file> create(const std::string& path, const recovery::scanned_source& source,
                                             std::string& error);
    report_file(report_file&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    report_file& operator=(report_file&& o) noexcept {
        std::swap(fd_, o.fd_);
        std::swap(path_, o.path_);
        return *this;
    }
    report_file(const report_file&) = delete;
    ~report_file();
    // Writes the document and closes the file; false (with a line on standard error)
    // when the data did not get written.
    bool write(const nlohmann::ordered_json& report);
    const std::string& path() const { return path_; }

private:
    report_file(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

struct report_request {
    std::string source;
    std::string destination;
    std::vector<std::string> items;      // as typed; empty: the whole drive
    nlohmann::ordered_json filters;      // the filter options given
};

nlohmann::ordered_json recovery_report(scan_session& s, const report_request& request,
                                       const recovery::RecoverReport& report, const std::vector<file_result>& files);

}  // namespace kestrova::cli
