// The first FAT scan over byte-level images: what it catalogues and under which
// names, the folder tests, the order and depth of the records, the drawn tree, and
// hostile images that must end cleanly.
#include "fat_builder.hpp"

#include "fat/first_scan.hpp"
#include "scan/scan_driver.hpp"
#include "scan/tree_draw.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>

namespace kestrova {
namespace {

using test::bytes;
using test::fat_builder;
using test::fat_type;
using test::short_entry;
using test::short_name;

// Label for scoped traces and parameterized test names; any fat_type other than the first two
// prints as FAT32.
std::string type_name(fat_type t) {
    switch (t) {
        case fat_type::fat12:
            return "FAT12";
        case fat_type::fat16:
            return "FAT16";
        default:
            return "FAT32";
    }
}

// ---- building blocks ---------------------------------------------------------------

short_entry deleted(short_entry e) {
    // Works on its own copy, so the caller's entry stays live.
    e.deleted = true;
    return e;
}

// A deleted file with its deleted long-name entries in front.
void add_deleted_file(fat_builder& b, std::uint32_t dir, std::u16string_view long_name, std::string_view name11,
                      std::uint32_t cluster, std::uint32_t size = 100) {
    // The size defaults to 100 bytes; callers pass larger sizes where a run of several clusters
    // matters.
    b.add_named(dir, long_name, deleted(test::file_entry(name11, cluster, size)));
}

void add_deleted_folder(fat_builder& b, std::uint32_t dir, std::u16string_view long_name, std::string_view name11,
                        std::uint32_t cluster) {
    // add_folder also writes the "." and ".." entries into the folder's cluster. An empty long
    // name is used below for folders known by the short name alone.
    b.add_folder(dir, deleted(test::folder_entry(name11, cluster)), long_name);
}

void add_live_folder(fat_builder& b, std::uint32_t dir, std::u16string_view long_name, std::string_view name11,
                     std::uint32_t cluster) {
    b.add_folder(dir, test::folder_entry(name11, cluster), long_name);
}

// ---- running the scan --------------------------------------------------------------

class RecordingUi final : public ScanUi {
public:
    std::vector<std::string> message_boxes;
    std::vector<std::string> bar_texts;
    void message_box(message_level, std::string_view text) override { message_boxes.emplace_back(text); }
    void set_bar_status_text(std::string_view text) override { bar_texts.emplace_back(text); }
};

using Options = std::function<void(CUdxDoc&)>;

// Copies each record in catalogue order. The callback returns true so for_each goes on to the end,
// and the copies outlive later changes to the catalogue.
std::vector<CCatalogueRecord> copy_records(const Catalogue& catalogue) {
    std::vector<CCatalogueRecord> out;
    catalogue.for_each(0, catalogue.size(), [&](std::size_t, const CCatalogueRecord& r) {
        out.push_back(r);
        return true;
    });
    return out;
}

// Returns the first record with exactly this name, so where a name appears twice (b.txt in the
// shared-cluster test) only the first is seen. The pointer points into the vector passed in.
const CCatalogueRecord* find_record(const std::vector<CCatalogueRecord>& records, std::string_view name) {
    for (const auto& r : records)
        if (r.name == name) return &r;
    return nullptr;
}

// The catalogue as the root walk leaves it, before the driver removes empty folders.
struct Walked {
    // Held by pointer so the drive, and the doc whose counters the tests read, stay at one address
    // when the Walked value is returned.
    std::unique_ptr<test::fat_drive> drive;
    // -1 until walk_folder stores its result.
    int result = -1;
    std::vector<CCatalogueRecord> records;
    const CCatalogueRecord* find(std::string_view name) const { return find_record(records, name); }
};

Walked walk_root(const bytes& image, const Options& options = {}) {
    Walked w;
    w.drive = std::make_unique<test::fat_drive>(image);
    // Options run before prepare and before the walk, so settings such as find_long_names take
    // effect for the whole walk.
    if (options) options(w.drive->doc);
    EXPECT_TRUE(w.drive->prepare());
    FatVolume v = w.drive->volume();
    ScanUi quiet;
    FatWalk walk{v, quiet, nullptr};
    // Starts at folder 0, the number the builder gives the root. The records then hold "drive" at
    // depth 0 and end with "last D" at depth -1, without the driver's later steps.
    w.result = walk_folder(walk, 0, 0);
    w.records = copy_records(*w.drive->doc.catalogue);
    return w;
}

// A whole scan request: checks, first scan, removal of empty folders, end record and
// the drawn tree.
struct Scanned {
    std::unique_ptr<test::fat_drive> drive;
    RecordingUi ui;
    RecordedTree tree;
    TreeDrawState draw;
    tree_node drive_node = no_node;
    ScanOutcome outcome;
    std::vector<CCatalogueRecord> records;
    // The base of the tree codes: a folder's node carries this value plus 64 × the index of its
    // record, so Alpha at record 1 on drive index 0 gets 2 + 64 = 66.
    std::int32_t drive_code() const { return static_cast<std::int32_t>(drive->index) + 2; }
    const CCatalogueRecord* find(std::string_view name) const { return find_record(records, name); }
};

Scanned scan(const bytes& image, const Options& options = {}) {
    Scanned s;
    s.drive = std::make_unique<test::fat_drive>(image);
    if (options) options(s.drive->doc);
    // The drive node "E:" with image 8/8 is appended under the tree root first, and the scan hangs
    // its folder nodes below it.
    s.drive_node = s.tree.append_child(s.tree.root(), "E:", 8, 8);
    s.outcome = scan_drive_now(s.drive->doc, s.ui, s.tree, s.draw, s.drive->index, s.drive_node);
    s.records = copy_records(*s.drive->doc.catalogue);
    return s;
}

// Compact views for comparisons.
struct rec_view {
    std::string name;
    std::int32_t depth;
    std::int32_t kind;
    bool operator==(const rec_view&) const = default;
};
void PrintTo(const rec_view& r, std::ostream* os) {
    *os << "{" << r.name << ", " << r.depth << ", " << r.kind << "}";
}

std::vector<rec_view> views(const std::vector<CCatalogueRecord>& records) {
    std::vector<rec_view> out;
    for (const auto& r : records) out.push_back({r.name, r.depth, r.kind});
    return out;
}

struct drawn {
    std::string text;
    int image;
    int selected;
    std::int32_t code;
    // Distance below the drive node, counted by flatten.
    int level;  // 0 = child of the drive node
    bool operator==(const drawn&) const = default;
};
void PrintTo(const drawn& d, std::ostream* os) {
    *os << "{\"" << d.text << "\", " << d.image << "/" << d.selected << ", code " << d.code << ", level " << d.level
        << "}";
}

// Pre-order walk, each node before its children, so the list follows the catalogue order of the
// folder records. Recursion goes as deep as the tree, 2000 calls in the very deep test.
void flatten(const RecordedTree& t, tree_node n, int level, std::vector<drawn>& out) {
    for (tree_node c : t.node(n).children) {
        const auto& node = t.node(c);
        out.push_back({node.text, node.image, node.selected_image, node.code, level});
        flatten(t, c, level + 1, out);
    }
}

std::vector<drawn> drawn_nodes(const Scanned& s) {
    std::vector<drawn> out;
    flatten(s.tree, s.drive_node, 0, out);
    return out;
}

// Short names for the record kinds used in the expected tables.
constexpr std::int32_t k_file = kind_deleted_file;
constexpr std::int32_t k_live = kind_folder_in_use;
constexpr std::int32_t k_gone = kind_deleted_folder;
constexpr std::int32_t k_tmpl = kind_template;

// ---- names -------------------------------------------------------------------------

TEST(FatScanNames, FirstCharacterAndLongNameOfADeletedFile) {
    struct Case {
        const char* what;
        // When empty, the short entry is added alone, so the name has nothing to recover its first
        // character from.
        std::u16string long_name;  // empty: no long-name entry in front
        std::uint8_t checksum_delta;
        int find_long_names;
        std::string expected;
    };
    const Case cases[] = {
        {"long names on", u"Report.txt", 0, 1, "Report.txt"},
        {"long names off", u"Report.txt", 0, 0, "REPORT.TXT"},
        {"checksum differs, long names on", u"Report.txt", 1, 1, "?EPORT.TXT"},
        {"checksum differs, long names off", u"Report.txt", 1, 0, "?EPORT.TXT"},
        {"no long name", u"", 0, 1, "?EPORT.TXT"},
        {"lower-case first letter, long names off", u"report.txt", 0, 0, "REPORT.TXT"},
        {"lower-case first letter, long names on", u"report.txt", 0, 1, "report.txt"},
        {"a long name of two parts", u"Report for the board.txt", 0, 1, "Report for the board.txt"},
    };
    for (fat_type type : {fat_type::fat12, fat_type::fat16, fat_type::fat32}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(type_name(type) + ": " + c.what);
            fat_builder b(type);
            const short_entry e = deleted(test::file_entry(short_name("REPORT", "TXT"), 10, 100));
            // The records are always drive, the file and "last D", so the file is record 1. A
            // deleted entry's first character becomes "?" unless a long name with a matching
            // checksum stands in front; then, even with long names off, its first character
            // upper-cased goes back into the short name.
            if (c.long_name.empty())
                b.add(0, e.build());
            else
                b.add_named(0, c.long_name, e, c.checksum_delta);
            // find_long_names picks between the long name itself and the short name with the
            // recovered first character.
            const Walked w = walk_root(b.image(), [&](CUdxDoc& doc) { doc.find_long_names = c.find_long_names; });
            ASSERT_EQ(w.records.size(), 3u);
            EXPECT_EQ(w.records[1].name, c.expected);
            EXPECT_EQ(w.records[1].kind, k_file);
            EXPECT_EQ(w.drive->doc.deleted_files_found, 1u);
        }
    }
}

TEST(FatScanNames, FirstCharacterTheShortNameDoesNotKeep) {
    // Short names drop leading dots and blanks and write "_" for characters an 8.3
    // name cannot hold; the checksum then proves the first byte the long name's first
    // character does not give.
    struct Case {
        const char* what;
        std::u16string long_name;
        std::string name11;  // as stored, before the deletion
        std::uint8_t checksum_delta;
        std::string with_long_names;
        std::string without;
    };
    const Case cases[] = {
        {"leading dot", u".BigMamma.swp", short_name("BIGMAM~1", "SWP"), 0, ".BigMamma.swp", "BIGMAM~1.SWP"},
        {"leading dots and blank", u". .x profile", short_name("XPROFI~1"), 0, ". .x profile", "XPROFI~1"},
        {"character 8.3 names cannot hold", u"+plus.txt", short_name("_PLUS~1", "TXT"), 0, "+plus.txt", "_PLUS~1.TXT"},
        {"leading dot, checksum differs", u".BigMamma.swp", short_name("BIGMAM~1", "SWP"), 1, "?IGMAM~1.SWP",
         "?IGMAM~1.SWP"},
        {"leading dot, long name of another entry", u".other name.txt", short_name("BIGMAM~1", "SWP"), 0,
         "?IGMAM~1.SWP", "?IGMAM~1.SWP"},
    };
    for (const auto& c : cases) {
        for (int long_names : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + (long_names ? ", long names on" : ", long names off"));
            fat_builder b(fat_type::fat16);
            short_entry e = deleted(test::file_entry(c.name11, 10, 100));
            if (c.long_name == u".other name.txt") {
                // The long-name entries carry the checksum of another short name.
                const short_entry other = test::file_entry(short_name("OTHERN~1", "TXT"), 10, 100);
                // The delta is the difference of the two checksums, taken modulo 256 by the cast,
                // so the long-name entries carry the checksum of OTHERN~1 and match no other
                // entry.
                b.add_named(0, c.long_name, e,
                            static_cast<std::uint8_t>(test::short_name_checksum(other.name) -
                                                      test::short_name_checksum(e.name)));
            } else {
                b.add_named(0, c.long_name, e, c.checksum_delta);
            }
            const Walked w = walk_root(b.image(), [&](CUdxDoc& doc) { doc.find_long_names = long_names; });
            ASSERT_EQ(w.records.size(), 3u);
            EXPECT_EQ(w.records[1].name, long_names ? c.with_long_names : c.without);
        }
    }
}

