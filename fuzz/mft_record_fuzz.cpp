// Fuzzes the MFT record decoder on random records: fixups, the attribute walk for
// every type the engine asks for, the $FILE_NAME copy and name conversion, and the
// runlist decoder over each attribute's mapping pairs and over the raw bytes, and the
// attribute walk of the stream gathering.
#include "ntfs/attribute_header.hpp"
#include "ntfs/data_stream.hpp"
#include "ntfs/file_name.hpp"
#include "ntfs/mft_state.hpp"
#include "ntfs/record_header.hpp"
#include "ntfs/runlist.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

void walk_runs(std::span<const std::byte> runlist) {
    kestrova::run_cursor c(runlist);
    // Each call consumes at least one byte or ends, so the loop is bounded.
    for (std::size_t i = 0; i <= runlist.size(); ++i) {
        const int rc = kestrova::decode_run(c);
        if (rc == kestrova::run_end || rc == kestrova::run_bad_length || rc == kestrova::run_bad_offset) break;
    }
    (void)kestrova::first_run_length(runlist);
    (void)kestrova::first_run_lcn(runlist);
    (void)kestrova::vcn_to_lcn(runlist, c.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the record size: 512 << (0..7), cut to what the input holds.
    static constexpr std::uint32_t sizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    const std::uint32_t record_size = sizes[data[0] & 7];
    // The record buffer is exactly as long as the input, so that any read beyond it trips ASan.
    std::vector<std::byte> record(size - 1);
    for (std::size_t i = 1; i < size; ++i) record[i - 1] = static_cast<std::byte>(data[i]);

    kestrova::MftState mft;
    mft.mft_record_size = record_size;
    kestrova::copy_record_header(record, mft.record_header_copy);
    // Rejected fixups leave the record as it was; decode it all the same.
    (void)kestrova::apply_fixups(mft, record, mft.record_header_copy);
    kestrova::index_header ih;
    kestrova::copy_index_header(record, ih);
    (void)kestrova::apply_fixups_sized(record, ih, record.size());

    const std::span<const std::byte> rec(record);
    for (std::uint8_t type :
         {kestrova::attr_standard_information, kestrova::attr_attribute_list, kestrova::attr_file_name,
          kestrova::attr_data, kestrova::attr_index_root, kestrova::attr_index_allocation}) {
        if (kestrova::find_attribute(mft, rec, mft.record_header_copy, type) != 1) continue;
        const kestrova::attribute_header& a = mft.attribute_header_copy;
        const std::size_t position = mft.attribute_position;
        if (position + 72 > rec.size()) __builtin_trap();  // a found header lies inside the record
        if (a.non_resident() != 0) {
            const std::size_t at = position + a.mapping_pairs_offset();
            if (at < rec.size()) walk_runs(rec.subspan(at));
            continue;
        }
        const std::size_t value = position + a.value_offset();
        if (value >= rec.size()) continue;
        if (type == kestrova::attr_file_name) {
            kestrova::load_file_name(mft, rec.subspan(value));
            std::string name;
            const std::size_t name_at = value + 66;
            if (name_at <= rec.size())
                (void)kestrova::convert_name(mft, rec.subspan(name_at), mft.file_name_copy.name_length(), name);
        } else if (type == kestrova::attr_standard_information) {
            kestrova::load_standard_info(mft, rec.subspan(value));
        }
    }
    // The attribute walk that gathers a file's streams, with their names.
    std::size_t units = 0;
    kestrova::walk_attributes(rec, [&](const kestrova::attribute_view& a) {
        if (a.bytes.empty()) __builtin_trap();  // every attribute walked lies inside the record
        units += a.name.size();
        return true;
    });
    (void)units;
    (void)kestrova::has_attribute_list(rec);
    walk_runs(rec);
    return 0;
}
