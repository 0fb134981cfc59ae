#pragma once
// Listing an NTFS folder from its index: the entries of the $INDEX_ROOT and, through
// the $INDEX_ALLOCATION runlist, of the index blocks below them.
//
// Index entry (little-endian):
//   0  6  MFT record number of the entry's file (2 bytes of sequence number follow)
//   8  2  entry length
//  12  4  flags: 1 the entry has a sub-node, 2 last entry of the node
//  16 66  $FILE_NAME key: flags at key offset 56, name length at 64, name space at 65
//  82     the name, UTF-16 (2 x name length bytes)
//  entry length - 8   8  VCN of the sub-node's index block (flag 1)
// The index root's value: a 16-byte root header and a 16-byte node header, then the
// entries. An index block: the 24-byte block header, then the node header; entries
// start at the node header's entries offset + 24 and end at its used size + 24.
#include "catalogue/side_arrays.hpp"
#include "ntfs/mft_reader.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::restore {

// Index blocks are read whole: a cluster, at least this many bytes.
inline constexpr std::size_t min_index_block = 4096;
// Clusters above this size: sub-nodes are not followed.
inline constexpr std::uint64_t max_index_cluster = 65536;
// Deepest chain of sub-nodes followed (real folder indexes are a few levels deep).
inline constexpr int max_index_depth = 32;

// Lists the folder of MFT record `number` into `out` (emptied first): the names in
// the Win32 or Win32-and-DOS name space, in index order. Each index block is walked
// at most once, so sub-node references that loop end. 1 listed, 0 when the record
// cannot be read, is not a folder in use or has no $INDEX_ROOT.
int list_ntfs_folder(ntfs_volume nv, std::uint64_t number, std::vector<folder_entry>& out);

// Lists the entries of one index node given as bytes (the entries, from the first
// one), following sub-nodes through `runlist` when it is not empty. For tests and
// fuzzing; list_ntfs_folder uses the same walk.
void list_index_node(ntfs_volume nv, std::span<const std::byte> node, std::span<const std::byte> runlist,
                     std::vector<folder_entry>& out);

}  // namespace kestrova::restore
