/*
 * Builds the JSON record of one recovery and writes it to a file that must not exist yet.
 * report_file::create opens the report path exclusively before anything is recovered.
 * recovery_report then gathers the program, the current UTC time, the source's identity (path,
 * size and SHA-256 of its first MiB via digest_fd), the drive, the request and the run's messages.
 * It adds one item per file_result, joining each result with its catalogue record, path, chance
 * text and outcome. report_file::write serialises the result through report_text and closes the
 * file, so each report_file is written at most once.
 */
#include "recovery/recovery_report.hpp"

#include "catalogue/catalogue_paths.hpp"
#include "carve/content_search.hpp"
#include "platform/code_page.hpp"
#include "recovery/chances.hpp"
#include "recovery/written_file_warnings.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace kestrova::recovery {

namespace {

// 1 << 20 = 1,048,576 bytes are hashed for the source; digest_fd stops at end of file, so a
// shorter source is hashed whole.
constexpr std::uint64_t identity_bytes = 1 << 20;

// Formats the current time in UTC as year-month-day, "T", hours:minutes:seconds and a trailing
// "Z".
std::string utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    // gmtime_r fills the local tm instead of a shared static buffer, so concurrent callers do not
    // overwrite each other.
    gmtime_r(&now, &tm);
    char text[32];  // 20 characters until the year 10000
    (void)std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The order of the tests decides the wording: content-found records use the found-file chance on
// any file system, NTFS drives use the NTFS evaluation, an in-use NTFS record elsewhere counts as
// good, and every other record gets the FAT wording.
std::string chance_text(const report_scan& s, const CCatalogueRecord& r) {
    const CDriveRecord& drive = s.app.g_drives[s.drive];
    if (r.kind == kind_found_by_content) return found_file_chance(s.volume.cat, r);
    if (drive.fs_name == "NTFS") return ntfs_chance_text(s.volume, r, s.eval);
    if (r.kind == kind_ntfs_file_in_use) return chance_good;
    return fat_chance_text(r, drive);
}

}  // namespace

// size and sha256_first_mib start as null and stay null when the open, the seek or the read fails;
// absolute_path is null when std::filesystem::absolute reports an error.
nlohmann::ordered_json source_identity(const std::string& path) {
    nlohmann::ordered_json j;
    j["path"] = path;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    j["absolute_path"] = ec ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(absolute.string());
    j["size"] = nullptr;
    j["sha256_first_mib"] = nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return j;
    // The size is the end offset reached by seeking, not a stat field.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end >= 0) j["size"] = static_cast<std::uint64_t>(end);
    // The seek to the end left the offset there, and digest_fd reads from the current position, so
    // the rewind must succeed before hashing.
    if (::lseek(fd, 0, SEEK_SET) == 0)
        if (const auto d = digest_fd(fd, identity_bytes)) j["sha256_first_mib"] = d->sha256;
    ::close(fd);
    return j;
}

std::optional<report_file> report_file::create(const std::string& path, const scanned_source& source,
                                               std::string& error) {
    std::error_code ec;
    // A relative path is resolved against the current directory; on failure the error_code
    // overload returns an empty path, which the next test rejects.
    const std::string absolute = path.empty() || path.front() == '/' ? path : std::filesystem::absolute(path, ec).string();
    // A trailing slash names a folder, and an empty result covers both empty input and a failed
    // absolute().
    if (absolute.empty() || absolute.back() == '/') {
        error = "not a file name";
        return std::nullopt;
    }
    // Checked before the open so that no report file is ever created on the drive being recovered.
    if (lies_on_source(absolute, source)) {
        error = "lies on the scanned source";
        return std::nullopt;
    }
    // O_EXCL makes the open fail when the path exists, and O_NOFOLLOW refuses a symbolic link as
    // the last component; 0666 is reduced by the umask.
    const int fd = ::open(absolute.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        // EEXIST gets its own wording; any other errno is reported by its strerror text.
        error = errno == EEXIST ? std::string("exists already; a report never replaces a file") : std::strerror(errno);
        return std::nullopt;
    }
    // The object now owns the descriptor; the destructor closes it unless write already has.
    return report_file(fd, absolute);
}

