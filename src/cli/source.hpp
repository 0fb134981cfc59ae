#pragma once
// Giving a source named on the command line its drive letter.
#include "volume/app_context.hpp"

#include <optional>
#include <string>

namespace kestrova::cli {

// Discovers the host's drives, adds the source and lists the drives; the source's
// index in g_drives, or nullopt after one line on standard error.
std::optional<std::size_t> attach_source(AppContext& app, const std::string& source, const std::string& letter);

// Exit status for a scan request the drive refused: 2 when the source cannot be
// opened (with one line naming the reason), else 1.
int source_refusal_status(const AppContext& app, std::size_t index, const std::string& source);

}  // namespace kestrova::cli