TEST(FatScanNames, FirstCharacterOutsideAscii) {
    // The short name holds the first character upper-cased in code page 437, as
    // mtools and Windows make it; the long name's checksum covers that byte. Names in
    // the catalogue are Windows-1252 bytes.
    struct Case {
        const char* what;
        std::u16string long_name;
        std::string name11;  // as stored, before the deletion
        std::string with_long_names;
        std::string without;
    };
    const Case cases[] = {
        {"u umlaut", u"\u00FCber alles.txt", short_name("\x9A" "BERAL~1", "TXT"), "\xFC" "ber alles.txt",
         "\xDC" "BERAL~1.TXT"},
        {"e acute", u"\u00E9lan vital.txt", short_name("\x90" "LANVI~1", "TXT"), "\xE9" "lan vital.txt",
         "\xC9" "LANVI~1.TXT"},
        {"n tilde", u"\u00F1andu.txt", short_name("\xA5" "ANDU", "TXT"), "\xF1" "andu.txt", "\xD1" "ANDU.TXT"},
        {"capital A umlaut", u"\u00C4pfel und Birnen.txt", short_name("\x8E" "PFELU~1", "TXT"),
         "\xC4" "pfel und Birnen.txt", "\xC4" "PFELU~1.TXT"},
        // Code page 437 has "a grave" but not its capital: the short name takes "A".
        {"a grave", u"\u00E0 la carte.txt", short_name("ALACAR~1", "TXT"), "\xE0" " la carte.txt",
         "\xC0" "LACAR~1.TXT"},
        {"sharp s, which has no capital", u"\u00DFtest long.txt", short_name("\xE1" "TESTL~1", "TXT"),
         "\xDF" "test long.txt", "\xDF" "TESTL~1.TXT"},
    };
    for (const auto& c : cases) {
        for (int long_names : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + (long_names ? ", long names on" : ", long names off"));
            fat_builder b(fat_type::fat16);
            b.add_named(0, c.long_name, deleted(test::file_entry(c.name11, 10, 100)));
            const Walked w = walk_root(b.image(), [&](CUdxDoc& doc) { doc.find_long_names = long_names; });
            ASSERT_EQ(w.records.size(), 3u);
            // With long names off, the first character still comes from the long name, upper-cased
            // as a Windows-1252 byte, while the rest is the short name; the sharp s has no capital
            // and stays as it is.
            EXPECT_EQ(w.records[1].name, long_names ? c.with_long_names : c.without);
        }
    }
}

// Live entries keep their first byte, so no "?" appears. README.C has no long name and prints with
// its blank-padded extension, and the long name with checksum delta 7 is ignored in favour of the
// short name.
TEST(FatScanNames, LiveEntriesInsideADeletedFolder) {
    fat_builder b(fat_type::fat16);
    add_deleted_folder(b, 0, u"Old stuff", short_name("OLDSTU~1"), 10);
    b.add(10, test::file_entry(short_name("README", "C"), 20, 50).build());
    b.add_named(10, u"Quarterly figures.xls", test::file_entry(short_name("QUARTE~1", "XLS"), 21, 50));
    b.add_named(10, u"Mismatch.txt", test::file_entry(short_name("MISMAT~1", "TXT"), 22, 50), 7);
    for (int long_names : {1, 0}) {
        SCOPED_TRACE(long_names);
        const Walked w = walk_root(b.image(), [&](CUdxDoc& doc) { doc.find_long_names = long_names; });
        const std::vector<rec_view> expected = {
            {"drive", 0, k_live},  // a root with deleted content becomes a folder in use
            {long_names ? "Old stuff" : "OLDSTU~1", 1, k_gone},
            {"README.C  ", 2, k_file},
            {long_names ? "Quarterly figures.xls" : "QUARTE~1.XLS", 2, k_file},
            {"MISMAT~1.TXT", 2, k_file},
            {"last D", -1, k_tmpl},
        };
        // The same records come out with long names on or off; only the names change.
        EXPECT_EQ(views(w.records), expected);
    }
}

