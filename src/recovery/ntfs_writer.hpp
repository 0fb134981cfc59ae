#pragma once
// The NTFS data paths of the file writer: resident data from the MFT record, the
// runlist of an uncompressed file, and the compression units of a compressed one.
#include "ntfs/mft_reader.hpp"
#include "platform/host_fs.hpp"
#include "recovery/data_out.hpp"
#include "recovery/outcome.hpp"
#include "recovery/recovery_state.hpp"

#include <cstdint>
#include <vector>

namespace kestrova::recovery {

// Reads MFT record `number` and applies its fixups. 0 on success, else the outcome
// bit (read failed: 3; no memory: 7).
outcome_word read_file_record(ntfs_volume nv, std::uint64_t number, std::vector<std::byte>& record);

// Writes the data of the file whose MFT record is `record` (fixups applied) into out.
outcome_word write_ntfs_data(ntfs_volume nv, std::span<const std::byte> record, data_out& out, RecoverySink& sink);
inline outcome_word write_ntfs_data(ntfs_volume nv, std::span<const std::byte> record, platform::host_file& out,
                                    RecoverySink& sink) {
    host_file_out o(out);
    return write_ntfs_data(nv, record, o, sink);
}

// The data of catalogued file `file` (a row for its unnamed data or for one of its
// named streams) whose base MFT record is `record`: a stream of its own, or one whose
// parts an attribute list names in other records, is gathered first; any other file
// is written by the path above.
outcome_word write_ntfs_data(ntfs_volume nv, std::span<const std::byte> record, const CCatalogueRecord& file,
                             data_out& out, RecoverySink& sink);
// Before an output is made: 0 when the file's stream can be written, else the outcome
// (no such stream: bit 11; parts gone or reused: bit 38).
outcome_word stream_refusal(ntfs_volume nv, std::span<const std::byte> record, const CCatalogueRecord& file);

// The compressed path alone: runlist bytes from the attribute's mapping pairs to the
// end of the record, the compression-unit exponent, the file size (initialized size)
// and the compressed size.
outcome_word write_compressed(ntfs_volume nv, std::span<const std::byte> runlist, std::uint32_t exponent,
                              std::uint64_t size, std::uint64_t compressed_size, data_out& out, RecoverySink& sink);
inline outcome_word write_compressed(ntfs_volume nv, std::span<const std::byte> runlist, std::uint32_t exponent,
                                     std::uint64_t size, std::uint64_t compressed_size, platform::host_file& out,
                                     RecoverySink& sink) {
    host_file_out o(out);
    return write_compressed(nv, runlist, exponent, size, compressed_size, o, sink);
}

}  // namespace kestrova::recovery
