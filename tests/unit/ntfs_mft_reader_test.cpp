// The MFT layout and the record reader on byte-level volumes in memory: no
// attribute list, a resident list, a non-resident list with its extent table, and
// the layout's failure codes.
#include "ntfs/attribute_header.hpp"
#include "ntfs/file_name.hpp"
#include "ntfs/mft_reader.hpp"
#include "ntfs_builder.hpp"
#include "test_support.hpp"
#include "platform/byte_source.hpp"
#include "volume/drive_discovery.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;

// Cluster size every image in this file is built with: eight 512-byte sectors. The sector checks
// below divide byte offsets by 512.
constexpr std::uint64_t cluster = 4096;
// Each 4,096-byte cluster holds four records, so record n lies in VCN n / 4.
constexpr std::uint32_t record_size = 1024;

// The test's own model of one MFT run. VCNs start_vcn to start_vcn + length - 1 lie in consecutive
// clusters from lcn. Images are laid out from this model, apart from the reader, and the reader's
// answers are then checked against it.
struct extent {
    std::uint64_t start_vcn;
    std::int64_t lcn;
    std::uint64_t length;
};

// Where MFT record n lies in the image under the given extents.
std::uint64_t record_offset(const std::vector<extent>& extents, std::uint64_t n) {
    // Example with extents {0,4,2},{2,20,2} and record 9: pos is 9,216, so VCN is 2, which falls
    // in the second extent. The offset is (20 + 0) * 4096 + 1024 = 82,944, which is sector 162.
    const std::uint64_t pos = n * record_size;
    const std::uint64_t vcn = pos / cluster;
    for (const extent& e : extents)
        if (vcn >= e.start_vcn && vcn < e.start_vcn + e.length)
            return (static_cast<std::uint64_t>(e.lcn) + vcn - e.start_vcn) * cluster + pos % cluster;
    // Reaching this point means the test itself asked for a record its extents do not cover. It is
    // reported as a failure and offset 0 is returned so the test can go on.
    ADD_FAILURE() << "record " << n << " lies in no extent";
    return 0;
}

bytes name_attribute(std::uint64_t n) {
    // The name is ASCII, so widening it one char at a time gives the right UTF-16 text.
    const std::string text = "rec " + std::to_string(n);
    return test::resident_attribute(0x30, test::file_name_value(5, std::u16string(text.begin(), text.end()), 1), 0);
}

// A record named "rec N" with the given further attributes.
test::mft_record named(std::uint64_t n, std::vector<bytes> more = {}) {
    // The name attribute comes first and the extra attributes follow in the order given. Record 0
    // passes its $DATA this way.
    test::mft_record r;
    r.attributes.push_back(name_attribute(n));
    for (bytes& a : more) r.attributes.push_back(std::move(a));
    return r;
}

// The MFT's $DATA extent held by one record.
bytes mft_data(std::vector<test::run_spec> runs, std::uint64_t start_vcn, std::uint64_t last_vcn,
               std::uint64_t allocated_clusters, std::uint16_t instance) {
    test::non_resident_attribute a;
    // Each run_spec is {length, LCN change from the previous run}. For example,
    // {{2,4},{2,16},{2,-8}} puts the runs at LCNs 4, 20 and 12, and nullopt marks a sparse run.
    a.runlist = test::encode_runlist(runs);
    a.start_vcn = start_vcn;
    a.last_vcn = last_vcn;
    // The allocated size may differ from the clusters the runs cover, and several tests rely on
    // that. Data and initialized size are set equal to it.
    a.allocated_size = allocated_clusters * cluster;
    a.data_size = a.initialized_size = a.allocated_size;
    // The instance number is what list entries must match, so the broken-list cases vary it.
    a.instance = instance;
    return a.build();
}

test::ntfs_image blank_volume() {
    test::ntfs_boot b;
    b.total_sectors = 4096;  // 2 MiB, 512 clusters
    b.mft_cluster = 4;
    // The image is 4,096 sectors of 512 bytes, or 512 clusters, with the MFT starting at cluster
    // 4.
    return test::ntfs_image(b, 4096 * 512);
}

void place(test::ntfs_image& img, const std::vector<extent>& extents, std::uint64_t n, const test::mft_record& r) {
    // The record is written where the test's extents put it, not where the reader would look.
    img.put(record_offset(extents, n), r.build());
}

void place_named(test::ntfs_image& img, const std::vector<extent>& extents, std::uint64_t first, std::uint64_t end) {
    // Covers the half-open range [first, end).
    for (std::uint64_t n = first; n < end; ++n) place(img, extents, n, named(n));
}

// Reads record n and reports whether it was read, its sector and its name.
struct read_result {
    // Holds read_mft_record's answer: 1 when read, 0 when refused.
    int ok = 0;
    std::uint64_t sector = 0;
    // Holds the placeholders "<fixups>" or "<no name>" when a later step fails, so a failure says
    // which step stopped.
    std::string name;
};

