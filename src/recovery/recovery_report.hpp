#pragma once
// The recovery report (`recover --report FILE`, and Save in the desktop program's
// results window): a JSON record of a recovery for people who must account for it:
// every file asked for with where it went, its size, the SHA-256 of the bytes
// written, its chance and outcome; the source's identity; the program and the time.
// The file is created before the recovery starts (never over an existing file, never
// on the scanned source) and written when it ends.
#include "recovery/destination.hpp"
#include "recovery/ntfs_chances.hpp"
#include "recovery/output_times.hpp"
#include "recovery/recover_run.hpp"
#include "recovery/sha256.hpp"
#include "volume/app_context.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace kestrova::recovery {

// One file the writer was given: where it went and how it ended.
struct file_result {
    std::size_t index = 0;
    std::optional<std::string> output;  // UTF-8; kept for JSON and for files with warnings
    std::optional<std::string> host;    // the output's host path, kept when asked for
    outcome_word outcome = 0;
    std::vector<std::string> warnings;  // UTF-8
    std::optional<file_digest> digest;  // of the written bytes, when asked for
    std::string detected_type;          // MIME type of the written content, for judged extensions
    unsigned times_set = 0;             // time_set_* bits
};

// The times a file was given, by name ("modified", "accessed"), for JSON.
inline std::vector<std::string> times_set_names(unsigned which) {
    std::vector<std::string> out;
    if (which & time_set_modified) out.emplace_back("modified");
    if (which & time_set_accessed) out.emplace_back("accessed");
    return out;
}

// The source as the user named it: path, size and SHA-256 of its first MiB.
nlohmann::ordered_json source_identity(const std::string& path);

class report_file {
public:
    // Creates `path` (O_CREAT | O_EXCL | O_NOFOLLOW): refused when it exists, when its
    // folder lies on the scanned source, or when it cannot be created; then `error`
    // says why.
    static std::optional<report_file> create(const std::string& path, const scanned_source& source,
                                             std::string& error);
    report_file(report_file&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    report_file& operator=(report_file&& o) noexcept {
        std::swap(fd_, o.fd_);
        std::swap(path_, o.path_);
        return *this;
    }
    report_file(const report_file&) = delete;
    ~report_file();
    // Writes the document (report_text) and closes the file; false when the data did
    // not get written.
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

// The scan the recovery read from.
struct report_scan {
    const AppContext& app;
    ntfs_volume volume;  // its catalogue holds the recovered records
    std::size_t drive = 0;  // index into app.g_drives
    ChanceEvaluation& eval;
    std::string program;  // the front end's name
    std::string version;
};

nlohmann::ordered_json recovery_report(const report_scan& s, const report_request& request,
                                       const RecoverReport& report, const std::vector<file_result>& files);

// The report as its file holds it: indented, with a final line break. Names that are
// not UTF-8 (paths typed by the user) are kept with replacement characters.
std::string report_text(const nlohmann::ordered_json& report);

}  // namespace kestrova::recovery
