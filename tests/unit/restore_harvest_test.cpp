// The System Restore pass on byte-level FAT volumes: the order of restore points
// and change logs, hostile stores, and the catalogue insertions.
#include "change_log_builder.hpp"
#include "fat_builder.hpp"
#include "restore/harvest.hpp"
#include "restore/restore_text.hpp"
#include "restore/saved_copies.hpp"

#include <gtest/gtest.h>

namespace kestrova::restore {
namespace {

using test::bytes;
using test::change_log_builder;
using test::short_name;

std::string path_of(const Catalogue& c, std::size_t i) {
    std::string path = c.at(i).name;
    for (auto p = c.parent_index(i); p && *p > 0; p = c.parent_index(*p)) path = c.at(*p).name + "/" + path;
    return path;
}

std::vector<std::string> copies_of(const Catalogue& c) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < c.size(); ++i)
        if (c.at(i).whole_copy == 1) out.push_back(path_of(c, i));
    std::sort(out.begin(), out.end());
    return out;
}

void put_log(test::fat_builder& b, std::uint32_t first, const bytes& log) {
    const std::uint32_t n = static_cast<std::uint32_t>((log.size() + 511) / 512);
    std::vector<std::uint32_t> chain;
    for (std::uint32_t k = 0; k < n; ++k) chain.push_back(first + k);
    b.chain(chain);
    b.write_cluster(first, log);
}

// Root: "System Volume Information" (3) > "_restore{X}" (4) > RP9 (5), RP10 (6).
// RP10 holds A0000001.TXT and a log naming A0000002.TXT; RP9 holds A0000002.TXT, a
// log naming A0000001.TXT, a log whose chain loops, a folder entry for itself and a
// bookkeeping file.
bytes order_volume() {
    test::fat_builder b(test::fat_type::fat16, 200);
    b.add_folder(0, test::folder_entry(short_name("SYSTEM~1"), 3), u"System Volume Information");
    b.add_folder(3, test::folder_entry(short_name("_RESTO~1"), 4), u"_restore{X}");
    b.add_folder(4, test::folder_entry(short_name("RP9"), 5));
    b.add_folder(4, test::folder_entry(short_name("RP10"), 6));
    b.add(5, test::folder_entry(short_name("RP9"), 5).build());
    b.add(6, test::file_entry(short_name("A0000001", "TXT"), 10, 100).build());
    b.add(5, test::file_entry(short_name("A0000002", "TXT"), 11, 200).build());
    b.add(5, test::file_entry(short_name("RP", "LOG"), 12, 10).build());
    b.add_named(5, u"RestorePointSize", test::file_entry(short_name("RESTOR~1"), 13, 8));
    b.add(6, test::file_entry(short_name("CHANGE", "LOG"), 20, 1200).build());
    b.add(5, test::file_entry(short_name("CHANGE", "LOG"), 30, 700).build());
    b.add_named(5, u"change.log.2", test::file_entry(short_name("CHANGE~1", "2"), 40, 5000));
    for (std::uint32_t c : {10u, 11u, 12u, 13u}) b.chain({c});
    // Bookkeeping names compare ignoring case: Windows XP writes rp.log on FAT as the
    // bare 8.3 entry RP.LOG.
    b.set_fat(40, 40);  // loops
    change_log_builder ten;
    ten.header().saved(u"\\Ten\\b.txt", u"A0000002.TXT").pad_to(1200);
    put_log(b, 20, ten.data());
    change_log_builder nine;
    nine.header().saved(u"\\Nine\\a.txt", u"A0000001.TXT").pad_to(700);
    put_log(b, 30, nine.data());
    return b.image();
}

struct harvested {
    std::unique_ptr<test::fat_drive> drive;
    int result = -1;
    std::uint64_t examined = 0;
};

