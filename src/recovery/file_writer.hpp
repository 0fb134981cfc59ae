#pragma once
// The file writer: one catalogued file into a file of the target folder. It only
// reads the scanned volume. Where a deleted FAT file's data lay is not certain; the
// writer assumes it lay in the free clusters that follow its start cluster.
#include "recovery/outcome.hpp"
#include "recovery/recovery_state.hpp"

#include <cstddef>

namespace kestrova::recovery {

inline constexpr const char* probe_file_name = "~WIN#&.TMP";

// Writes the file of catalogue record `index` (a copy of which is in
// current_file_record) into `folder`. Returns the outcome word.
outcome_word write_file(RecoveryContext& ctx, std::size_t index, const platform::host_path& folder);

}  // namespace kestrova::recovery