read_result read_named(test::open_ntfs& d, std::uint64_t n) {
    read_result out;
    // The buffer is sized from the loaded layout, so this helper needs load_mft_layout to have
    // run.
    bytes buf(d.mft.mft_record_size);
    out.ok = read_mft_record(d.nv(), n, buf, out.sector);
    if (!out.ok) return out;
    record_header h;
    copy_record_header(buf, h);
    // Fixups are applied before any attribute is searched. The name attribute is then looked for
    // in the record as repaired.
    if (apply_fixups(d.mft, buf, h) != 1) {
        out.name = "<fixups>";
        return out;
    }
    if (find_attribute(d.mft, buf, h, 0x30) != 1) {
        out.name = "<no name>";
        return out;
    }
    // The value starts at the attribute's position in the record plus the value offset from the
    // header copy that find_attribute left in the state.
    const std::size_t value = std::size_t{d.mft.attribute_position} + d.mft.attribute_header_copy.value_offset();
    load_file_name(d.mft, std::span<const std::byte>(buf).subspan(value));
    // The name's UTF-16 characters begin 66 bytes into the name value, and name_length counts
    // them.
    convert_name(d.mft, std::span<const std::byte>(buf).subspan(value + 66), d.mft.file_name_copy.name_length(),
                 out.name);
    return out;
}

// Returns null only when the probe fails. A layout code other than expected is recorded, but the
// volume is still returned.
std::unique_ptr<test::open_ntfs> open_and_load(bytes image, int expected = mft_layout_ok) {
    auto d = test::open_memory_ntfs(std::move(image));
    if (!d) {
        ADD_FAILURE() << "the volume did not probe as NTFS";
        return nullptr;
    }
    std::string subcode;
    EXPECT_EQ(load_mft_layout(d->nv(), subcode), expected);
    return d;
}

// Every record in [0, count) reads from where the extents put it, with its own name.
void expect_all_records(test::open_ntfs& d, const std::vector<extent>& extents, std::uint64_t count) {
    for (std::uint64_t n = 0; n < count; ++n) {
        const read_result r = read_named(d, n);
        ASSERT_EQ(r.ok, 1) << "record " << n;
        // The record's sector is its byte offset under the extents divided by 512.
        EXPECT_EQ(r.sector, record_offset(extents, n) / 512) << "record " << n;
        EXPECT_EQ(r.name, "rec " + std::to_string(n));
    }
    // The count is the allocated size in records, for example 4 clusters * 4 = 16. The first
    // record past it must be refused.
    EXPECT_EQ(read_named(d, count).ok, 0) << "record " << count << " lies beyond the MFT";
}

// --- No attribute list ---------------------------------------------------------

bytes no_list_volume(std::vector<test::run_spec> runs, const std::vector<extent>& extents,
                     std::uint64_t allocated_clusters, std::uint64_t records) {
    test::ntfs_image img = blank_volume();
    // The last VCN is the sum of the run lengths minus 1. For {{2,4},{2,16}} that is 3.
    std::uint64_t last = 0;
    for (const auto& r : runs) last += r.length;
    // Record 0 carries the whole runlist in one $DATA, with no list. Records 1 to records - 1 get
    // only a name.
    place(img, extents, 0, named(0, {mft_data(runs, 0, last - 1, allocated_clusters, 1)}));
    place_named(img, extents, 1, records);
    return img.image;
}

TEST(MftNoList, RecordsOfBothExtentsAreRead) {
    // Records 0-7 lie at LCN 4 and records 8-15 at LCN 20. The runs {2,4},{2,16} give LCN 4 + 16 =
    // 20.
    const std::vector<extent> ex = {{0, 4, 2}, {2, 20, 2}};
    auto d = open_and_load(no_list_volume({{2, 4}, {2, 16}}, ex, 4, 16));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mft.has_list, 0);
    EXPECT_EQ(d->mft.mft_record_size, record_size);
    // The allocated size is 4 clusters * 4,096 = 16,384 bytes.
    EXPECT_EQ(d->mft.mft_allocated_size, 4 * cluster);
    expect_all_records(*d, ex, 16);
}