// ---- what is catalogued ------------------------------------------------------------

TEST(FatScanSelection, EmptyFiles) {
    fat_builder b(fat_type::fat16);
    b.add(0, deleted(test::file_entry(short_name("EMPTY", "TXT"), 0, 0)).build());
    add_deleted_folder(b, 0, u"Holder", short_name("HOLDER"), 10);
    b.add(10, test::file_entry(short_name("ZERO", "TXT"), 0, 0).build());
    for (int include : {0, 1}) {
        SCOPED_TRACE(include);
        const Walked w = walk_root(b.image(), [&](CUdxDoc& doc) { doc.include_empty_files = include; });
        EXPECT_EQ(w.find("?MPTY.TXT") != nullptr, include == 1) << "a deleted empty file needs the option";
        const CCatalogueRecord* zero = w.find("ZERO.TXT");
        ASSERT_NE(zero, nullptr) << "an empty live file of a deleted folder is always listed";
        EXPECT_EQ(zero->size, 0u);
        EXPECT_EQ(zero->depth, 2);
    }
}

TEST(FatScanSelection, DeletedFileWhoseStartClusterIsTaken) {
    fat_builder b(fat_type::fat16);
    // Marking cluster 10 as end of chain puts it in use. A deleted file starting on a cluster in
    // use is dropped, while one whose later cluster is in use is listed with start_in_use set.
    b.set_fat(10, b.end_of_chain());
    add_deleted_file(b, 0, u"Taken.txt", short_name("TAKEN", "TXT"), 10);
    add_deleted_file(b, 0, u"Free.txt", short_name("FREE", "TXT"), 11, 1000);
    // 1000 bytes need two 512-byte clusters, 12 and 13, and 13 is taken below.
    add_deleted_file(b, 0, u"Crowded.txt", short_name("CROWDED", "TXT"), 12, 1000);
    b.set_fat(13, b.end_of_chain());  // the second cluster of Crowded.txt's run
    const Walked w = walk_root(b.image());
    EXPECT_EQ(w.find("Taken.txt"), nullptr);
    ASSERT_NE(w.find("Free.txt"), nullptr);
    ASSERT_NE(w.find("Crowded.txt"), nullptr);
    EXPECT_EQ(w.find("Free.txt")->start_in_use, 0);
    EXPECT_EQ(w.find("Crowded.txt")->start_in_use, 1);
    EXPECT_EQ(w.find("Free.txt")->start_position, 11u);
    // record_sector is the first sector of the start cluster, as the drive's cluster arithmetic
    // gives it.
    EXPECT_EQ(w.find("Free.txt")->record_sector, cluster_first_sector(w.drive->drive(), 11));
}

TEST(FatScanSelection, DeletedFolderOnAnAncestorsClusterIsNotCatalogued) {
    struct Case {
        const char* what;
        fat_type type;
        // When false, the candidate lies in Outer, one level below the root.
        bool in_inner;  // the candidate lies in Inner (else in Outer)
        std::uint32_t target;
        bool catalogued;
    };
    const Case cases[] = {
        {"the parent's cluster", fat_type::fat16, false, 10, false},
        {"a free cluster beside the parent", fat_type::fat16, false, 12, true},
        {"the parent's cluster one level down", fat_type::fat16, true, 11, false},
        {"the grandparent's cluster", fat_type::fat16, true, 10, false},
        {"a free cluster one level down", fat_type::fat16, true, 12, true},
        {"the FAT32 root's first cluster", fat_type::fat32, true, 2, false},
        {"the FAT32 root's second cluster", fat_type::fat32, true, 3, false},
        {"a free cluster on FAT32", fat_type::fat32, true, 12, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fat_builder b(c.type);
        // The FAT32 root starts at cluster 2, so these cases test the root's own clusters as
        // ancestors.
        if (c.type == fat_type::fat32) {
            // A damaged root chain whose clusters read as free: only the root test
            // keeps a deleted folder off them.
            b.set_fat(2, 3);
            b.set_fat(3, 0);
        }
        add_deleted_folder(b, 0, u"Outer", short_name("OUTER"), 10);
        add_deleted_folder(b, 10, u"Inner", short_name("INNER"), 11);
        add_deleted_folder(b, c.in_inner ? 11 : 10, u"Probe", short_name("PROBE"), c.target);
        const Walked w = walk_root(b.image());
        ASSERT_NE(w.find("Outer"), nullptr);
        ASSERT_NE(w.find("Inner"), nullptr);
        EXPECT_EQ(w.find("Probe") != nullptr, c.catalogued);
        if (c.type == fat_type::fat32) {
            // The root chain counts both clusters, 2 and 3, although cluster 3 is marked free.
            EXPECT_EQ(w.drive->doc.root_chain_length, 2);
        }
    }
}

TEST(FatScanSelection, ASiblingsClusterIsNoAncestor) {
    // Probe lies in Second and names First's cluster: First is listed before Second
    // but is not among Second's ancestors, so Probe is catalogued (the walk checks
    // the folders it is inside, not the ones it has passed).
    fat_builder b(fat_type::fat16);
    add_deleted_folder(b, 0, u"Outer", short_name("OUTER"), 10);
    add_deleted_folder(b, 10, u"First", short_name("FIRST"), 11);
    add_deleted_file(b, 11, u"a.txt", short_name("A", "TXT"), 20, 100);
    add_deleted_folder(b, 10, u"Second", short_name("SECOND"), 12);
    add_deleted_folder(b, 12, u"Probe", short_name("PROBE"), 11);
    add_deleted_folder(b, 12, u"Loop", short_name("LOOP"), 10);
    const Walked w = walk_root(b.image());
    ASSERT_NE(w.find("First"), nullptr);
    ASSERT_NE(w.find("Second"), nullptr);
    EXPECT_NE(w.find("Probe"), nullptr);
    // Loop is rejected because it names cluster 10, which belongs to Outer.
    EXPECT_EQ(w.find("Loop"), nullptr);  // Outer's cluster: an ancestor
}

TEST(FatScanSelection, TwoDeletedFoldersOnOneCluster) {
    // Alpha was deleted and its cluster given to Sub/Beta, which was deleted too:
    // both deleted entries name cluster 10, which holds Beta's entries now. Both
    // folders are listed with what the cluster holds.
    for (fat_type type : {fat_type::fat12, fat_type::fat32}) {
        SCOPED_TRACE(type_name(type));
        fat_builder b(type);
        add_deleted_folder(b, 0, u"Alpha", short_name("ALPHA"), 10);
        add_live_folder(b, 0, u"Sub", short_name("SUB"), 11);
        b.add_named(11, u"Beta", deleted(test::folder_entry(short_name("BETA"), 10)));
        add_deleted_file(b, 10, u"b.txt", short_name("B", "TXT"), 20);
        const Walked w = walk_root(b.image());
        // b.txt appears twice: once under Alpha at depth 2 and once under Beta at depth 3, because
        // both deleted folders read cluster 10.
        const std::vector<rec_view> expected = {
            {"drive", 0, k_live},  {"Alpha", 1, k_gone}, {"b.txt", 2, k_file}, {"Sub", 1, k_live},
            {"Beta", 2, k_gone},   {"b.txt", 3, k_file}, {"last D", -1, k_tmpl},
        };
        EXPECT_EQ(views(w.records), expected);
    }
}

TEST(FatScanSelection, FirstClusterOfAFolderIsValidated) {
    struct Case {
        int entries;
        int defective;
        bool accepted;
    };
    // A cluster is rejected when 3 or more entries are defective, or when more than half are
    // defective using integer halving. With 3 of 6, 3 is not above 3 but meets the limit of 3;
    // with 2 of 3, 2 is above 1.
    const Case cases[] = {
        {6, 3, false},  // 3 reaches the limit although it is not above 6 / 2
        {6, 2, true},   // neither above 3 nor 3
        {8, 3, false},  // the limit of 3 again
        {8, 2, true},   // below both
        {4, 2, true},   // 2 is not above 4 / 2
        {3, 2, false},  // above 3 / 2
        {3, 1, true},   // not above 1
        {2, 1, true},   // not above 1
        {1, 1, false},  // above 0
        {1, 0, true},   // no defect
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.defective) + " of " + std::to_string(c.entries) + " defective");
        fat_builder b(fat_type::fat16);
        add_deleted_folder(b, 0, u"Holder", short_name("HOLDER"), 10);
        // add_folder wrote "." and ".."; this test wants the cluster to itself.
        b.write_cluster(10, bytes(512));
        for (int k = 0; k < c.entries; ++k) {
            short_entry e = test::file_entry(short_name("FILE" + std::to_string(k), "TXT"), 20 + k, 100);
            // A write date of 0 is what makes an entry defective here.
            if (k < c.defective) e.write_date = 0;
            b.put(10, static_cast<std::size_t>(k), e.build());
        }
        const Walked w = walk_root(b.image());
        const auto children =
            std::count_if(w.records.begin(), w.records.end(), [](const CCatalogueRecord& r) { return r.depth == 2; });
        // When the cluster is accepted, only the entries that are not defective become records at
        // depth 2.
        EXPECT_EQ(children, c.accepted ? c.entries - c.defective : 0);
    }
}

