#pragma once
// The file writer: one catalogued file into a file of the target folder. It only
// reads the scanned volume. Where a deleted FAT file's data lay is not certain; the
// writer assumes it lay in the free clusters that follow its start cluster.
#include "recovery/data_out.hpp"
#include "recovery/outcome.hpp"
#include "recovery/recovery_state.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace kestrova::recovery {

inline constexpr const char* probe_file_name = "~WIN#&.TMP";

// Writes the file of catalogue record `index` (a copy of which is in
// current_file_record) into `folder`. Returns the outcome word.
outcome_word write_file(RecoveryContext& ctx, std::size_t index, const platform::host_path& folder);

// The two halves of writing the data of current_file_record, around the naming:
// the writer's refusals (0 when the file may be written; on NTFS its MFT record is
// read into `record`), then the data itself into `out` (the writer's outcome bits).
outcome_word check_file(RecoveryContext& ctx, std::vector<std::byte>& record);
outcome_word copy_file_data(RecoveryContext& ctx, std::span<const std::byte> record, data_out& out);

}  // namespace kestrova::recovery
