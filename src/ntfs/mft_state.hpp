#pragma once
// MftState: the NTFS state of the volume being scanned. It holds the decoding
// working copies shared by every user of the record decoder, the MFT layout that
// the record reader follows, and the cluster-bitmap buffers. One exists for the
// volume scanned last; it outlives the scan because list display, recovery and the
// System Restore pass read records through it. A plain struct: the document derives
// from it.
#include "ntfs/attribute_header.hpp"
#include "ntfs/compressed_seam.hpp"
#include "ntfs/file_name.hpp"
#include "ntfs/record_header.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrova {

inline constexpr std::size_t mft_list_buffer_size = 102400;
inline constexpr std::size_t bitmap_buffer_size = 65536;
inline constexpr std::uint32_t max_mft_record_size = 65536;
inline constexpr std::uint32_t first_extent_vcn_unknown = 0xFFFFFFFFu;

// Read-ahead window over the volume for the scan's passes, which read every MFT
// record in order: one large read serves the records it holds. Off and empty
// outside the scan (other readers always read the volume itself).
struct mft_read_window {
    mft_read_window() = default;
    // A copy of the MFT state starts with its window off: the buffer stays with its owner.
    mft_read_window(const mft_read_window&) noexcept {}
    mft_read_window& operator=(const mft_read_window& o) noexcept {
        if (this != &o) *this = mft_read_window{};
        return *this;
    }
    mft_read_window(mft_read_window&&) noexcept = default;
    mft_read_window& operator=(mft_read_window&&) noexcept = default;
    ~mft_read_window() = default;

    bool enabled = false;
    // Left uninitialised: only bytes a read filled are ever copied out.
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
    std::uint64_t first_sector = 0;
    std::uint64_t sectors = 0;  // sectors held from first_sector; 0 for none
    // Where the last window read failed: records there are read by themselves.
    std::uint64_t failed_first = 0;
    std::uint64_t failed_end = 0;
};

struct MftState {
    // Bytes per MFT record and the MFT's first cluster. Taken from the probe's values
    // (AppContext) by load_mft_layout, so that they stay those of the scanned volume.
    std::uint32_t mft_record_size = 0;
    std::uint64_t mft_start_cluster = 0;

    // Decoding working copies.
    record_header record_header_copy;
    std::uint16_t attribute_position = 0;
    attribute_header attribute_header_copy;
    std::uint16_t first_file_name_position = 0;  // scratch of find_attribute; 0 for none
    file_name_value file_name_copy;
    standard_info_value standard_info_copy;
    std::array<char16_t, name_scratch_units> name_scratch{};

    // MFT layout, set by load_mft_layout.
    std::vector<std::byte> record0;    // MFT record 0 after fixups
    std::vector<std::byte> extension;  // scratch for MFT extension records
    std::vector<std::byte> list;       // record 0's $ATTRIBUTE_LIST value
    std::uint32_t list_entry_count = 0;
    std::uint16_t mft_data_position = 0;
    std::uint16_t mft_mapping_pairs_offset = 0;
    std::uint64_t mft_allocated_size = 0;
    std::uint16_t list_position = 0;
    std::uint16_t list_value_offset = 0;
    std::int32_t has_list = 0;
    std::int32_t list_non_resident = 0;
    std::uint32_t first_extent_last_vcn = first_extent_vcn_unknown;
    // The run of record 0's runlist that the last record read fell in, [vcn, vcn_end)
    // at lcn: a read inside it needs no decoding of the runlist from its start. Emptied
    // by load_mft_layout.
    struct mft_run {
        std::uint64_t vcn = 0;
        std::uint64_t vcn_end = 0;
        std::int64_t lcn = 0;
    } last_record0_run;
    // Whether the three layout buffers are held (cleared when obtaining one failed).
    std::int32_t mft_buffers_held = 0;

    // Read-ahead window of read_mft_record, on while the scan runs.
    mft_read_window read_window;

    // Cluster bitmap ($Bitmap, record 6), set by prepare_cluster_bitmap.
    std::vector<std::byte> bitmap_record;
    std::vector<std::byte> bitmap_cluster;
    std::uint64_t bits_per_bitmap_cluster = 0;
    // The $Bitmap runlist as offsets into bitmap_record: [begin, end); no value when
    // the runlist could not be found.
    std::optional<std::size_t> bitmap_runlist_begin;
    std::size_t bitmap_runlist_end = 0;
    std::int32_t bitmap_prepared = 0;

    // Range reader for compressed streams (recovery layer); empty until plugged in.
    compressed_range_reader read_compressed_range;

    // The $Bitmap runlist, empty when there is none.
    std::span<const std::byte> bitmap_runlist() const {
        if (!bitmap_runlist_begin || *bitmap_runlist_begin >= bitmap_runlist_end ||
            bitmap_runlist_end > bitmap_record.size())
            return {};
        return std::span<const std::byte>(bitmap_record)
            .subspan(*bitmap_runlist_begin, bitmap_runlist_end - *bitmap_runlist_begin);
    }
};

}  // namespace kestrova
