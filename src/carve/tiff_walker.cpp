/*
 * Finds how far a TIFF-based file reaches by visiting its IFDs from a stack. walk_tiff pushes
 * IFD0, and walk_ifd reads each IFD's entries and extends the end past everything they point at.
 * walk_ifd also pushes the next IFD and any SubIFD, Exif or GPS IFD. tiff_walk holds the shared
 * state: the end so far, pending offsets, offsets seen, format hints, the first fault and a budget
 * on list values. A fault stops the walk and makes the result broken.
 */
#include "carve/tiff_walker.hpp"

#include "carve/exif.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace kestrova {

namespace {

constexpr std::size_t max_ifds = 1024;
constexpr std::uint32_t max_entries = 4096;
constexpr std::uint32_t max_strips = 1u << 20;

struct tiff_walk {
    explicit tiff_walk(tiff_fields& fields) : t(fields) {}
    tiff_fields& t;
    // end starts at 8, the end of the header.
    std::uint64_t end = 8;
    std::vector<std::uint32_t> pending;
    std::unordered_set<std::uint32_t> seen;
    bool nikon = false, dng = false;
    std::optional<time_stamp> when;
    std::string fault;
    std::uint64_t fault_at = 0;
    std::uint32_t budget = max_strips;  // strip, tile and SubIFD values read in all

