#pragma once
// A file's $DATA stream, unnamed or named, gathered from wherever its attributes lie:
// the base record alone, or, through the base record's $ATTRIBUTE_LIST, the
// extension records that each hold part of it (big or heavily fragmented files).
//
// $ATTRIBUTE_LIST value: a chain of entries, each
//   0  4  attribute type               8  8  starting VCN of the extent
//   4  2  entry length                16  8  reference of the record that holds it
//   6  1  name length (UTF-16 units)         (bits 0..47 number, 48..63 sequence)
//   7  1  name offset                 24  2  attribute id (its instance there)
//                                     26  .. the name (UTF-16LE)
// An extension record names its base record at header offset 32 (number and
// sequence). NTFS increases a record's sequence number when it frees the record, so
// a deleted file's records each carry their old sequence or the one after it; any
// other number, or another base, means the record was reused.
#include "ntfs/attribute_header.hpp"
#include "ntfs/mft_reader.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// Why a stream could not be gathered.
enum class stream_fault : std::uint8_t {
    none,
    no_data,            // no $DATA of that name
    list_unreadable,    // the attribute list could not be read
    record_unreadable,  // an extension record could not be read
    record_reused,      // an extension record no longer belongs to the file
    runs_broken,        // the extents do not follow on from each other
};

// Attribute lists larger than this are refused (a real one stays far below).
inline constexpr std::uint64_t max_attribute_list_size = std::uint64_t{1} << 22;

struct data_stream {
    stream_fault fault = stream_fault::none;
    std::uint64_t fault_record = 0;  // the extension record of record_unreadable / record_reused
    bool from_list = false;          // gathered through an attribute list
    // The attribute, or for a stream split over records the extent at VCN 0: its
    // sizes, flags and compression unit hold for the whole stream.
    attribute_header header;
    std::vector<std::byte> value;  // resident data
    // Non-resident: the runs of every extent in VCN order as one runlist (each run's
    // LCN relative to the one before, ended by a 0 byte).
    std::vector<std::byte> runlist;
    bool whole() const { return fault == stream_fault::none; }
};

// One attribute of a record as walk_attributes sees it.
struct attribute_view {
    std::size_t position = 0;
    attribute_header header;
    std::u16string name;
    std::span<const std::byte> bytes;  // the whole attribute
};

// Every attribute of a record (fixups applied), in record order, until the end
// marker, a length below 16 or one past the record's end. `f` returns false to stop.
template <class F>
void walk_attributes(std::span<const std::byte> record, F&& f);
attribute_view attribute_at(std::span<const std::byte> record, std::size_t position);

// Whether the record holds an $ATTRIBUTE_LIST.
bool has_attribute_list(std::span<const std::byte> record);

// The names of the named $DATA streams of a file, in the order they are met:
// from the attribute list when the record has one, else from the record itself.
// `fault` reports a list that could not be read.
std::vector<std::u16string> named_streams(ntfs_volume nv, std::span<const std::byte> record, stream_fault& fault);

// Whether the stream `name` (empty: the unnamed one) of the file whose base record is
// `record` must be gathered: a named stream, or a record with an attribute list. The
// unnamed stream of any other record is its first $DATA attribute, read in place.
bool needs_gathering(std::span<const std::byte> record, std::string_view name);

// Gathers the $DATA stream called `name` (ANSI; empty for the unnamed stream) of the
// file whose base record `base_number` is `record` (fixups applied).
data_stream gather_data_stream(ntfs_volume nv, std::span<const std::byte> record, std::uint64_t base_number,
                               std::string_view name);

// The extension record (fixups applied) that holds the first attribute of `type` the
// file's attribute list names outside the base record, checked to belong to the file;
// empty when there is none. A file with many names keeps its $FILE_NAME there.
std::vector<std::byte> listed_attribute_record(ntfs_volume nv, std::span<const std::byte> record,
                                               std::uint64_t base_number, std::uint32_t type);

// Encodes runs as a runlist: (length in clusters, LCN, sparse) each.
struct decoded_run {
    std::uint64_t length = 0;
    std::int64_t lcn = 0;
    bool sparse = false;
};
std::vector<std::byte> encode_runlist(std::span<const decoded_run> runs);

// The text that says why a stream cannot be recovered (chance and warnings).
std::string stream_fault_text(stream_fault fault, std::uint64_t record);

template <class F>
void walk_attributes(std::span<const std::byte> record, F&& f) {
    const le_reader r(record);
    std::size_t position = r.u16_or(20);
    while (r.fits(position, 16)) {
        const std::uint32_t type = r.u32_or(position);
        const std::uint32_t length = r.u32_or(position + 4);
        if (type == 0xFFFFFFFFu || length < 16 || !r.fits(position, length)) return;
        if (!f(attribute_at(record, position))) return;
        position += length;
    }
}

}  // namespace kestrova