harvested harvest_fat(bytes image) {
    harvested h;
    h.drive = std::make_unique<test::fat_drive>(std::move(image));
    EXPECT_TRUE(h.drive->prepare());
    CUdxDoc& doc = h.drive->doc;
    doc.svi_cluster = 3;
    ScanUi quiet;
    RestorePass pass{doc, doc, doc, doc, quiet};
    h.result = harvest_restore_fat(pass);
    h.examined = pass.examined_fragments;
    return h;
}

TEST(RestoreHarvest, NewestRestorePointFirstSoOnlyOlderLogsExplainItsCopies) {
    const harvested h = harvest_fat(order_volume());
    EXPECT_EQ(h.result, harvest_done);
    // RP10's copy is explained by RP9's log, read after it; RP9's copy was named only
    // by RP10's log, read before RP9's copies were listed. The looping log is read up
    // to its loop; the bookkeeping files (RP.LOG, an 8.3 entry, among them) and RP9's
    // entry for itself are passed over.
    EXPECT_EQ(copies_of(*h.drive->doc.catalogue), (std::vector<std::string>{"Nine/a.txt", "unknown/A0000002.TXT"}));
    EXPECT_EQ(h.drive->doc.deleted_files_found, 2u);
    EXPECT_EQ(h.drive->doc.record_count, 4);
    EXPECT_GT(h.examined, 0u);
    EXPECT_TRUE(h.drive->doc.saved_copy_list.empty());
}

TEST(RestoreHarvest, FatCopiesKeepTheirClusterAndSize) {
    const harvested h = harvest_fat(order_volume());
    const Catalogue& c = *h.drive->doc.catalogue;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const CCatalogueRecord& r = c.at(i);
        if (r.name != "a.txt") continue;
        EXPECT_EQ(r.kind, kind_deleted_file);
        EXPECT_EQ(r.start_position, 10u);
        EXPECT_EQ(r.size, 100u);
        EXPECT_EQ(r.record_sector, cluster_first_sector(*h.drive->doc.current_drive, 10));
        EXPECT_EQ(r.start_in_use, 0);
        return;
    }
    ADD_FAILURE() << "a.txt not catalogued";
}

TEST(RestoreHarvest, StopBeforeThePassCataloguesNothing) {
    test::fat_drive drive(order_volume());
    ASSERT_TRUE(drive.prepare());
    drive.doc.svi_cluster = 3;
    drive.doc.stop_requested = 1;
    ScanUi quiet;
    RestorePass pass{drive.doc, drive.doc, drive.doc, drive.doc, quiet};
    EXPECT_EQ(harvest_restore_fat(pass), harvest_stopped);
    EXPECT_EQ(drive.doc.catalogue->size(), 1u);
    EXPECT_TRUE(drive.doc.saved_copy_list.empty());
}

TEST(RestoreHarvest, StoreFolderWithoutRestorePointsOrUnreadableEnds) {
    for (std::uint32_t svi : {0u, 1u, 150u, 0xFFFFu}) {
        test::fat_drive drive(order_volume());
        ASSERT_TRUE(drive.prepare());
        drive.doc.svi_cluster = svi;
        ScanUi quiet;
        RestorePass pass{drive.doc, drive.doc, drive.doc, drive.doc, quiet};
        EXPECT_EQ(harvest_restore_fat(pass), harvest_done) << svi;
        EXPECT_EQ(drive.doc.catalogue->size(), 1u) << svi;
    }
}

TEST(RestoreHarvest, CatalogueThatCannotGrowEndsThePassWithItsCode) {
    // Room for one more record: the first copy's folder "unknown" fits, the copy not.
    test::fat_drive drive(order_volume());
    ASSERT_TRUE(drive.prepare());
    drive.doc.svi_cluster = 3;
    drive.doc.catalogue->set_record_limit(drive.doc.catalogue->size() + 1);
    ScanUi quiet;
    RestorePass pass{drive.doc, drive.doc, drive.doc, drive.doc, quiet};
    EXPECT_EQ(harvest_restore_fat(pass), harvest_out_of_memory);
    EXPECT_EQ(drive.doc.catalogue->size(), 2u);
    EXPECT_EQ(drive.doc.catalogue->at(1).kind, kind_deleted_folder);
}