    // extend only ever moves end further out.
    void extend(std::uint64_t to) { end = std::max(end, to); }
    // Only the first fault is kept; fail returns false so callers can return it directly.
    bool fail(std::uint64_t at, std::string why) {
        if (fault.empty()) {
            fault = std::move(why);
            fault_at = at;
        }
        return false;
    }
};

// The values of an offsets or counts entry (SHORT or LONG), nullopt when unreadable.
std::optional<std::vector<std::uint32_t>> values(tiff_walk& w, std::uint64_t e) {
    tiff_fields& t = w.t;
    const auto type = t.u16(e + 2);
    const auto count = t.u32(e + 4);
    // Types 3, 4 and 13 are SHORT, LONG and IFD. The count is taken from the budget before any
    // value is read, so one walk reads at most 2^20 such values in all.
    if (!type || !count || (*type != 3 && *type != 4 && *type != 13) || *count > w.budget) return std::nullopt;
    w.budget -= *count;
    const std::uint32_t size = *type == 3 ? 2 : 4;
    std::uint64_t at = e + 8;
    // Values that fit in 4 bytes sit in the entry itself; otherwise the entry holds their offset:
    // 2 SHORTs are read in place, 3 SHORTs (6 bytes) from the offset.
    if (std::uint64_t{*count} * size > 4) {
        const auto off = t.u32(e + 8);
        if (!off) return std::nullopt;
        at = *off;
    }
    std::vector<std::uint32_t> out;
    out.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto v = size == 2 ? std::optional<std::uint32_t>(t.u16(at + std::uint64_t{i} * 2))
                                 : t.u32(at + std::uint64_t{i} * 4);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

// Adds the data an offsets/counts pair of entries names.
bool pair_extent(tiff_walk& w, std::optional<std::uint64_t> offsets, std::optional<std::uint64_t> counts) {
    if (!offsets && !counts) return true;
    // Having only one of the pair is a fault.
    if (!offsets || !counts) return w.fail(offsets.value_or(counts.value_or(0)), "offsets without counts");
    const auto o = values(w, *offsets);
    const auto c = values(w, *counts);
    if (!o || !c || o->size() != c->size()) return w.fail(*offsets, "strip or tile lists do not pair up");
    // Each strip or tile ends at its offset plus its byte count.
    for (std::size_t i = 0; i < o->size(); ++i) w.extend(std::uint64_t{(*o)[i]} + (*c)[i]);
    return true;
}

bool walk_ifd(tiff_walk& w, std::uint32_t ifd) {
    tiff_fields& t = w.t;
    const auto count = t.u16(ifd);
    if (!count) return w.fail(ifd, "IFD past the data");
    if (*count == 0 || *count > max_entries) return w.fail(ifd, "IFD entry count 0 or above 4,096");
    std::optional<std::uint64_t> strips, strip_counts, tiles, tile_counts, jpeg, jpeg_len;
    for (std::uint32_t i = 0; i < *count; ++i) {
        // Entries are 12 bytes each, after the 2-byte count.
        const std::uint64_t e = ifd + 2 + std::uint64_t{i} * 12;
        const auto tag = t.u16(e);
        const auto type = t.u16(e + 2);
        const auto n = t.u32(e + 4);
        if (!tag || !type || !n) return w.fail(e, "IFD entry past the data");
        const std::uint32_t size = tiff_fields::type_size(*type);
        const std::uint64_t bytes = std::uint64_t{size} * *n;
        // Values over 4 bytes lie outside the entry and count toward the end: a type size of 8
        // with count 5 at offset 1000 reaches 1040.
        if (bytes > 4) {
            const auto off = t.u32(e + 8);
            if (!off) return w.fail(e, "IFD entry past the data");
            w.extend(std::uint64_t{*off} + bytes);
        }
        switch (*tag) {
            case 273:
                strips = e;
                break;
            case 279:
                strip_counts = e;
                break;
            case 324:
                tiles = e;
                break;
            case 325:
                tile_counts = e;
                break;
            case 513:
                jpeg = e;
                break;
            case 514:
                jpeg_len = e;
                break;
            case 271:
                w.nikon = w.nikon || t.ascii(e).starts_with("NIKON");
                break;
            case 306:
                if (!w.when) w.when = carve_digits_time(t.ascii(e));
                break;
            case 50706:
                w.dng = true;
                break;
            case 330:
            case 34665:
            case 34853: {  // SubIFDs, Exif IFD, GPS IFD
                // Only entries typed LONG or IFD are followed as sub-IFDs.
                if (*type != 4 && *type != 13) break;
                if (const auto subs = values(w, e)) {
                    for (std::uint32_t s : *subs) w.pending.push_back(s);
                }
                break;
            }
            default:
                break;
        }
    }
    // The IFD ends after its entries and the 4-byte next offset: 10 entries at 100 end at 100 + 2
    // + 120 + 4 = 226.
    w.extend(ifd + 2 + std::uint64_t{*count} * 12 + 4);
    if (!pair_extent(w, strips, strip_counts) || !pair_extent(w, tiles, tile_counts)) return false;
    if (jpeg && jpeg_len) {
        // The thumbnail's offset and length are each read as one value from their entry.
        const auto o = t.u32(*jpeg + 8), n = t.u32(*jpeg_len + 8);
        if (o && n) w.extend(std::uint64_t{*o} + *n);
    }
    const auto next = t.u32(ifd + 2 + std::uint64_t{*count} * 12);
    if (!next) return w.fail(ifd, "IFD past the data");
    // A next offset of 0 ends the chain.
    if (*next != 0) w.pending.push_back(*next);
    return true;
}

}  // namespace

bool tiff_signature(carve_reader& r) {
    const auto big = tiff_fields::header_order(r, 0);
    if (!big) return false;
    tiff_fields t(r, 0, *big);
    const auto ifd0 = t.u32(4);
    // IFD0 must lie at or past the 8-byte header, at an even offset.
    return ifd0 && *ifd0 >= 8 && *ifd0 % 2 == 0;
}

carve_result walk_tiff(carve_reader& r) {
    // Relies on tiff_signature having held: the byte order and the IFD0 offset are dereferenced
    // without a check.
    const bool big = *tiff_fields::header_order(r, 0);
    tiff_fields t(r, 0, big);
    tiff_walk w(t);
    w.pending.push_back(*t.u32(4));
    carve_format f = r.matches(8, std::string_view("CR\x02\0", 4)) ? carve_format::cr2 : carve_format::tiff;
    while (!w.pending.empty()) {
        const std::uint32_t ifd = w.pending.back();
        w.pending.pop_back();
        // Offsets already visited are skipped. The next IFD is pushed after the sub-IFDs, so it is
        // popped and visited first.
        if (!w.seen.insert(ifd).second) continue;  // a chain that loops back
        if (w.seen.size() > max_ifds) {
            w.fail(ifd, "more than 1,024 IFDs");
            break;
        }
        if (!walk_ifd(w, ifd)) break;
        // The stack is bounded as well as the visited set.
        if (w.pending.size() > max_ifds) {
            w.fail(ifd, "more than 1,024 IFDs");
            break;
        }
    }
    // A DNG mark is checked before a Nikon make, so a file with both is taken as DNG.
    if (f == carve_format::tiff && w.dng) f = carve_format::dng;
    if (f == carve_format::tiff && w.nikon) f = carve_format::nef;
    if (!w.fault.empty()) return carve_broken(f, w.fault_at, 0, w.fault);
    // The furthest end found must lie inside the data.
    if (!r.has(w.end - 1)) return carve_broken(f, std::min(w.end, r.limit()), 0, "an IFD points past the data");
    carve_result out = carve_whole(f, w.end);
    out.created = w.when;
    return out;
}

}  // namespace kestrova
