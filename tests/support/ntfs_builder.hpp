#pragma once
// Byte-level builders of NTFS structures for tests: runlists, attributes, MFT
// records with their update sequence arrays, and small volumes in memory; plus a
// helper that puts a volume behind a drive letter and opens it as a scan would.
#include "catalogue/catalogue_state.hpp"
#include "ntfs/mft_reader.hpp"
#include "test_support.hpp"
#include "volume/volume_state.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// One run: its length in clusters and its LCN offset from the previous run
// (nullopt: a sparse run with no offset field).
struct run_spec {
    std::uint64_t length = 0;
    std::optional<std::int64_t> delta;
};
// Mapping pairs with the narrowest fields, ended by a zero byte when `terminate`.
bytes encode_runlist(const std::vector<run_spec>& runs, bool terminate = true);

// A resident attribute holding `value` (value offset 24, length padded to 8).
bytes resident_attribute(std::uint32_t type, const bytes& value, std::uint16_t instance = 0, std::uint16_t flags = 0);

struct non_resident_attribute {
    std::uint32_t type = 0x80;
    bytes runlist;  // mapping pairs, placed at offset 72
    std::uint64_t start_vcn = 0;
    std::uint64_t last_vcn = 0;
    std::uint64_t allocated_size = 0;
    std::uint64_t data_size = 0;
    std::uint64_t initialized_size = 0;
    std::uint64_t compressed_size = 0;  // the 8 bytes at offset 64
    std::uint16_t flags = 0;
    std::uint16_t compression_unit = 0;
    std::uint16_t instance = 0;
    bytes build() const;
};

// A $FILE_NAME value: the 66 fixed bytes and the name in UTF-16LE.
bytes file_name_value(std::uint64_t parent, const std::u16string& name, std::uint8_t name_space,
                      std::uint32_t flags = 0, std::uint64_t last_access = 0);
// A $STANDARD_INFORMATION value of 72 bytes.
bytes standard_info_value(std::uint64_t creation, std::uint32_t attributes = 0);
// One 32-byte $ATTRIBUTE_LIST entry (`record` is the whole reference: number and
// sequence).
bytes list_entry(std::uint32_t type, std::uint64_t start_vcn, std::uint64_t record, std::uint16_t attribute_id,
                 std::uint16_t length = 32);

// An MFT record: header, attributes in order, the end marker, and the update
// sequence array at offset 48 covering every 512-byte stride.
struct mft_record {
    std::uint32_t size = 1024;
    std::uint16_t flags = 0x0001;
    std::uint16_t usn = 0x0A0B;
    std::vector<bytes> attributes;
    bool end_marker = true;
    std::uint16_t sequence = 0;        // header offset 16
    std::uint64_t base_reference = 0;  // header offset 32: the base record of an extension record

    // Offset of the first attribute: behind the update sequence array, 8-aligned.
    std::uint16_t first_attribute() const;
    // Offset where attribute i starts.
    std::size_t attribute_offset(std::size_t i) const;
    // The record as it reads after the fixups are applied (the array included).
    bytes logical() const;
    // The record as it lies on disk: stride ends replaced by the update sequence number.
    bytes build() const;
};

// A volume image in memory: a boot sector padded to `size` bytes.
struct ntfs_image {
    ntfs_boot boot;
    bytes image;

    ntfs_image(ntfs_boot b, std::uint64_t size);
    std::uint64_t cluster_size() const { return std::uint64_t{boot.bytes_per_sector} * boot.sectors_per_cluster; }
    void put(std::uint64_t offset, const bytes& data);
    void put_cluster(std::uint64_t cluster, const bytes& data, std::uint64_t offset = 0) {
        put(cluster * cluster_size() + offset, data);
    }
};

// A drive opened for NTFS reading: the app context, the volume part with the drive
// selected and its handle open, and a fresh MFT state and catalogue side.
struct open_ntfs {
    AppContext app;
    std::unique_ptr<VolumeState> vol;
    MftState mft;
    CatalogueState cat;
    ntfs_volume nv() { return {*vol, mft, cat}; }
};
// Lists `image` as drive E: (in memory) and probes it; null when the probe fails.
std::unique_ptr<open_ntfs> open_memory_ntfs(bytes image);
// The same for an image file.
std::unique_ptr<open_ntfs> open_file_ntfs(const std::filesystem::path& path);

}  // namespace kestrova::test
