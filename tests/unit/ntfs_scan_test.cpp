// The NTFS scan passes on volumes built byte by byte: which records each pass takes
// and what it copies from them, the options, the first-run test, the protected-files
// phase, a stopped scan, the result codes and the texts the scan shows.
#include "ntfs/ntfs_scan.hpp"
#include "catalogue/catalogue_state.hpp"
#include "ntfs_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace kestrova {
namespace {

using test::bytes;

// Two distinct times, so a test can tell where a row's time came from: created goes into
// $STANDARD_INFORMATION and accessed into the $FILE_NAME value.
constexpr std::uint64_t created = 131'000'000'000'000'000ull;
constexpr std::uint64_t accessed = 132'000'000'000'000'000ull;
// The $FILE_NAME flag bit that the folder cases set or clear; without it an in-use folder gets
// kind 9 instead of 3.
constexpr std::uint32_t index_flag = 0x10000000;

// Resident attribute of type 0x10 ($STANDARD_INFORMATION) carrying the creation time and the
// attribute bits.
bytes standard_info(std::uint64_t time = created, std::uint32_t attributes = 0) {
    return test::resident_attribute(0x10, test::standard_info_value(time, attributes));
}
// Resident $FILE_NAME (type 0x30) naming the parent record, with the accessed time inside the
// value.
bytes name_attr(std::uint64_t parent, const std::u16string& name, std::uint32_t flags = 0) {
    return test::resident_attribute(0x30, test::file_name_value(parent, name, 3, flags, accessed));
}
// Resident $DATA (type 0x80) made of size filler bytes. The flags go into the attribute header,
// which is how the compressed and encrypted cases are built.
bytes resident_data(std::size_t size, std::uint16_t flags = 0) {
    return test::resident_attribute(0x80, bytes(size, std::byte{'d'}), 0, flags);
}
// Non-resident $DATA whose sizes all equal initialized, with the allocated size rounded up to
// whole 4 KiB clusters, so 5000 bytes gives 8192 allocated and a last VCN of 2. The compressed
// value is written as the header's compressed size, which the scan copies into the row.
bytes non_resident_data(std::uint64_t initialized, std::vector<test::run_spec> runs, std::uint16_t flags = 0,
                        std::uint64_t compressed = 0x1234) {
    test::non_resident_attribute a;
    a.runlist = test::encode_runlist(runs);
    a.initialized_size = a.data_size = initialized;
    a.allocated_size = (initialized + 4095) / 4096 * 4096;
    a.flags = flags;
    a.compressed_size = compressed;
    a.last_vcn = a.allocated_size / 4096;
    return a.build();
}

// flags is the record header's flag word, in which these tests use 0x0001 for in use and 0x0002
// for a folder record. The name flags default to the index flag, and time goes into
// $STANDARD_INFORMATION.
test::mft_record folder_record(std::uint16_t flags, std::uint64_t parent, const std::u16string& name,
                               std::uint32_t name_flags = index_flag, std::uint64_t time = created) {
    return {.flags = flags, .attributes = {standard_info(time), name_attr(parent, name, name_flags)}};
}
test::mft_record file_record(std::uint16_t flags, std::uint64_t parent, const std::u16string& name, bytes data,
                             std::uint32_t attributes = 0) {
    return {.flags = flags, .attributes = {standard_info(created, attributes), name_attr(parent, name), data}};
}

// A volume of 8 MiB (512-byte sectors, 4 KiB clusters, 1 KiB records) whose MFT at
// cluster 4 holds 32 records: $MFT, the root folder and whatever a test adds.
struct volume {
    test::ntfs_boot boot;
    std::map<std::uint64_t, test::mft_record> records;

    // Record 0 is $MFT, whose unnamed $DATA maps 8 clusters from LCN 4, that is, the 32 records
    // the scan walks. Record 5 is the root folder, which is its own parent.
    volume() {
        test::non_resident_attribute mft;
        mft.runlist = test::encode_runlist({{8, 4}});
        mft.last_vcn = 7;
        mft.allocated_size = mft.data_size = mft.initialized_size = 8 * 4096;
        records[0] = {.flags = 0x0001, .attributes = {standard_info(), name_attr(5, u"$MFT"), mft.build()}};
        records[5] = folder_record(0x0003, 5, u".");
    }
    // Each record is written n * 1024 bytes from the MFT's first cluster; records missing from the
    // map stay zero bytes.
    bytes build() const {
        test::ntfs_image img(boot, boot.total_sectors * boot.bytes_per_sector);
        for (const auto& [n, r] : records) img.put_cluster(boot.mft_cluster, r.build(), n * 1024);
        return img.image;
    }
};

// Remembers what the scan shows.
struct RecordingUi : ScanUi {
    // Each setter appends, so a test can compare the whole sequence of texts in the order the scan
    // showed them.
    std::vector<std::string> bar_texts, titles, statuses, buttons, first_captions, second_captions;
    // Runs after each second-caption update, so a test can raise the stop flag at a chosen point
    // of the scan.
    std::function<void(RecordingUi&)> on_second_caption;
    std::uint32_t steps = 0;
    std::uint32_t range = 0;
    void set_bar_status_text(std::string_view t) override { bar_texts.emplace_back(t); }
    void set_window_text(std::string_view t) override { titles.emplace_back(t); }
    void set_status_text(std::string_view t) override { statuses.emplace_back(t); }
    void set_button_caption(std::string_view t) override { buttons.emplace_back(t); }
    void set_first_caption(std::string_view t) override { first_captions.emplace_back(t); }
    void set_second_caption(std::string_view t) override {
        second_captions.emplace_back(t);
        if (on_second_caption) on_second_caption(*this);
    }
    // Only the upper bound is kept; together with steps it shows how many records each pass
    // walked.
    void set_progress_range(std::uint32_t, std::uint32_t high) override { range = high; }
    void step_progress() override { ++steps; }
};

// Holds every object that NtfsScan refers to. It lives behind a unique_ptr so that those
// references, and the pointer captured by the restore-pass lambda, stay valid after scan returns
// it.
struct scan_run {
    std::unique_ptr<test::open_ntfs> d;
    RecordingUi ui;
    std::atomic<std::int32_t> stop{0};
    std::uint64_t current = 0, deleted = 0, svi = 0;
    std::int32_t code = -1;
    std::string subcode;
    int result = -1;
    int restore_calls = 0;
    std::function<void(scan_run&)> in_restore_pass;  // run by the restore pass