// Reads jumping between runs, back and forth, each come from their own run; a layout
// loaded next into the same state reads from its own runs, not from the last run met.
TEST(MftNoList, RecordsReadInAnyOrderComeFromTheirOwnRuns) {
    const std::vector<extent> ex = {{0, 4, 2}, {2, 20, 2}, {4, 12, 2}};
    // The third run's change of -8 from LCN 20 puts it at LCN 12, before the second run. Six
    // clusters hold 24 records.
    auto d = open_and_load(no_list_volume({{2, 4}, {2, 16}, {2, -8}}, ex, 6, 24));
    ASSERT_TRUE(d);
    // Each step changes run: for example 20 is VCN 5, 3 is VCN 0 and 9 is VCN 2. Record 19 ends
    // the loop at VCN 4.
    for (const std::uint64_t n : {20u, 3u, 21u, 9u, 8u, 2u, 23u, 16u, 15u, 0u, 19u}) {
        const read_result r = read_named(*d, n);
        ASSERT_EQ(r.ok, 1) << "record " << n;
        EXPECT_EQ(r.sector, record_offset(ex, n) / 512) << "record " << n;
        EXPECT_EQ(r.name, "rec " + std::to_string(n));
    }
    // The last read fell in the third run (VCN 4); the next volume's MFT ends before it.
    const std::vector<extent> other = {{0, 4, 4}};
    // One run of 4 clusters at LCN 4 holds 16 records, so VCN 4 does not exist here.
    auto plain = test::open_memory_ntfs(no_list_volume({{4, 4}}, other, 4, 16));
    ASSERT_TRUE(plain);
    std::string subcode;
    // The new volume is paired with the old mft and cat state, so any run position still cached
    // from the earlier reads would show.
    const ntfs_volume next{*plain->vol, d->mft, d->cat};
    ASSERT_EQ(load_mft_layout(next, subcode), 0);
    std::vector<std::byte> buffer(record_size);
    std::uint64_t sector = 0;
    // Record 17 is VCN 4. It must be refused rather than read through the third run of the earlier
    // layout.
    EXPECT_EQ(read_mft_record(next, 17, buffer, sector), 0);
    ASSERT_EQ(read_mft_record(next, 14, buffer, sector), 1);
    // Record 14 is VCN 3 of the single run at LCN 4.
    EXPECT_EQ(sector, record_offset(other, 14) / 512);
}

TEST(MftNoList, RecordThousandLiesAtSector2032) {
    // 1024-byte records, 512-byte sectors, 8 sectors per cluster: S = 2000, T = 250.
    const std::vector<extent> ex = {{0, 4, 300}};
    test::ntfs_image img = blank_volume();
    // One run of 300 clusters from LCN 4 reaches LCN 303, inside the 512-cluster image.
    place(img, ex, 0, named(0, {mft_data({{300, 4}}, 0, 299, 300, 1)}));
    place(img, ex, 1000, named(1000));
    auto d = open_and_load(img.image);
    ASSERT_TRUE(d);
    const read_result r = read_named(*d, 1000);
    ASSERT_EQ(r.ok, 1);
    // Record 1000 starts at 1,024,000 bytes, which is VCN 250 at offset 0. That maps to LCN 4 +
    // 250 = 254, and 254 * 8 = 2032.
    EXPECT_EQ(r.sector, 2032u);
    EXPECT_EQ(r.name, "rec 1000");
}

TEST(MftNoList, RunsBeyondTheAllocatedSizeAreNotFollowed) {
    const std::vector<extent> ex = {{0, 4, 2}, {2, 20, 2}};
    // The three allocated clusters cover VCN 0-2, but the second run spans VCN 2-3 and reaches
    // past them. The expectations show the whole run is dropped, so record 8 at VCN 2 fails as
    // well.
    auto d = open_and_load(no_list_volume({{2, 4}, {2, 16}}, ex, 3, 16));
    ASSERT_TRUE(d);
    for (std::uint64_t n = 0; n < 8; ++n) EXPECT_EQ(read_named(*d, n).ok, 1) << n;
    for (std::uint64_t n = 8; n < 16; ++n) EXPECT_EQ(read_named(*d, n).ok, 0) << n;
}

TEST(MftNoList, SparseRunReadsAtThePreviousLcn) {
    const std::vector<extent> ex = {{0, 4, 2}};
    // The second run is sparse: VCN 2-3 have no LCN of their own.
    auto d = open_and_load(no_list_volume({{2, 4}, {2, std::nullopt}}, ex, 4, 8));
    ASSERT_TRUE(d);
    const read_result r8 = read_named(*d, 8);
    ASSERT_EQ(r8.ok, 1);
    // Record 8 is VCN 2 at offset 0. Read at the previous run's LCN 4, it lands on the same sector
    // as record 0, and so it carries record 0's name.
    EXPECT_EQ(r8.sector, read_named(*d, 0).sector);
    EXPECT_EQ(r8.name, "rec 0");
}

TEST(MftNoList, RecordNumbersThatOverflowTheSectorOffsetFail) {
    const std::vector<extent> ex = {{0, 4, 2}};
    auto d = open_and_load(no_list_volume({{2, 4}}, ex, 2, 8));
    ASSERT_TRUE(d);
    // The value 2^63 * 1024 wraps to 0 in 64 bits, which would land on record 0. Both numbers must
    // be refused instead.
    EXPECT_EQ(read_named(*d, UINT64_MAX / 2 + 1).ok, 0);
    EXPECT_EQ(read_named(*d, UINT64_MAX).ok, 0);
}

TEST(MftNoList, ReaderRefusesABufferSmallerThanARecord) {
    const std::vector<extent> ex = {{0, 4, 2}};
    auto d = open_and_load(no_list_volume({{2, 4}}, ex, 2, 8));
    ASSERT_TRUE(d);
    bytes small(record_size - 1);
    std::uint64_t sector = 0;
    // Record 1 exists, yet a buffer one byte short of a record is refused.
    EXPECT_EQ(read_mft_record(d->nv(), 1, small, sector), 0);
}

