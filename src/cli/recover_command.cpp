// kestrova-cli recover.
#include "cli/cli_ui.hpp"
#include "cli/commands.hpp"
#include "cli/item_paths.hpp"
#include "cli/scan_session.hpp"
#include "platform/code_page.hpp"
#include "recovery/destination.hpp"
#include "recovery/ntfs_chances.hpp"
#include "recovery/recover_run.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <unistd.h>

namespace kestrova::cli {

namespace {

// The tree's refusal of a drive whose scan catalogued nothing.
constexpr const char* message_nothing_found =
    "Unable to recover: no deleted files were found on this drive during the last scan.";

// One file the writer was given: where it went and how it ended.
struct file_result {
    std::size_t index = 0;
    std::optional<platform::host_path> output;  // none when the writer made no output
    recovery::outcome_word outcome = 0;
    std::vector<std::string> warnings;  // UTF-8
};

// The recovering window on a terminal: the file being written; and the writer's
// report of every file.
class CliRecoverySink final : public recovery::RecoverySink {
public:
    explicit CliRecoverySink(bool show) : show_(show) {}
    ~CliRecoverySink() override { finish(); }
    void set_item_text(std::string_view ansi) override {
        if (!show_) return;
        std::fprintf(stderr, "\rRecovering %-67.67s", platform::ansi_to_utf8(ansi).c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
    void finish() {
        if (drawn_) std::fprintf(stderr, "\r%78s\r", "");
        drawn_ = false;
    }
    void file_finished(std::size_t index, const platform::host_path& output, std::uint64_t outcome) override {
        files.push_back({index, output, outcome, {}});
    }
    void file_not_written(std::size_t index, std::uint64_t outcome) override {
        files.push_back({index, std::nullopt, outcome, {}});
    }

    std::vector<file_result> files;

private:
    bool show_;
    bool drawn_ = false;
};

// Why a written file is not what was deleted, from its outcome bits; empty when the
// writer copied it whole.
std::string incomplete_reason(recovery::outcome_word o) {
    using namespace recovery;
    if (o & outcome_written) return {};
    if (o & (outcome_fat_read_failed | outcome_ntfs_read_failed)) return "a sector of the drive could not be read";
    if (o & outcome_free_walk_incomplete) return "the free clusters ran out before the file was complete";
    if (o & outcome_write_failed) return "writing the file failed";
    if (o & outcome_corrupt_runlist) return "its list of data runs is corrupt";
    if (o & outcome_compression_corrupt) return "its compressed data is corrupt";
    if (o & (outcome_compression_error_33 | outcome_compression_error_35 | outcome_compression_error_36 |
             outcome_compression_error_37 | outcome_compression_error_39))
        return "its compressed data could not all be decompressed";
    if (o & outcome_me_twin_missing) return "its copy in the restore folder was not found";
    return "its data could not all be read";
}

// The warnings of every file that was written but is not a complete copy: cut short
// (a read failure, the free clusters ran out, ...), or, on NTFS, read from clusters
// that other data holds now (the writer copies them whatever they hold).
void collect_warnings(CUdxDoc& doc, std::vector<file_result>& files) {
    const bool ntfs = doc.current_drive->fs_name == "NTFS";
    recovery::ChanceEvaluation eval;
    for (auto& f : files) {
        if (!f.output) continue;
        const CCatalogueRecord& r = doc.catalogue->at(f.index);
        if (const std::string why = incomplete_reason(f.outcome); !why.empty()) {
            std::string line = "not a complete copy: " + why;
            std::error_code ec;
            const auto host = f.output->host();
            const auto got = host ? std::filesystem::file_size(*host, ec) : 0;
            if (host && !ec && got < r.size)
                line += " (" + std::to_string(got) + " of " + std::to_string(r.size) + " bytes written)";
            f.warnings.push_back(line);
            continue;
        }
        if (!ntfs || r.kind != kind_deleted_file || r.size == 0 || r.whole_copy) continue;
        const auto p = recovery::overwritten_percentage({doc, doc, doc}, r.record_sector, eval);
        if (p.percent == 0) continue;
        f.warnings.push_back("not a complete copy: " + std::string(p.sampled ? "about " : "") +
                             std::to_string(p.percent) + "% of the file's clusters are in use by other data now");
    }
}

nlohmann::ordered_json report_json(const std::string& source, const std::string& destination,
                                   const recovery::RecoverReport& report, const std::vector<file_result>& files,
                                   const Catalogue& cat) {
    nlohmann::ordered_json j;
    j["source"] = source;
    j["destination"] = destination;
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const auto& m : report.messages) messages.push_back(m.text);
    j["messages"] = std::move(messages);
    const catalogue_paths paths(cat);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& f : files) {
        nlohmann::ordered_json bits = nlohmann::ordered_json::array();
        for (unsigned b = 0; b < 64; ++b)
            if (f.outcome & recovery::outcome_bit(b)) bits.push_back(b);
        items.push_back({{"index", f.index},
                         {"path", paths.path(f.index)},
                         {"output", f.output ? nlohmann::ordered_json(f.output->display()) : nullptr},
                         {"outcome", f.outcome},
                         {"bits", std::move(bits)},
                         {"warnings", f.warnings}});
    }
    j["items"] = std::move(items);
    return j;
}

// Whether the scan catalogued anything below the drive's root that can be recovered.
bool anything_catalogued(const Catalogue& cat) {
    bool found = false;
    cat.for_each(1, cat.size(), [&](std::size_t, const CCatalogueRecord& r) {
        found = r.depth >= 1 && r.listable();
        return !found;
    });
    return found;
}

// The deleted files of size 0 that a scan with --include-empty would add: a second
// scan, run only when the first found nothing to recover.
std::size_t empty_files_left_out(const scan_options& o) {
    scan_options all = o;
    all.include_empty = true;
    scan_session s;
    if (scan_source(s, all, false) != exit_ok || !s.failure.empty()) return 0;
    std::size_t n = 0;
    s.doc->catalogue->for_each(1, s.doc->catalogue->size(), [&](std::size_t, const CCatalogueRecord& r) {
        if (r.depth >= 1 && r.listable() && r.kind == kind_deleted_file && r.size == 0) ++n;
        return true;
    });
    return n;
}

int refuse_nothing_found(const scan_options& o) {
    std::cerr << "kestrova-cli: " << o.source << ": " << message_nothing_found << '\n';
    if (!o.include_empty) {
        if (const std::size_t n = empty_files_left_out(o); n != 0)
            std::cerr << "kestrova-cli: " << o.source << ": " << n
                      << (n == 1 ? " deleted file of size 0 was" : " deleted files of size 0 were")
                      << " left out; --include-empty recovers " << (n == 1 ? "it" : "them") << '\n';
    }
    return exit_not_usable;
}

}  // namespace

int run_recover(const scan_options& o, const std::string& to, const std::vector<std::string>& items) {
    scan_session s;
    const int status = scan_source(s, o, true);
    if (status != exit_ok) return status;
    if (const int failed = report_scan_failure(s, o); failed != exit_ok) return failed;
    CUdxDoc& doc = *s.doc;

    recovery::RecoverRequest request;
    for (const auto& item : items) {
        const item_lookup found = find_items(*doc.catalogue, item);
        if (!found.matches.empty()) return refuse_ambiguous(*doc.catalogue, o.source, item, found.matches);
        if (!found.index) {
            std::cerr << "kestrova-cli: " << o.source << ": no item \"" << item << "\" among the scan's results\n";
            return exit_error;
        }
        if (*found.index == 0)
            request.tree_item = 0;
        else
            request.rows.push_back(*found.index);
    }
    if (items.empty() || (request.rows.empty() && !request.tree_item)) request.tree_item = 0;
    if (request.rows.empty() && !anything_catalogued(*doc.catalogue)) return refuse_nothing_found(o);

    std::error_code ec;
    std::string destination = to;
    if (!destination.empty() && destination.front() != '/') {
        const auto absolute = std::filesystem::absolute(destination, ec);
        // Keep a trailing separator the user typed: the checks judge it.
        const bool trailing = destination.back() == '/' || destination.back() == '\\';
        destination = absolute.string();
        if (trailing && destination.back() != '/' && destination.back() != '\\') destination += '/';
    }
    recovery::scanned_source source;
    platform::open_error err{};
    if (auto src = s.app.host.open(doc.current_drive->letter, err))
        if (const auto* file = src->backing_file())
            source = recovery::identify_scanned_source(*file);
    const recovery::destination_check check = recovery::check_destination(destination, source);
    if (!check.ok) {
        std::string line = check.message;
        for (auto& c : line)
            if (c == '\n') c = ' ';
        std::cerr << "kestrova-cli: " << destination << ": " << line << '\n';
        return exit_error;
    }
    // A file where the folder should be takes no files: a usage error, before anything runs.
    std::string folder = destination;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (const auto st = std::filesystem::status(folder, ec); std::filesystem::exists(st) &&
                                                               !std::filesystem::is_directory(st)) {
        std::cerr << "kestrova-cli: " << destination << ": exists and is not a folder\n";
        return exit_error;
    }
    request.destination = check.path;

    CliRecoverySink sink(!o.quiet && ::isatty(2));
    recovery::RecoveryContext ctx{doc, doc, doc, doc, sink, &doc};
    const recovery::RecoverReport report = recovery::run_recovery(s.app, ctx, request);
    sink.finish();
    collect_warnings(doc, sink.files);
    if (o.json)  // paths typed by the user need not be UTF-8
        std::cout << report_json(o.source, request.destination, report, sink.files, *doc.catalogue)
                         .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << '\n';
    else
        for (const auto& m : report.messages) std::cout << m.text << '\n';
    for (const auto& f : sink.files)
        for (const auto& w : f.warnings) std::cerr << "kestrova-cli: warning: " << f.output->display() << ": " << w << '\n';
    return report.ran && recovery::everything_written(report.outcome) ? exit_ok : exit_not_usable;
}

}  // namespace kestrova::cli