    // Copies every catalogue row in catalogue order; the callback returns true to keep walking.
    std::vector<CCatalogueRecord> records() const {
        std::vector<CCatalogueRecord> out;
        d->cat.catalogue->for_each(0, d->cat.catalogue->size(), [&](std::size_t, const CCatalogueRecord& r) {
            out.push_back(r);
            return true;
        });
        return out;
    }
    // The first row with that name, or none; stream rows are found under their "file:stream" name.
    std::optional<CCatalogueRecord> find(const std::string& name) const {
        for (const auto& r : records())
            if (r.name == name) return r;
        return std::nullopt;
    }
};

// include_empty and volume_info_missing feed the scan's options. The before hook gets the opened
// volume after the catalogue has begun and before scan_ntfs runs.
struct scan_options {
    std::int32_t include_empty = 0;
    std::uint32_t volume_info_missing = 0;
    std::function<void(scan_run&)> before = {};
};

// Opens the built image in memory, begins the catalogue and runs scan_ntfs once; if the probe
// fails, result stays -1 and no scan runs.
std::unique_ptr<scan_run> scan(const volume& v, scan_options o = {}) {
    auto s = std::make_unique<scan_run>();
    s->d = test::open_memory_ntfs(v.build());
    if (!s->d) {
        ADD_FAILURE() << "the volume did not probe as NTFS";
        return s;
    }
    s->d->vol->current_drive->volume_info_missing = o.volume_info_missing;
    // Set before begin_catalogue, the same order the broken-record test follows.
    s->d->cat.current_drive_code = 2;
    s->d->cat.begin_catalogue();
    // The hook runs after begin_catalogue, so it can change the catalogue limit, the record size
    // or the UI callbacks that the scan will then use.
    if (o.before) o.before(*s);
    NtfsScan n{.vol = *s->d->vol,
               .mft = s->d->mft,
               .cat = s->d->cat,
               .ui = s->ui,
               .stop_requested = s->stop,
               .current_record = s->current,
               .deleted_files_found = s->deleted,
               .include_empty_files = o.include_empty,
               .scan_error_code = s->code,
               .scan_error_subcode = s->subcode,
               .svi_record = s->svi,
               .restore_pass = [p = s.get()] {
                   // Counts how often the scan entered the protected-files phase.
                   ++p->restore_calls;
                   if (p->in_restore_pass) p->in_restore_pass(*p);
               }};
    s->result = scan_ntfs(n);
    return s;
}

// Names of all rows in catalogue order, the form most of the expectations compare.
std::vector<std::string> names(const scan_run& s) {
    std::vector<std::string> out;
    for (const auto& r : s.records()) out.push_back(r.name);
    return out;
}

// --- Folders -------------------------------------------------------------------

struct folder_case {
    const char* name;
    std::uint16_t flags;
    std::uint32_t name_flags;
    // Expected catalogue kind and attribute byte for the folder's row.
    std::int32_t kind;
    std::uint8_t attributes;
};

class NtfsScanFolders : public testing::TestWithParam<folder_case> {};

// Each folder holds a deleted file, so that pruning leaves it in place.
TEST_P(NtfsScanFolders, KindAndAttributesFromTheFlags) {
    const folder_case& c = GetParam();
    volume v;
    // The folder's parent is record 5, the root, so its row lands at depth 1 under the drive row.
    v.records[20] = folder_record(c.flags, 5, u"F", c.name_flags);
    v.records[21] = file_record(0x0000, 20, u"inside", resident_data(10));
    auto s = scan(v);
    ASSERT_EQ(s->result, ntfs_scan_ok);
    const auto f = s->find("F");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, c.kind);
    EXPECT_EQ(f->attributes, c.attributes);
    EXPECT_EQ(f->depth, 1);
    EXPECT_EQ(f->timestamp, created);
    EXPECT_EQ(f->parent_record_number, 5u);
    EXPECT_EQ(f->mft_record_number, 20u);
    EXPECT_EQ(f->start_position, 32u + 20 * 2);  // MFT at sector 32, two sectors per record
    EXPECT_EQ(f->record_sector, f->start_position);
    EXPECT_EQ(f->size, 42u);
    EXPECT_EQ(f->data_resident, 1);
    // The root's own "." row is gone after the pruning, while F stays because the deleted file
    // "inside" lies below it; "scan2 dummy" is the end-marker row.
    EXPECT_EQ(names(*s), (std::vector<std::string>{"drive", "F", "inside", "scan2 dummy"}));
}