TEST(FatScanSelection, EntriesAfterTheEndOfTheDirectory) {
    struct Case {
        std::size_t end_slot;
        std::size_t file_slot;
        bool found;
    };
    // The first unused slot is end_slot. A deleted entry is still found up to nine slots past it
    // (slots 1–9 after slot 0, slot 12 after slot 3) but not ten.
    const Case cases[] = {
        {0, 1, true}, {0, 9, true}, {0, 10, false}, {0, 20, false}, {3, 12, true}, {3, 13, false},
    };
    for (fat_type type : {fat_type::fat16, fat_type::fat32}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(type_name(type) + ": end at " + std::to_string(c.end_slot) + ", file at " +
                         std::to_string(c.file_slot));
            fat_builder b(type);
            // A root chain of clusters 2 and 30 gives the FAT32 root room for the higher slots.
            if (type == fat_type::fat32) b.chain({2, 30});  // a root of two clusters
            for (std::size_t s = 0; s < c.end_slot; ++s)
                b.put(0, s, test::file_entry(short_name("LIVE" + std::to_string(s), "TXT"), 40 + s, 10).build());
            // The live files' clusters are marked in use, so those entries are ordinary in-use
            // entries before the unused slot.
            for (std::size_t s = 0; s < c.end_slot; ++s) b.set_fat(40 + s, b.end_of_chain());
            b.put(0, c.file_slot, deleted(test::file_entry(short_name("LATE", "TXT"), 10, 100)).build());
            const Walked w = walk_root(b.image());
            EXPECT_EQ(w.find("?ATE.TXT") != nullptr, c.found);
        }
    }
}

TEST(FatScanSelection, Attributes) {
    struct Case {
        std::uint8_t attributes;
        bool catalogued;
    };
    // 0x18 and 0x08 carry the volume label bit and 0x40 a reserved bit. Entries with either are
    // left out, whether deleted or live.
    const Case cases[] = {
        {0x20, true},   // archive
        {0x21, true},   // read-only
        {0x10, true},   // directory
        {0x30, true},   // directory, archive
        {0x12, true},   // directory, hidden
        {0x18, false},  // directory and volume label together: a defect
        {0x08, false},  // a volume label
        {0x28, false},  // a volume label with the archive bit
        {0x40, false},  // a reserved bit
        {0x60, false},  // a reserved bit with the archive bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.attributes));
        fat_builder b(fat_type::fat16);
        short_entry e = deleted(test::file_entry(short_name("ITEM", "DAT"), 10, 100));
        e.attributes = c.attributes;
        b.add(0, e.build());
        // The same attributes on a live entry of a deleted folder.
        add_deleted_folder(b, 0, u"Holder", short_name("HOLDER"), 11);
        short_entry live = test::file_entry(short_name("INNER", "DAT"), 12, 100);
        live.attributes = c.attributes;
        b.add(11, live.build());
        const Walked w = walk_root(b.image());
        EXPECT_EQ(w.find("?TEM.DAT") != nullptr, c.catalogued);
        EXPECT_EQ(w.find("INNER.DAT") != nullptr, c.catalogued);
        if (const CCatalogueRecord* r = w.find("?TEM.DAT")) {
            EXPECT_EQ(r->attributes, c.attributes);
            EXPECT_EQ(r->kind, (c.attributes & 0x10) ? k_gone : k_file);
            // The kind follows the directory bit 0x10.
            EXPECT_EQ(r->size, (c.attributes & 0x10) ? 42u : 100u);
        }
    }
}

