/*
 * Checks a ZIP archive and the formats built on it. walk_zip first walks local headers from the
 * start with local_walk, then searches for an end record that eocd_at accepts. It walks the
 * central directory and checks each entry's local header and data through entry_data_fails, and
 * kind_of refines the kind. The file ends after the end record and its comment, and the newest
 * entry time becomes the modified time.
 */
#include "carve/zip_walker.hpp"

#include "carve/inflate_check.hpp"
#include "carve/png_walker.hpp"

#include <algorithm>

namespace kestrova {

namespace {

constexpr std::uint32_t max_entries = 1u << 20;

struct directory {
    // offset and size place the central directory, entries counts its records, and end is where
    // the end record and its comment stop.
    std::uint64_t offset = 0, size = 0, entries = 0, end = 0;
};

// The directory an EOCD at `at` describes, nullopt when it does not end at `at`.
std::optional<directory> eocd_at(carve_reader& r, std::uint64_t at) {
    const auto entries = r.u16le(at + 10);
    const auto size = r.u32le(at + 12);
    const auto offset = r.u32le(at + 16);
    const auto comment = r.u16le(at + 20);
    if (!entries || !size || !offset || !comment) return std::nullopt;
    // The end record is 22 bytes plus its comment, so a record at 5000 with a 10-byte comment ends
    // the file at 5032.
    directory d{*offset, *size, *entries, at + 22 + *comment};
    if (!r.has(d.end - 1)) return std::nullopt;
    std::uint64_t dir_end = at;
    // A field at its maximum value sends the reader to the ZIP64 locator 20 bytes before, and from
    // it to the ZIP64 record that holds the real values.
    if (*offset == 0xFFFFFFFFu || *size == 0xFFFFFFFFu || *entries == 0xFFFF) {
        if (at < 20 || !r.matches(at - 20, "PK\x06\x07")) return std::nullopt;
        const auto z64 = r.u64le(at - 20 + 8);
        if (!z64 || !r.matches(*z64, "PK\x06\x06")) return std::nullopt;
        const auto n = r.u64le(*z64 + 32), s = r.u64le(*z64 + 40), o = r.u64le(*z64 + 48);
        if (!n || !s || !o) return std::nullopt;
        d.entries = *n;
        d.size = *s;
        d.offset = *o;
        dir_end = *z64;
    }
    // The directory must end exactly where the record after it begins: offset 1000 and size 200
    // need that record at 1200.
    if (d.offset > dir_end || d.size != dir_end - d.offset) return std::nullopt;
    return d;
}

// Checks an entry's data: inflates (method 8) or copies (method 0) `csize` bytes at
// `at` to `usize` bytes of CRC-32 `crc`. Nullopt when it holds; else where it failed.
std::optional<std::uint64_t> entry_data_fails(carve_reader& r, std::uint64_t at, std::uint16_t method,
                                              std::uint64_t csize, std::uint64_t usize, std::uint32_t crc) {
    // A zero-size entry needs no bytes to be present.
    if (csize != 0 && !r.has(at + csize - 1)) return r.limit();
    if (method == 0) {
        const auto c = carve_crc32(r, at, csize);
        // Stored data must have equal compressed and uncompressed sizes and match the CRC.
        if (csize == usize && c && *c == crc) return std::nullopt;
        return at + csize;
    }
    if (method != 8) return std::nullopt;  // other methods: the offsets have held; the bytes cannot be checked here
    inflate_check z(true);
    const auto state = z.feed(r, at, csize, usize);
    if (state == inflate_check::state::failed) return z.error_at();
    // The stream must end, yield exactly usize bytes and match the CRC; anything short of that
    // points at the end of the entry's data.
    if (state != inflate_check::state::ended || z.produced() != usize || z.crc() != crc) return at + csize;
    return std::nullopt;
}

// Walks the local headers from the start while their sizes are known, checking each
// entry's data: a file whose first fragment ends inside an entry breaks here, close to
// where it ends. Nullopt when they hold up to the central directory or to an entry
// whose sizes follow its data.
std::optional<carve_result> local_walk(carve_reader& r, carve_format f) {
    std::uint64_t at = 0;
    // The walk stops at the first bytes that are not a local header, such as the start of the
    // central directory.
    for (std::uint32_t n = 0; n < max_entries && r.matches(at, "PK\x03\x04"); ++n) {
        const auto flags = r.u16le(at + 6), method = r.u16le(at + 8);
        const auto crc = r.u32le(at + 14), csize = r.u32le(at + 18), usize = r.u32le(at + 22);
        const auto nlen = r.u16le(at + 26), xlen = r.u16le(at + 28);
        if (!flags || !method || !crc || !csize || !usize || !nlen || !xlen)
            return carve_broken(f, at, at, "local header past the data");
        // With flag bit 3 the sizes follow the data, and a ZIP64 size is not read here, so the
        // central directory takes over.
        if ((*flags & 8) != 0 || *csize == 0xFFFFFFFFu) return std::nullopt;
        const std::uint64_t data = at + 30 + *nlen + *xlen;
        if (const auto bad = entry_data_fails(r, data, *method, *csize, *usize, *crc))
            return carve_broken(f, *bad, at, "entry data does not give its size and CRC-32");
        // The next local header is expected right after this entry's data.
        at = data + *csize;
    }
    return std::nullopt;
}

carve_format kind_of(carve_reader& r, std::uint64_t name_at, std::uint16_t name_len, std::uint64_t data_at,
                     carve_format seen) {
    // name matches the whole entry name, prefix only its start.
    auto name = [&](std::string_view n) { return name_len == n.size() && r.matches(name_at, n); };
    auto prefix = [&](std::string_view n) { return name_len >= n.size() && r.matches(name_at, n); };
    if (name("mimetype")) {
        if (r.matches(data_at, "application/epub+zip")) return carve_format::epub;
        if (r.matches(data_at, "application/vnd.oasis.opendocument.text")) return carve_format::odt;
        if (r.matches(data_at, "application/vnd.oasis.opendocument.spreadsheet")) return carve_format::ods;
        if (r.matches(data_at, "application/vnd.oasis.opendocument.presentation")) return carve_format::odp;
    }
    // Once a kind other than zip or jar is set, only a mimetype entry can change it.
    if (seen != carve_format::zip && seen != carve_format::jar) return seen;
    if (prefix("word/")) return carve_format::docx;
    if (prefix("xl/")) return carve_format::xlsx;
    if (prefix("ppt/")) return carve_format::pptx;
    if (name("META-INF/MANIFEST.MF")) return carve_format::jar;
    return seen;
}

}  // namespace

bool zip_signature(carve_reader& r) {
    return r.matches(0, "PK\x03\x04");
}

carve_result walk_zip(carve_reader& r) {
    carve_format f = carve_format::zip;
    if (auto broken = local_walk(r, f)) return *broken;
    std::optional<directory> dir;
    // The search starts at 30, past the first local header's fixed part; a candidate that eocd_at
    // refuses makes the search resume one byte later.
    std::uint64_t from = 30, eocd = 0;
    while (!dir) {
        const auto at = r.find(from, r.limit(), "PK\x05\x06");
        if (!at) return carve_broken(f, from, 0, "no end-of-central-directory record that fits");
        dir = eocd_at(r, *at);
        eocd = *at;
        from = *at + 1;
    }
    if (dir->entries > max_entries) return carve_broken(f, eocd, 0, "more than 2^20 entries");
    std::uint64_t at = dir->offset;
    std::optional<time_stamp> newest;
    for (std::uint64_t i = 0; i < dir->entries; ++i) {
        // Central entries must follow one another without a gap, each 46 bytes plus its name,
        // extra field and comment.
        if (!r.matches(at, "PK\x01\x02")) return carve_broken(f, at, 0, "central entry not where the last one ends");
        const auto method = r.u16le(at + 10), mtime = r.u16le(at + 12), mdate = r.u16le(at + 14);
        const auto crc = r.u32le(at + 16);
        const auto csize = r.u32le(at + 20), usize = r.u32le(at + 24);
        const auto nlen = r.u16le(at + 28), xlen = r.u16le(at + 30), clen = r.u16le(at + 32);
        const auto local = r.u32le(at + 42);
        if (!method || !crc || !csize || !usize || !nlen || !xlen || !clen || !local)
            return carve_broken(f, at, 0, "central entry past the data");
        if (*csize == 0xFFFFFFFFu || *usize == 0xFFFFFFFFu || *local == 0xFFFFFFFFu) {
            // ZIP64 sizes live in the extra field; the offsets have been checked above.
            at += 46 + std::uint64_t{*nlen} + *xlen + *clen;
            continue;
        }
        // The local name length must match the central one; the local extra length is read on its
        // own because it may differ.
        if (!r.matches(*local, "PK\x03\x04") || r.u16le(*local + 26) != nlen)
            return carve_broken(f, *local, 0, "local header not where the central entry says");
        const auto lx = r.u16le(*local + 28);
        if (!lx) return carve_broken(f, *local, 0, "local header past the data");
        const std::uint64_t data = *local + 30 + *nlen + *lx;
        f = kind_of(r, *local + 30, *nlen, data, f);
        if (const auto bad = entry_data_fails(r, data, *method, *csize, *usize, *crc))
            return carve_broken(f, *bad, *local, "entry data does not give its size and CRC-32");
        // Only the newest DOS date and time that fat_date_time accepts is kept.
        if (const auto t = fat_date_time(*mdate, *mtime); t && (!newest || *t > *newest)) newest = t;
        at += 46 + std::uint64_t{*nlen} + *xlen + *clen;
    }
    // The entries together must fill exactly the size the end record gives.
    if (at != dir->offset + dir->size)
        return carve_broken(f, at, 0, "central directory size does not match its entries");
    carve_result out = carve_whole(f, dir->end);
    out.modified = newest;
    return out;
}

}  // namespace kestrova