// A deleted folder (0x0002) gives kind 4, and an in-use folder with the index flag gives kind 3;
// clearing the name flag makes it 9. Header bits 0x0006 give kind 11 and no folder attribute bit.
INSTANTIATE_TEST_SUITE_P(Cases, NtfsScanFolders,
                         testing::Values(folder_case{"Deleted", 0x0002, index_flag, 4, 0x10},
                                         folder_case{"InUseWithIndex", 0x0003, index_flag, 3, 0x10},
                                         folder_case{"InUseWithoutIndexFlag", 0x0003, 0, 9, 0x10},
                                         folder_case{"OtherFlagBits", 0x0006, index_flag, 11, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Files -----------------------------------------------------------------------

struct file_case {
    const char* name;
    std::uint16_t flags;
    bytes data;
    // Whether the second pass makes a row for this record; the fields below are checked only when
    // it does.
    bool listed;
    std::int32_t kind = 2;
    std::uint64_t size = 0;
    std::int32_t resident = 1;
    // Expected start_in_use value, the outcome of the first-run test.
    std::uint8_t start_in_use = 0;
    std::uint8_t data_flags = 0;
    std::uint64_t compressed_size = 0;
};

// In-use and empty files get no row. For non-resident data the first run is tested only up to
// 10240 bytes: a first run of two clusters (8192 bytes) flags 10240 but not 10241. On this
// 2048-cluster volume an LCN of 2046 or a negative LCN is flagged, while 2045 is not. The
// compressed flag gives data flag 1 only on non-resident data; encrypted gives 2, sparse gives 4,
// and sparse with compressed gives 0.
std::vector<file_case> file_cases() {
    return {
        {"ResidentData", 0x0000, resident_data(300), true, 2, 300},
        {"EmptyFile", 0x0000, resident_data(0), false},
        {"InUseFile", 0x0001, resident_data(10), false},
        {"OtherFlagBits", 0x0004, resident_data(10), true, 11, 10},
        {"NonResident", 0x0000, non_resident_data(5000, {{2, 100}}), true, 2, 5000, 0, 0, 0, 0x1234},
        {"FirstRunTooShort", 0x0000, non_resident_data(10240, {{2, 100}}), true, 2, 10240, 0, 1, 0, 0x1234},
        {"TooLargeForTheTest", 0x0000, non_resident_data(10241, {{2, 100}}), true, 2, 10241, 0, 0, 0, 0x1234},
        {"FirstRunNearTheEnd", 0x0000, non_resident_data(100, {{1, 2046}}), true, 2, 100, 0, 1, 0, 0x1234},
        {"FirstRunJustInside", 0x0000, non_resident_data(100, {{1, 2045}}), true, 2, 100, 0, 0, 0, 0x1234},
        {"FirstRunNegative", 0x0000, non_resident_data(100, {{1, -5}}), true, 2, 100, 0, 1, 0, 0x1234},
        {"Compressed", 0x0000, non_resident_data(100, {{1, 100}}, 0x0001, 777), true, 2, 100, 0, 0, 1, 777},
        {"CompressedFlagOnResident", 0x0000, resident_data(10, 0x0001), true, 2, 10, 1, 0, 0},
        {"Encrypted", 0x0000, resident_data(10, 0x4000), true, 2, 10, 1, 0, 2},
        {"Sparse", 0x0000, non_resident_data(100, {{1, 100}}, 0x8000), true, 2, 100, 0, 0, 4, 0x1234},
        {"SparseAndCompressed", 0x0000, non_resident_data(100, {{1, 100}}, 0x8001), true, 2, 100, 0, 0, 0, 0x1234},
    };
}

TEST(NtfsScanFiles, WhatTheSecondPassTakesAndCopies) {
    const auto cases = file_cases();
    volume v;
    // One record per case from 16 upward, each named after its case and placed in the root.
    std::uint64_t n = 16;
    for (const auto& c : cases) {
        const std::string name = c.name;
        v.records[n++] = file_record(c.flags, 5, std::u16string(name.begin(), name.end()), c.data);
    }
    auto s = scan(v);
    ASSERT_EQ(s->result, ntfs_scan_ok);
    std::uint64_t listed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = s->find(c.name);
        ASSERT_EQ(r.has_value(), c.listed);
        if (!r) continue;
        ++listed;
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->size, c.size);
        EXPECT_EQ(r->data_resident, c.resident);
        EXPECT_EQ(r->start_in_use, c.start_in_use);
        EXPECT_EQ(r->data_flags, c.data_flags);
        EXPECT_EQ(r->compressed_size, c.compressed_size);
        // Files take their timestamp from $FILE_NAME (accessed), unlike folders.
        EXPECT_EQ(r->timestamp, accessed);
        EXPECT_EQ(r->attributes, 0);
        EXPECT_EQ(r->depth, 1);
    }
    // Every listed file counts as a deleted file found.
    EXPECT_EQ(s->deleted, listed);
    // The record counter ends at the MFT's 32 records.
    EXPECT_EQ(s->current, 32u);
}

// The times shown are those of $STANDARD_INFORMATION, for files and folders alike;
// `timestamp` keeps what the tree rebuild needs.
TEST(NtfsScanFiles, TimesFromTheStandardInformation) {
    // Two more times are written into the $STANDARD_INFORMATION value at offsets 8 and 24, its
    // modified and accessed slots, so that all three times differ.
    constexpr std::uint64_t modified = 133'502'256'000'000'000ull, si_accessed = 133'502'257'000'000'000ull;
    bytes si = test::standard_info_value(created);
    test::put_u64(si, 8, modified);
    test::put_u64(si, 24, si_accessed);
    volume v;
    v.records[20] = {.flags = 0x0002,
                     .attributes = {test::resident_attribute(0x10, si), name_attr(5, u"F", index_flag)}};
    v.records[21] = {.flags = 0x0000,
                     .attributes = {test::resident_attribute(0x10, si), name_attr(20, u"f.txt"), resident_data(10)}};
    auto s = scan(v);
    ASSERT_EQ(s->result, ntfs_scan_ok);
    // Both the deleted folder and the deleted file inside it must report the three
    // $STANDARD_INFORMATION times.
    for (const char* name : {"F", "f.txt"}) {
        const auto r = s->find(name);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->times, ntfs_entry_times(created, modified, si_accessed)) << name;
        ASSERT_TRUE(modified_time(r->times));
        EXPECT_EQ(iso8601(*modified_time(r->times)), "2024-01-20T12:00:00Z");
    }
    EXPECT_EQ(s->find("F")->timestamp, created);
    EXPECT_EQ(s->find("f.txt")->timestamp, accessed);
}

