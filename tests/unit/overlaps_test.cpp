// The FAT overlap marks: which deleted items a recovery from a free run would take
// data of, on catalogues built in code.
#include "recovery/overlaps.hpp"

#include <gtest/gtest.h>

namespace kr = kestrova::recovery;
using kestrova::Catalogue;
using kestrova::CCatalogueRecord;
using kestrova::CDriveRecord;

namespace {

struct item {
    std::string name;
    std::uint64_t start;
    std::uint64_t size;
    std::uint8_t start_in_use = 0;
    std::int32_t kind = kestrova::kind_deleted_file;
    std::int32_t whole_copy = 0;
};

CDriveRecord fat_drive() {
    CDriveRecord d;
    d.fs_name = "FAT16";
    d.cluster_size = 1024;
    d.cluster_limit = 10000;
    d.fat_entry_mask = 0xFFFF;
    return d;
}

std::unique_ptr<Catalogue> catalogue_of(const std::vector<item>& items) {
    auto c = std::make_unique<Catalogue>();
    CCatalogueRecord root;
    root.name = kestrova::name_root;
    c->push_back(root);
    for (const item& i : items) {
        CCatalogueRecord r;
        r.name = i.name;
        r.depth = 1;
        r.kind = i.kind;
        r.start_position = i.start;
        r.size = i.size;
        r.start_in_use = i.start_in_use;
        r.whole_copy = i.whole_copy;
        if (i.kind != kestrova::kind_deleted_file) r.attributes = 0x10;
        c->push_back(r);
    }
    return c;
}

using marks = std::vector<std::vector<std::size_t>>;  // per catalogue index 1..n

marks marks_of(const std::vector<item>& items, const CDriveRecord& d = fat_drive()) {
    const auto c = catalogue_of(items);
    const kr::overlap_map m = kr::find_overlaps(*c, d);
    marks out;
    for (std::size_t i = 1; i < c->size(); ++i) out.push_back(m.of(i));
    return out;
}

struct overlap_case {
    const char* label;
    std::vector<item> items;
    marks expected;
};

class Overlaps : public ::testing::TestWithParam<overlap_case> {};

TEST_P(Overlaps, MarksWhatARunWouldTake) {
    EXPECT_EQ(marks_of(GetParam().items), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Overlaps,
    ::testing::Values(
        // A's run 100..102 holds B's start: both marked.
        overlap_case{"start_inside_run", {{"A", 100, 3000}, {"B", 101, 3000}}, {{2}, {1}}},
        // Runs that touch but do not share a cluster.
        overlap_case{"adjacent_runs", {{"A", 100, 3072}, {"B", 103, 100}}, {{}, {}}},
        // The last byte decides the last cluster: 3073 bytes reach cluster 103.
        overlap_case{"one_byte_into_next_cluster", {{"A", 100, 3073}, {"B", 103, 100}}, {{2}, {1}}},
        // A "fair" file has no run of its own, but its start inside a good run counts.
        overlap_case{"fair_start_inside_good_run", {{"A", 100, 4000}, {"B", 102, 9000, 1}}, {{2}, {1}}},
        overlap_case{"good_start_inside_fair_extent", {{"A", 100, 9000, 1}, {"B", 102, 100}}, {{}, {}}},
        // A deleted folder's cluster inside a run.
        overlap_case{"folder_inside_run",
                     {{"A", 100, 4000}, {"D", 101, 42, 0, kestrova::kind_deleted_folder}},
                     {{2}, {1}}},
        // A System Restore copy's data lies elsewhere.
        overlap_case{"whole_copy_ignored", {{"A", 100, 4000}, {"B", 101, 100, 0, kestrova::kind_deleted_file, 1}}, {{}, {}}},
        // A candidate the second scan did not accept is no file; "xxy" and a longer name are.
        overlap_case{"unaccepted_candidate_ignored",
                     {{"A", 100, 4000}, {"xxx", 101, 100}, {"xxy", 102, 100}, {"xxx notes", 103, 100}},
                     {{3, 4}, {}, {1}, {1}}},
        // The same entry listed twice (under two folders) is one file.
        overlap_case{"same_entry_twice", {{"A", 100, 4000}, {"A", 100, 4000}}, {{}, {}}},
        // Two files that share a start cluster: one of them was overwritten.
        overlap_case{"shared_start", {{"A", 100, 4000}, {"B", 100, 500}}, {{2}, {1}}},
        // Files of size 0 and start 0 take nothing.
        overlap_case{"empty_file", {{"A", 100, 4000}, {"E", 0, 0}}, {{}, {}}},
        // Runs in any order of the catalogue.
        overlap_case{"three_in_a_chain", {{"C", 104, 100}, {"A", 100, 3000}, {"B", 102, 3000}}, {{3}, {3}, {1, 2}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(OverlapsOther, NtfsDrivesHaveNoMarks) {
    CDriveRecord d = fat_drive();
    d.fs_name = "NTFS";
    EXPECT_EQ(marks_of({{"A", 100, 3000}, {"B", 101, 3000}}, d), (marks{{}, {}}));
}

// A hostile volume whose deleted files all lie in one huge run: every one is marked,
// the lists stay short, and the work stays near linear (this would take minutes if
// it were quadratic).
TEST(OverlapsOther, ManyStartsInOneRunAreAllMarkedWithShortLists) {
    std::vector<item> items{{"BIG", 2, 1024ull * 9990}};
    for (int i = 0; i < 60000; ++i) items.push_back({"F" + std::to_string(i), 3 + static_cast<std::uint64_t>(i % 9000), 10});
    const auto c = catalogue_of(items);
    const kr::overlap_map m = kr::find_overlaps(*c, fat_drive());
    for (std::size_t i = 1; i < c->size(); ++i) {
        ASSERT_FALSE(m.of(i).empty()) << i;
        ASSERT_LE(m.of(i).size(), kr::overlap_list_limit);
    }
    EXPECT_EQ(kr::overlap_note(*c, m, 2), "may hold data of another deleted file: BIG");
}

}  // namespace
