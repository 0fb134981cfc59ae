#pragma once
// The size and recovery-chance texts of a deleted file, as the list shows them.
//
// On FAT the chance rests on the contiguous-run test the first scan stored in
// `start_in_use`: "good" means no cluster of the run the file presumably occupied
// (its start cluster and the clusters after it, ceiling(size / cluster size) in all)
// is in use now; "fair" means at least one of them is, so part of the data may be
// overwritten. "perfect" means the data exists whole as a separate copy.
#include "catalogue/catalogue_record.hpp"
#include "volume/drive_record.hpp"

#include <string>

namespace kestrova::recovery {

inline constexpr const char* chance_perfect = "perfect";
inline constexpr const char* chance_good = "good";
inline constexpr const char* chance_fair = "fair";
inline constexpr const char* chance_empty = "only empty file recoverable (because size is 0)";
inline constexpr const char* chance_encrypted = "None. EFS encrypted files not supported";
inline constexpr const char* chance_sparse = "None. Sparse files not supported";

// Kinds 2 and 8: the size in decimal, with "  compressed" or "  compressed:<size>"
// for compressed files. Other kinds: empty.
std::string size_text(const CCatalogueRecord& record);

// The chance of a kind-2 record on a FAT volume (empty for other kinds and file
// systems). The NTFS rules need the volume and live beside the NTFS reader.
std::string fat_chance_text(const CCatalogueRecord& record, const CDriveRecord& drive);

bool is_fat(const CDriveRecord& drive);

}  // namespace kestrova::recovery