TEST(NtfsScanFiles, EmptyFilesNeedTheOption) {
    volume v;
    v.records[16] = file_record(0x0000, 5, u"empty", resident_data(0));
    // Each call scans a fresh image, so the second result shows that the option alone adds the
    // zero-length file.
    EXPECT_FALSE(scan(v)->find("empty"));
    EXPECT_TRUE(scan(v, {.include_empty = 1})->find("empty"));
}

TEST(NtfsScanFiles, FilesInUseOnlyWhenTheVolumeInformationIsMissing) {
    volume v;
    v.records[16] = file_record(0x0001, 5, u"live", resident_data(10));
    v.records[17] = file_record(0x0001, 5, u"system", resident_data(10), 0x04);
    v.records[18] = file_record(0x0000, 5, u"deleted system", resident_data(10), 0x04);
    // Without the missing-volume-information setting, only records that are not in use become
    // rows.
    auto plain = scan(v);
    EXPECT_EQ(names(*plain), (std::vector<std::string>{"drive", "deleted system", "scan2 dummy"}));
    // With it, in-use files are listed as kind_ntfs_file_in_use unless their attribute bits
    // include 0x04; deleted files keep their row either way.
    auto missing = scan(v, {.volume_info_missing = 1});
    const auto live = missing->find("live");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->kind, kind_ntfs_file_in_use);
    EXPECT_FALSE(missing->find("system"));
    EXPECT_TRUE(missing->find("deleted system"));
}

// An attribute with a name: the UTF-16 name right after the header (24 bytes resident,
// 72 non-resident), the value or runlist moved behind it.
bytes named(const bytes& attribute, const std::u16string& name) {
    // Byte 8 of an attribute header is the non-resident flag, so 0 means the value follows a
    // 24-byte header.
    const bool resident = attribute[8] == std::byte{0};
    const std::size_t head = resident ? 24 : 72;
    // Name bytes are rounded up to a multiple of 8: 15 UTF-16 units are 30 bytes and take 32.
    const std::size_t name_bytes = (2 * name.size() + 7) / 8 * 8;
    bytes out(attribute.begin(), attribute.begin() + static_cast<std::ptrdiff_t>(head));
    for (char16_t u : name) {
        out.push_back(static_cast<std::byte>(u & 0xFF));
        out.push_back(static_cast<std::byte>(u >> 8));
    }
    out.resize(head + name_bytes);
    out.insert(out.end(), attribute.begin() + static_cast<std::ptrdiff_t>(head), attribute.end());
    // The header fields are patched after the move: the name length in units at 9, the name offset
    // at 10, the value or runlist offset at 20 or 32, and the total length at 4.
    out[9] = static_cast<std::byte>(name.size());
    test::put_u16(out, 10, static_cast<std::uint16_t>(head));
    test::put_u16(out, resident ? 20 : 32, static_cast<std::uint16_t>(head + name_bytes));
    test::put_u32(out, 4, static_cast<std::uint32_t>(out.size()));
    return out;
}