// The scan's read-ahead window gives every record as the reader alone does, also on a
// copy cut inside the MFT's last extent: the window stops at the end of the source,
// and the records beyond it fail as they do without it.
TEST(MftReadAhead, RecordsAndFailuresAreThoseOfSingleReads) {
    // The second extent takes clusters 510-511, the image's last two. The runs give 4 + 506 = 510.
    const std::vector<extent> ex = {{0, 4, 2}, {2, 510, 2}};
    bytes image = no_list_volume({{2, 4}, {2, 506}}, ex, 4, 16);
    // The copy is cut after the first record of cluster 511. Records 8-12 survive (VCN 2 holds
    // 8-11, and 12 begins VCN 3), while 13-15 are cut off and 16 lies past the MFT.
    image.resize(511 * cluster + record_size);
    auto d = open_and_load(image);
    ASSERT_TRUE(d);
    std::vector<read_result> alone;
    for (std::uint64_t n = 0; n <= 16; ++n) alone.push_back(read_named(*d, n));
    for (std::uint64_t n = 0; n <= 12; ++n) EXPECT_EQ(alone[n].ok, 1) << n;
    for (std::uint64_t n = 13; n <= 16; ++n) EXPECT_EQ(alone[n].ok, 0) << n;

    // The window is turned on over the same loaded state. The reads below then go through it.
    start_mft_read_ahead(d->nv());
    ASSERT_TRUE(d->mft.read_window.enabled);
    // Two rounds are run so that the second is served from a window the first has already filled.
    for (int round = 0; round < 2; ++round)
        for (std::uint64_t n = 0; n <= 16; ++n) {
            const read_result r = read_named(*d, n);
            EXPECT_EQ(r.ok, alone[n].ok) << n;
            EXPECT_EQ(r.sector, alone[n].sector) << n;
            EXPECT_EQ(r.name, alone[n].name) << n;
        }
    EXPECT_EQ(read_named(*d, 8).ok, 1);
    // Record 8 starts at 510 * 4096 and the copy ends 5,120 bytes later, which gives 10 sectors.
    EXPECT_EQ(d->mft.read_window.sectors, 10u) << "the window holds records 8 to 12, up to the end of the copy";
    // Stopping releases the window's buffer, and the checks below confirm it.
    stop_mft_read_ahead(d->mft);
    EXPECT_FALSE(d->mft.read_window.enabled);
    EXPECT_EQ(d->mft.read_window.bytes, nullptr);
}

// --- Resident attribute list ---------------------------------------------------

// Record 0 holds VCNs 0-1 at LCN 4 and a resident list; record 3 holds VCNs 2-3 at
// LCN 40. The list also has entries of other types, which are skipped.
struct resident_list_setup {
    // Byte length of the list's second $DATA entry. Only 32 gives a good list.
    std::uint16_t second_length = 32;
    // Record the second $DATA entry points to. Record 3 is the good value; the broken cases use
    // other numbers.
    std::uint64_t second_record = 3;
    // Instance of record 3's $DATA. It matches the entry's 5 only at the default.
    std::uint16_t record3_instance = 5;
};

bytes resident_list_volume(const resident_list_setup& s) {
    const std::vector<extent> ex = {{0, 4, 2}, {2, 40, 2}};
    test::ntfs_image img = blank_volume();
    bytes list;
    // Entries take the type, start VCN, record, instance and, optionally, a length. The last one
    // says VCN 2 onward lies in s.second_record under instance 5.
    for (const bytes& e :
         {test::list_entry(0x10, 0, 0, 0), test::list_entry(0x30, 0, 0, 2), test::list_entry(0x80, 0, 0, 1),
          test::list_entry(0x80, 2, s.second_record, 5, s.second_length)})
        list.insert(list.end(), e.begin(), e.end());
    // Record 0's $DATA runs over VCN 0-1 at LCN 4, but its allocated size of 4 clusters covers the
    // whole MFT, 16 records.
    place(img, ex, 0, named(0, {test::resident_attribute(0x20, list), mft_data({{2, 4}}, 0, 1, 4, 1)}));
    // Record 3 has a runlist of its own, so LCN 40 is given absolutely.
    place(img, ex, 3, named(3, {mft_data({{2, 40}}, 2, 3, 4, s.record3_instance)}));
    place_named(img, ex, 1, 3);
    // Records 0 and 3 are placed above with their extra attributes. These two calls name the rest.
    place_named(img, ex, 4, 16);
    return img.image;
}

