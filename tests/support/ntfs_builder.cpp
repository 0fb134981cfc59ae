/*
 * Serializes NTFS on-disk structures byte by byte for tests and opens such images through the
 * drive host. The free functions return little-endian byte vectors: runlists, resident and
 * non-resident attribute headers, $FILE_NAME, $STANDARD_INFORMATION and attribute list entries.
 * These go into mft_record::attributes, which logical() lays out behind the header and update
 * sequence array, and which build() then turns into disk form. ntfs_image holds a boot sector
 * padded to a fixed size that callers write clusters into. open_memory_ntfs and open_file_ntfs
 * register a source as drive E:, then open_drive enumerates, queries, probes and opens it,
 * returning null at the first step that fails.
 */
#include "ntfs_builder.hpp"

#include "volume/drive_discovery.hpp"
#include "volume/sector_access.hpp"

#include <gtest/gtest.h>

namespace kestrova::test {

namespace {

// Bytes needed for an unsigned run length, at least 1 and at most 8; for example 0x1234 gives 2
// and 0 gives 1.
unsigned unsigned_width(std::uint64_t v) {
    unsigned w = 1;
    while (w < 8 && (v >> (8 * w)) != 0) ++w;
    return w;
}

// Narrowest two's-complement byte width that holds v. For w=1 the range is -128..127, so -129
// needs 2 and so does 200, since 200 is above 127; anything wider than 7 bytes takes 8.
unsigned signed_width(std::int64_t v) {
    for (unsigned w = 1; w < 8; ++w) {
        const std::int64_t lo = -(std::int64_t{1} << (8 * w - 1));
        const std::int64_t hi = (std::int64_t{1} << (8 * w - 1)) - 1;
        if (v >= lo && v <= hi) return w;
    }
    return 8;
}

// Grows b as needed, so a write past its end extends it with zeros instead of failing.
void put_bytes(bytes& b, std::size_t at, const bytes& data) {
    if (b.size() < at + data.size()) b.resize(at + data.size());
    std::copy(data.begin(), data.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Rounds up to a multiple of 8: 25 becomes 32, and 24 stays 24.
std::size_t align8(std::size_t n) {
    return (n + 7) & ~std::size_t{7};
}

// Takes ownership of d and hands it back on success. index starts at size() as the not-found mark,
// and when the letter is listed twice the last match wins.
std::unique_ptr<open_ntfs> open_drive(std::unique_ptr<open_ntfs> d, char letter) {
    enumerate_drives(d->app);
    std::size_t index = d->app.g_drives.size();
    for (std::size_t i = 0; i < d->app.g_drives.size(); ++i)
        if (d->app.g_drives[i].letter == letter) index = i;
    if (index == d->app.g_drives.size()) {
        ADD_FAILURE() << "drive " << letter << ": not listed";
        return nullptr;
    }
    CDriveRecord& drive = d->app.g_drives[index];
    // The record is queried by its root path, e.g. "E:\", before the boot sector is probed; any
    // probe result other than probe_usable gives null.
    query_drive(d->app, std::string(1, letter) + ":\\", drive, false);
    if (probe_boot_sector(d->app, drive) != probe_usable) return nullptr;
    // VolumeState is created only after a usable probe; it selects the drive by its g_drives index
    // and then gets the scan handle, and an unopened handle gives null.
    d->vol = std::make_unique<VolumeState>(d->app);
    d->vol->select_drive(index);
    d->vol->scan_handle = open_volume(d->app, letter);
    if (!d->vol->scan_handle) return nullptr;
    return d;
}

}  // namespace

// Each run starts with a header byte that holds the offset width in the high nibble and the length
// width in the low nibble; the length bytes and then the offset bytes follow, little-endian.
// Example: length 16 with delta -1 gives 0x11, 0x10, 0xFF. A sparse run has no delta, so its
// offset width is 0 and it has no offset bytes.
bytes encode_runlist(const std::vector<run_spec>& runs, bool terminate) {
    bytes out;
    for (const run_spec& r : runs) {
        const unsigned lw = unsigned_width(r.length);
        const unsigned ow = r.delta ? signed_width(*r.delta) : 0;
        out.push_back(static_cast<std::byte>((ow << 4) | lw));
        for (unsigned i = 0; i < lw; ++i) out.push_back(static_cast<std::byte>((r.length >> (8 * i)) & 0xFF));
        for (unsigned i = 0; i < ow; ++i)
            out.push_back(static_cast<std::byte>((static_cast<std::uint64_t>(*r.delta) >> (8 * i)) & 0xFF));
    }
    // A zero header byte ends the list; without it the mapping pairs simply run to the end of the
    // bytes.
    if (terminate) out.push_back(std::byte{0});
    return out;
}

// 24-byte resident header. The record length at 4 is the header plus the value, rounded up to 8;
// form byte 0 at 8 marks the attribute resident; the value starts at 24. A 5-byte value gives
// length 32 and 3 zero bytes of padding.
bytes resident_attribute(std::uint32_t type, const bytes& value, std::uint16_t instance, std::uint16_t flags) {
    bytes a(24, std::byte{0});
    put_u32(a, 0, type);
    put_u32(a, 4, static_cast<std::uint32_t>(align8(24 + value.size())));
    put_u8(a, 8, 0);
    put_u16(a, 12, flags);
    put_u16(a, 14, instance);
    put_u32(a, 16, static_cast<std::uint32_t>(value.size()));
    put_u16(a, 20, 24);
    put_bytes(a, 24, value);
    a.resize(align8(a.size()));
    return a;
}

// 72-byte non-resident header with form byte 1. The mapping pairs offset at 32 is 72, so the
// runlist follows directly, and the record length counts it padded to 8. Offset 64 is always
// written, so the header is 72 bytes even when compressed_size is 0.
bytes non_resident_attribute::build() const {
    bytes a(72, std::byte{0});
    put_u32(a, 0, type);
    put_u32(a, 4, static_cast<std::uint32_t>(align8(72 + runlist.size())));
    put_u8(a, 8, 1);
    put_u16(a, 12, flags);
    put_u16(a, 14, instance);
    put_u64(a, 16, start_vcn);
    put_u64(a, 24, last_vcn);
    put_u16(a, 32, 72);
    put_u16(a, 34, compression_unit);
    put_u64(a, 40, allocated_size);
    put_u64(a, 48, data_size);
    put_u64(a, 56, initialized_size);
    put_u64(a, 64, compressed_size);
    put_bytes(a, 72, runlist);
    a.resize(align8(a.size()));
    return a;
}

// Parent reference at 0, last access at 32, flags at 56, name length in UTF-16 units at 64,
// namespace at 65, then the name from 66 at two bytes a unit. Only the low 8 bits of the name
// length are stored.
bytes file_name_value(std::uint64_t parent, const std::u16string& name, std::uint8_t name_space, std::uint32_t flags,
                      std::uint64_t last_access) {
    bytes v(66, std::byte{0});
    put_u64(v, 0, parent);
    put_u64(v, 32, last_access);
    put_u32(v, 56, flags);
    put_u8(v, 64, static_cast<std::uint8_t>(name.size()));
    put_u8(v, 65, name_space);
    for (std::size_t i = 0; i < name.size(); ++i) put_u16(v, 66 + 2 * i, static_cast<std::uint16_t>(name[i]));
    return v;
}

// Only the creation time (offset 0) and the file attributes (offset 32) are set; every other field
// stays zero.
bytes standard_info_value(std::uint64_t creation, std::uint32_t attributes) {
    bytes v(72, std::byte{0});
    put_u64(v, 0, creation);
    put_u32(v, 32, attributes);
    return v;
}

// The length at 4 is written as given, so it need not equal the 32 bytes actually built.
bytes list_entry(std::uint32_t type, std::uint64_t start_vcn, std::uint64_t record, std::uint16_t attribute_id,
                 std::uint16_t length) {
    bytes e(32, std::byte{0});
    put_u32(e, 0, type);
    put_u16(e, 4, length);
    put_u64(e, 8, start_vcn);
    put_u64(e, 16, record);
    put_u16(e, 24, attribute_id);
    return e;
}

// The update sequence array starts at 48 and holds one number plus one slot per 512-byte stride, 2
// bytes each. A 1024-byte record has 3 entries, which ends the array at 54; aligned to 8, that
// gives 56.
std::uint16_t mft_record::first_attribute() const {
    const std::size_t count = size / 512 + 1;
    return static_cast<std::uint16_t>(align8(48 + 2 * count));
}

// Sums the sizes of the attributes before i; an i past the end gives the offset just after the
// last attribute.
std::size_t mft_record::attribute_offset(std::size_t i) const {
    std::size_t at = first_attribute();
    for (std::size_t k = 0; k < i && k < attributes.size(); ++k) at += attributes[k].size();
    return at;
}

// Writes the header, places the attributes from first_attribute() on, adds the 0xFFFFFFFF end
// marker in an 8-byte slot, and stores at 24 the offset where writing stopped. The stride count at
// 6 matches the one used by first_attribute().
bytes mft_record::logical() const {
    bytes r(size, std::byte{0});
    put_text(r, 0, "FILE");
    put_u16(r, 4, 48);
    put_u16(r, 6, static_cast<std::uint16_t>(size / 512 + 1));
    put_u16(r, 16, sequence);
    put_u16(r, 20, first_attribute());
    put_u16(r, 22, flags);
    put_u64(r, 32, base_reference);
    put_u32(r, 28, size);
    std::size_t at = first_attribute();
    for (const bytes& a : attributes) {
        put_bytes(r, at, a);
        at += a.size();
    }
    if (end_marker) {
        put_u32(r, at, 0xFFFFFFFFu);
        at += 8;
    }
    // The used size includes the end marker's 8 bytes; without the marker it stops right after the
    // last attribute.
    put_u32(r, 24, static_cast<std::uint32_t>(at));
    // Attributes that ran past size have grown r, so it is cut back here to the allocated size
    // stored at 28.
    r.resize(size);
    // The update sequence array: the number, then the true end of every stride.
    put_u16(r, 48, usn);
    // Slot k keeps the last two bytes of stride k, so a reader that restores them during fixup
    // sees exactly these logical bytes.
    for (std::size_t k = 1; k <= size / 512; ++k) {
        r[48 + 2 * k] = r[k * 512 - 2];
        r[48 + 2 * k + 1] = r[k * 512 - 1];
    }
    return r;
}

// Overwrites the last two bytes of each stride with usn; logical() has already saved the true
// bytes in the array, so applying fixups reproduces logical().
bytes mft_record::build() const {
    bytes r = logical();
    for (std::size_t k = 1; k <= size / 512; ++k) put_u16(r, k * 512 - 2, usn);
    return r;
}

// The boot sector from b.build() is padded with zeros to size; a size smaller than the sector
// leaves the sector whole.
ntfs_image::ntfs_image(ntfs_boot b, std::uint64_t size) : boot(b), image(image_of(b.build(), size)) {}

// A write past the end reports a test failure, yet it still extends the image.
void ntfs_image::put(std::uint64_t offset, const bytes& data) {
    if (offset + data.size() > image.size()) ADD_FAILURE() << "builder write past the image end";
    put_bytes(image, static_cast<std::size_t>(offset), data);
}

// The memory source is added as drive type 3 under letter E; if any other letter comes back, the
// result is null.
std::unique_ptr<open_ntfs> open_memory_ntfs(bytes image) {
    auto d = std::make_unique<open_ntfs>();
    auto src = std::make_shared<platform::memory_source>(std::move(image));
    if (d->app.host.add_memory(src, 'E', 3) != 'E') return nullptr;
    return open_drive(std::move(d), 'E');
}

// Registers the image file under E: and opens it the same way as the memory case.
std::unique_ptr<open_ntfs> open_file_ntfs(const std::filesystem::path& path) {
    auto d = std::make_unique<open_ntfs>();
    platform::open_error err{};
    if (d->app.host.add_source(path.string(), 'E', err) != 'E') return nullptr;
    return open_drive(std::move(d), 'E');
}

}  // namespace kestrova::test
