#pragma once
// Why a file the writer wrote is not what was deleted: cut short (a sector could not
// be read, the free clusters ran out, ...), on NTFS read from clusters that other
// data holds now (the writer copies them whatever they hold), on FAT taken from a run
// that holds another deleted file's data, or with content that is not of the type its
// extension promises. Both front ends report these after the outcome messages.
#include "ntfs/mft_reader.hpp"
#include "platform/host_fs.hpp"
#include "recovery/content_check.hpp"
#include "recovery/ntfs_chances.hpp"
#include "recovery/outcome.hpp"
#include "recovery/overlaps.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::recovery {

// How every warning of a file that is not a complete copy begins.
inline constexpr const char* incomplete_copy_prefix = "not a complete copy: ";

// Why a written file is not a complete copy, from its outcome bits; empty when the
// writer copied it whole.
std::string incomplete_reason(outcome_word outcome);

// The warning of one written file (record `r`, written to `output` with `outcome`);
// empty when the file is a complete copy. `ntfs`: the drive is NTFS (then `nv` reads
// its cluster bitmap).
std::string written_file_warning(ntfs_volume nv, bool ntfs, const CCatalogueRecord& r,
                                 const platform::host_path& output, outcome_word outcome, ChanceEvaluation& eval);

// What the checks found of one written file.
struct written_file_report {
    std::vector<std::string> warnings;  // UTF-8, in the order: incomplete, overlap, content
    std::string detected_type;          // MIME type of the written content, for judged extensions
    bool content_pending = false;       // the content check runs beside (see check_content_beside)
};

// The checks of every file one recovery writes, in the sink's file_finished (on the
// run's thread, while the background scan is paused). Not shared between threads.
class written_file_checker {
public:
    // `overlaps`: the FAT overlap marks of the catalogue; when null they are worked out
    // from the catalogue on the first file checked.
    explicit written_file_checker(ntfs_volume nv, const overlap_map* overlaps = nullptr);

    written_file_report check(std::size_t index, const platform::host_path& output, outcome_word outcome);

    // From now on, the content check of a file whose start does not settle it runs on
    // a thread of its own while that has room: check(..., ticket) then leaves it out of
    // the report (marked content_pending) and take_content_results() gives it, with the
    // same verdict.
    void check_content_beside() { beside_.emplace(); }
    written_file_report check(std::size_t index, const platform::host_path& output, outcome_word outcome,
                              std::size_t ticket);
    // Waits for the checks left to the thread: their tickets and verdicts, in the order asked.
    std::vector<std::pair<std::size_t, content_verdict>> take_content_results();

private:
    ntfs_volume nv_;
    const overlap_map* overlaps_;
    std::optional<overlap_map> found_;
    ChanceEvaluation eval_;
    content_checker content_;
    std::optional<content_check_worker> beside_;
};

}  // namespace kestrova::recovery
