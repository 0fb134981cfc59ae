#pragma once
// Recovering a folder: recreating it and every folder below it in the target, and
// writing every file of it with the file writer.
#include "recovery/outcome.hpp"
#include "recovery/recovery_state.hpp"

#include <cstdint>
#include <string>

namespace kestrova::recovery {

// Recovers folder `index` (0: the whole drive, whose contents go straight into
// `target`) and everything below it into the folder `target`.
outcome_word undelete_dir_into(RecoveryContext& ctx, std::int32_t index, const platform::host_path& target);

// The same with the target as a path string (host form): one trailing separator is
// dropped; a second one gives bit 40.
outcome_word undelete_dir(RecoveryContext& ctx, std::int32_t index, std::string target);

}  // namespace kestrova::recovery
