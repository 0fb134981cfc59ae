/*
 * Locates a file's $DATA stream in an MFT record, following the $ATTRIBUTE_LIST into extension
 * records when the record has one. Without a list, gather_data_stream takes the single matching
 * attribute: its resident bytes or its runlist. With a list, gather_from_list keeps the $DATA
 * entries of the wanted name, sorts them by start VCN and checks that each extension record still
 * belongs to the base record. It then joins their runs into one runlist rebuilt by encode_runlist.
 * A failure is reported in data_stream.fault with the record involved, and stream_fault_text turns
 * it into a message.
 */
#include "ntfs/data_stream.hpp"

#include "ntfs/runlist.hpp"
#include "platform/code_page.hpp"

#include <algorithm>
#include <new>
#include <optional>

namespace kestrova {

namespace {

// A file reference keeps the record number in its low 48 bits and the sequence number in the high
// 16, taken by shifting 48.
constexpr std::uint64_t record_number_mask = 0x0000FFFFFFFFFFFFull;

// One entry of a file's attribute list.
struct list_entry {
    std::uint32_t type = 0;
    std::uint64_t start_vcn = 0;
    std::uint64_t record = 0;
    std::uint16_t sequence = 0;
    std::uint16_t attribute_id = 0;
    std::u16string name;
};

// Reads `units` UTF-16 code units at byte offset `at`; when they do not all fit, the result is
// empty rather than partial.
std::u16string utf16_at(const le_reader& r, std::size_t at, std::size_t units) {
    std::u16string out;
    if (!r.fits(at, units * 2)) return out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) out.push_back(static_cast<char16_t>(r.u16_or(at + 2 * i)));
    return out;
}

// The sequence number NTFS gives a record when it frees it (0 is skipped).
std::uint16_t next_sequence(std::uint16_t s) {
    // Wraps at 16 bits: 0xFFFF + 1 gives 0, which becomes 1.
    const auto n = static_cast<std::uint16_t>(s + 1);
    return n == 0 ? 1 : n;
}

// Accepts an exact match or one step on; e.g. then = 0xFFFF accepts 0xFFFF or 1, but not 0 or 2.
bool same_or_next(std::uint16_t now, std::uint16_t then) {
    return now == then || now == next_sequence(then);
}

std::optional<attribute_view> find_list_attribute(std::span<const std::byte> record) {
    std::optional<attribute_view> found;
    // Keeps the first $ATTRIBUTE_LIST in record order; returning false from the callback ends the
    // walk.
    walk_attributes(record, [&](attribute_view a) {
        if (a.header.type() != attr_attribute_list) return true;
        found = std::move(a);
        return false;
    });
    return found;
}

// Reads a non-resident value of `size` bytes through its runs, cluster by cluster;
// sparse runs read as zeros.
bool read_non_resident(ntfs_volume nv, std::span<const std::byte> runlist, std::uint64_t size,
                       std::vector<std::byte>& out) {
    const auto g = geometry_of(nv.vol);
    // Rejects a missing geometry, a zero cluster size, or a cluster of more than 0xFFFF sectors.
    if (!g || g->cluster_size == 0 || g->cluster_size > 0xFFFFu * std::uint64_t{g->bytes_per_sector}) return false;
    // Zero-filled first, so sparse runs leave zeros. Only the first n bytes of each read cluster
    // are copied; e.g. size 5000 with 4096-byte clusters copies 4096 bytes and then 904.
    out.assign(static_cast<std::size_t>(size), std::byte{0});
    std::vector<std::byte> cluster(static_cast<std::size_t>(g->cluster_size));
    run_cursor c(runlist);
    std::uint64_t done = 0;
    while (done < size) {
        const int rc = decode_run(c);
        // Any decode_run result other than a real or a sparse run fails the whole read.
        if (rc != run_decoded && rc != run_sparse) return false;
        for (std::uint64_t k = 0; k < c.length && done < size; ++k) {
            const std::uint64_t n = std::min<std::uint64_t>(g->cluster_size, size - done);
            if (rc == run_decoded) {
                // Computed in 128 bits so that a large LCN times sectors per cluster cannot wrap;
                // a negative LCN or a sector beyond 64 bits is rejected.
                const __int128 sector = (static_cast<__int128>(c.lcn) + k) * g->sectors_per_cluster;
                if (c.lcn < 0 || sector > static_cast<__int128>(UINT64_MAX)) return false;
                if (read_volume_sectors(nv.vol, static_cast<std::uint64_t>(sector), g->sectors_per_cluster, cluster) !=
                    0)
                    return false;
                std::copy_n(cluster.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
            }
            done += n;
        }
    }
    return true;
}

// The value of the record's attribute list; false when it cannot be read.
bool read_attribute_list(ntfs_volume nv, const attribute_view& list, std::vector<std::byte>& out) {
    const attribute_header& h = list.header;
    const le_reader r(list.bytes);
    if (h.non_resident() == 0) {
        // r.sub fails when the value offset and length reach past the attribute's bytes.
        const auto value = r.sub(h.value_offset(), h.value_length());
        if (!value) return false;
        out.assign(value->bytes().begin(), value->bytes().end());
        return true;
    }
    // Reads up to the smaller of data size and initialized size, capped at
    // max_attribute_list_size, from the runlist at the mapping-pairs offset.
    const std::uint64_t size = std::min(h.data_size(), h.initialized_size());
    if (size > max_attribute_list_size || h.mapping_pairs_offset() > list.bytes.size()) return false;
    try {
        return read_non_resident(nv, list.bytes.subspan(h.mapping_pairs_offset()), size, out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::vector<list_entry> parse_list(std::span<const std::byte> value) {
    std::vector<list_entry> entries;
    const le_reader r(value);
    // An entry is at least 26 bytes: type at 0, length at 4, name length at 6, name offset at 7,
    // start VCN at 8, reference at 16, attribute id at 24. A length under 26 or past the value
    // ends the parse and keeps the entries before it; since each length is at least 26, the loop
    // always advances.
    for (std::size_t at = 0; r.fits(at, 26);) {
        const std::uint16_t length = r.u16_or(at + 4);
        if (length < 26 || !r.fits(at, length)) break;
        list_entry e;
        e.type = r.u32_or(at);
        e.start_vcn = r.u64_or(at + 8);
        const std::uint64_t ref = r.u64_or(at + 16);
        e.record = ref & record_number_mask;
        e.sequence = static_cast<std::uint16_t>(ref >> 48);
        e.attribute_id = r.u16_or(at + 24);
        const std::size_t name_at = r.u8_or(at + 7);
        const std::size_t units = r.u8_or(at + 6);
        // The name is kept only when it lies inside its own entry; otherwise the entry keeps an
        // empty name.
        if (name_at + units * 2 <= length) e.name = utf16_at(r, at + name_at, units);
        entries.push_back(std::move(e));
        at += length;
    }
    return entries;
}

bool name_is(const std::u16string& wide, std::string_view ansi) {
    // Comparing sizes first skips the conversion when the code-unit count differs.
    return wide.size() == ansi.size() && platform::utf16_to_ansi(wide) == ansi;
}

// Copies a whole attribute's data description into `out` (resident value, or its
// runs); false when it does not lie inside its attribute.
bool take_single(const attribute_view& a, data_stream& out) {
    // The header is copied even when the function then returns false.
    out.header = a.header;
    const le_reader r(a.bytes);
    if (a.header.non_resident() == 0) {
        const auto value = r.sub(a.header.value_offset(), a.header.value_length());
        if (!value) return false;
        out.value.assign(value->bytes().begin(), value->bytes().end());
        return true;
    }
    if (a.header.mapping_pairs_offset() > a.bytes.size()) return false;
    const auto runs = a.bytes.subspan(a.header.mapping_pairs_offset());
    out.runlist.assign(runs.begin(), runs.end());
    // A zero byte after the copied runs ends the runlist even when the attribute's bytes hold no
    // terminator.
    out.runlist.push_back(std::byte{0});
    return true;
}

// Appends the runs of one extent (LCNs from 0 again) and checks that they cover
// exactly its VCNs.
bool append_runs(const attribute_view& a, std::vector<decoded_run>& runs) {
    const attribute_header& h = a.header;
    if (h.mapping_pairs_offset() > a.bytes.size()) return false;
    // An empty extent is accepted only when last_vcn is exactly one below start_vcn; e.g. start 10
    // and last 9 succeed and add no runs.
    if (h.last_vcn() < h.start_vcn()) return h.last_vcn() + 1 == h.start_vcn();  // an extent of no clusters
    run_cursor c(a.bytes.subspan(h.mapping_pairs_offset()));
    std::uint64_t clusters = 0;
    // e.g. start 100 and last 149 want 50 clusters; a zero-length run, or one that would pass 50,
    // fails, so the runs cover the extent exactly.
    const std::uint64_t want = h.last_vcn() - h.start_vcn() + 1;
    while (clusters < want) {
        const int rc = decode_run(c);
        if (rc != run_decoded && rc != run_sparse) return false;
        if (c.length == 0 || c.length > want - clusters) return false;
        runs.push_back({c.length, c.lcn, rc == run_sparse});
        clusters += c.length;
    }
    return true;
}

// Reads the extension record that list entry `e` names into `ext`, applies its fixups
// and checks that it still belongs to the base record.
stream_fault read_extension(ntfs_volume nv, const list_entry& e, std::uint64_t base_number, std::uint16_t base_sequence,
                            std::vector<std::byte>& ext) {
    // The buffer is one record long; a zero record size leaves it empty, and that counts as
    // unreadable.
    ext.assign(nv.mft.mft_record_size, std::byte{0});
    std::uint64_t sector = 0;
    if (ext.empty() || read_mft_record(nv, e.record, ext, sector) != 1) return stream_fault::record_unreadable;
    record_header h;
    copy_record_header(ext, h);
    if (apply_fixups(nv.mft, ext, h) != 1) return stream_fault::record_unreadable;
    const std::uint64_t owner = h.base_record();
    // The extension's base reference must name this base record, and the base's sequence must
    // equal or be one past the sequence stored there. The extension's own sequence must equal or
    // be one past the list entry's sequence; anything else counts as reused.
    if ((owner & record_number_mask) != base_number ||
        !same_or_next(base_sequence, static_cast<std::uint16_t>(owner >> 48)) ||
        !same_or_next(h.sequence_number(), e.sequence))
        return stream_fault::record_reused;
    return stream_fault::none;
}

data_stream gather_from_list(ntfs_volume nv, std::span<const std::byte> base, std::uint64_t base_number,
                             const attribute_view& list, std::string_view name) {
    data_stream out;
    out.from_list = true;
    std::vector<std::byte> value;
    if (!read_attribute_list(nv, list, value)) {
        out.fault = stream_fault::list_unreadable;
        return out;
    }
    std::vector<list_entry> extents;
    for (auto& e : parse_list(value))
        if (e.type == attr_data && name_is(e.name, name)) extents.push_back(std::move(e));
    if (extents.empty()) {
        out.fault = stream_fault::no_data;
        return out;
    }
    // Sorting by start VCN lets the runs be joined in order; a stable sort keeps list order among
    // equal start VCNs.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const list_entry& a, const list_entry& b) { return a.start_vcn < b.start_vcn; });

    record_header base_header;
    copy_record_header(base, base_header);
    const std::uint16_t base_sequence = base_header.sequence_number();
    std::vector<std::byte> ext;
    std::vector<decoded_run> runs;
    std::uint64_t next_vcn = 0;
    for (const list_entry& e : extents) {
        std::span<const std::byte> holder = base;
        // Entries held by the base record are searched there; any other entry reads its extension
        // into ext, which is reused on each pass.
        if (e.record != base_number) {
            if (const stream_fault f = read_extension(nv, e, base_number, base_sequence, ext);
                f != stream_fault::none) {
                out.fault = f;
                out.fault_record = e.record;
                return out;
            }
            holder = ext;
        }
        std::optional<attribute_view> found;
        walk_attributes(holder, [&](attribute_view a) {
            // Matches on type, on the instance equal to the list's attribute id, and on the exact
            // name.
            if (a.header.type() != attr_data || a.header.instance() != e.attribute_id || a.name != e.name) return true;
            found = std::move(a);
            return false;
        });
        if (!found) {
            // A missing attribute in the base record means no data; a missing one in an extension
            // is treated as a sign of reuse.
            out.fault = e.record == base_number ? stream_fault::no_data : stream_fault::record_reused;
            out.fault_record = e.record;
            return out;
        }
        if (extents.size() == 1 || found->header.non_resident() == 0) {
            // A resident attribute is never split: it is the stream; so is a lone extent
            // that starts at the stream's beginning.
            const bool whole = found->header.non_resident() == 0 || found->header.start_vcn() == 0;
            if (!whole || !take_single(*found, out)) out.fault = stream_fault::runs_broken;
            return out;
        }
        // Each extent must start where the previous one ended; e.g. after an extent covering VCNs
        // 0 to 99, an extent starting at 120 gives runs_broken.
        if (found->header.start_vcn() != next_vcn || !append_runs(*found, runs)) {
            out.fault = stream_fault::runs_broken;
            return out;
        }
        // The header of the extent that starts at VCN 0 becomes the stream's header.
        if (next_vcn == 0) out.header = found->header;
        next_vcn = found->header.last_vcn() + 1;
    }
    out.runlist = encode_runlist(runs);
    return out;
}

}  // namespace

// The view's bytes are empty when the 32-bit length runs past the record; the header then stays
// zeroed. The header takes at most the first 72 bytes, and the name is read from the length at 9
// and the offset at 10.
attribute_view attribute_at(std::span<const std::byte> record, std::size_t position) {
    attribute_view a;
    a.position = position;
    const le_reader r(record);
    const std::size_t length = r.u32_or(position + 4);
    a.bytes = r.fits(position, length) ? record.subspan(position, length) : std::span<const std::byte>{};
    const std::size_t copied = std::min(a.bytes.size(), attribute_header_size);
    std::copy_n(a.bytes.begin(), copied, a.header.raw.begin());
    const le_reader ar(a.bytes);
    const std::size_t units = ar.u8_or(9);
    a.name = utf16_at(ar, ar.u16_or(10), units);
    return a;
}

// Returns the first extension record whose list entry has the requested type, lies outside the
// base record and passes read_extension. It is empty when there is no list, the list cannot be
// read, no entry qualifies, or memory runs out.
std::vector<std::byte> listed_attribute_record(ntfs_volume nv, std::span<const std::byte> record,
                                               std::uint64_t base_number, std::uint32_t type) {
    try {
        const auto list = find_list_attribute(record);
        std::vector<std::byte> value;
        if (!list || !read_attribute_list(nv, *list, value)) return {};
        record_header base_header;
        copy_record_header(record, base_header);
        std::vector<std::byte> ext;
        for (const list_entry& e : parse_list(value))
            if (e.type == type && e.record != base_number &&
                read_extension(nv, e, base_number, base_header.sequence_number(), ext) == stream_fault::none)
                return ext;
    } catch (const std::bad_alloc&) {
    }
    return {};
}

bool has_attribute_list(std::span<const std::byte> record) {
    return find_list_attribute(record).has_value();
}

// Names come from the list when there is one, otherwise from the record's own $DATA attributes;
// empty names and duplicates are left out, and the rest keep first-seen order.
std::vector<std::u16string> named_streams(ntfs_volume nv, std::span<const std::byte> record, stream_fault& fault) {
    fault = stream_fault::none;
    std::vector<std::u16string> names;
    const auto add = [&](const std::u16string& name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    if (const auto list = find_list_attribute(record)) {
        std::vector<std::byte> value;
        try {
            if (!read_attribute_list(nv, *list, value)) {
                fault = stream_fault::list_unreadable;
                return {};
            }
        } catch (const std::bad_alloc&) {
            fault = stream_fault::list_unreadable;
            return {};
        }
        for (const auto& e : parse_list(value))
            if (e.type == attr_data) add(e.name);
    } else {
        walk_attributes(record, [&](const attribute_view& a) {
            if (a.header.type() == attr_data) add(a.name);
            return true;
        });
    }
    return names;
}

// Only an empty name in a record without a list can be taken without gathering.
bool needs_gathering(std::span<const std::byte> record, std::string_view name) {
    return !name.empty() || has_attribute_list(record);
}

data_stream gather_data_stream(ntfs_volume nv, std::span<const std::byte> record, std::uint64_t base_number,
                               std::string_view name) {
    try {
        if (const auto list = find_list_attribute(record))
            return gather_from_list(nv, record, base_number, *list, name);
        data_stream out;
        std::optional<attribute_view> found;
        // Without a list, the first $DATA attribute whose name matches is taken whole.
        walk_attributes(record, [&](attribute_view a) {
            if (a.header.type() != attr_data || !name_is(a.name, name)) return true;
            found = std::move(a);
            return false;
        });
        if (!found)
            out.fault = stream_fault::no_data;
        else if (!take_single(*found, out))
            out.fault = stream_fault::runs_broken;
        return out;
    } catch (const std::bad_alloc&) {
        data_stream out;
        out.fault = stream_fault::list_unreadable;
        return out;
    }
}

// Each run is written as a header byte (length width in the low nibble, offset width in the high
// nibble), then the little-endian length, then the signed LCN delta from the previous non-sparse
// run. Sparse runs get no offset bytes. E.g. 16 clusters at LCN 0x1000 after LCN 0 give 0x21,
// 0x10, 0x00, 0x10.
std::vector<std::byte> encode_runlist(std::span<const decoded_run> runs) {
    std::vector<std::byte> out;
    std::int64_t previous = 0;
    const auto put = [&](std::uint64_t v, unsigned width) {
        for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
    };
    for (const decoded_run& r : runs) {
        unsigned length_width = 1;
        while (length_width < 8 && (r.length >> (8 * length_width)) != 0) ++length_width;
        unsigned offset_width = 0;
        std::uint64_t delta_bits = 0;
        if (!r.sparse) {
            std::int64_t delta = 0;
            // A delta that overflows 64 bits ends the encoding; the runs written so far are kept
            // and terminated.
            if (__builtin_sub_overflow(r.lcn, previous, &delta)) break;
            delta_bits = static_cast<std::uint64_t>(delta);
            // The fewest bytes whose top bit still carries the sign.
            offset_width = 1;
            // e.g. a delta of -200 takes 2 bytes, since one byte holds only -128 to 127.
            while (offset_width < 8) {
                const std::int64_t low = -(std::int64_t{1} << (8 * offset_width - 1));
                const std::int64_t high = (std::int64_t{1} << (8 * offset_width - 1)) - 1;
                if (delta >= low && delta <= high) break;
                ++offset_width;
            }
            previous = r.lcn;
        }
        out.push_back(static_cast<std::byte>(length_width | (offset_width << 4)));
        put(r.length, length_width);
        put(delta_bits, offset_width);
    }
    out.push_back(std::byte{0});
    return out;
}

// Only record_unreadable and record_reused name the record; none gives an empty string.
std::string stream_fault_text(stream_fault fault, std::uint64_t record) {
    const std::string which = "MFT record " + std::to_string(record) + ", which held part of this file's data, ";
    switch (fault) {
        case stream_fault::none:
            return {};
        case stream_fault::no_data:
            return "None. The file's data attribute was not found";
        case stream_fault::list_unreadable:
            return "None. The file's attribute list could not be read";
        case stream_fault::record_unreadable:
            return "None. " + which + "could not be read";
        case stream_fault::record_reused:
            return "None. " + which + "now belongs to another file";
        case stream_fault::runs_broken:
            return "None. The parts of the file's data do not fit together";
    }
    return {};
}

}  // namespace kestrova
