// Listing NTFS folders from their index root and index blocks.
#include "ntfs_builder.hpp"
#include "restore/harvest.hpp"
#include "restore/ntfs_folder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kestrova::restore {
namespace {

using test::bytes;

// Bytes per cluster in the built volume; the MFT offsets and the allocation sizes below are
// counted in it.
constexpr std::uint64_t cluster = 4096;
// File-name flag bit given to the key of "beta"; the listing reports such an entry with directory
// set to 1.
constexpr std::uint32_t dir_flag = 0x10000000;

// Builds one index entry: file reference at 0, entry length at 8, key length at 10, flags at 12,
// the $FILE_NAME key from 16, and with a sub-node the VCN in the entry's last 8 bytes.
bytes index_entry(std::uint64_t record, const std::u16string& name, std::uint8_t space, std::uint32_t fn_flags = 0,
                  std::optional<std::uint64_t> vcn = std::nullopt) {
    const bytes key = test::file_name_value(5, name, space, fn_flags);
    // Header plus key, rounded up to a multiple of 8; a 74-byte key, for example, gives (16 + 74 +
    // 7) / 8 * 8 = 96.
    std::size_t length = (16 + key.size() + 7) / 8 * 8;
    if (vcn) length += 8;
    bytes e(length);
    // Sequence number 1 sits in the top 16 bits, so the listing must mask it off to report record
    // 41 for "alpha".
    test::put_u64(e, 0, record | (std::uint64_t{1} << 48));
    test::put_u16(e, 8, static_cast<std::uint16_t>(length));
    test::put_u16(e, 10, static_cast<std::uint16_t>(key.size()));
    // Flag 1 says a sub-node VCN follows at the entry's end.
    test::put_u32(e, 12, vcn ? 1 : 0);
    std::copy(key.begin(), key.end(), e.begin() + 16);
    if (vcn) test::put_u64(e, length - 8, *vcn);
    return e;
}

// Closing entry of a node: no key, flag 2, plus flag 1 and the VCN at 16 when it points to a
// sub-node.
bytes last_entry(std::optional<std::uint64_t> vcn = std::nullopt) {
    bytes e(vcn ? 24 : 16);
    test::put_u16(e, 8, static_cast<std::uint16_t>(e.size()));
    test::put_u32(e, 12, 2 | (vcn ? 1 : 0));
    if (vcn) test::put_u64(e, 16, *vcn);
    return e;
}

bytes join(const std::vector<bytes>& parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Resident $INDEX_ROOT value: indexed attribute type 0x30, collation 1, 4096-byte index blocks of
// one cluster each, then the node header at 16.
bytes index_root(const bytes& entries) {
    bytes v(32);
    test::put_u32(v, 0, 0x30);
    test::put_u32(v, 4, 1);
    test::put_u32(v, 8, 4096);
    test::put_u8(v, 12, 1);
    // Node header offsets count from the header itself, so entries start at byte 32 of the value;
    // total and allocated size both end right after them.
    test::put_u32(v, 16, 16);
    test::put_u32(v, 20, static_cast<std::uint32_t>(16 + entries.size()));
    test::put_u32(v, 24, static_cast<std::uint32_t>(16 + entries.size()));
    v.insert(v.end(), entries.begin(), entries.end());
    return v;
}

// An index block of 4096 bytes with its update sequence array applied as on disk.
bytes index_block(std::uint64_t vcn, const bytes& entries) {
    bytes b(4096);
    test::put_text(b, 0, "INDX");
    // Update sequence array at 0x28 with 9 slots: the sequence number and one slot for each
    // 512-byte sector.
    test::put_u16(b, 4, 0x28);
    test::put_u16(b, 6, 9);
    test::put_u64(b, 16, vcn);
    // Entries begin 0x40 past the node header at 24, at 0x58, after the array ends at 0x3A.
    test::put_u32(b, 24, 0x40);
    test::put_u32(b, 28, static_cast<std::uint32_t>(0x40 + entries.size()));
    test::put_u32(b, 32, 4096 - 24);
    std::copy(entries.begin(), entries.end(), b.begin() + 24 + 0x40);
    test::put_u16(b, 0x28, 0x0707);
    // Each sector's last two bytes move into its array slot and are replaced by 0x0707, so the
    // reader must undo the fixup before an entry crossing a sector end reads right.
    for (std::size_t k = 1; k <= 8; ++k) {
        b[0x28 + 2 * k] = b[k * 512 - 2];
        b[0x28 + 2 * k + 1] = b[k * 512 - 1];
        test::put_u16(b, k * 512 - 2, 0x0707);
    }
    return b;
}

// $INDEX_ALLOCATION (0xA0) over the given runs; run specs are {count, first cluster}, so {{1,
// 200}}, 1 maps VCN 0 to cluster 200 with all sizes 4096.
test::non_resident_attribute allocation(std::vector<test::run_spec> runs, std::uint64_t clusters) {
    test::non_resident_attribute a;
    a.type = 0xA0;
    a.runlist = test::encode_runlist(runs);
    a.last_vcn = clusters - 1;
    a.allocated_size = a.data_size = a.initialized_size = clusters * cluster;
    return a;
}

// MFT of 32 records in clusters 4-11. Folders:
//  20  root: sub-node VCN 0, "zeta"; block 0 (cluster 200): "alpha" (Win32 and DOS),
//      "beta" (folder), "ALPHA~1" (DOS only), last entry pointing back to VCN 0
//  21  in use but not a folder      22  a folder without $INDEX_ROOT
//  23  sub-node VCN 5, unmapped; then "after"
//  24  resident root only; an entry whose name runs past its length, then "ok"
bytes folders_volume() {
    test::ntfs_boot b;
    b.total_sectors = 4096;
    b.mft_cluster = 4;
    // 4096 sectors of 512 bytes make a 2 MiB image, with the MFT starting at cluster 4.
    test::ntfs_image img(b, 4096 * 512);
    // Records are 1024 bytes and lie back to back from cluster 4; flags 1 marks a record in use, 3
    // one in use and a folder.
    auto put = [&](std::uint64_t n, std::uint16_t flags, std::vector<bytes> attrs) {
        test::mft_record r;
        r.flags = flags;
        r.attributes = std::move(attrs);
        img.put(4 * cluster + n * 1024, r.build());
    };
    test::non_resident_attribute mft;
    // Eight clusters from cluster 4 hold 8 * 4096 / 1024 = 32 records, so record 9999 lies past
    // the MFT.
    mft.runlist = test::encode_runlist({{8, 4}});
    mft.last_vcn = 7;
    mft.allocated_size = mft.data_size = mft.initialized_size = 8 * cluster;
    put(0, 1, {mft.build()});

    put(20, 3,
        {test::resident_attribute(0x90, index_root(join({index_entry(40, u"zeta", 1, 0, 0), last_entry()}))),
         allocation({{1, 200}}, 1).build()});
    // The final entry's sub-node VCN 0 names this very block, which the listing must walk only
    // once.
    img.put_cluster(200, index_block(0, join({index_entry(41, u"alpha", 3), index_entry(42, u"beta", 1, dir_flag),
                                              index_entry(43, u"ALPHA~1", 2), last_entry(0)})));
    put(21, 1, {test::resident_attribute(0x90, index_root(join({index_entry(40, u"x", 1), last_entry()})))});
    put(22, 3, {test::resident_attribute(0x10, test::standard_info_value(1))});
    // "after" points to VCN 5 while the allocation maps only VCN 0, so its sub-node cannot be
    // read.
    put(23, 3,
        {test::resident_attribute(0x90, index_root(join({index_entry(44, u"after", 1, 0, 5), last_entry()}))),
         allocation({{1, 200}}, 1).build()});
    bytes torn = index_entry(45, u"long name", 1);
    // Byte 64 of the key is the name length in UTF-16 units.
    test::put_u8(torn, 16 + 64, 60);  // 60 units claimed, the entry holds 9
    put(24, 3, {test::resident_attribute(0x90, index_root(join({torn, index_entry(46, u"ok", 1), last_entry()})))});

    // A hostile store: 25 "System Volume Information" > 26 "_restore{X}" holding RP0
    // (27) and "RP1", which is the store itself; RP0 lists itself as a file beside
    // A0000002.TXT (28, resident data).
    put(25, 3, {test::resident_attribute(0x90, index_root(join({index_entry(26, u"_restore{X}", 1, dir_flag),
                                                                 last_entry()})))});
    put(26, 3, {test::resident_attribute(0x90, index_root(join({index_entry(27, u"RP0", 1, dir_flag),
                                                                 index_entry(26, u"RP1", 1, dir_flag),
                                                                 last_entry()})))});
    put(27, 3, {test::resident_attribute(0x90, index_root(join({index_entry(28, u"A0000002.TXT", 3),
                                                                 index_entry(27, u"A0000009.TXT", 1),
                                                                 last_entry()})))});
    // A plain file in use with 300 bytes of resident data.
    put(28, 1, {test::resident_attribute(0x80, bytes(300, std::byte{0x5A}))});
    return img.image;
}

std::unique_ptr<test::open_ntfs> open_folders() {
    auto d = test::open_memory_ntfs(folders_volume());
    if (!d) return nullptr;
    std::string subcode;
    // A nonzero result means the layout could not be loaded; the callers' ASSERT_TRUE then stops
    // the test.
    if (load_mft_layout(d->nv(), subcode) != 0) return nullptr;
    return d;
}

std::vector<std::string> names(const std::vector<folder_entry>& list) {
    std::vector<std::string> out;
    for (const folder_entry& e : list) out.push_back(e.name);
    return out;
}

TEST(NtfsFolderListing, ListsIndexRootAndBlocksInIndexOrder) {
    auto d = open_folders();
    ASSERT_TRUE(d);
    // The stale entry checks that the listing replaces the vector's contents instead of appending
    // to them.
    std::vector<folder_entry> out{{1, 0, "stale"}};
    ASSERT_EQ(list_ntfs_folder(d->nv(), 20, out), 1);
    // The sub-node first, DOS-only names left out, the looping last entry walked once.
    ASSERT_EQ(names(out), (std::vector<std::string>{"alpha", "beta", "zeta"}));
    EXPECT_EQ(out[0].record_number, 41u);
    EXPECT_EQ(out[0].directory, 0);
    EXPECT_EQ(out[1].directory, 1);
    EXPECT_EQ(out[2].record_number, 40u);
}

TEST(NtfsFolderListing, RefusesWhatIsNoFolderAndSkipsWhatCannotBeRead) {
    auto d = open_folders();
    ASSERT_TRUE(d);
    std::vector<folder_entry> out;
    EXPECT_EQ(list_ntfs_folder(d->nv(), 21, out), 0);
    EXPECT_EQ(list_ntfs_folder(d->nv(), 22, out), 0);
    EXPECT_EQ(list_ntfs_folder(d->nv(), 9999, out), 0);
    EXPECT_TRUE(out.empty());
    // The same vector is reused, so only "after" may be in it afterwards.
    ASSERT_EQ(list_ntfs_folder(d->nv(), 23, out), 1);
    EXPECT_EQ(names(out), std::vector<std::string>{"after"});
    ASSERT_EQ(list_ntfs_folder(d->nv(), 24, out), 1);
    EXPECT_EQ(names(out), std::vector<std::string>{"ok"});
}

TEST(NtfsFolderListing, EntriesRunningPastTheirNodeEndIt) {
    auto d = open_folders();
    ASSERT_TRUE(d);
    const bytes good = index_entry(50, u"first", 1);
    struct row {
        const char* why;
        bytes node;
        std::vector<std::string> listed;
    };
    bytes past = index_entry(51, u"second", 1);
    // Claims 4000 bytes, past the node's end; the walk stops there, so "never" is not listed
    // either.
    test::put_u16(past, 8, 4000);
    bytes zero = index_entry(52, u"third", 1);
    // A zero length could never advance the walk, so it ends it.
    test::put_u16(zero, 8, 0);
    const row rows[] = {
        {"length past the node", join({good, past, index_entry(53, u"never", 1)}), {"first"}},
        {"length 0", join({good, zero, index_entry(53, u"never", 1)}), {"first"}},
        {"fewer than 16 bytes left", join({good, bytes(10, std::byte{0x7F})}), {"first"}},
        {"cut inside the key", bytes(good.begin(), good.begin() + 60), {}},
    };
    // A sub-node reference through a runlist that maps nowhere is passed over.
    const bytes runlist = test::encode_runlist({{1, 100000}});
    for (const row& r : rows) {
        std::vector<folder_entry> out;
        // Cluster 100000 lies far beyond the 512 clusters of the image.
        list_index_node(d->nv(), r.node, runlist, out);
        EXPECT_EQ(names(out), r.listed) << r.why;
    }
}

TEST(NtfsFolderListing, HostileStoreEndsAndCataloguesWhatItHolds) {
    auto d = open_folders();
    ASSERT_TRUE(d);
    // Opens the catalogue that collects what the harvest finds.
    d->cat.begin_catalogue();
    FatState fat;
    ScanUi quiet;
    RestorePass pass{*d->vol, d->cat, fat, d->mft, quiet};
    // RP1 names the store record 26 again, and the harvest still ends with harvest_done.
    EXPECT_EQ(harvest_restore_ntfs(pass, 25), harvest_done);
    // The restore point listed as its own file has no data stream and is passed over.
    std::vector<std::string> got;
    const Catalogue& c = *d->cat.catalogue;
    for (std::size_t i = 0; i < c.size(); ++i) got.push_back(c.at(i).name + "@" + std::to_string(c.at(i).depth));
    EXPECT_EQ(got, (std::vector<std::string>{"drive@0", "unknown@1", "A0000002.TXT@2"}));
    const CCatalogueRecord& copy = c.at(2);
    EXPECT_EQ(copy.whole_copy, 1);
    EXPECT_EQ(copy.mft_record_number, 28u);
    EXPECT_EQ(copy.size, 300u);
    EXPECT_EQ(copy.data_resident, 1);
    // (4 * 4096 + 28 * 1024) / 512 = 88, the sector where record 28 begins.
    EXPECT_EQ(copy.record_sector, (4 * cluster + 28 * 1024) / 512);
    // Only A0000002.TXT counts as a found file.
    EXPECT_EQ(fat.deleted_files_found, 1u);
}

}  // namespace
}  // namespace kestrova::restore