report_file::~report_file() {
    if (fd_ >= 0) ::close(fd_);
}

// Two-space indent; ensure_ascii false keeps non-ASCII text as UTF-8; invalid UTF-8 is replaced
// with U+FFFD instead of making dump throw.
std::string report_text(const nlohmann::ordered_json& report) {
    return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Loops because write may accept only part of the text; EINTR retries, and a zero or negative
// count ends the loop as a failure.
bool report_file::write(const nlohmann::ordered_json& report) {
    const std::string text = report_text(report);
    std::size_t done = 0;
    bool ok = fd_ >= 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    const int fd = fd_;
    // fd_ is cleared before closing, so the destructor does not close the descriptor again and a
    // second write returns false.
    fd_ = -1;
    // A failing close counts as a failed report, because an error from earlier buffered writes can
    // first appear at close.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    return ok;
}

// Because ordered_json keeps insertion order, the top-level keys appear in the file in the order
// they are assigned below.
nlohmann::ordered_json recovery_report(const report_scan& s, const report_request& request,
                                       const RecoverReport& report, const std::vector<file_result>& files) {
    const Catalogue& cat = *s.volume.cat.catalogue;
    const CDriveRecord& drive = s.app.g_drives[s.drive];
    nlohmann::ordered_json j;
    j["program"] = {{"name", s.program}, {"version", s.version}};
    j["time"] = utc_now();
    j["source"] = source_identity(request.source);
    // partition is null when the host has no entry for the letter or its partition number is 0.
    j["drive"] = {{"letter", std::string(1, drive.letter)},
                  {"fs_name", drive.fs_name},
                  {"partition", s.app.host.find(drive.letter) && s.app.host.find(drive.letter)->partition != 0
                                    ? nlohmann::ordered_json(s.app.host.find(drive.letter)->partition)
                                    : nlohmann::ordered_json(nullptr)}};
    j["destination"] = request.destination;
    j["items_asked"] = request.items;
    j["filters"] = request.filters;
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const auto& m : report.messages) messages.push_back(m.text);
    j["messages"] = std::move(messages);

    const catalogue_paths paths(cat);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& f : files) {
        const CCatalogueRecord& r = cat.at(f.index);
        // A file counts as written only when it has an output and its outcome carries the written
        // bit.
        const bool written = f.output.has_value() && (f.outcome & outcome_written) != 0;
        const std::string incomplete = incomplete_reason(f.outcome);
        // No output gives "refused"; an output with the written bit gives "written"
        // (incomplete_reason is then empty); any other output gives "partial".
        const char* outcome = !f.output ? "refused" : (written && incomplete.empty()) ? "written" : "partial";
        // The messages of the file's own outcome bits, but for the one that says files were written.
        nlohmann::ordered_json reasons = nlohmann::ordered_json::array();
        for (auto& text : outcome_messages(f.outcome & ~outcome_written, request.destination))
            reasons.push_back(std::move(text));
        // The incomplete reason follows the outcome messages, so it is always the last entry of
        // reasons.
        if (!incomplete.empty()) reasons.push_back(incomplete);
        nlohmann::ordered_json item;
        item["index"] = f.index;
        item["path"] = paths.path(f.index);
        item["output"] = f.output ? nlohmann::ordered_json(*f.output) : nullptr;
        item["size"] = r.size;
        // written_size and sha256 are null when no digest was taken of the output.
        item["written_size"] = f.digest ? nlohmann::ordered_json(f.digest->size) : nullptr;
        item["sha256"] = f.digest ? nlohmann::ordered_json(f.digest->sha256) : nullptr;
        // The chance text is in the ANSI code page and is converted so the JSON holds UTF-8.
        item["chance"] = platform::ansi_to_utf8(chance_text(s, r));
        item["outcome"] = outcome;
        item["outcome_bits"] = f.outcome;
        item["reasons"] = std::move(reasons);
        item["warnings"] = f.warnings;
        item["times_set"] = times_set_names(f.times_set);
        list.push_back(std::move(item));
    }
    j["items"] = std::move(list);
    return j;
}

}  // namespace kestrova::recovery