TEST(FatScanSelection, SystemVolumeInformationInTheRoot) {
    struct Case {
        const char* what;
        std::u16string long_name;
        std::uint8_t checksum_delta;
        int find_long_names;
        bool in_root;
        std::uint32_t svi_cluster;
    };
    // svi_cluster is set to the folder's cluster, 7, only for a root entry whose long name matches
    // in exact case with a matching checksum, or, with long names off, by its short-name entry.
    // Otherwise it stays 0.
    const Case cases[] = {
        {"exact name", u"System Volume Information", 0, 1, true, 7},
        {"exact name, long names off", u"System Volume Information", 0, 0, true, 7},
        {"other case", u"System volume information", 0, 1, true, 0},
        {"checksum differs", u"System Volume Information", 1, 1, true, 0},
        {"in a subfolder", u"System Volume Information", 0, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fat_builder b(fat_type::fat16);
        std::uint32_t dir = 0;
        if (!c.in_root) {
            add_live_folder(b, 0, u"", short_name("SUB"), 8);
            dir = 8;
        }
        short_entry svi = test::folder_entry(short_name("SYSTEM~1"), 7);
        // 0x16 is the directory, system and hidden bits together.
        svi.attributes = 0x16;
        b.set_fat(7, b.end_of_chain());
        b.add_named(dir, c.long_name, svi, c.checksum_delta);
        const Walked w = walk_root(b.image(), [&](CUdxDoc& doc) { doc.find_long_names = c.find_long_names; });
        EXPECT_EQ(w.drive->doc.svi_cluster, c.svi_cluster);
    }
}

// The live files of _RESTORE\TEMP make deleted entries with the same bytes 14..31
// recoverable although their clusters are taken.
TEST(FatScanSelection, RestoreCopies) {
    for (fat_type type : {fat_type::fat16, fat_type::fat32}) {
        SCOPED_TRACE(type_name(type));
        fat_builder b(type);
        add_live_folder(b, 0, u"", short_name("_RESTORE"), 3);
        add_live_folder(b, 3, u"", short_name("TEMP"), 4);
        const short_entry copy1 = test::file_entry(short_name("A0000001", "TXT"), 10, 1000);
        short_entry copy2 = test::file_entry(short_name("A0000002", "DOC"), 12, 300);
        copy2.write_time = test::fat_time(14, 0, 0);
        b.add(4, copy1.build());
        b.add(4, copy2.build());
        // A deleted entry in TEMP is not taken into the restore list, which holds just the two
        // live copies.
        b.add(4, deleted(test::file_entry(short_name("A0000003", "DOC"), 14, 300)).build());  // not live
        // Copy1's 1000 bytes take clusters 10 and 11 and copy2 takes cluster 12, so both runs are
        // in use.
        b.chain({10, 11});
        b.chain({12});
        short_entry same = copy1;
        same.name = short_name("REPORT", "TXT");
        // Differs from copy1 only in the name bytes 0–10, so bytes 14–31 match and its taken
        // clusters are accepted.
        b.add(0, deleted(same).build());
        short_entry other = copy2;
        other.name = short_name("LETTER", "DOC");
        // Two seconds later than copy2, so bytes 14–31 differ and the deleted entry stays dropped
        // on taken clusters.
        other.write_time = test::fat_time(14, 0, 2);
        b.add(0, deleted(other).build());

        const Walked w = walk_root(b.image());
        const auto& list = w.drive->doc.restore_copy_list;
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].start_cluster, 10u);
        EXPECT_EQ(list[1].start_cluster, 12u);
        const bytes tail1 = copy1.build();
        // entry_tail holds the 18 bytes from offset 14 to the end of the 32-byte entry.
        for (std::size_t i = 0; i < 18; ++i)
            EXPECT_EQ(list[0].entry_tail[i], std::to_integer<std::uint8_t>(tail1[14 + i]));
        EXPECT_EQ(w.drive->doc.restore_copy_list_present, 1);

        const CCatalogueRecord* restore = w.find("_RESTORE");
        ASSERT_NE(restore, nullptr) << "the folder itself is listed as a live folder";
        EXPECT_EQ(restore->kind, k_live);
        const CCatalogueRecord* report = w.find("?EPORT.TXT");
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->start_in_use, 0) << "the restore copy owns the clusters";
        EXPECT_EQ(w.find("?ETTER.DOC"), nullptr) << "the write time differs";
    }
}

// ---- order, depth and the end of the scan ------------------------------------------

fat_builder nested_image(fat_type type) {
    // Root: deleted Alpha (holding deleted Beta with b1.txt, then a1.txt), r1.txt, live Docs with
    // d1.txt, live Empty with only a live file, and deleted Gamma with only "." and "..".
    fat_builder b(type);
    add_deleted_folder(b, 0, u"Alpha", short_name("ALPHA"), 10);
    add_deleted_folder(b, 10, u"Beta", short_name("BETA"), 11);
    add_deleted_file(b, 11, u"b1.txt", short_name("B1", "TXT"), 20);
    add_deleted_file(b, 10, u"a1.txt", short_name("A1", "TXT"), 21);
    add_deleted_file(b, 0, u"r1.txt", short_name("R1", "TXT"), 22);
    add_live_folder(b, 0, u"Docs", short_name("DOCS"), 12);
    add_deleted_file(b, 12, u"d1.txt", short_name("D1", "TXT"), 23);
    add_live_folder(b, 0, u"Empty", short_name("EMPTY"), 13);
    b.add(13, test::file_entry(short_name("KEEP", "TXT"), 30, 100).build());
    b.set_fat(30, b.end_of_chain());
    add_deleted_folder(b, 0, u"Gamma", short_name("GAMMA"), 14);  // holds "." and ".." only
    return b;
}

class FatScanOrder : public ::testing::TestWithParam<fat_type> {};
INSTANTIATE_TEST_SUITE_P(AllTypes, FatScanOrder, ::testing::Values(fat_type::fat12, fat_type::fat16, fat_type::fat32),
                         [](const auto& info) { return type_name(info.param); });

TEST_P(FatScanOrder, WalkListsEachSubtreeBeforeTheNextSibling) {
    const Walked w = walk_root(nested_image(GetParam()).image());
    EXPECT_EQ(w.result, walk_done);
    const std::vector<rec_view> expected = {
        {"drive", 0, k_live},  {"Alpha", 1, k_gone},  {"Beta", 2, k_gone},    {"b1.txt", 3, k_file},
        {"a1.txt", 2, k_file}, {"r1.txt", 1, k_file}, {"Docs", 1, k_live},    {"d1.txt", 2, k_file},
        {"Empty", 1, k_live},  {"Gamma", 1, k_gone},  {"last D", -1, k_tmpl},
    };
    EXPECT_EQ(views(w.records), expected);
    const auto& doc = w.drive->doc;
    // One fewer than the 11 records, the same relation as in the last hostile test.
    EXPECT_EQ(doc.record_count, 10);
    EXPECT_EQ(doc.deleted_files_found, 4u);
    EXPECT_EQ(doc.folder_count, 4);  // the root's folders: counted before the walk goes deeper
    // Empty holds only a live file and Gamma only "." and "..", so neither has deleted content;
    // the scan later removes both.
    EXPECT_EQ(w.find("Empty")->empty_folder, 1);
    EXPECT_EQ(w.find("Gamma")->empty_folder, 1);
    EXPECT_EQ(w.find("Alpha")->has_deleted_content, 1);
    EXPECT_EQ(w.find("Beta")->has_deleted_content, 1);
    EXPECT_EQ(w.find("Docs")->has_deleted_content, 1);
    // Records inherit the folder they were found in.
    EXPECT_EQ(w.find("b1.txt")->parent_cluster, 11u);
    EXPECT_EQ(w.find("b1.txt")->in_deleted_folder, 1);
    EXPECT_EQ(w.find("d1.txt")->parent_cluster, 12u);
    EXPECT_EQ(w.find("d1.txt")->in_deleted_folder, 0);
    EXPECT_EQ(w.find("Alpha")->folder_chain_length, 1);
}

TEST_P(FatScanOrder, ScanRemovesEmptyFoldersAndEndsWithItsRecord) {
    const Scanned s = scan(nested_image(GetParam()).image());
    EXPECT_TRUE(s.outcome.started);
    EXPECT_EQ(s.outcome.first_scan, 1);
    // Empty and Gamma are gone and "scan2 d" at depth -2 closes the catalogue.
    const std::vector<rec_view> expected = {
        {"drive", 0, k_live},   {"Alpha", 1, k_gone},    {"Beta", 2, k_gone}, {"b1.txt", 3, k_file},
        {"a1.txt", 2, k_file},  {"r1.txt", 1, k_file},   {"Docs", 1, k_live}, {"d1.txt", 2, k_file},
        {"last D", -1, k_tmpl}, {"scan2 d", -2, k_tmpl},
    };
    EXPECT_EQ(views(s.records), expected);
    // 8 is the number of records from "drive" through d1.txt, before "last D".
    EXPECT_EQ(s.drive->doc.first_scan_record_count_tree, 8);
    EXPECT_EQ(s.drive->doc.first_scan_record_count_list, 8);
    EXPECT_TRUE(s.ui.message_boxes.empty());
    ASSERT_FALSE(s.ui.bar_texts.empty());
    EXPECT_EQ(s.ui.bar_texts.back(), "E: first scan completed.");

    const std::int32_t dc = s.drive_code();
    // Only folders are drawn: deleted ones with images 4/5, live ones with 3/0. Beta hangs under
    // Alpha at level 1, and Docs at record 6 gets dc + 384.
    const std::vector<drawn> nodes = {
        {"Alpha", 4, 5, dc + 64 * 1, 0},
        {"Beta", 4, 5, dc + 64 * 2, 1},
        {"Docs", 3, 0, dc + 64 * 6, 0},
        {"", 13, 13, 0, 0},  // the placeholder child comes last
    };
    EXPECT_EQ(drawn_nodes(s), nodes);
}

