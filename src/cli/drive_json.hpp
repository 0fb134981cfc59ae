#pragma once
// The drive record as JSON and as text lines, every field under its name.
#include "volume/drive_record.hpp"

#include <nlohmann/json.hpp>
#include <ostream>

namespace kestrova::cli {

nlohmann::ordered_json drive_record_json(const CDriveRecord& record);
// "field: value" lines in field order.
void print_drive_record(std::ostream& out, const CDriveRecord& record);

}  // namespace kestrova::cli
