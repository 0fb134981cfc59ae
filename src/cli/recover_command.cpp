// kestrova-cli recover.
#include "cli/cli_ui.hpp"
#include "cli/commands.hpp"
#include "cli/scan_session.hpp"
#include "platform/code_page.hpp"
#include "recovery/destination.hpp"
#include "recovery/ntfs_chances.hpp"
#include "recovery/recover_run.hpp"
#include "scan/folder_rows.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace kestrova::cli {

namespace {

// The recovering window on a terminal: the file being written.
class CliRecoverySink final : public recovery::RecoverySink {
public:
    // keep_paths: remember where each file went (for the NTFS warnings). A path is as
    // long as the tree is deep, so it is not kept where nothing will print it.
    CliRecoverySink(bool show, bool keep_paths) : show_(show), keep_paths_(keep_paths) {}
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
        if (keep_paths_ && (outcome & recovery::outcome_written)) written.push_back({index, output.display()});
    }

    struct written_file {
        std::size_t index;
        std::string path;  // UTF-8
    };
    std::vector<written_file> written;

private:
    bool show_;
    bool keep_paths_;
    bool drawn_ = false;
};

// The writer copies an NTFS file's clusters whatever holds them now. A file whose
// clusters are partly in use again is therefore written with other data in those
// places: say so, with the share the chance column showed, so that nobody takes it
// for a good copy.
void warn_overwritten(CUdxDoc& doc, const std::vector<CliRecoverySink::written_file>& files) {
    if (doc.current_drive->fs_name != "NTFS" || files.empty()) return;
    recovery::ChanceEvaluation eval;
    for (const auto& f : files) {
        const CCatalogueRecord& r = doc.catalogue->at(f.index);
        if (r.kind != kind_deleted_file || r.size == 0 || r.whole_copy) continue;
        const auto p = recovery::overwritten_percentage({doc, doc, doc}, r.record_sector, eval);
        if (p.percent == 0) continue;
        std::cerr << "kestrova-cli: warning: " << f.path << ": not a complete copy: " << (p.sampled ? "about " : "")
                  << p.percent << "% of the file's clusters are in use by other data now\n";
    }
}

}  // namespace

int run_recover(const scan_options& o, const std::string& to, const std::vector<std::string>& items) {
    scan_session s;
    const int status = scan_source(s, o, true);
    if (status != exit_ok) return status;
    CUdxDoc& doc = *s.doc;

    recovery::RecoverRequest request;
    for (const auto& item : items) {
        auto index = find_item(doc, item);
        if (!index) {
            std::cerr << "kestrova-cli: " << o.source << ": no item \"" << item << "\" among the scan's results\n";
            return exit_error;
        }
        if (*index == 0)
            request.tree_item = 0;
        else
            request.rows.push_back(*index);
    }
    if (items.empty() || (request.rows.empty() && !request.tree_item)) request.tree_item = 0;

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
        if (auto* file = dynamic_cast<const platform::file_source*>(src.get()))
            source = recovery::identify_scanned_source(*file);
    const recovery::destination_check check = recovery::check_destination(destination, source);
    if (!check.ok) {
        std::string line = check.message;
        for (auto& c : line)
            if (c == '\n') c = ' ';
        std::cerr << "kestrova-cli: " << destination << ": " << line << '\n';
        return exit_error;
    }
    request.destination = check.path;

    CliRecoverySink sink(!o.quiet && ::isatty(2), doc.current_drive->fs_name == "NTFS");
    recovery::RecoveryContext ctx{doc, doc, doc, doc, sink, &doc};
    const recovery::RecoverReport report = recovery::run_recovery(s.app, ctx, request);
    sink.finish();
    for (const auto& m : report.messages) std::cout << m.text << '\n';
    warn_overwritten(doc, sink.written);
    return report.ran && recovery::everything_written(report.outcome) ? exit_ok : exit_not_usable;
}

}  // namespace kestrova::cli