TEST(FatScanTree, NothingFound) {
    struct Case {
        const char* what;
        std::function<void(fat_builder&)> fill;
    };
    const Case cases[] = {
        {"empty root", [](fat_builder&) {}},
        {"live items only",
         [](fat_builder& b) {
             add_live_folder(b, 0, u"Docs", short_name("DOCS"), 12);
             b.add(12, test::file_entry(short_name("KEEP", "TXT"), 30, 100).build());
             b.set_fat(30, b.end_of_chain());
         }},
        {"a deleted empty file without the option",
         [](fat_builder& b) { b.add(0, deleted(test::file_entry(short_name("EMPTY", "TXT"), 0, 0)).build()); }},
    };
    for (fat_type type : {fat_type::fat16, fat_type::fat32}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(type_name(type) + ": " + c.what);
            fat_builder b(type);
            c.fill(b);
            const Scanned s = scan(b.image());
            EXPECT_EQ(views(s.records),
                      (std::vector<rec_view>{{"drive", 0, k_tmpl}, {"last D", -1, k_tmpl}, {"scan2 d", -2, k_tmpl}}));
            const std::vector<drawn> nodes = {
                {"First scan: no deleted files found.", 13, 13, 0, 0},
                {"", 13, 13, 0, 0},
            };
            EXPECT_EQ(drawn_nodes(s), nodes);
        }
    }
}

