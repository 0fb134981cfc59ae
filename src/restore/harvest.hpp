#pragma once
// The System Restore pass: finds the restore points Windows XP keeps in
// "System Volume Information\_restore{GUID}\RPn\" on FAT and NTFS volumes, traces
// their saved copies through the change logs to their former names and folders,
// and catalogues every copy as a deleted file whose data is available whole.
// It runs inside the first scan as its protected-files phase; the caller shows the
// phase's texts and the "Skip" caption, which sets stop_requested.
#include "catalogue/catalogue_state.hpp"
#include "fat/fat_state.hpp"
#include "ntfs/mft_state.hpp"
#include "platform/ui_sink.hpp"
#include "volume/volume_state.hpp"

#include <cstdint>

namespace kestrova::restore {

inline constexpr const char* caption_examined_fragments = "Examined fragments:";
inline constexpr const char* caption_deleted_files_found = "Deleted files found:";

// harvest results.
inline constexpr int harvest_done = 0;
inline constexpr int harvest_stopped = 1;         // stop_requested: nothing more was catalogued
inline constexpr int harvest_out_of_memory = 2;   // the catalogue or a list could not grow

// The parts of the document the pass works on. stop_requested and
// deleted_files_found are the first scan's (FatState); svi_cluster too on FAT.
struct RestorePass {
    VolumeState& vol;
    CatalogueState& cat;
    FatState& fat;
    MftState& mft;
    ScanUi& ui;
    // Shown as the first counter; reset when the pass starts.
    std::uint64_t examined_fragments = 0;
};

// The FAT pass over the folder at fat.svi_cluster of vol.current_drive, read with
// the scan's FAT state and handle.
int harvest_restore_fat(RestorePass& pass);
// The NTFS pass over the folder of MFT record svi_record.
int harvest_restore_ntfs(RestorePass& pass, std::uint64_t svi_record);

}  // namespace kestrova::restore
