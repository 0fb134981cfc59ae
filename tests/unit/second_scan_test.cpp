// The second FAT scan over byte-level volumes, without threads: which free clusters
// become folders, what is listed below them, the candidate slot, the requests it
// raises, and the volumes on which the sweep does not run.
#include "fat_builder.hpp"

#include "fat/second_scan.hpp"
#include "scan/scan_control.hpp"
#include "scan/scan_driver.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;
using test::fat_builder;
using test::fat_type;
using test::short_entry;
using test::short_name;

// Stands in for the status thread: records what the sweep asks for, and serves the
// tree redraw at once.
class RecordingGates final : public SweepGates {
public:
    explicit RecordingGates(CUdxDoc& doc) : doc_(doc) {}
    void suspend_status() override { ++holds; }
    void resume_status() override {
        if (holds > 0) --holds;
    }
    void wait_for_refresh() override {
        ++refreshes;
        doc_.req_refresh_tree = 0;
    }
    int holds = 0;
    int refreshes = 0;

private:
    CUdxDoc& doc_;
};

class RecordingUi final : public ScanUi {
public:
    std::vector<std::string> messages;
    void message_box(message_level, std::string_view text) override { messages.emplace_back(text); }
};

struct Sweep {
    int prepared = 0;
    int result = -1;
    std::vector<CCatalogueRecord> records;
    std::vector<std::string> messages;
    std::int32_t folder_added = 0;
    int refreshes = 0;
    int holds_left = 0;
};

std::vector<CCatalogueRecord> copy_records(const Catalogue& c) {
    std::vector<CCatalogueRecord> out;
    c.for_each(0, c.size(), [&](std::size_t, const CCatalogueRecord& r) {
        out.push_back(r);
        return true;
    });
    return out;
}

// The first scan, the worker's preparation and the sweep.
Sweep run_sweep(const fat_builder& b, const std::function<void(CUdxDoc&)>& before_sweep = {}) {
    test::fat_drive drive(b.image());
    RecordingUi ui;
    Sweep out;
    if (!check_scan_request(drive.doc, ui, drive.index)) return out;
    EXPECT_EQ(run_first_scan(drive.doc, ui, {}), 1);
    out.prepared = prepare_sweep(drive.doc);
    if (!out.prepared) return out;
    if (before_sweep) before_sweep(drive.doc);
    RecordingGates gates(drive.doc);
    FatVolume v = drive.volume();
    SecondScan s{v, ui, drive.doc, gates};
    out.result = second_scan(s);
    out.records = copy_records(*drive.doc.catalogue);
    out.messages = ui.messages;
    out.folder_added = drive.doc.folder_added.load();
    out.refreshes = gates.refreshes;
    out.holds_left = gates.holds;
    return out;
}

bytes entries(std::initializer_list<short_entry> list) {
    bytes out;
    for (const auto& e : list) {
        const bytes b = e.build();
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

short_entry dot(std::uint32_t cluster) { return test::folder_entry(short_name("."), cluster); }
short_entry dotdot(std::uint32_t cluster) { return test::folder_entry(short_name(".."), cluster); }

const CCatalogueRecord* named(const Sweep& s, std::string_view name) {
    for (const auto& r : s.records)
        if (r.name == name) return &r;
    return nullptr;
}

// A live file (the root of every test volume keeps one, so the first scan has
// something in use to walk past).
fat_builder volume(fat_type type) {
    fat_builder b(type, 64);
    b.add(0, test::file_entry(short_name("KEEP", "TXT"), 5, 100).build());
    b.chain({5});
    return b;
}

class SecondScanTest : public testing::TestWithParam<fat_type> {};

TEST_P(SecondScanTest, AcceptsAFreeClusterThatListsSomethingRecoverable) {
    fat_builder b = volume(GetParam());
    // Cluster 20: a lost folder whose live file starts at free cluster 21.
    b.write_cluster(20, entries({dot(20), dotdot(0), test::file_entry(short_name("DATA", "BIN"), 21, 300)}));
    b.write_cluster(21, bytes(300, std::byte{0x5A}));
    const Sweep s = run_sweep(b);
    ASSERT_EQ(s.result, sweep_ended);
    const CCatalogueRecord* folder = named(s, "20");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->depth, 1);
    EXPECT_EQ(folder->kind, kind_deleted_folder);
    EXPECT_EQ(folder->start_position, 20u);
    const CCatalogueRecord* file = named(s, "DATA.BIN");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->kind, kind_deleted_file);  // a live entry becomes a deleted file of the new folder
    EXPECT_EQ(file->depth, 2);
    EXPECT_EQ(file->start_position, 21u);
    EXPECT_EQ(s.folder_added, 1);
    EXPECT_EQ(s.refreshes, 1);
    EXPECT_EQ(s.holds_left, 0);
    // No candidate stays behind; the end record is still last.
    EXPECT_EQ(named(s, name_unaccepted), nullptr);
    EXPECT_EQ(s.records.back().name, name_end_driver);
}