// Catalogue: root, Docs (folder in use, empty_folder 1) > old.txt, "last D".
void fill_small_catalogue(CatalogueState& cat) {
    cat.begin_catalogue();
    auto add = [&](const char* name, std::int32_t depth, std::int32_t kind, std::int32_t empty) {
        cat.start_working_record();
        cat.working_record.name = name;
        cat.working_record.depth = depth;
        cat.working_record.kind = kind;
        cat.working_record.empty_folder = empty;
        cat.append_working();
    };
    add("report.txt", 1, kind_deleted_file, 0);
    add("Docs", 1, kind_folder_in_use, 1);
    add("old.txt", 2, kind_deleted_file, 0);
    add("Zed", 1, kind_deleted_folder, 0);
    add(name_last_d, depth_last_d, kind_template, 0);
}

TEST(RestoreCatalogue, CopiesJoinFoldersLevelByLevelAndNewOnesAreInsertedAsDeleted) {
    CatalogueState cat;
    fill_small_catalogue(cat);
    EXPECT_EQ(first_top_folder(*cat.catalogue), 2u);
    saved_copy c;
    c.name = "new.doc";
    c.folder = "\\Docs\\sub\\deep\\";
    c.size = 77;
    c.start = 9;
    c.record_sector = 1234;
    const std::int32_t before = cat.record_count;
    catalogue_saved_copy(cat, c);
    EXPECT_EQ(cat.record_count, before + 3);
    const Catalogue& k = *cat.catalogue;
    // Docs/old.txt, then the new folders at the end of Docs' subtree, then Zed.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < k.size(); ++i) names.push_back(k.at(i).name + "@" + std::to_string(k.at(i).depth));
    EXPECT_EQ(names, (std::vector<std::string>{"drive@0", "report.txt@1", "Docs@1", "old.txt@2", "sub@2", "deep@3",
                                               "new.doc@4", "Zed@1", "last D@-1"}));
    EXPECT_EQ(k.at(2).empty_folder, 0);
    EXPECT_EQ(k.at(4).kind, kind_deleted_folder);
    EXPECT_EQ(k.at(4).attributes, 0x10);
    EXPECT_EQ(k.at(6).whole_copy, 1);
    EXPECT_EQ(k.at(6).kind, kind_deleted_file);
    EXPECT_EQ(k.at(6).size, 77u);
    EXPECT_EQ(k.at(6).start_position, 9u);
    EXPECT_EQ(k.at(6).record_sector, 1234u);

    // A second copy of the same folder finds the inserted ones; names compare exactly.
    c.name = "two.doc";
    catalogue_saved_copy(cat, c);
    EXPECT_EQ(k.at(7).name, "two.doc");
    EXPECT_EQ(k.at(7).depth, 4);
    c.folder = "\\docs\\";
    catalogue_saved_copy(cat, c);
    EXPECT_EQ(k.at(9).name, "docs");
    EXPECT_EQ(k.at(10).name, "two.doc");
    // A file directly in the root, and the root itself as folder.
    c.folder = "\\";
    c.name = "top.doc";
    catalogue_saved_copy(cat, c);
    EXPECT_EQ(k.at(k.size() - 2).name, "top.doc");
    EXPECT_EQ(k.at(k.size() - 2).depth, 1);
}


