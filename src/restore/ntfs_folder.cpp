/*
 * Lists an NTFS folder's entries by reading its MFT record, walking the entries in the resident
 * index root, and following sub-node pointers into index blocks located through the record's
 * index-allocation runlist. Each entry with a Win32 or Win32-and-DOS name becomes a folder_entry
 * holding its record number, a directory flag and its converted name, so DOS-only names are left
 * out. Sub-nodes are listed before the entry that points to them. The depth limit and the set of
 * visited VCNs stop loops. MftState's header and file-name copies are overwritten as the walk
 * goes.
 */
#include "restore/ntfs_folder.hpp"

#include "ntfs/attribute_header.hpp"
#include "ntfs/file_name.hpp"
#include "ntfs/record_header.hpp"
#include "ntfs/runlist.hpp"
#include "platform/le_reader.hpp"

#include <algorithm>
#include <new>
#include <unordered_set>

namespace kestrova::restore {

namespace {

constexpr std::size_t entry_header_size = 16;
// 16 bytes of entry header plus the 66-byte fixed part of the file name.
constexpr std::size_t entry_name_offset = 82;
constexpr std::uint32_t entry_has_sub_node = 1;
constexpr std::uint32_t entry_last = 2;
constexpr std::uint32_t file_name_directory = 0x10000000;
// The index root's own header and its node header, 16 bytes each, come before the entries.
constexpr std::size_t index_root_entries = 32;
// An index block's node header begins at 24, and its offsets are counted from there.
constexpr std::size_t block_header_base = 24;

class index_walk {
public:
    index_walk(ntfs_volume nv, std::span<const std::byte> runlist, std::vector<folder_entry>& out)
        : nv_(nv), runlist_(runlist), out_(out) {}

    // Walks entries in order until one reports a length of 0.
    void walk_node(std::span<const std::byte> node) {
        std::size_t pos = 0;
        while (pos < node.size()) {
            const std::size_t length = walk_index_entry(node.subspan(pos));
            if (length == 0) break;
            pos += length;
        }
    }

private:
    // One entry; answers the length to advance by, or 0 when the node ends here.
    std::size_t walk_index_entry(std::span<const std::byte> entry) {
        const le_reader r(entry);
        if (entry.size() < entry_header_size) return 0;
        // Length at offset 8 and flags at 12.
        const std::size_t length = r.u16_or(8);
        // An entry that runs past its node ends the node.
        if (length == 0 || length > entry.size()) return 0;
        const std::uint32_t flags = r.u32_or(12);
        // The sub-node VCN is the entry's last 8 bytes. It is followed only when a runlist was
        // found.
        if ((flags & entry_has_sub_node) && !runlist_.empty() && length >= entry_header_size + 8)
            walk_sub_node(r.u64_or(length - 8));
        // The last entry has no name, but its sub-node is still walked first.
        if (flags & entry_last) return 0;
        if (entry.size() >= entry_name_offset) {
            MftState& m = nv_.mft;
            load_file_name(m, entry.subspan(entry_header_size));
            const std::uint8_t space = m.file_name_copy.name_space();
            const std::size_t units = m.file_name_copy.name_length();
            // The name must lie inside the entry: 12 units need 82 + 24 = 106 bytes at most.
            if ((space == namespace_win32 || space == namespace_win32_dos) &&
                entry_name_offset + 2 * units <= length) {
                folder_entry e;
                // The low 48 bits of the file reference at offset 0.
                e.record_number = r.u48(0).value_or(0);
                e.directory = (m.file_name_copy.flags() & file_name_directory) ? 1 : 0;
                // A name that fails conversion drops the entry.
                if (convert_name(m, entry.subspan(entry_name_offset), units, e.name)) out_.push_back(std::move(e));
            }
        }
        return length;
    }

