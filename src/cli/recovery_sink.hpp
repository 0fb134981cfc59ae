#pragma once
// The recovering window on a terminal, and the writer's report of every file, for
// recover and cat.
#include "platform/code_page.hpp"
#include "recovery/output_times.hpp"
#include "recovery/overlaps.hpp"
#include "recovery/recovery_report.hpp"
#include "recovery/recovery_state.hpp"
#include "recovery/written_file_warnings.hpp"
#include "scan/udx_doc.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::cli {

using recovery::file_result;
using recovery::times_set_names;

class CliRecoverySink final : public recovery::RecoverySink {
public:
    // Each file's warnings are worked out as it is finished. keep_paths: remember where
    // every file went (for JSON); otherwise only the paths of files with warnings,
    // since a path is as long as the tree is deep. The output paths are not kept as
    // host paths: those hold their folders open. digests: read every written file
    // back once it is closed and keep its SHA-256 (for the report). keep_host: keep
    // every output's host path. overlaps: the FAT overlap marks, whose notes join the
    // warnings. content_beside: the content checks that need libmagic run on a thread
    // of their own beside the writing; finish() adds their results.
    CliRecoverySink(bool show, bool keep_paths, CUdxDoc& doc, bool digests = false, bool keep_host = false,
                    const recovery::overlap_map* overlaps = nullptr, bool content_beside = false)
        : show_(show),
          keep_paths_(keep_paths || digests || keep_host),
          digests_(digests),
          keep_host_(keep_host),
          checker_({doc, doc, doc}, overlaps) {
        if (content_beside) checker_.check_content_beside();
    }
    ~CliRecoverySink() override { finish(); }
    void set_item_text(std::string_view name) override {
        if (!show_) return;
        // The progress line is a courtesy: a terminal that fails to show it changes nothing.
        // Names are UTF-8: cut at a character boundary, padded to the width in bytes.
        (void)std::fprintf(stderr, "\rRecovering %-67s", std::string(platform::utf8_prefix(name, 67)).c_str());
        (void)std::fflush(stderr);
        drawn_ = true;
    }
    void finish() {
        if (drawn_) (void)std::fprintf(stderr, "\r%78s\r", "");
        drawn_ = false;
        // The content checks that ran beside: their warnings come last, as in check().
        for (auto& [ticket, v] : checker_.take_content_results()) {
            file_result& f = files[ticket];
            if (std::string w = recovery::content_warning(v); !w.empty()) f.warnings.push_back(std::move(w));
            f.detected_type = std::move(v.detected);
            if (!keep_paths_ && f.warnings.empty()) f.output.reset();
        }
    }
    void file_finished(std::size_t index, const platform::host_path& output, std::uint64_t outcome) override {
        file_result f{index, std::nullopt, std::nullopt, outcome, {}, std::nullopt, {}};
        recovery::written_file_report checked = checker_.check(index, output, outcome, files.size());
        f.warnings = std::move(checked.warnings);
        f.detected_type = std::move(checked.detected_type);
        if (keep_paths_ || !f.warnings.empty() || checked.content_pending) f.output = output.display();
        if (digests_ || keep_host_) f.host = output.host();
        if (digests_ && f.host) f.digest = recovery::digest_file(*f.host);
        files.push_back(std::move(f));
    }
    void file_times_set(std::size_t index, unsigned which) override {
        if (!files.empty() && files.back().index == index) files.back().times_set = which;
    }
    void file_not_written(std::size_t index, std::uint64_t outcome) override {
        files.push_back({index, std::nullopt, std::nullopt, outcome, {}, std::nullopt, {}});
    }
    void output_failed(std::size_t index, const platform::host_path& output, int error, output_fate fate) override {
        failed_outputs.push_back({index, output.display(), error, fate});
    }

    // An output the destination failed: where, the errno value, and what became of it.
    struct failed_output {
        std::size_t index = 0;
        std::string output;  // UTF-8
        int error = 0;
        output_fate fate = output_fate::not_created;
    };

    std::vector<file_result> files;
    std::vector<failed_output> failed_outputs;

private:
    bool show_;
    bool keep_paths_;
    bool digests_;
    bool keep_host_;
    recovery::written_file_checker checker_;
    bool drawn_ = false;
};

}  // namespace kestrova::cli