// The walk as first written: one pass over the catalogue per copy. The index must
// give exactly its records, order and depths.
void catalogue_by_walk(CatalogueState& cat, const saved_copy& copy) {
    std::vector<std::string> parts;
    std::string text, upper;
    for (std::size_t k = 1; path_component(copy.folder, k, text, upper); ++k) parts.push_back(text);
    Catalogue& c = *cat.catalogue;
    const std::size_t from = first_top_folder(c).value_or(std::min<std::size_t>(1, c.size()));
    std::int32_t level = 1;
    std::size_t matched = 0, position = c.size();
    for (std::size_t i = from; i < c.size(); ++i) {
        CCatalogueRecord& r = c.at(i);
        if (r.depth < level) {
            position = i;
            break;
        }
        const bool folder = r.kind == kind_folder_in_use || r.kind == kind_deleted_folder;
        if (matched < parts.size() && r.depth == level && folder && r.name == parts[matched]) {
            r.empty_folder = 0;
            ++matched;
            ++level;
        }
    }
    for (; matched < parts.size(); ++matched, ++level, ++position) {
        CCatalogueRecord f;
        f.name = parts[matched];
        f.kind = kind_deleted_folder;
        f.depth = level;
        f.empty_folder = 0;
        c.insert(position, f);
    }
    CCatalogueRecord r;
    r.name = copy.name;
    r.kind = kind_deleted_file;
    r.depth = level;
    r.whole_copy = 1;
    r.empty_folder = 0;
    c.insert(position, r);
}

std::vector<std::string> shape(const Catalogue& c) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const CCatalogueRecord& r = c.at(i);
        out.push_back(r.name + "@" + std::to_string(r.depth) + "k" + std::to_string(r.kind) + "e" +
                      std::to_string(r.empty_folder));
    }
    return out;
}

TEST(RestoreCatalogue, IndexedInsertionMatchesTheLevelByLevelWalk) {
    // Random catalogues with duplicate names, names differing in case, files with
    // deeper records after them, depth jumps, a top level without folders and
    // records after the "last D" marker; random copies into them.
    std::uint64_t seed = 42;
    const auto next = [&](std::uint64_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % n;
    };
    const char* names[] = {"A", "B", "a", "unknown", "RECYCLER"};
    for (int round = 0; round < 300; ++round) {
        CatalogueState fast, slow;
        for (CatalogueState* cat : {&fast, &slow}) cat->begin_catalogue();
        const std::uint64_t base = seed;
        for (CatalogueState* cat : {&fast, &slow}) {
            seed = base;
            std::int32_t depth = 0;
            const std::uint64_t n = next(30);
            for (std::uint64_t i = 0; i < n; ++i) {
                const std::uint64_t deeper = next(8) == 0 ? 2 : 1;
                depth = static_cast<std::int32_t>(1 + next(static_cast<std::uint64_t>(depth) + deeper));
                cat->start_working_record();
                cat->working_record.name = names[next(5)];
                cat->working_record.depth = depth;
                const bool file = next(3) == 0;
                const bool in_use = next(2) == 1;
                cat->working_record.kind =
                    file ? kind_deleted_file : (in_use ? kind_folder_in_use : kind_deleted_folder);
                cat->working_record.empty_folder = 1;
                cat->append_working();
            }
            if (next(2)) {
                cat->start_working_record();
                cat->working_record.name = name_last_d;
                cat->working_record.depth = depth_last_d;
                cat->append_working();
                if (next(3) == 0) {
                    cat->start_working_record();
                    cat->working_record.name = "A";
                    cat->working_record.depth = 1;
                    cat->working_record.kind = kind_deleted_folder;
                    cat->append_working();
                }
            }
        }
        ASSERT_EQ(shape(*fast.catalogue), shape(*slow.catalogue));
        saved_copy_index index(*fast.catalogue);
        const std::uint64_t copies = 1 + next(12);
        for (std::uint64_t k = 0; k < copies; ++k) {
            saved_copy c;
            c.name = "copy" + std::to_string(k);
            c.folder = "\\";
            const std::uint64_t levels = next(5);
            for (std::uint64_t l = 0; l < levels; ++l) c.folder += std::string(names[next(5)]) + "\\";
            catalogue_saved_copy(fast, c, index);
            catalogue_by_walk(slow, c);
            ASSERT_EQ(shape(*fast.catalogue), shape(*slow.catalogue)) << "round " << round << " copy " << k;
        }
    }
}

}  // namespace
}  // namespace kestrova::restore
