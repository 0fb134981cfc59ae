// kestrova-cli recover.
#include "cli/cli_ui.hpp"
#include "cli/commands.hpp"
#include "cli/item_paths.hpp"
#include "cli/scan_session.hpp"
#include "platform/code_page.hpp"
#include "recovery/content_check.hpp"
#include "recovery/destination.hpp"
#include "recovery/ntfs_chances.hpp"
#include "recovery/recover_run.hpp"
#include "recovery/written_file_warnings.hpp"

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
    std::optional<std::string> output;  // UTF-8; kept for JSON and for files with warnings
    recovery::outcome_word outcome = 0;
    std::vector<std::string> warnings;  // UTF-8
    std::string detected_type;          // MIME type of the written content, for judged extensions
};

// The recovering window on a terminal: the file being written; and the writer's
// report of every file.
class CliRecoverySink final : public recovery::RecoverySink {
public:
    // Each file's warnings are worked out as it is finished. keep_paths: remember where
    // every file went (for JSON); otherwise only the paths of files with warnings,
    // since a path is as long as the tree is deep. The output paths are not kept as
    // host paths: those hold their folders open.
    CliRecoverySink(bool show, bool keep_paths, CUdxDoc& doc, const recovery::overlap_map& overlaps)
        : show_(show),
          keep_paths_(keep_paths),
          doc_(doc),
          overlaps_(overlaps),
          ntfs_(doc.current_drive->fs_name == "NTFS") {}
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
        file_result f{index, std::nullopt, outcome, {}, {}};
        const std::string w =
            recovery::written_file_warning({doc_, doc_, doc_}, ntfs_, doc_.catalogue->at(index), output, outcome, eval_);
        if (!w.empty()) f.warnings.push_back(w);
        if (const std::string note = recovery::overlap_note(*doc_.catalogue, overlaps_, index); !note.empty())
            f.warnings.push_back(note);
        if (const auto host = output.host()) {
            const recovery::content_verdict v = content_.check_file(*host, host->substr(host->rfind('/') + 1));
            f.detected_type = v.detected;
            if (const std::string c = recovery::content_warning(v); !c.empty()) f.warnings.push_back(c);
        }
        if (keep_paths_ || !f.warnings.empty()) f.output = output.display();
        files.push_back(std::move(f));
    }
    void file_not_written(std::size_t index, std::uint64_t outcome) override {
        files.push_back({index, std::nullopt, outcome, {}, {}});
    }

    std::vector<file_result> files;

private:
    bool show_;
    bool keep_paths_;
    CUdxDoc& doc_;
    const recovery::overlap_map& overlaps_;
    bool ntfs_;
    recovery::ChanceEvaluation eval_;
    recovery::content_checker content_;
    bool drawn_ = false;
};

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
                         {"output", f.output ? nlohmann::ordered_json(*f.output) : nullptr},
                         {"outcome", f.outcome},
                         {"bits", std::move(bits)},
                         {"warnings", f.warnings}});
        if (!f.detected_type.empty()) items.back()["detected_type"] = f.detected_type;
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

    CliRecoverySink sink(!o.quiet && ::isatty(2), o.json, doc, s.overlaps);
    recovery::RecoveryContext ctx{doc, doc, doc, doc, sink, &doc};
    const recovery::RecoverReport report =
        recovery::run_recovery(s.app, ctx, request, s.control ? &s.control->recover_hooks() : nullptr);
    sink.finish();
    if (o.json)  // paths typed by the user need not be UTF-8
        std::cout << report_json(o.source, request.destination, report, sink.files, *doc.catalogue)
                         .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << '\n';
    else
        for (const auto& m : report.messages) std::cout << m.text << '\n';
    for (const auto& f : sink.files)
        for (const auto& w : f.warnings) std::cerr << "kestrova-cli: warning: " << *f.output << ": " << w << '\n';
    return report.ran && recovery::everything_written(report.outcome) ? exit_ok : exit_not_usable;
}

}  // namespace kestrova::cli
