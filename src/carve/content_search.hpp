#pragma once
// The search by content over the scanned volume, and its results as catalogue records.
//
// The files found are catalogued under a folder "Found by content" one level below the
// drive, after every record of the scans (before the end records), in a folder per file type ("jpg", "pdf", ...), each
// named f<start cluster>.<ext> (the cluster with at least 7 digits: f0012345.jpg). A record has kind
// kind_found_by_content; its size is the length the walk found, its start the start
// cluster (FAT) or the first sector of its data (NTFS), its times those the content
// carries (EXIF, PDF info, ZIP entries, ISO media header), and its mft_record_number the
// entry of carved_list that says where its bytes lie. A file whose start cluster is the
// start of a file the name-based scan catalogued is left out: it is listed there already.
#include "carve/free_space.hpp"
#include "catalogue/catalogue_state.hpp"
#include "fat/fat_table.hpp"
#include "ntfs/mft_state.hpp"
#include "volume/volume_state.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

inline constexpr const char* name_found_by_content = "Found by content";
// The chance of a file whose structure could not be walked to its end.
inline constexpr const char* chance_not_complete = "none (not complete)";

// The free clusters of the volume the catalogue was scanned from: FAT with its table
// loaded and the scan handle open (as after a scan), NTFS with its cluster bitmap
// prepared (as the scan leaves it).
class scanned_space {
public:
    scanned_space(VolumeState& vol, CatalogueState& cat, FatState& fat, MftState* mft);
    ~scanned_space();
    scanned_space(const scanned_space&) = delete;
    scanned_space& operator=(const scanned_space&) = delete;
    // Null when the volume's free clusters cannot be known.
    carve_space* get() { return space_.get(); }

private:
    FatVolume fat_volume_;
    std::unique_ptr<carve_space> space_;
};

struct content_search_options {
    // The file types asked for (none: all). A family's name ("zip", "tif", "ole") takes
    // its kinds too; a kind's name ("docx") only that kind.
    std::vector<carve_format> types;
    const std::atomic<bool>* stop = nullptr;
    std::function<void(const carve_progress&)> progress;
};

struct content_search_outcome {
    bool ran = false;              // the volume's free clusters could be read
    std::uint64_t found = 0;       // files the search found
    std::uint64_t catalogued = 0;  // of them, catalogued (the others the scan had found)
    std::size_t first_index = 0;   // catalogue index of "Found by content" (when catalogued)
};

// Searches the free clusters and inserts what it finds into the catalogue (see above).
// Throws std::bad_alloc, with nothing inserted, when the catalogue cannot grow.
content_search_outcome search_by_content(VolumeState& vol, CatalogueState& cat, FatState& fat, MftState* mft,
                                         const content_search_options& options);

// The name of a found file: f<start cluster, 7 digits at least>.<ext>.
std::string found_file_name(std::uint64_t start_cluster, carve_format format);

// The carved_list entry of a record of kind_found_by_content; null for other records.
const carved_file* carved_entry(const CatalogueState& cat, const CCatalogueRecord& r);

// The chance of a found file: "good" when its structure was walked whole, "fair" when
// the format gives its length but nothing to check the bytes against, else
// chance_not_complete.
std::string found_file_chance(const CatalogueState& cat, const CCatalogueRecord& r);

// The bytes of a found file, as read_carved gives them; false when a read failed or
// the record is not one.
bool read_found_file(scanned_space& space, const CatalogueState& cat, const CCatalogueRecord& r,
                     const std::function<bool(std::span<const std::byte>)>& sink);

}  // namespace kestrova