// Writes the attribute's instance number into header offset 14.
bytes with_instance(bytes attribute, std::uint16_t instance) {
    test::put_u16(attribute, 14, instance);
    return attribute;
}

// One extent of a non-resident attribute covering VCNs start_vcn through last_vcn; its allocated
// size follows last_vcn, so VCNs 0 to 1 give 8192.
bytes extent(std::uint64_t start_vcn, std::uint64_t last_vcn, std::uint64_t initialized,
             std::vector<test::run_spec> runs) {
    test::non_resident_attribute a;
    a.runlist = test::encode_runlist(runs);
    a.start_vcn = start_vcn;
    a.last_vcn = last_vcn;
    a.initialized_size = a.data_size = initialized;
    a.allocated_size = (last_vcn + 1) * 4096;
    return a.build();
}

// Concatenates the entries into one resident $ATTRIBUTE_LIST value of type 0x20.
bytes list_of(std::initializer_list<bytes> entries) {
    bytes value;
    for (const bytes& e : entries) value.insert(value.end(), e.begin(), e.end());
    return test::resident_attribute(0x20, value);
}

// Sequence number 1 in the top 16 bits of a 64-bit file reference, whose low 48 bits hold the
// record number.
constexpr std::uint64_t seq1 = std::uint64_t{1} << 48;

// Files whose attributes continue in extension records: the data is taken from
// wherever the list puts it, the extension records themselves (no $FILE_NAME) are
// never rows, and a file whose extension record is not its own any more stays listed.
TEST(NtfsScanFiles, RecordsWithAnAttributeListAreGathered) {
    volume v;
    // The list names only the base record itself.
    v.records[16] = {.flags = 0x0000,
                     .attributes = {standard_info(), list_of({test::list_entry(0x80, 0, 16 | seq1, 0)}),
                                    name_attr(5, u"spread"), non_resident_data(100, {{1, 100}})},
                     .sequence = 1};
    // The data in extension record 18, in two extents: 18 and 19.
    v.records[17] = {
        .flags = 0x0000,
        .attributes = {standard_info(),
                       list_of({test::list_entry(0x80, 0, 18 | seq1, 0), test::list_entry(0x80, 2, 19 | seq1, 0)}),
                       name_attr(5, u"big")},
        .sequence = 2};  // freed once since the list was written
    // The first extent, VCNs 0 to 1, carries the sizes, and record 19 continues at VCN 2; both
    // name record 17 as their base.
    v.records[18] = {
        .flags = 0x0000, .attributes = {extent(0, 1, 9000, {{2, 200}})}, .sequence = 2, .base_reference = 17 | seq1};
    v.records[19] = {
        .flags = 0x0000, .attributes = {extent(2, 2, 0, {{1, 300}})}, .sequence = 1, .base_reference = 17 | seq1};
    // Its extension record now belongs to record 21.
    v.records[20] = {
        .flags = 0x0000,
        .attributes = {standard_info(), list_of({test::list_entry(0x80, 0, 22 | seq1, 0)}), name_attr(5, u"lost part")},
        .sequence = 1};
    // Record 22 names record 21 as its base, so its extent is not taken for "lost part".
    v.records[22] = {
        .flags = 0x0000, .attributes = {extent(0, 1, 7000, {{2, 400}})}, .sequence = 1, .base_reference = 21 | seq1};
    v.records[23] = file_record(0x0000, 5, u"whole", non_resident_data(100, {{1, 100}}));
    auto s = scan(v);
    ASSERT_EQ(s->result, ntfs_scan_ok);
    // Records 18, 19 and 22 have no $FILE_NAME and produce no row.
    EXPECT_EQ(names(*s), (std::vector<std::string>{"drive", "spread", "big", "lost part", "whole", "scan2 dummy"}));
    const auto big = s->find("big");
    ASSERT_TRUE(big);
    // The size 9000 comes from the extent in record 18, even though record 17's sequence number 2
    // differs from the 1 in the base references.
    EXPECT_EQ(big->size, 9000u);
    EXPECT_EQ(big->data_resident, 0);
    EXPECT_EQ(s->find("spread")->size, 100u);
    // Only the four records with a name count as deleted files found.
    EXPECT_EQ(s->deleted, 4u);
}

