#include "recovery/written_file_warnings.hpp"

#include <filesystem>

namespace kestrova::recovery {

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
        std::string line = "not a complete copy: " + why;
        std::error_code ec;
        const auto host = output.host();
        const auto got = host ? std::filesystem::file_size(*host, ec) : 0;
        if (host && !ec && got < r.size)
            line += " (" + std::to_string(got) + " of " + std::to_string(r.size) + " bytes written)";
        return line;
    }
    if (!ntfs || r.kind != kind_deleted_file || r.size == 0 || r.whole_copy) return {};
    const auto p = overwritten_percentage(nv, r.record_sector, eval);
    if (p.percent == 0) return {};
    return "not a complete copy: " + std::string(p.sampled ? "about " : "") + std::to_string(p.percent) +
           "% of the file's clusters are in use by other data now";
}

}  // namespace kestrova::recovery
