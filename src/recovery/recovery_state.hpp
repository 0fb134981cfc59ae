#pragma once
// The document's share of a recovery: the record being written, the destination,
// the cancel request, and the recovering window as the engine writes into it.
#include "catalogue/catalogue_state.hpp"
#include "fat/fat_table.hpp"
#include "ntfs/mft_state.hpp"
#include "platform/host_fs.hpp"

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrova::recovery {

struct RecoveryState {
    CCatalogueRecord current_file_record;
    platform::host_path destination_path;
    std::atomic<std::int32_t> cancel_recovery{0};
    std::int32_t probe_done = 0;
};

// The recovering progress window: the current item's name and a bar over its sectors.
class RecoverySink {
public:
    virtual ~RecoverySink() = default;
    virtual bool window_open() const { return true; }
    // The name of the file being written (UTF-8: its real name where one is kept).
    virtual void set_item_text(std::string_view /*name*/) {}
    virtual void set_bar(std::uint64_t /*range*/) {}  // range 0..range, position 0, step 1
    virtual void step_bar(std::uint64_t /*steps*/) {}
    // After the writer has created and closed the output of catalogue record `index`:
    // where it went and the file's outcome bits (bit 1: written whole).
    virtual void file_finished(std::size_t /*index*/, const platform::host_path& /*output*/,
                               std::uint64_t /*outcome*/) {}
    // After file_finished: the output was given the times the volume recorded for the
    // entry (`which`: time_set_* bits of output_times.hpp).
    virtual void file_times_set(std::size_t /*index*/, unsigned /*which*/) {}
    // When the writer gave up on catalogue record `index` before creating an output
    // (refused, no name, no place to write): the file's outcome bits.
    virtual void file_not_written(std::size_t /*index*/, std::uint64_t /*outcome*/) {}
    // When the destination failed the output of catalogue record `index`: it could not
    // be created, or writing or closing it failed (`error`, an errno value). Followed
    // by file_not_written, or by file_finished when an incomplete file stays behind
    // because it could not be removed.
    enum class output_fate { not_created, removed, left_behind };
    virtual void output_failed(std::size_t /*index*/, const platform::host_path& /*output*/, int /*error*/,
                               output_fate /*fate*/) {}
};

// The document parts a recovery works on.
struct RecoveryContext {
    VolumeState& vol;
    CatalogueState& cat;
    FatState& fat;
    RecoveryState& rec;
    RecoverySink& sink;
    // The MFT state of the scanned NTFS volume (none for FAT volumes).
    MftState* mft = nullptr;
    // When set: only the records marked here are recovered; a folder recursion passes
    // over the files not marked and does not recreate the folders not marked (a
    // filtered recovery: the folders that lead to a selected file are marked).
    const std::vector<bool>* selected = nullptr;

    FatVolume fat_volume() { return FatVolume{vol, cat, fat}; }
    const CDriveRecord& drive() const { return *vol.current_drive; }
};

}  // namespace kestrova::recovery
