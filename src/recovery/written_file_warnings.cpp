/*
 * Turns a written file's outcome bits into warnings and runs the per-file checks of a recovery.
 * incomplete_reason maps the bits to one sentence. written_file_warning adds the byte count
 * actually written, or on NTFS the share of a deleted file's clusters now used by other data.
 * written_file_checker runs these for each file, adds the FAT overlap note from an overlap map
 * built once and reused, then samples the output's content. It either judges the content at once
 * or hands it to a background worker when one is enabled and has room.
 */
#include "recovery/written_file_warnings.hpp"

#include <filesystem>

namespace kestrova::recovery {

// The first matching bit wins, so a read failure is reported ahead of a write failure when both
// are set; the written bit gives an empty reason whatever else is set.
std::string incomplete_reason(outcome_word o) {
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

std::string written_file_warning(ntfs_volume nv, bool ntfs, const CCatalogueRecord& r,
                                 const platform::host_path& output, outcome_word outcome, ChanceEvaluation& eval) {
    if (const std::string why = incomplete_reason(outcome); !why.empty()) {
        std::string line = incomplete_copy_prefix + why;
        std::error_code ec;
        const auto host = output.host();
        // When the output has no host path or its size cannot be read, the byte count is left out;
        // otherwise e.g. " (4096 of 10000 bytes written)" is added only when fewer bytes than the
        // record's size exist.
        const auto got = host ? std::filesystem::file_size(*host, ec) : 0;
        if (host && !ec && got < r.size)
            line += " (" + std::to_string(got) + " of " + std::to_string(r.size) + " bytes written)";
        return line;
    }
    // The overwrite estimate applies only to fully written NTFS deleted files with data that are
    // not a whole copy.
    if (!ntfs || r.kind != kind_deleted_file || r.size == 0 || r.whole_copy) return {};
    const auto p = overwritten_percentage(nv, chance_subject_of(r), eval);
    if (p.percent == 0) return {};
    // "about" marks a percentage that came from sampled clusters rather than all of them.
    return incomplete_copy_prefix + std::string(p.sampled ? "about " : "") + std::to_string(p.percent) +
           "% of the file's clusters are in use by other data now";
}

written_file_checker::written_file_checker(ntfs_volume nv, const overlap_map* overlaps)
    : nv_(nv), overlaps_(overlaps) {}

written_file_report written_file_checker::check(std::size_t index, const platform::host_path& output,
                                                outcome_word outcome) {
    // Delegates with ticket 0.
    return check(index, output, outcome, 0);
}

std::vector<std::pair<std::size_t, content_verdict>> written_file_checker::take_content_results() {
    return beside_ ? beside_->take_results() : std::vector<std::pair<std::size_t, content_verdict>>{};
}

written_file_report written_file_checker::check(std::size_t index, const platform::host_path& output,
                                                outcome_word outcome, std::size_t ticket) {
    written_file_report out;
    const Catalogue& cat = *nv_.cat.catalogue;
    // An index outside the catalogue gives an empty report.
    if (index >= cat.size()) return out;
    const CDriveRecord* drive = nv_.vol.current_drive;
    const bool ntfs = drive != nullptr && drive->fs_name == "NTFS";
    if (std::string w = written_file_warning(nv_, ntfs, cat.at(index), output, outcome, eval_); !w.empty())
        out.warnings.push_back(std::move(w));
    // The overlap map is built from the catalogue on the first call that has a drive, kept in
    // found_, and reused for later files.
    if (overlaps_ == nullptr && drive != nullptr) overlaps_ = &found_.emplace(find_overlaps(cat, *drive));
    if (overlaps_ != nullptr)
        if (std::string note = overlap_note(cat, *overlaps_, index); !note.empty())
            out.warnings.push_back(std::move(note));
    if (const auto host = output.host()) {
        content_sample sample;
        // The name passed is the text after the last '/'; with no '/', rfind gives npos and npos +
        // 1 wraps to 0, so the whole path is used.
        content_verdict v = sample_file(*host, host->substr(host->rfind('/') + 1), sample);
        // When the sample leaves a type to check, it goes to the worker if that accepts it; the
        // early return leaves detected_type and the content warning to take_content_results.
        // Otherwise the full judgement replaces the verdict from the file's start.
        if (!sample.expected.empty()) {
            if (beside_ && beside_->offer(ticket, sample)) {
                out.content_pending = true;
                return out;
            }
            v = content_.judge(sample);  // the thread has enough waiting: judged here
        }
        out.detected_type = v.detected;
        if (std::string c = content_warning(v); !c.empty()) out.warnings.push_back(std::move(c));
    }
    return out;
}

}  // namespace kestrova::recovery