// Each named $DATA stream of a deleted file is a row of its own, "file:stream", also
// when the file's unnamed data is empty; streams of size 0 need the option as files do.
TEST(NtfsScanFiles, NamedStreamsAreRowsOfTheirOwn) {
    volume v;
    v.records[16] = {.flags = 0x0000,
                     .attributes = {standard_info(), name_attr(5, u"doc.txt"), resident_data(10),
                                    named(with_instance(resident_data(20), 1), u"Zone.Identifier"),
                                    named(with_instance(non_resident_data(5000, {{2, 100}}), 2), u"big"),
                                    named(with_instance(resident_data(0), 3), u"empty")}};
    v.records[17] = {.flags = 0x0000,
                     .attributes = {standard_info(), name_attr(5, u"only streams"), resident_data(0),
                                    named(with_instance(resident_data(30), 1), u"s")}};
    // This record is in use, so neither it nor its named stream is listed.
    v.records[18] = {.flags = 0x0001,
                     .attributes = {standard_info(), name_attr(5, u"live"), resident_data(10),
                                    named(with_instance(resident_data(30), 1), u"s")}};
    auto s = scan(v);
    ASSERT_EQ(s->result, ntfs_scan_ok);
    const std::vector<std::string> want = {"drive",       "doc.txt",        "doc.txt:Zone.Identifier",
                                           "doc.txt:big", "only streams:s", "scan2 dummy"};
    // "doc.txt:empty" is missing without the option. "only streams" gets no row of its own because
    // its unnamed data is empty, but its stream s does.
    EXPECT_EQ(names(*s), want);
    const auto zone = s->find("doc.txt:Zone.Identifier");
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->size, 20u);
    // The stream name length counts the 15 UTF-16 units of "Zone.Identifier".
    EXPECT_EQ(zone->stream_name_length, 15u);
    EXPECT_EQ(zone->mft_record_number, 16u);
    const auto big = s->find("doc.txt:big");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size, 5000u);
    EXPECT_EQ(big->data_resident, 0);
    // The row for the unnamed data carries no stream name.
    EXPECT_EQ(s->find("doc.txt")->stream_name_length, 0u);
    auto with_empty = scan(v, {.include_empty = 1});
    EXPECT_TRUE(with_empty->find("doc.txt:empty"));
    EXPECT_TRUE(with_empty->find("only streams"));
}

// The $FILE_NAME value's 66 fixed bytes must lie inside the record.
TEST(NtfsScanFiles, NameValueRunningPastTheRecordIsSkipped) {
    // With 60, fewer than the 66 fixed bytes of the value lie inside the record; with 66, exactly
    // those bytes fit and the name characters fall outside.
    for (std::size_t before_end : {60, 66}) {
        SCOPED_TRACE(before_end);
        volume v;
        test::mft_record r = file_record(0x0000, 5, u"edge", resident_data(10));
        // No end marker is written, so the $FILE_NAME attribute can run up to the record's last
        // byte.
        r.end_marker = false;
        // A filler attribute moves $FILE_NAME (placed last) to the end of the record.
        const std::size_t used = r.attribute_offset(0) + r.attributes[0].size() + r.attributes[2].size();
        // Start of the $FILE_NAME attribute, chosen so that its 24-byte header ends where the last
        // before_end bytes begin; for 60 that is 1024 - 60 - 24 = 940.
        const std::size_t name_at = 1024 - before_end - 24;
        bytes filler = test::resident_attribute(0x40, {});
        // The filler is sized to the gap, so the name attribute lands exactly at name_at.
        filler.resize(name_at - used);
        test::put_u32(filler, 4, static_cast<std::uint32_t>(filler.size()));
        bytes name = name_attr(5, u"edge");
        name.resize(1024 - name_at);  // its value ends where the record does, or is cut off
        test::put_u32(name, 4, static_cast<std::uint32_t>(name.size()));
        // $FILE_NAME is placed last, behind the filler, so that it reaches the end of the record.
        r.attributes = {r.attributes[0], r.attributes[2], filler, name};
        v.records[16] = r;
        const auto s = scan(v);
        if (before_end == 60) {
            EXPECT_EQ(names(*s), (std::vector<std::string>{"drive", "scan2 dummy"}));
        } else {
            EXPECT_EQ(names(*s), (std::vector<std::string>{"drive", "", "scan2 dummy"}))
                << "the fixed part fits, the name itself does not";
        }
    }
}

// --- Tree, phases, stop ---------------------------------------------------------

