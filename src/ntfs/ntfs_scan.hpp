#pragma once
// The NTFS scan: two sweeps over every MFT record. The preliminary pass hands the
// folder records, in use or deleted, to the tree rebuild; after the pending folders
// are resolved, the second pass hands over the deleted file records. Then come the
// protected-files phase (System Restore harvesting) and the pruning of folders that
// hold nothing. Folder indexes are never walked: the tree comes from the parent
// references of the records' $FILE_NAME attributes.
#include "catalogue/catalogue_state.hpp"
#include "ntfs/mft_reader.hpp"
#include "platform/ui_sink.hpp"
#include "volume/volume_state.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// scan_ntfs results.
inline constexpr int ntfs_scan_ok = 0;
inline constexpr int ntfs_scan_refused = 7;        // codes 1 to 6: nothing was read
inline constexpr int ntfs_scan_no_mft = 8;         // codes 7 to 12 and 14
inline constexpr int ntfs_scan_out_of_memory = 9;  // codes 200 to 207

// scan_error_code values of the scan itself (load_mft_layout gives 4 to 14).
inline constexpr int ntfs_error_no_scan_buffer = 1;
inline constexpr int ntfs_error_record_size = 2;

// Each MFT record is read into a buffer of this size.
inline constexpr std::size_t ntfs_scan_buffer_size = 204800;
// Non-resident files up to this size get the first-run test.
inline constexpr std::uint64_t first_run_test_limit = 10240;
// Up to this many records, the first pass marks those the second need not read again
// (one bit each).
inline constexpr std::uint64_t max_file_pass_marks = std::uint64_t{1} << 27;

inline constexpr const char* text_first_ntfs_scan_running = "%c: first NTFS scan is in progress...";
inline constexpr const char* text_second_ntfs_scan_running = "%c: second NTFS scan is in progress...";
inline constexpr const char* text_ntfs_protected_files =
    "Now searching protected files (program, system, help files etc.)\r\nYou can skip this scan, if you search for "
    "user created files (like documents, images, music, movies etc.).";
inline constexpr const char* svi_folder_name = "System Volume Information";

// The parts of the document one NTFS scan works on. The drive is vol.current_drive,
// opened as vol.scan_handle.
struct NtfsScan {
    VolumeState& vol;
    MftState& mft;
    CatalogueState& cat;
    ScanUi& ui;
    const std::atomic<std::int32_t>& stop_requested;
    std::uint64_t& current_record;  // the record being examined, shown as "Records scanned:"
    std::uint64_t& deleted_files_found;
    std::int32_t include_empty_files = 0;
    std::int32_t& scan_error_code;
    std::string& scan_error_subcode;
    std::uint64_t& svi_record;  // the root's "System Volume Information" folder, 0 for none
    // The protected-files phase (System Restore harvesting); skipped when empty. When it
    // runs out of memory it sets scan_error_code, and the scan ends with 9.
    std::function<void()> restore_pass;

    ntfs_volume nv() const { return {vol, mft, cat}; }
};

// Scans vol.current_drive and builds the catalogue (whose root record the caller has
// inserted). 0 success, 7 refused before reading, 8 the MFT cannot be opened, 9 out
// of memory; the code itself goes to scan_error_code. Every path appends the end
// marker "scan2 dummy".
int scan_ntfs(NtfsScan& s);

// Number of MFT records the passes visit: those that begin inside the MFT's allocated
// size, and inside the volume and the source (an MFT never reaches beyond either; a
// forged allocated size must not keep the passes going for ages).
std::uint64_t mft_records_to_scan(const NtfsScan& s);

// Reads MFT record `number` into `buffer` (at least mft_record_size bytes) and fills
// working_record as the preliminary pass does for a folder. 1 when the record is a
// folder to place, 0 when the pass skips it. `file_pass_skips`, when given, is set when
// the record was read whole and read_file_record would turn it down on its flags alone.
int read_folder_record(NtfsScan& s, std::uint64_t number, std::span<std::byte> buffer, bool* file_pass_skips = nullptr);
// The same for the second pass: 1 when the record is a file to place. With `streams`,
// the rows of the file's named $DATA streams ("file:stream") are put there, also when
// the file's own row is not placed (its unnamed data is empty).
int read_file_record(NtfsScan& s, std::uint64_t number, std::span<std::byte> buffer,
                     std::vector<CCatalogueRecord>* streams = nullptr);

}  // namespace kestrova