TEST(MftResidentList, RecordsOfBothExtentsAreRead) {
    auto d = open_and_load(resident_list_volume({}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mft.has_list, 1);
    EXPECT_EQ(d->mft.list_non_resident, 0);
    // The count includes the entries of other types, not only the $DATA ones.
    EXPECT_EQ(d->mft.list_entry_count, 4u);
    EXPECT_EQ(d->mft.first_extent_last_vcn, 1u);
    EXPECT_TRUE(d->cat.extent_table.empty()) << "a resident list builds no table";
    expect_all_records(*d, {{0, 4, 2}, {2, 40, 2}}, 16);
}

struct broken_list_case {
    const char* name;
    resident_list_setup setup;
};

// Each case breaks one thing about the second $DATA entry or record 3.
class MftResidentListBroken : public testing::TestWithParam<broken_list_case> {};

// The first extent is found through the list's first $DATA entry before the broken
// one is reached; records of the second extent are not readable.
TEST_P(MftResidentListBroken, OnlyTheFirstExtentIsReadable) {
    auto d = open_and_load(resident_list_volume(GetParam().setup));
    ASSERT_TRUE(d);
    // Records 0-7 are VCN 0-1, the extent held by record 0 itself.
    for (std::uint64_t n = 0; n < 8; ++n) EXPECT_EQ(read_named(*d, n).ok, 1) << n;
    for (std::uint64_t n = 8; n < 16; ++n) EXPECT_EQ(read_named(*d, n).ok, 0) << n;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MftResidentListBroken,
    testing::Values(broken_list_case{"EntryLengthNot32", {31, 3, 5}},
                    broken_list_case{"InstanceDiffersFromAttributeId", {32, 3, 6}},
                    broken_list_case{"ExtensionRecordBeyondFirstExtent", {32, 9, 5}},
                    broken_list_case{"ExtensionRecordAbove32Bits", {32, (std::uint64_t{1} << 32) | 3, 5}}),
    [](const testing::TestParamInfo<broken_list_case>& info) { return std::string(info.param.name); });

TEST(MftResidentList, HundredByteListGivesThreeEntries) {
    const std::vector<extent> ex = {{0, 4, 2}};
    test::ntfs_image img = blank_volume();
    bytes list;
    for (int i = 0; i < 3; ++i) {
        const bytes e = test::list_entry(0x80, 0, 0, 1);
        list.insert(list.end(), e.begin(), e.end());
    }
    // Three 32-byte entries take 96 bytes, and the four padding bytes make no fourth entry.
    list.resize(100, std::byte{0x7E});
    place(img, ex, 0, named(0, {test::resident_attribute(0x20, list), mft_data({{2, 4}}, 0, 1, 2, 1)}));
    auto d = open_and_load(img.image);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mft.list_entry_count, 3u);
}

// --- Non-resident attribute list -----------------------------------------------

// Three extents: record 0 (VCNs 0-1 at LCN 4), record 3 (2-3 at LCN 40) and record 9,
// which lies in the second extent (4-5 at LCN 60). The list lies in cluster 30.
struct non_resident_setup {
    // Instance of record 9's $DATA. It matches the list entry's 6 only at the default.
    std::uint16_t record9_instance = 6;
    // Start VCN of record 9's $DATA. It matches the entry's 4 only at the default.
    std::uint64_t record9_start = 4;
};

// With four records per cluster these hold records 0-7, 8-15 and 16-23.
const std::vector<extent> three_extents = {{0, 4, 2}, {2, 40, 2}, {4, 60, 2}};

bytes non_resident_list_volume(const non_resident_setup& s) {
    test::ntfs_image img = blank_volume();
    bytes list;
    // The VCN 4 entry comes before the VCN 2 entry. The table is still expected in VCN order.
    for (const bytes& e : {test::list_entry(0x10, 0, 0, 0), test::list_entry(0x80, 0, 0, 1),
                           test::list_entry(0x80, 4, 9, 6), test::list_entry(0x80, 2, 3, 5)})
        list.insert(list.end(), e.begin(), e.end());
    img.put_cluster(30, list);
    test::non_resident_attribute la;
    la.type = 0x20;
    // The list takes one cluster at LCN 30, but only its 128 bytes of data count.
    la.runlist = test::encode_runlist({{1, 30}});
    la.last_vcn = 0;
    la.allocated_size = cluster;
    la.data_size = la.initialized_size = list.size();
    place(img, three_extents, 0, named(0, {la.build(), mft_data({{2, 4}}, 0, 1, 6, 1)}));
    place(img, three_extents, 3, named(3, {mft_data({{2, 40}}, 2, 3, 6, 5)}));
    // Record 9 is VCN 2 and lies inside record 3's extent, so it can only be found once that
    // extent is known.
    place(img, three_extents, 9,
          named(9, {mft_data({{2, 60}}, s.record9_start, s.record9_start + 1, 6, s.record9_instance)}));
    place_named(img, three_extents, 1, 3);
    place_named(img, three_extents, 4, 9);
    place_named(img, three_extents, 10, 24);
    return img.image;
}