TEST(NtfsScanTree, FoldersBeforeFilesAndPruning) {
    volume v;
    // The file's parent 22 is "Gone Inner", which lies below "Gone" and "Live".
    v.records[16] = file_record(0x0000, 22, u"deep file", resident_data(10));
    v.records[20] = folder_record(0x0003, 5, u"Live");
    v.records[21] = folder_record(0x0003, 5, u"Untouched");
    v.records[22] = folder_record(0x0002, 23, u"Gone Inner");  // parent met later
    v.records[23] = folder_record(0x0002, 20, u"Gone");
    v.records[24] = folder_record(0x0002, 5, u"Empty deleted");
    // Parent 900 is not a folder on the volume, so the file goes under a lost placeholder row
    // named after that number.
    v.records[25] = file_record(0x0000, 900, u"orphan", resident_data(10));
    auto s = scan(v);
    ASSERT_EQ(s->result, ntfs_scan_ok);
    std::vector<std::string> outline;
    for (const auto& r : s->records()) outline.push_back(r.name + "@" + std::to_string(r.depth) + (r.lost ? "!" : ""));
    // Depth follows the parent chain even when a parent comes after its child. "Untouched" and
    // "Empty deleted" are pruned because no deleted file lies below them, and the placeholder and
    // its file carry the lost mark.
    EXPECT_EQ(outline, (std::vector<std::string>{"drive@0", "Live@1", "Gone@2", "Gone Inner@3", "deep file@4", "900@1!",
                                                 "orphan@2!", "scan2 dummy@-2"}));
    // Only the two files count; deleted folders do not.
    EXPECT_EQ(s->deleted, 2u);
    // Folders placed: ".", Live, Untouched, Gone, Empty deleted, Gone Inner; then the
    // placeholder and both files. Pruning does not lower the count.
    EXPECT_EQ(s->d->cat.record_count, 9);
    EXPECT_EQ(s->ui.bar_texts, (std::vector<std::string>{"E: first NTFS scan is in progress...",
                                                         "E: second NTFS scan is in progress..."}));
    EXPECT_EQ(s->ui.titles, (std::vector<std::string>{"1. Scan", "2. Scan"}));
    EXPECT_EQ(s->ui.second_captions,
              (std::vector<std::string>{"Preliminary scan", "Processing subrec:", "Deleted files found:", ""}));
    EXPECT_EQ(s->ui.first_captions.back(), "Processing record:");
    // The progress range is the 32 MFT records, and each of the two passes steps once per record.
    EXPECT_EQ(s->ui.range, 32u);
    EXPECT_EQ(s->ui.steps, 64u);
    EXPECT_EQ(s->restore_calls, 0);
    // The volume has no System Volume Information folder, so no protected-files phase runs and no
    // record number is kept.
    EXPECT_EQ(s->svi, 0u);
    EXPECT_EQ(s->d->mft.bitmap_prepared, 0) << "this volume has no $Bitmap record";
}

struct svi_case {
    const char* name;
    std::u16string folder;
    std::uint64_t parent;
    // Whether the protected-files phase is expected to run.
    bool phase;
};

class NtfsScanProtectedFiles : public testing::TestWithParam<svi_case> {};