struct rejected_case {
    const char* name;
    std::function<void(fat_builder&)> build;
};

class RejectedClusterTest : public testing::TestWithParam<rejected_case> {};

TEST_P(RejectedClusterTest, AddsNothing) {
    fat_builder b = volume(fat_type::fat16);
    GetParam().build(b);
    const Sweep s = run_sweep(b);
    ASSERT_EQ(s.result, sweep_ended);
    EXPECT_EQ(s.folder_added, 0);
    for (const auto& r : s.records) {
        EXPECT_NE(r.name, name_unaccepted);
        EXPECT_NE(r.name, "20");
        EXPECT_NE(r.depth, 2) << r.name;
    }
    EXPECT_EQ(s.records.back().name, name_end_driver);
}

INSTANTIATE_TEST_SUITE_P(
    Clusters, RejectedClusterTest,
    testing::Values(
        // Passes validation but nothing is catalogued below it (43).
        rejected_case{"DotEntriesOnly", [](fat_builder& b) { b.write_cluster(20, entries({dot(20), dotdot(0)})); }},
        // The first entry ends the directory, even though used entries follow.
        rejected_case{"FirstEntryEndsTheDirectory",
                      [](fat_builder& b) {
                          bytes c(32, std::byte{0});
                          const bytes rest = entries({dot(20), dotdot(0), test::file_entry(short_name("DATA", "BIN"), 21, 300)});
                          c.insert(c.end(), rest.begin(), rest.end());
                          b.write_cluster(20, c);
                      }},
        // A used entry after the end of the directory.
        rejected_case{"UsedEntryAfterTheEnd",
                      [](fat_builder& b) {
                          bytes c = entries({dot(20), dotdot(0)});
                          c.resize(c.size() + 32, std::byte{0});
                          const bytes f = test::file_entry(short_name("DATA", "BIN"), 21, 300).build();
                          c.insert(c.end(), f.begin(), f.end());
                          b.write_cluster(20, c);
                      }},
        // The live file's start cluster is taken: nothing recoverable.
        rejected_case{"FileClusterInUse",
                      [](fat_builder& b) {
                          b.write_cluster(20, entries({dot(20), dotdot(0), test::file_entry(short_name("DATA", "BIN"), 5, 300)}));
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecondScan, NeverTriesAFirstScanDeletedFolderAgain) {
    fat_builder b = volume(fat_type::fat16);
    // A deleted folder the first scan finds, with a deleted file in it.
    b.add_folder(0, [] {
        short_entry e = test::folder_entry(short_name("OLD"), 20);
        e.deleted = true;
        return e;
    }());
    short_entry f = test::file_entry(short_name("LETTER", "TXT"), 21, 100);
    f.deleted = true;
    b.add(20, f.build());
    const Sweep s = run_sweep(b);
    ASSERT_EQ(s.result, sweep_ended);
    int at_20 = 0;
    for (const auto& r : s.records) at_20 += (r.kind == kind_deleted_folder && r.start_position == 20u) ? 1 : 0;
    EXPECT_EQ(at_20, 1);
    EXPECT_EQ(named(s, "20"), nullptr);
    EXPECT_EQ(s.folder_added, 0);
}

TEST(SecondScan, VolumeWithoutFreeClustersGetsTheDummyRecordAndNoSweep) {
    fat_builder b(fat_type::fat16, 64);
    for (std::uint32_t c = 2; c < 66; ++c) b.set_fat(c, b.end_of_chain());
    b.write_cluster(20, entries({dot(20), dotdot(0), test::file_entry(short_name("DATA", "BIN"), 21, 300)}));
    const Sweep s = run_sweep(b);
    ASSERT_EQ(s.result, sweep_ended);
    ASSERT_GE(s.records.size(), 2u);
    EXPECT_EQ(s.records.back().name, name_end_scan);
    EXPECT_EQ(s.records.back().depth, depth_end);
    EXPECT_EQ(named(s, "20"), nullptr);
    EXPECT_EQ(s.refreshes, 0);
}

TEST(SecondScan, OutOfMemoryForTheFirstSlotShowsM110) {
    fat_builder b = volume(fat_type::fat16);
    b.write_cluster(20, entries({dot(20), dotdot(0), test::file_entry(short_name("DATA", "BIN"), 21, 300)}));
    const Sweep s = run_sweep(b, [](CUdxDoc& doc) { doc.catalogue->set_record_limit(doc.catalogue->size()); });
    EXPECT_EQ(s.result, sweep_out_of_memory);
    EXPECT_EQ(s.messages, std::vector<std::string>{message_m110});
}

TEST(SecondScan, OutOfMemoryInTheWalkEndsTheSweepWithItsCode) {
    fat_builder b = volume(fat_type::fat16);
    b.write_cluster(20, entries({dot(20), dotdot(0), test::file_entry(short_name("DATA", "BIN"), 21, 300)}));
    std::int32_t code = 0;
    test::fat_drive drive(b.image());
    RecordingUi ui;
    ASSERT_TRUE(check_scan_request(drive.doc, ui, drive.index));
    ASSERT_EQ(run_first_scan(drive.doc, ui, {}), 1);
    ASSERT_EQ(prepare_sweep(drive.doc), 1);
    // Room for the candidate slot only: the walk's first insertion fails.
    drive.doc.catalogue->set_record_limit(drive.doc.catalogue->size() + 1);
    RecordingGates gates(drive.doc);
    FatVolume v = drive.volume();
    SecondScan s{v, ui, drive.doc, gates};
    EXPECT_EQ(second_scan(s), sweep_ended);
    code = drive.doc.sweep_memory_code.load();
    EXPECT_EQ(code, 101);  // a live file of a deleted folder
    EXPECT_EQ(sweep_memory_text(code), "Scan aborted: out of memory error M-101");
    EXPECT_EQ(drive.doc.req_sweep_ended.load(), 1);
    const auto records = copy_records(*drive.doc.catalogue);
    for (const auto& r : records) EXPECT_NE(r.name, name_unaccepted);
}

TEST(SecondScan, MemoryTexts) {
    for (int code : {100, 101, 102, 103, 106})
        EXPECT_EQ(sweep_memory_text(code), "Scan aborted: out of memory error M-" + std::to_string(code));
    for (int code : {0, 104, 105, 43}) EXPECT_EQ(sweep_memory_text(code), "");
}

TEST(SecondScan, CountsFreeClustersAsTheFatSays) {
    for (fat_type t : {fat_type::fat12, fat_type::fat16, fat_type::fat32}) {
        fat_builder b = volume(t);
        b.chain({30, 31, 32});
        test::fat_drive drive(b.image());
        RecordingUi ui;
        ASSERT_TRUE(check_scan_request(drive.doc, ui, drive.index));
        ASSERT_EQ(run_first_scan(drive.doc, ui, {}), 1);
        ASSERT_EQ(prepare_second_scan(drive.doc), 1);
        FatVolume v = drive.volume();
        // Entries 0 .. cluster_limit - 2: the two reserved entries are taken, and so
        // are the root (FAT32), KEEP.TXT and the chain of three; the last cluster is
        // not counted.
        const std::uint32_t used = 2 + (t == fat_type::fat32 ? 1 : 0) + 1 + 3;
        EXPECT_EQ(count_free_clusters(v), (b.cluster_limit() - 1) - used) << static_cast<int>(t);
        // A stop request ends the count at its first check (closing the program
        // during the count of a big FAT32 volume).
        int asked = 0;
        EXPECT_EQ(count_free_clusters(v, [&] { return ++asked > 0; }), 0u) << static_cast<int>(t);
        EXPECT_GE(asked, 1);
    }
}

// A BPB that claims 2^24 clusters on an image of 64 (the same holds for 2^32): the
// clusters past the image's end cannot be read, so the sweep (and its count of free
// clusters) ends with the last cluster inside the image instead of trying all of them
// one by one.
TEST(SecondScan, EndsWithTheLastClusterInsideTheImage) {
    fat_builder b = volume(fat_type::fat16);
    b.write_cluster(20, entries({dot(20), dotdot(0), test::file_entry(short_name("DATA", "BIN"), 21, 300)}));
    bytes image = b.image();
    test::put_u16(image, 19, 0);
    test::put_u32(image, 32, 1u << 24);
    test::fat_drive drive(image);
    RecordingUi ui;
    ASSERT_TRUE(check_scan_request(drive.doc, ui, drive.index));
    ASSERT_EQ(run_first_scan(drive.doc, ui, {}), 1);
    ASSERT_EQ(prepare_sweep(drive.doc), 1);
    ASSERT_GT(drive.drive().cluster_limit, std::uint64_t{1} << 23);
    drive.doc.fat_lookups = 0;
    // Stops a sweep that runs on past the image after a while, so that the test fails
    // instead of sweeping for hours.
    class StoppingGates final : public SweepGates {
    public:
        explicit StoppingGates(CUdxDoc& doc) : doc_(doc) {}
        void wait_for_refresh() override { doc_.req_refresh_tree = 0; }
        bool stop_requested() const override { return ++asked_ > 100000; }

    private:
        CUdxDoc& doc_;
        mutable int asked_ = 0;
    } gates(drive.doc);
    FatVolume v = drive.volume();
    SecondScan sweep{v, ui, drive.doc, gates};
    ASSERT_EQ(second_scan(sweep), sweep_ended);
    // The count and the sweep look up each of the 66 clusters a few times at most.
    EXPECT_LT(drive.doc.fat_lookups, 66u * 8);
    const auto records = copy_records(*drive.doc.catalogue);
    const bool found = std::any_of(records.begin(), records.end(), [](const auto& r) { return r.name == "20"; });
    EXPECT_TRUE(found) << "the lost folder inside the image is still found";
}

// The visited map holds one byte per cluster the sweep can visit, not per cluster the
// BPB claims: a FAT32 BPB claiming 2^28 clusters on a 1 MiB image would otherwise
// take 256 MiB, and a FAT16 one claiming 2^24 clusters 64 KiB for 66 clusters.
TEST(SecondScan, VisitedMapCoversTheClustersInsideTheSource) {
    test::fat32_bpb big32;
    big32.sectors_per_fat = 1u << 21;
    big32.total32 = (1u << 28) + 32 + 2 * big32.sectors_per_fat;
    bytes fat32 = test::image_of(big32.build(), 1 << 20);
    for (std::uint32_t k = 0; k < 3; ++k) test::put_u32(fat32, 32 * 512 + 4 * k, 0x0FFFFFFF);
    bytes fat16 = volume(fat_type::fat16).image();
    test::put_u16(fat16, 19, 0);
    test::put_u32(fat16, 32, 1u << 24);
    struct map_case {
        const char* name;
        bytes image;
    } cases[] = {{"FAT32 claiming 2^28 clusters", std::move(fat32)}, {"FAT16 claiming 2^24 clusters", std::move(fat16)}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::fat_drive drive(std::move(c.image));
        RecordingUi ui;
        ASSERT_TRUE(check_scan_request(drive.doc, ui, drive.index));
        run_first_scan(drive.doc, ui, {});
        ASSERT_GT(drive.drive().cluster_limit, std::uint64_t{1} << 23);
        ASSERT_EQ(prepare_sweep(drive.doc), 1);
        FatVolume v = drive.volume();
        const std::uint64_t inside = drive.source->size() / 512;  // one sector per cluster at most
        EXPECT_GE(drive.doc.visited_map.size(), 2u);
        EXPECT_LE(drive.doc.visited_map.size(), inside);
        EXPECT_EQ(drive.doc.visited_map.size(), sweep_limit(v));
    }
}

// A FAT16 volume with more clusters than a 16-bit FAT entry can name (its BPB and
// FAT claim 65,600). The folder walk takes no cluster above max_cluster, but the FAT
// lookups mask a cluster number to 16 bits: a sweep on to cluster_limit would read
// cluster 0x10005 as cluster 5, count the aliases among the free clusters of its
// progress range, and try each of them as a folder for nothing. It ends after
// max_cluster, as the walk does.
TEST(SecondScan, Fat16SweepEndsWhereTheFatCanNameNoMoreClusters) {
    fat_builder b(fat_type::fat16, 0x10000 + 64);
    b.add(0, test::file_entry(short_name("KEEP", "TXT"), 5, 100).build());
    b.chain({5});
    const bytes lost = entries({dot(20), dotdot(0), test::file_entry(short_name("DATA", "BIN"), 21, 300)});
    b.write_cluster(20, lost);
    b.write_cluster(21, bytes(300, std::byte{0x5A}));
    b.write_cluster(0x10014, lost);  // what cluster 20 would be read as
    test::fat_drive drive(b.image());
    RecordingUi ui;
    ASSERT_TRUE(check_scan_request(drive.doc, ui, drive.index));
    ASSERT_EQ(drive.drive().fs_name, "FAT16");
    ASSERT_GT(drive.drive().cluster_limit, 0x10014u);
    ASSERT_EQ(run_first_scan(drive.doc, ui, {}), 1);
    ASSERT_EQ(prepare_sweep(drive.doc), 1);
    FatVolume v = drive.volume();
    const std::uint32_t max = drive.drive().max_cluster;
    EXPECT_EQ(sweep_limit(v), std::uint64_t{max} + 1);
    // Entries 0 .. max - 1 (the sweep's last cluster is not counted): all free but
    // the two reserved ones and KEEP.TXT's.
    EXPECT_EQ(count_free_clusters(v), max - 3);
    RecordingGates gates(drive.doc);
    SecondScan sweep{v, ui, drive.doc, gates};
    ASSERT_EQ(second_scan(sweep), sweep_ended);
    std::vector<std::string> folders;
    for (const auto& r : copy_records(*drive.doc.catalogue))
        if (r.depth == 1 && r.kind == kind_deleted_folder) folders.push_back(r.name);
    EXPECT_EQ(folders, std::vector<std::string>{"20"});
}

TEST(SecondScan, Fat32CapacityRule) {
    CDriveRecord d;
    d.fs_name = "FAT32";
    d.bytes_per_sector = 512;
    d.sectors_per_fat = 1;  // 128 entries
    d.cluster_limit = 128 + 42;
    EXPECT_EQ(visited_map_size(d), 170u);
    d.cluster_limit = 128 + 43;
    EXPECT_EQ(visited_map_size(d), 0u);
    d.fs_name = "FAT16";
    EXPECT_EQ(visited_map_size(d), 512u);
}

INSTANTIATE_TEST_SUITE_P(Types, SecondScanTest, testing::Values(fat_type::fat12, fat_type::fat16, fat_type::fat32),
                         [](const auto& info) {
                             return std::string(info.param == fat_type::fat12   ? "FAT12"
                                                : info.param == fat_type::fat16 ? "FAT16"
                                                                                : "FAT32");
                         });

}  // namespace
}  // namespace kestrova