    void walk_sub_node(std::uint64_t vcn) {
        const auto g = geometry_of(nv_.vol);
        if (!g || g->cluster_size > max_index_cluster || depth_ >= max_index_depth) return;
        // A VCN reached a second time is not read again.
        if (!visited_.insert(vcn).second) return;
        const std::int64_t lcn = vcn_to_lcn(runlist_, vcn);
        // A VCN that maps to no cluster, or to cluster 0, is skipped.
        if (lcn <= 0) return;
        // Never smaller than min_index_block, even when clusters are smaller.
        const std::size_t size = std::max<std::size_t>(static_cast<std::size_t>(g->cluster_size), min_index_block);
        std::uint64_t sector = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(lcn), std::uint64_t{g->sectors_per_cluster}, &sector))
            return;
        std::vector<std::byte> block;
        try {
            block.assign(size, std::byte{0});
        } catch (const std::bad_alloc&) {
            return;
        }
        // Reads size / bytes_per_sector sectors.
        if (read_volume_sectors(nv_.vol, sector, size / g->bytes_per_sector, block) != 0) return;
        index_header h;
        copy_index_header(block, h);
        if (!apply_fixups_sized(block, h, size)) return;
        const std::uint64_t begin = std::uint64_t{h.entries_offset()} + block_header_base;
        // The used size is clamped to the block, so a forged value cannot run past the buffer.
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{h.used_size()} + block_header_base, size);
        if (begin >= end) return;
        ++depth_;
        walk_node(std::span<const std::byte>(block).subspan(static_cast<std::size_t>(begin),
                                                             static_cast<std::size_t>(end - begin)));
        --depth_;
    }

    ntfs_volume nv_;
    std::span<const std::byte> runlist_;
    std::vector<folder_entry>& out_;
    std::unordered_set<std::uint64_t> visited_;
    int depth_ = 0;
};

}  // namespace

void list_index_node(ntfs_volume nv, std::span<const std::byte> node, std::span<const std::byte> runlist,
                     std::vector<folder_entry>& out) {
    index_walk(nv, runlist, out).walk_node(node);
}

// Answers 1 on success and 0 otherwise. out is cleared first, so a failure leaves it empty.
int list_ntfs_folder(ntfs_volume nv, std::uint64_t number, std::vector<folder_entry>& out) {
    out.clear();
    MftState& m = nv.mft;
    std::vector<std::byte> record;
    try {
        record.assign(m.mft_record_size, std::byte{0});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::uint64_t sector = 0;
    // A record size of 0 leaves the buffer empty and fails here.
    if (record.empty() || read_mft_record(nv, number, record, sector) != 1) return 0;
    copy_record_header(record, m.record_header_copy);
    if (!apply_fixups(m, record, m.record_header_copy)) return 0;
    const record_header header = m.record_header_copy;
    const std::uint16_t flags = header.flags();
    // The record must be in use and flagged as a folder.
    if (!(flags & record_flag_in_use) || !(flags & record_flag_folder)) return 0;

    std::span<const std::byte> runlist;
    // Without a non-resident index allocation the runlist stays empty, and sub-nodes are skipped.
    if (find_attribute(m, record, header, attr_index_allocation) == 1 && m.attribute_header_copy.non_resident() == 1) {
        const std::size_t at = std::size_t{m.attribute_position} + m.attribute_header_copy.mapping_pairs_offset();
        if (at < record.size()) runlist = std::span<const std::byte>(record).subspan(at);
    }
    if (find_attribute(m, record, header, attr_index_root) != 1) return 0;
    const attribute_header root = m.attribute_header_copy;
    if (root.non_resident() != 0) return 0;
    const std::size_t from = std::size_t{m.attribute_position} + root.value_offset();
    const le_reader rr(record);
    // The root value must fit in the record and hold at least its 32-byte headers.
    if (!rr.fits(from, root.value_length()) || root.value_length() < index_root_entries) return 0;
    const auto value = std::span<const std::byte>(record).subspan(from, root.value_length());
    index_walk(nv, runlist, out).walk_node(value.subspan(index_root_entries));
    return 1;
}

}  // namespace kestrova::restore