// Record 24 carries the folder under test with the given parent; record 20 is an unrelated root
// folder.
TEST_P(NtfsScanProtectedFiles, RunOnlyForTheRootsSystemVolumeInformation) {
    volume v;
    v.records[20] = folder_record(0x0003, 5, u"Other");
    v.records[24] = folder_record(0x0003, GetParam().parent, GetParam().folder);
    auto s = scan(v);
    ASSERT_EQ(s->result, ntfs_scan_ok);
    // The phase runs once, and svi_record holds the folder's record number 24, only for the
    // exact-case name directly in the root.
    EXPECT_EQ(s->restore_calls, GetParam().phase ? 1 : 0);
    EXPECT_EQ(s->svi, GetParam().phase ? 24u : 0u);
    if (GetParam().phase) {
        // The button reads Skip while the phase runs and then Please wait..., and the status shows
        // the protected-files text between two searching texts.
        EXPECT_EQ(s->ui.buttons, (std::vector<std::string>{"Skip", "Please wait..."}));
        EXPECT_EQ(s->ui.statuses, (std::vector<std::string>{"Searching deleted files...", text_ntfs_protected_files,
                                                            "Searching deleted files..."}));
    } else {
        EXPECT_TRUE(s->ui.buttons.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsScanProtectedFiles,
                         testing::Values(svi_case{"InTheRoot", u"System Volume Information", 5, true},
                                         svi_case{"OtherCase", u"system volume information", 5, false},
                                         svi_case{"NotInTheRoot", u"System Volume Information", 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NtfsScanStop, DuringTheSecondPassLeavesTheRootAndTheEndMarker) {
    volume v;
    v.records[20] = folder_record(0x0003, 5, u"System Volume Information");
    v.records[21] = file_record(0x0000, 5, u"file", resident_data(10));
    // The stop is raised when the second pass shows its deleted-count caption, before the pass
    // reaches record 21.
    auto s = scan(v, {.before = [](scan_run& run) {
                      run.ui.on_second_caption = [&run](RecordingUi& ui) {
                          if (ui.second_captions.back() == "Deleted files found:") run.stop = 1;
                      };
                  }});
    // A stopped scan still returns ntfs_scan_ok. The rows placed so far are removed, leaving the
    // drive row and the end marker, and the protected-files phase never runs.
    EXPECT_EQ(s->result, ntfs_scan_ok);
    EXPECT_EQ(names(*s), (std::vector<std::string>{"drive", "scan2 dummy"}));
    EXPECT_EQ(s->restore_calls, 0);
    // The record counter reads 0 after the stop.
    EXPECT_EQ(s->current, 0u);
    // The "Deleting records:" caption shows that the scan went through the removal of its rows.
    EXPECT_NE(std::find(s->ui.first_captions.begin(), s->ui.first_captions.end(), "Deleting records:"),
              s->ui.first_captions.end());
}

// A stop raised as the pruning starts stops the scan like one raised in the passes;
// one that the protected-files phase took as its Skip lets the scan end as usual.
TEST(NtfsScanStop, DuringThePruningUnlessItWasTheSkip) {
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skip in the protected-files phase" : "stop as the pruning starts");
        volume v;
        v.records[20] = folder_record(0x0003, 5, u"Docs");
        v.records[21] = file_record(0x0000, 20, u"file", resident_data(10));
        if (skip) v.records[22] = folder_record(0x0003, 5, u"System Volume Information");
        auto s = scan(v, {.before = [skip](scan_run& run) {
                          if (skip) {
                              // The restore pass raises the stop itself, which the scan takes as
                              // the phase's Skip.
                              run.in_restore_pass = [](scan_run& r) { r.stop = 1; };
                              return;
                          }
                          // An empty second caption under "Processing record:" marks the start of
                          // the pruning, the point where this branch stops.
                          run.ui.on_second_caption = [&run](RecordingUi& ui) {
                              if (ui.first_captions.back() == "Processing record:" && ui.second_captions.back().empty())
                                  run.stop = 1;
                          };
                      }});
        EXPECT_EQ(s->result, ntfs_scan_ok);
        EXPECT_EQ(s->restore_calls, skip ? 1 : 0);
        const auto kept = names(*s);
        // The deleted file survives only in the skip run.
        EXPECT_EQ(std::find(kept.begin(), kept.end(), "file") != kept.end(), skip);
        if (!skip) {
            EXPECT_EQ(kept, (std::vector<std::string>{"drive", "scan2 dummy"}));
        }
    }
}

// --- Results ---------------------------------------------------------------------

TEST(NtfsScanResults, BrokenRecordZeroEndsWithTheEndMarker) {
    volume v;
    bytes image = v.build();
    // Offset 6 of record 0's header is its update sequence count; record 0 starts at byte 4 *
    // 4096, the MFT's first cluster.
    test::put_u16(image, 4 * 4096 + 6, 0);  // update sequence count 0
    // Built by hand rather than through scan(), because the image must be changed after it is
    // built.
    auto s = std::make_unique<scan_run>();
    s->d = test::open_memory_ntfs(image);
    ASSERT_TRUE(s->d);
    s->d->cat.current_drive_code = 2;
    s->d->cat.begin_catalogue();
    NtfsScan n{.vol = *s->d->vol,
               .mft = s->d->mft,
               .cat = s->d->cat,
               .ui = s->ui,
               .stop_requested = s->stop,
               .current_record = s->current,
               .deleted_files_found = s->deleted,
               .include_empty_files = 0,
               .scan_error_code = s->code,
               .scan_error_subcode = s->subcode,
               .svi_record = s->svi,
               .restore_pass = {}};
    // The scan ends with code 8 and places no folder, yet the catalogue still gets its end marker.
    EXPECT_EQ(scan_ntfs(n), ntfs_scan_no_mft);
    EXPECT_EQ(s->code, 8);
    EXPECT_EQ(s->d->cat.record_count, 0);
    EXPECT_EQ(names(*s), (std::vector<std::string>{"drive", "scan2 dummy"}));
}

TEST(NtfsScanResults, RecordSizeAboveTheLimitIsRefused) {
    volume v;
    // A record size of 131072 is refused before any record is walked.
    auto s = scan(v, {.before = [](scan_run& run) { run.d->app.mft_record_size = 131072; }});
    EXPECT_EQ(s->result, ntfs_scan_refused);
    EXPECT_EQ(s->code, ntfs_error_record_size);
    EXPECT_EQ(s->d->cat.record_count, 2);
    EXPECT_EQ(names(*s), (std::vector<std::string>{"drive", "scan2 dummy"}));
}

TEST(NtfsScanResults, OutOfMemoryStopsTheScanWithItsCode) {
    volume v;
    v.records[20] = folder_record(0x0003, 5, u"A");
    v.records[21] = folder_record(0x0003, 5, u"B");
    v.records[22] = file_record(0x0000, 5, u"file", resident_data(10));
    // Room for the root, "." and A.
    auto s = scan(v, {.before = [](scan_run& run) { run.d->cat.catalogue->set_record_limit(3); }});
    EXPECT_EQ(s->result, ntfs_scan_out_of_memory);
    // The failure code is 200, and no deleted file is counted because the file at record 22 is
    // never placed.
    EXPECT_EQ(s->code, 200);
    EXPECT_EQ(names(*s), (std::vector<std::string>{"drive", ".", "A"})) << "no pruning after the failure";
    EXPECT_EQ(s->deleted, 0u);
}

// A forged allocated size does not keep the passes going beyond the volume.
TEST(NtfsScanResults, PassesStopAtTheVolumesEnd) {
    volume v;
    test::non_resident_attribute mft;
    mft.runlist = test::encode_runlist({{8, 4}});
    mft.last_vcn = 7;
    // An allocated size of 2^50 bytes would describe about 2^40 records of 1 KiB.
    mft.allocated_size = mft.data_size = mft.initialized_size = std::uint64_t{1} << 50;
    v.records[0].attributes[2] = mft.build();
    v.records[16] = file_record(0x0000, 5, u"file", resident_data(10));
    auto s = scan(v);
    ASSERT_EQ(s->result, ntfs_scan_ok);
    // The counter stops at 8192, the number of 1 KiB records that an 8 MiB volume holds.
    EXPECT_EQ(s->current, 8u * 1024 * 1024 / 1024);
    EXPECT_TRUE(s->find("file"));
}

}  // namespace
}  // namespace kestrova
