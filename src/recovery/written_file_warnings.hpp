#pragma once
// Why a file the writer wrote is not what was deleted: cut short (a sector could not
// be read, the free clusters ran out, ...), or, on NTFS, read from clusters that other
// data holds now (the writer copies them whatever they hold). Both front ends report
// these after the outcome messages.
#include "ntfs/mft_reader.hpp"
#include "platform/host_fs.hpp"
#include "recovery/ntfs_chances.hpp"
#include "recovery/outcome.hpp"

#include <string>

namespace kestrova::recovery {

// Why a written file is not a complete copy, from its outcome bits; empty when the
// writer copied it whole.
std::string incomplete_reason(outcome_word outcome);

// The warning of one written file (record `r`, written to `output` with `outcome`);
// empty when the file is a complete copy. `ntfs`: the drive is NTFS (then `nv` reads
// its cluster bitmap).
std::string written_file_warning(ntfs_volume nv, bool ntfs, const CCatalogueRecord& r,
                                 const platform::host_path& output, outcome_word outcome, ChanceEvaluation& eval);

}  // namespace kestrova::recovery
