#pragma once
// Giving a source named on the command line its drive letter.
#include "platform/partition_table.hpp"
#include "volume/app_context.hpp"

#include <optional>
#include <string>

namespace kestrova::cli {

// Discovers the host's drives, adds the source and lists the drives; the source's
// index in g_drives, or nullopt after one line on standard error.
// A whole-disk source: `partition` (1-based) picks the partition; 0 picks the only
// FAT/NTFS one, and with several (or none) the partitions are listed on standard error
// with how to choose. `table`, when given, receives the source's partition table
// (nullptr when it has none), also when the choice failed.
std::optional<std::size_t> attach_source(AppContext& app, const std::string& source, const std::string& letter,
                                         int partition = 0, const platform::partition_table** table = nullptr);

// Exit status for a scan request the drive refused: 2 when the source cannot be
// opened (with one line naming the reason), else 1.
int source_refusal_status(const AppContext& app, std::size_t index, const std::string& source);

}  // namespace kestrova::cli