// A folder record after a record several levels deeper hangs under the folder of
// its own depth.
TEST(FatScanTree, FolderAfterADeepRecordClimbsByTheDepthDifference) {
    struct Case {
        const char* what;
        std::uint32_t delta_dir;  // where Delta lives: 0 root, 10 Alpha
        std::vector<drawn> nodes;
    };
    const Case cases[] = {
        {"three levels up to the drive",
         0,
         {{"Alpha", 4, 5, 2 + 64, 0},
          {"Beta", 4, 5, 2 + 128, 1},
          {"Gamma", 4, 5, 2 + 192, 2},
          {"Delta", 4, 5, 2 + 320, 0},
          {"", 13, 13, 0, 0}}},
        {"two levels up to Alpha",
         10,
         {{"Alpha", 4, 5, 2 + 64, 0},
          {"Beta", 4, 5, 2 + 128, 1},
          {"Gamma", 4, 5, 2 + 192, 2},
          {"Delta", 4, 5, 2 + 320, 1},
          {"", 13, 13, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fat_builder b(fat_type::fat16);
        add_deleted_folder(b, 0, u"Alpha", short_name("ALPHA"), 10);
        add_deleted_folder(b, 10, u"Beta", short_name("BETA"), 11);
        add_deleted_folder(b, 11, u"Gamma", short_name("GAMMA"), 12);
        add_deleted_file(b, 12, u"deep.txt", short_name("DEEP", "TXT"), 20);  // depth 4
        add_deleted_folder(b, c.delta_dir, u"Delta", short_name("DELTA"), 13);
        add_deleted_file(b, 13, u"d.txt", short_name("D", "TXT"), 21);
        const Scanned s = scan(b.image());
        ASSERT_EQ(s.drive->index, 0u);
        ASSERT_EQ(s.records[4].name, "deep.txt");
        ASSERT_EQ(s.records[5].name, "Delta");
        EXPECT_EQ(drawn_nodes(s), c.nodes);
    }
}

TEST(FatScanTree, LiveAndDeletedFolderImages) {
    fat_builder b(fat_type::fat32);
    add_live_folder(b, 0, u"Live", short_name("LIVE"), 10);
    add_deleted_folder(b, 10, u"Gone inside live", short_name("GONEIN~1"), 11);
    add_live_folder(b, 11, u"", short_name("KEPT"), 12);  // live entry in a deleted folder: kind 4
    add_deleted_file(b, 12, u"x.txt", short_name("X", "TXT"), 20);
    const Scanned s = scan(b.image());
    ASSERT_NE(s.find("KEPT"), nullptr);
    // The live entry is recorded with the deleted-folder kind and so is drawn with 4/5 like the
    // deleted folders.
    EXPECT_EQ(s.find("KEPT")->kind, k_gone);
    EXPECT_EQ(s.find("Live")->kind, k_live);
    const std::int32_t dc = s.drive_code();
    const std::vector<drawn> nodes = {
        {"Live", 3, 0, dc + 64, 0},
        {"Gone inside live", 4, 5, dc + 128, 1},
        {"KEPT", 4, 5, dc + 192, 2},
        {"", 13, 13, 0, 0},
    };
    EXPECT_EQ(drawn_nodes(s), nodes);
}

// ---- hostile images ----------------------------------------------------------------

// Depths in a finished catalogue: the root, then records whose depth grows by at most
// one from one record to the next, the "last D" marker and the end record.
void expect_sound_catalogue(const Scanned& s) {
    ASSERT_GE(s.records.size(), 2u);
    EXPECT_EQ(s.records.front().name, "drive");
    EXPECT_EQ(s.records.back().name, "scan2 d");
    std::int32_t previous = 0;
    // Skips "drive" and "scan2 d". previous starts at 0, the root's depth, so the first record may
    // be at most depth 1.
    for (std::size_t i = 1; i + 1 < s.records.size(); ++i) {
        const auto& r = s.records[i];
        if (r.name == "last D") {
            // The "last D" marker must be the second-to-last record and is left out of the depth
            // chain.
            EXPECT_EQ(i, s.records.size() - 2);
            continue;
        }
        EXPECT_GE(r.depth, 1) << "record " << i;
        EXPECT_LE(r.depth, previous + 1) << "record " << i;
        previous = r.depth;
    }
    std::vector<drawn> nodes = drawn_nodes(s);
    ASSERT_FALSE(nodes.empty());
    // The placeholder child with empty text always ends the drawn tree.
    EXPECT_EQ(nodes.back().text, "");
}

TEST(FatScanHostile, LoopingAndSelfContainingDirectories) {
    struct Case {
        const char* what;
        fat_type type;
        std::function<void(fat_builder&)> fill;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        std::string warning = {};  // the scan's warning after the drive letter; none when empty
    };
    const Case cases[] = {
        // A looping chain is read up to the loop, every cluster once, and the scan
        // warns that the folder's chain is damaged.
        {"the FAT32 root chain loops",
         fat_type::fat32,
         [](fat_builder& b) {
             b.set_fat(2, 3);
             b.set_fat(3, 2);
             add_deleted_file(b, 0, u"lost.txt", short_name("LOST", "TXT"), 20);
         },
         {"lost.txt", "last D"},
         {},
         ": the cluster chain of the root folder loops back on itself (a damaged file allocation table). It was "
         "read up to the loop, every cluster once; entries stored after the damaged link are missing from the "
         "results."},
        {"a folder chain loops",
         fat_type::fat16,
         [](fat_builder& b) {
             add_live_folder(b, 0, u"Loop", short_name("LOOP"), 5);
             b.set_fat(5, 6);
             b.set_fat(6, 5);
             add_deleted_file(b, 5, u"in.txt", short_name("IN", "TXT"), 20);
             add_deleted_file(b, 0, u"root.txt", short_name("ROOT", "TXT"), 21);
         },
         {"root.txt", "last D", "in.txt", "Loop"},
         {},
         ": the cluster chain of the folder \"Loop\" loops back on itself (a damaged file allocation table). It "
         "was read up to the loop, every cluster once; entries stored after the damaged link are missing from the "
         "results."},
        {"folders that list themselves and their parent",
         fat_type::fat16,
         [](fat_builder& b) {
             add_live_folder(b, 0, u"Top", short_name("TOP"), 5);
             add_live_folder(b, 5, u"Mid", short_name("MID"), 6);
             // SELF names its own cluster, and UPSELF and UPTOP name Mid's own and its parent's,
             // so none of them is listed as a folder.
             b.add(5, test::folder_entry(short_name("SELF"), 5).build());
             b.add(6, test::folder_entry(short_name("UPSELF"), 6).build());
             b.add(6, test::folder_entry(short_name("UPTOP"), 5).build());
             b.add(6, test::folder_entry(short_name("ROOTREF"), 0).build());
             add_deleted_file(b, 6, u"m.txt", short_name("M", "TXT"), 20);
         },
         {"Top", "Mid", "m.txt"},
         {"SELF", "UPSELF", "UPTOP"}},
        {"deleted folders that list themselves",
         fat_type::fat32,
         [](fat_builder& b) {
             add_deleted_folder(b, 0, u"Top", short_name("TOP"), 5);
             add_deleted_folder(b, 5, u"Mid", short_name("MID"), 6);
             b.add(6, deleted(test::folder_entry(short_name("XSELF"), 6)).build());
             b.add(6, deleted(test::folder_entry(short_name("XTOP"), 5)).build());
             // Cluster 2 is the FAT32 root's first cluster, so XROOT names the root itself.
             b.add(6, deleted(test::folder_entry(short_name("XROOT"), 2)).build());
             add_deleted_file(b, 6, u"m.txt", short_name("M", "TXT"), 20);
         },
         {"Top", "Mid", "m.txt"},
         {"?SELF", "?TOP", "?ROOT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fat_builder b(c.type);
        c.fill(b);
        const Scanned s = scan(b.image());
        expect_sound_catalogue(s);
        for (const auto& name : c.present) EXPECT_NE(s.find(name), nullptr) << name;
        for (const auto& name : c.absent) EXPECT_EQ(s.find(name), nullptr) << name;
        if (c.warning.empty()) {
            EXPECT_TRUE(s.ui.message_boxes.empty());
        } else {
            ASSERT_EQ(s.ui.message_boxes.size(), 1u);
            // The first character of the message is skipped; the warning text follows it.
            EXPECT_EQ(s.ui.message_boxes[0].substr(1), c.warning);
        }
    }
}

// Every entry of each folder cluster names the next cluster: listing a cluster once
// per path to it would grow as 16 to the power of the depth.
TEST(FatScanHostile, FolderClustersNamedManyTimes) {
    constexpr std::uint32_t levels = 24;
    for (bool deleted_folders : {false, true}) {
        SCOPED_TRACE(deleted_folders ? "deleted folders" : "live folders");
        fat_builder b(fat_type::fat16, 64);
        for (std::uint32_t level = 0; level < levels; ++level) {
            // Level L's entries sit in the cluster the level before targets (9 + L), and all 15
            // entries name cluster 10 + L.
            const std::uint32_t dir = level == 0 ? 0 : 9 + level;
            const std::uint32_t target = 10 + level;
            // For live folders the target cluster is marked in use, as a live folder needs.
            if (!deleted_folders) b.set_fat(target, b.end_of_chain());
            for (std::size_t k = 0; k < 15; ++k) {
                short_entry e =
                    test::folder_entry(short_name("L" + std::to_string(level) + "N" + std::to_string(k)), target);
                e.deleted = deleted_folders;
                b.add(dir, e.build());
            }
        }
        // Cluster 9 + 24 = 33 is the target of the last level, so bottom.txt lies 24 folders down
        // at depth 25.
        add_deleted_file(b, 9 + levels, u"bottom.txt", short_name("BOTTOM", "TXT"), 50);
        const Scanned s = scan(b.image());
        expect_sound_catalogue(s);
        const CCatalogueRecord* bottom = s.find("bottom.txt");
        ASSERT_NE(bottom, nullptr);
        EXPECT_EQ(bottom->depth, static_cast<std::int32_t>(levels) + 1);
        // One record of bottom.txt shows each folder cluster was listed once, not once per path.
        EXPECT_EQ(std::count_if(s.records.begin(), s.records.end(),
                                [](const CCatalogueRecord& r) { return r.name == "bottom.txt"; }),
                  1);
    }
}

// Two folder clusters per level, each naming both clusters of the next level: the
// paths to the bottom double with every level. Each cluster is listed a few times at
// most, so the catalogue grows with the levels, not with the paths.
TEST(FatScanHostile, FolderClustersNamedFromManyFolders) {
    constexpr std::uint32_t levels = 24;
    for (bool deleted_folders : {false, true}) {
        SCOPED_TRACE(deleted_folders ? "deleted folders" : "live folders");
        fat_builder b(fat_type::fat16, 2 * levels + 20);
        for (std::uint32_t level = 0; level < levels; ++level) {
            std::vector<std::uint32_t> dirs = {0};
            // At level L the two folders are the clusters the level before targets: 8 + 2L and 9 +
            // 2L, that is 10 + 2(L − 1) and 11 + 2(L − 1).
            if (level > 0) dirs = {8 + 2 * level, 9 + 2 * level};
            for (std::uint32_t dir : dirs) {
                for (std::uint32_t target : {10 + 2 * level, 11 + 2 * level}) {
                    if (!deleted_folders) b.set_fat(target, b.end_of_chain());
                    short_entry e = test::folder_entry(short_name("F" + std::to_string(target)), target);
                    e.deleted = deleted_folders;
                    b.add(dir, e.build());
                }
            }
        }
        add_deleted_file(b, 8 + 2 * levels, u"bottom.txt", short_name("BOTTOM", "TXT"), 2 * levels + 15);
        const Scanned s = scan(b.image());
        expect_sound_catalogue(s);
        const auto bottoms = std::count_if(s.records.begin(), s.records.end(),
                                           [](const CCatalogueRecord& r) { return r.name == "bottom.txt"; });
        EXPECT_GE(bottoms, 1);
        EXPECT_LE(bottoms, 4);
        // With 24 levels the bound is 2 × 24 × 4 × 3 + 10 = 586 records, far below the number of
        // paths.
        EXPECT_LT(s.records.size(), 2u * levels * 4 * 3 + 10);
    }
}

// Live folders whose chains loop: telling a loop from a long chain costs a walk as
// long as the chain, not one as long as the volume.
TEST(FatScanHostile, LoopingFolderChainsCostTheirLength) {
    fat_builder b(fat_type::fat32, 40000);
    b.chain({2, 3});  // a root of two clusters
    b.set_fat(10, 11);
    b.set_fat(11, 12);
    // Cluster 12 links back to 11, so the chain 10, 11, 12 loops after three clusters.
    b.set_fat(12, 11);
    for (int k = 0; k < 20; ++k) b.add(0, test::folder_entry(short_name("LOOP" + std::to_string(k)), 10).build());
    add_deleted_file(b, 0, u"lost.txt", short_name("LOST", "TXT"), 30);
    const Walked w = walk_root(b.image());
    EXPECT_NE(w.find("lost.txt"), nullptr);
    ASSERT_NE(w.find("LOOP0"), nullptr);
    EXPECT_EQ(w.find("LOOP0")->folder_chain_length, 3);  // up to the loop
    // Under 2000 FAT lookups for 20 entries means fewer than 100 each, a cost set by the
    // three-cluster chain rather than by the 40000-cluster volume.
    EXPECT_LT(w.drive->doc.fat_lookups, 2000u) << "20 entries on a volume of " << b.cluster_limit() << " clusters";
}

TEST(FatScanHostile, VeryDeepFolderTree) {
    constexpr std::uint32_t levels = 2000;
    for (bool deleted_folders : {false, true}) {
        SCOPED_TRACE(deleted_folders ? "deleted folders" : "live folders");
        fat_builder b(fat_type::fat16, levels + 20);
        for (std::uint32_t k = 0; k < levels; ++k) {
            const std::uint32_t dir = k == 0 ? 0 : 9 + k;
            const std::string name = "F" + std::to_string(k);
            if (deleted_folders)
                add_deleted_folder(b, dir, u"", short_name(name), 10 + k);
            else
                add_live_folder(b, dir, u"", short_name(name), 10 + k);
        }
        add_deleted_file(b, 9 + levels, u"bottom.txt", short_name("BOTTOM", "TXT"), 10 + levels + 5);
        const Scanned s = scan(b.image());
        expect_sound_catalogue(s);
        // levels + 4 records: "drive", the 2000 folders, bottom.txt, "last D" and "scan2 d". No
        // folder is removed as empty, since each holds the next.
        ASSERT_EQ(s.records.size(), levels + 4);
        EXPECT_EQ(s.records[levels + 1].name, "bottom.txt");
        EXPECT_EQ(s.records[levels + 1].depth, static_cast<std::int32_t>(levels) + 1);
        // The folder nodes nest as deep as the folders.
        const std::vector<drawn> nodes = drawn_nodes(s);
        // Each folder is drawn, plus the placeholder, and the deepest folder sits at level 1999.
        ASSERT_EQ(nodes.size(), levels + 1);
        EXPECT_EQ(nodes[levels - 1].level, static_cast<int>(levels) - 1);
        EXPECT_EQ(nodes[levels - 1].image, deleted_folders ? 4 : 3);
    }
}

TEST(FatScanHostile, SizesDatesAndOversizedFolders) {
    fat_builder b(fat_type::fat16);  // 64 clusters of 512 bytes
    // The volume's size in bytes, so whole.bin is exactly as large as the image.
    const std::uint32_t volume_bytes = (1 + 2 * b.sectors_per_fat() + 2 + 64) * 512;
    add_deleted_file(b, 0, u"huge.bin", short_name("HUGE", "BIN"), 10, 0xFFFFFFFF);
    add_deleted_file(b, 0, u"whole.bin", short_name("WHOLE", "BIN"), 11, volume_bytes);
    short_entry bad_date = deleted(test::file_entry(short_name("BADDATE", "TXT"), 12, 10));
    bad_date.write_date = test::fat_date(2000, 13, 1);
    b.add_named(0, u"baddate.txt", bad_date);
    short_entry bad_time = deleted(test::file_entry(short_name("BADTIME", "TXT"), 13, 10));
    // Hour 25 in bits 11–15 is no time of day.
    bad_time.write_time = static_cast<std::uint16_t>(25 << 11);
    b.add_named(0, u"badtime.txt", bad_time);
    // Live files that need more clusters than the volume has: the folder is garbage.
    add_deleted_folder(b, 0, u"Garbage", short_name("GARBAGE"), 14);
    // ONE and TWO need 59 clusters of 512 bytes each (30000 / 512 rounded up), 118 in all, more
    // than the 64 the volume has.
    b.add(14, test::file_entry(short_name("ONE", "BIN"), 20, 30000).build());
    b.add(14, test::file_entry(short_name("TWO", "BIN"), 40, 30000).build());
    b.add(14, test::file_entry(short_name("THREE", "BIN"), 50, 10).build());
    add_deleted_file(b, 0, u"fine.txt", short_name("FINE", "TXT"), 15);

    const Walked w = walk_root(b.image());
    EXPECT_EQ(w.find("huge.bin"), nullptr);
    ASSERT_NE(w.find("whole.bin"), nullptr);
    // It is still listed, flagged as starting in use.
    EXPECT_EQ(w.find("whole.bin")->start_in_use, 1) << "its run would reach past the last cluster";
    EXPECT_EQ(w.find("baddate.txt"), nullptr);
    EXPECT_EQ(w.find("badtime.txt"), nullptr);
    ASSERT_NE(w.find("Garbage"), nullptr);
    EXPECT_EQ(w.find("ONE.BIN"), nullptr) << "records of a garbage folder are taken back";
    // THREE.BIN fits the volume but is taken back with the rest of the folder, which is then
    // marked empty.
    EXPECT_EQ(w.find("THREE.BIN"), nullptr);
    EXPECT_EQ(w.find("Garbage")->empty_folder, 1);
    EXPECT_NE(w.find("fine.txt"), nullptr);
    EXPECT_EQ(w.drive->doc.record_count, static_cast<std::int32_t>(w.records.size()) - 1);
}

// Images cut short: the FAT, the root directory or folder clusters lie past the end.
TEST(FatScanHostile, TruncatedImages) {
    for (fat_type type : {fat_type::fat12, fat_type::fat16, fat_type::fat32}) {
        const fat_builder b = nested_image(type);
        const std::size_t fat_start = std::size_t{b.first_fat_sector()} * 512;
        const std::size_t fat_end = fat_start + 2 * std::size_t{b.sectors_per_fat()} * 512;
        // Cuts after the boot sector, inside the first FAT copy, at the end of both copies, one
        // sector later, at clusters 11 and 13, and one sector short of the full image.
        const std::size_t lengths[] = {512,
                                       fat_start + 512,
                                       fat_end,
                                       fat_end + 512,
                                       b.cluster_offset(11),
                                       b.cluster_offset(13),
                                       b.image().size() - 512};
        for (std::size_t length : lengths) {
            SCOPED_TRACE(type_name(type) + " cut at " + std::to_string(length));
            const Scanned s = scan(b.truncated(length));
            ASSERT_TRUE(s.outcome.started);
            // For FAT12 and FAT16 a cut before the end of the first FAT copy leaves first_scan at
            // 0, with no catalogue to check; the FAT32 cuts are expected to keep it at 1.
            const bool fat_unreadable = type != fat_type::fat32 && length < fat_start + b.sectors_per_fat() * 512;
            EXPECT_EQ(s.outcome.first_scan, fat_unreadable ? 0 : 1);
            if (!fat_unreadable) expect_sound_catalogue(s);
            const std::vector<drawn> nodes = drawn_nodes(s);
            ASSERT_FALSE(nodes.empty());
            // Even when the first scan fails, the tree still ends with the placeholder node.
            EXPECT_EQ(nodes.back(), (drawn{"", 13, 13, 0, 0}));
        }
    }
}

TEST(FatScanHostile, RandomBytesAsDirectoriesAndTables) {
    for (fat_type type : {fat_type::fat12, fat_type::fat16, fat_type::fat32}) {
        for (std::uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(type_name(type) + " seed " + std::to_string(seed));
            // Fixed seeds make each run read the same noise.
            std::mt19937 rng(seed);
            auto noise = [&](std::size_t n) {
                bytes out(n);
                for (auto& x : out) x = static_cast<std::byte>(rng());
                return out;
            };
            fat_builder b(type);
            add_deleted_folder(b, 0, u"Noise", short_name("NOISE"), 10);
            add_live_folder(b, 0, u"Live noise", short_name("LIVENO~1"), 11);
            add_deleted_file(b, 0, u"ok.txt", short_name("OK", "TXT"), 12);
            b.write_cluster(10, noise(512));
            b.write_cluster(11, noise(512));
            if (seed % 3 == 0) {
                // The whole directory area and the FAT copies too.
                const std::uint64_t fat_start = std::uint64_t{b.first_fat_sector()} * 512;
                // For every third seed both FAT copies are filled with noise from their 17th byte
                // to their end.
                b.write(fat_start + 16, noise(2 * b.sectors_per_fat() * 512 - 16));
            }
            // For every fourth seed, 40 clusters from cluster 20 onwards are noise as well.
            if (seed % 4 == 0) b.write_cluster(20, noise(40 * 512));
            const Scanned s = scan(b.image());
            EXPECT_TRUE(s.outcome.started);
            // Only the shape of the catalogue and the tree is checked, since noise can decode to
            // any entries.
            expect_sound_catalogue(s);
        }
    }
}

}  // namespace
}  // namespace kestrova