TEST(MftNonResidentList, ExtentTableCoversAllExtents) {
    auto d = open_and_load(non_resident_list_volume({}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mft.has_list, 1);
    EXPECT_EQ(d->mft.list_non_resident, 1);
    EXPECT_EQ(d->mft.list_entry_count, 4u);
    const auto& t = d->cat.extent_table;
    ASSERT_EQ(t.size(), 3u);
    // Each entry lists its start VCN, LCN, length and last VCN. For example {0,4,2,1} covers VCN
    // 0-1.
    const extent_entry expected[] = {{0, 4, 2, 1}, {2, 40, 2, 3}, {4, 60, 2, 5}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t[i].start_vcn, expected[i].start_vcn) << i;
        EXPECT_EQ(t[i].lcn, expected[i].lcn) << i;
        EXPECT_EQ(t[i].length, expected[i].length) << i;
        EXPECT_EQ(t[i].last_vcn, expected[i].last_vcn) << i;
    }
    expect_all_records(*d, three_extents, 24);
    // Building the table again on a state that already holds it still reports 1.
    EXPECT_EQ(build_mft_extent_table(d->nv()), 1);
}

struct partial_table_case {
    const char* name;
    non_resident_setup setup;
};

class MftNonResidentListPartial : public testing::TestWithParam<partial_table_case> {};

TEST_P(MftNonResidentListPartial, TableStopsAfterTheGoodExtents) {
    auto d = open_and_load(non_resident_list_volume(GetParam().setup));
    ASSERT_TRUE(d);
    // Record 9's extent is rejected, so the table keeps the first two.
    EXPECT_EQ(d->cat.extent_table.size(), 2u);
    d->cat.extent_table.clear();
    EXPECT_EQ(build_mft_extent_table(d->nv()), 0);
    // A rebuild reports 0 yet keeps what it appended before the bad extent.
    EXPECT_EQ(d->cat.extent_table.size(), 2u) << "the entries appended before the failure stay";
    // Records 8-15 use record 3's extent and still read. Records 16-23 needed record 9's.
    for (std::uint64_t n = 0; n < 16; ++n) EXPECT_EQ(read_named(*d, n).ok, 1) << n;
    for (std::uint64_t n = 16; n < 24; ++n) EXPECT_EQ(read_named(*d, n).ok, 0) << n;
}

INSTANTIATE_TEST_SUITE_P(Cases, MftNonResidentListPartial,
                         testing::Values(partial_table_case{"InstanceMismatch", {7, 4}},
                                         partial_table_case{"StartVcnDiffersFromEntry", {6, 5}}),
                         [](const testing::TestParamInfo<partial_table_case>& info) {
                             return std::string(info.param.name);
                         });

// A non-resident list of exactly the buffer's size; the last entry carries a mark.
bytes full_list_volume(test::ntfs_boot boot, std::uint64_t image_size, std::uint64_t list_lcn) {
    test::ntfs_image img(boot, image_size);
    const std::uint64_t cs = img.cluster_size();
    // A positive clusters_per_mft_record counts clusters. Otherwise the record holds 2^(-value)
    // bytes; for example -10 gives 1,024.
    const std::uint32_t rs = boot.clusters_per_mft_record > 0
                                 ? static_cast<std::uint32_t>(boot.clusters_per_mft_record * cs)
                                 : (1u << -boot.clusters_per_mft_record);
    bytes list;
    // 3,200 entries of 32 bytes make 102,400 bytes.
    for (std::uint64_t i = 0; i < 3200; ++i) {
        const bytes e = i == 0      ? test::list_entry(0x80, 0, 0, 1)
                        : i == 3199 ? test::list_entry(0x40, 0xABCDEF, 0, 0)
                                    : test::list_entry(0x10, i, 0, 0);
        list.insert(list.end(), e.begin(), e.end());
    }
    // Rounded up: 25 clusters at 4,096 bytes, 67 at 1,536.
    const std::uint64_t list_clusters = (list.size() + cs - 1) / cs;
    img.put_cluster(list_lcn, list);
    test::non_resident_attribute la;
    la.type = 0x20;
    la.runlist = test::encode_runlist({{list_clusters, static_cast<std::int64_t>(list_lcn)}});
    la.last_vcn = list_clusters - 1;
    la.allocated_size = list_clusters * cs;
    la.data_size = la.initialized_size = list.size();
    test::non_resident_attribute data;
    // The MFT covers four records rounded up to whole clusters: 1 cluster of 4,096, or 4 of 1,536.
    const std::uint64_t mft_clusters = (4 * rs + cs - 1) / cs;
    data.runlist = test::encode_runlist({{mft_clusters, static_cast<std::int64_t>(boot.mft_cluster)}});
    data.last_vcn = mft_clusters - 1;
    data.allocated_size = data.data_size = data.initialized_size = mft_clusters * cs;
    data.instance = 1;
    test::mft_record r0 = named(0, {la.build(), data.build()});
    // Record 0 is built at the volume's record size, which can differ from 1,024.
    r0.size = rs;
    img.put_cluster(boot.mft_cluster, r0.build());
    return img.image;
}

TEST(MftNonResidentList, ListOfExactly102400BytesIsRead) {
    test::ntfs_boot b;
    b.total_sectors = 4096;
    const bytes image = full_list_volume(b, 4096 * 512, 100);
    auto d = open_and_load(image);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mft.list_entry_count, 3200u);
    // The whole list is loaded, including its final mark.
    EXPECT_EQ(le_reader(d->mft.list).u64_or(3199 * 32 + 8), 0xABCDEFu);
    ASSERT_EQ(d->cat.extent_table.size(), 1u);
    // Only one $DATA entry exists, so the table holds record 0's single extent.
    EXPECT_EQ(d->cat.extent_table[0].lcn, 4);
}

TEST(MftNonResidentList, SectorSizeThatDoesNotDivideTheListStaysInTheBuffer) {
    // 1536-byte sectors and clusters: the 67th sector of the list reaches 512 bytes
    // past the 102,400-byte buffer.
    test::ntfs_boot b;
    // Sectors, clusters and records are all 1,536 bytes here.
    b.bytes_per_sector = 1536;
    b.sectors_per_cluster = 1;
    b.clusters_per_mft_record = 1;
    b.total_sectors = 700;
    b.mft_cluster = 4;
    // The list's 67 clusters, 200-266, fit within the 700-cluster volume.
    const bytes image = full_list_volume(b, 700 * 1536, 200);
    // 1,536-byte clusters are no power of two: the probe takes this for no NTFS
    // volume. The list must stay in its buffer all the same, so the drive is
    // selected with the geometry the probe read before it refused.
    auto d = std::make_unique<test::open_ntfs>();
    d->app.host.add_memory(std::make_shared<platform::memory_source>(image), 'E', 3);
    enumerate_drives(d->app);
    ASSERT_EQ(d->app.g_drives.size(), 1u);
    CDriveRecord& drive = d->app.g_drives[0];
    query_drive(d->app, "E:\\", drive, false);
    EXPECT_EQ(probe_boot_sector(d->app, drive), probe_not_usable);
    // The record size is set by hand to match one 1,536-byte cluster per record.
    d->app.mft_record_size = 1536;
    d->vol = std::make_unique<VolumeState>(d->app);
    d->vol->select_drive(0);
    d->vol->scan_handle = open_volume(d->app, 'E');
    std::string subcode;
    EXPECT_EQ(load_mft_layout(d->nv(), subcode), mft_layout_ok);
    // The probe's sector and cluster sizes stayed on the drive record even though it refused the
    // volume.
    ASSERT_EQ(d->vol->current_drive->bytes_per_sector, 1536);
    ASSERT_EQ(d->vol->current_drive->cluster_size, 1536u);
    EXPECT_EQ(d->mft.mft_record_size, 1536u);
    // 67 sectors were read, but the list buffer still holds exactly 102,400 bytes.
    EXPECT_EQ(d->mft.list.size(), 102400u);
    EXPECT_EQ(d->mft.list_entry_count, 3200u);
    EXPECT_EQ(le_reader(d->mft.list).u64_or(3199 * 32 + 8), 0xABCDEFu);
}

// --- Failure codes of load_mft_layout --------------------------------------------

struct layout_case {
    const char* name;
    // Builds the image the case loads.
    bytes (*make)();
    int expected;
    // The subcode expected afterwards. "unset" means load_mft_layout left it untouched.
    const char* subcode;
};

class MftLayoutCodes : public testing::TestWithParam<layout_case> {};

TEST_P(MftLayoutCodes, GivesTheScanErrorCode) {
    const layout_case& c = GetParam();
    auto d = test::open_memory_ntfs(c.make());
    ASSERT_TRUE(d);
    // It is preset so the test can see whether the call writes it at all. In the shown cases, only
    // the list-size code writes it, as the size in decimal.
    std::string subcode = "unset";
    EXPECT_EQ(load_mft_layout(d->nv(), subcode), c.expected);
    EXPECT_EQ(subcode, c.subcode);
}

bytes with_record0(std::vector<bytes> attributes, std::uint64_t mft_cluster = 4) {
    test::ntfs_boot b;
    b.total_sectors = 4096;
    b.mft_cluster = mft_cluster;
    test::ntfs_image img(b, 4096 * 512);
    test::mft_record r = named(0, std::move(attributes));
    // Clusters past 512 lie outside the 512-cluster image. The boot sector then points nowhere and
    // no record is written.
    if (mft_cluster < 512) img.put_cluster(mft_cluster, r.build());
    return img.image;
}

bytes non_resident_list_of(std::uint64_t size) {
    test::non_resident_attribute la;
    la.type = 0x20;
    // The list is allocated as 30 clusters at LCN 100, but only its data size varies between
    // cases.
    la.runlist = test::encode_runlist({{30, 100}});
    la.last_vcn = 29;
    la.allocated_size = 30 * cluster;
    la.data_size = la.initialized_size = size;
    return la.build();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, MftLayoutCodes,
    testing::Values(
        layout_case{"Ordinary",
                    [] {
                        return with_record0({mft_data({{2, 4}}, 0, 1, 2, 1)});
                    },
                    0, "unset"},
        layout_case{"Record0Unreadable",
                    [] {
                        // Cluster 100,000 lies beyond the image, so record 0 cannot be read.
                        return with_record0({mft_data({{2, 4}}, 0, 1, 2, 1)}, 100000);
                    },
                    7, "unset"},
        layout_case{"Record0Fixups",
                    [] {
                        bytes img = with_record0({mft_data({{2, 4}}, 0, 1, 2, 1)});
                        // Zeroing the 16-bit field at byte 6 of record 0 breaks its fixups.
                        test::put_u16(img, 4 * cluster + 6, 0);
                        return img;
                    },
                    8, "unset"},
        layout_case{"ResidentListOutsideRecord",
                    [] {
                        bytes list = test::list_entry(0x80, 0, 0, 1);
                        bytes attr = test::resident_attribute(0x20, list);
                        test::put_u32(attr, 16, 1000);  // value length reaching past the record
                        return with_record0({attr, mft_data({{2, 4}}, 0, 1, 2, 1)});
                    },
                    9, "unset"},
        layout_case{"ListLargerThanTheBuffer",
                    [] {
                        // 102,401 is one byte over the 102,400-byte list buffer.
                        return with_record0({non_resident_list_of(102401), mft_data({{2, 4}}, 0, 1, 2, 1)});
                    },
                    14, "102401"},
        layout_case{
            "ListOfFourGiB",
            [] {
                // The subcode 4294967296 shows the size is reported in full 64 bits, not cut to
                // 32.
                return with_record0({non_resident_list_of(std::uint64_t{1} << 32), mft_data({{2, 4}}, 0, 1, 2, 1)});
            },
            14, "4294967296"},
        layout_case{"DataNotAtVcnZeroWithList",
                    [] {
                        return with_record0({test::resident_attribute(0x20, test::list_entry(0x80, 5, 0, 1)),
                                             mft_data({{2, 4}}, 5, 6, 2, 1)});
                    },
                    11, "unset"},
        layout_case{"DataNotAtVcnZeroWithoutList",
                    [] {
                        // Without a list, the same start VCN is not refused.
                        return with_record0({mft_data({{2, 4}}, 5, 6, 2, 1)});
                    },
                    0, "unset"},
        layout_case{"NoData", [] { return with_record0({}); }, 12, "unset"},
        layout_case{"NoDataWithList",
                    [] { return with_record0({test::resident_attribute(0x20, test::list_entry(0x80, 0, 0, 1))}); }, 12,
                    "unset"}),
    [](const testing::TestParamInfo<layout_case>& info) { return std::string(info.param.name); });

TEST(MftLayoutCodes, ListAboveTheBufferButWithinAClusterGivesTen) {
    // 1024-byte sectors and 128 sectors per cluster: 131,072-byte clusters.
    test::ntfs_boot b;
    b.bytes_per_sector = 1024;
    b.sectors_per_cluster = 128;
    b.total_sectors = 1024;
    b.mft_cluster = 1;
    // 1,024 sectors of 1,024 bytes make eight clusters. The MFT is at cluster 1 and the list at
    // cluster 5.
    test::ntfs_image img(b, 1024 * 1024);
    test::non_resident_attribute la;
    la.type = 0x20;
    la.runlist = test::encode_runlist({{1, 5}});
    la.allocated_size = 131072;
    // One allocated cluster could hold this list. It is refused for passing the 102,400-byte
    // buffer, not for its clusters.
    la.data_size = la.initialized_size = 102401;
    img.put_cluster(1, named(0, {la.build(), mft_data({{1, 1}}, 0, 0, 1, 1)}).build());
    auto d = test::open_memory_ntfs(img.image);
    ASSERT_TRUE(d);
    std::string subcode;
    EXPECT_EQ(load_mft_layout(d->nv(), subcode), mft_list_too_large);
    EXPECT_EQ(subcode, "102401");
}

TEST(MftLayout, ReloadingReplacesThePreviousLayout) {
    auto d = open_and_load(non_resident_list_volume({}));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->cat.extent_table.size(), 3u);
    // The same state loads a plain volume next: no list, no table left over.
    auto plain = test::open_memory_ntfs(no_list_volume({{2, 4}}, {{0, 4, 2}}, 2, 8));
    ASSERT_TRUE(plain);
    std::string subcode;
    // The old state with the three-extent table loads a volume that has no list.
    ASSERT_EQ(load_mft_layout(ntfs_volume{*plain->vol, d->mft, d->cat}, subcode), 0);
    EXPECT_EQ(d->mft.has_list, 0);
    EXPECT_TRUE(d->cat.extent_table.empty());
    // Releasing empties record 0's copy and clears the held flag.
    release_mft_buffers(d->mft);
    EXPECT_EQ(d->mft.mft_buffers_held, 0);
    EXPECT_TRUE(d->mft.record0.empty());
}

TEST(MftReader, NothingIsReadWithoutALoadedLayout) {
    auto d = test::open_memory_ntfs(no_list_volume({{2, 4}}, {{0, 4, 2}}, 2, 8));
    ASSERT_TRUE(d);
    bytes buf(record_size);
    std::uint64_t sector = 0;
    // A freshly opened volume whose layout was never loaded reads nothing.
    EXPECT_EQ(read_mft_record(d->nv(), 1, buf, sector), 0);
}

}  // namespace
}  // namespace kestrova
