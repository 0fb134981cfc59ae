// Change logs read as text: the name search, former names and folders, and the
// Recycle Bin rules, on logs built byte by byte.
#include "catalogue/side_arrays.hpp"
#include "change_log_builder.hpp"
#include "restore/change_log.hpp"
#include "restore/restore_text.hpp"
#include "restore/saved_copies.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace kestrova::restore {
namespace {

using test::bytes;
using test::change_log_builder;

saved_copy copy_named(const std::u16string& name) {
    saved_copy c;
    c.search_key = escape_utf16(name);
    c.name = utf16_to_ansi(name);
    c.folder = "\\unknown\\";
    return c;
}

// Parses `log` as a change log of clusters of `cluster` bytes; counts reads.
struct parsed {
    std::vector<saved_copy> copies;
    std::size_t windows = 0;
};
// The cluster count rounds up, so a 1200-byte log read in 512-byte clusters gives (1200 + 511) /
// 512 = 3 clusters, the last one partly filled.
parsed parse(const bytes& log, std::vector<saved_copy> copies, std::size_t cluster = 512) {
    parsed out{std::move(copies), 0};
    change_log_source s;
    s.cluster_size = cluster;
    s.clusters = (log.size() + cluster - 1) / cluster;
    // Zero-filling first makes a short last cluster read as zeros past the log's end. A cluster
    // that starts beyond the log reports a failed read.
    s.read_cluster = [&](std::uint64_t k, std::span<std::byte> into) {
        std::fill(into.begin(), into.end(), std::byte{0});
        const std::size_t from = static_cast<std::size_t>(k) * cluster;
        if (from >= log.size()) return false;
        std::copy_n(log.begin() + static_cast<std::ptrdiff_t>(from), std::min(cluster, log.size() - from),
                    into.begin());
        return true;
    };
    // Stop is held at 0 so the parse runs to its end, and every parse is expected to return 1. The
    // callback only counts its calls; a later test expects one call per copy per window.
    const std::atomic<std::int32_t> stop{0};
    EXPECT_EQ(parse_change_log(out.copies, s, stop, [&] { ++out.windows; }), 1);
    return out;
}

// at(0) throws if the parse left the vector empty, so a lost copy fails the test loudly.
saved_copy parse_one(const bytes& log, const std::u16string& name, std::size_t cluster = 512) {
    return parse(log, {copy_named(name)}, cluster).copies.at(0);
}

// One saved record splits the former path at its last backslash into name and folder. It sets
// copy_folder_known and replaces the search key with the former name.
TEST(ChangeLog, CopyLoggedAsWindowsXpDoesTakesItsFormerNameAndFolder) {
    change_log_builder b;
    b.header().saved(u"\\Documents and Settings\\user\\report.doc", u"A0001234.DOC");
    const saved_copy c = parse_one(b.data(), u"A0001234.DOC");
    EXPECT_EQ(c.state, copy_folder_known);
    EXPECT_EQ(c.name_found, 1);
    EXPECT_EQ(c.former_name_taken, 1);
    EXPECT_EQ(c.name, "report.doc");
    EXPECT_EQ(c.folder, "\\Documents and Settings\\user\\");
    EXPECT_EQ(unescape_utf16(c.search_key), u"report.doc");
}

// The name counts only as a whole string or a path's last component. It must be followed by a
// 0x0000 unit and compared after the log's units are upper-cased.
TEST(ChangeLog, NameSearchRules) {
    struct row {
        const char* why;
        std::u16string logged;  // the string after the former path's sub-record header
        bool found;
    };
    const row rows[] = {
        {"last component of a path", u"\\A0001234.DOC", true},
        {"a whole string", u"A0001234.DOC", true},
        {"lower case in the log", u"a0001234.doc", true},
        {"not followed by 0x0000", u"A0001234.DOCX", false},
        {"preceded by a letter", u"XA0001234.DOC", false},
        {"another name", u"A0001235.DOC", false},
    };
    for (const row& r : rows) {
        change_log_builder b;
        // The former path's sub-record comes just before the sub-record holding the tested string.
        // Filler on both sides keeps them clear of the log's edges.
        b.header().filler(64).sub_record(u"\\Docs\\old.doc").sub_record(r.logged, 5).filler(12);
        const saved_copy c = parse_one(b.data(), u"A0001234.DOC");
        EXPECT_EQ(c.name_found, r.found ? 1 : 0) << r.why;
        // When the name is not found, name and folder keep the values copy_named gave them.
        EXPECT_EQ(c.name, r.found ? "old.doc" : "A0001234.DOC") << r.why;
        EXPECT_EQ(c.folder, r.found ? "\\Docs\\" : "\\unknown\\") << r.why;
    }
    // Only the log's units are upper-cased: a key in lower case does not match an
    // upper-case log.
    change_log_builder b;
    b.header().saved(u"\\Docs\\old.doc", u"A0001234.DOC");
    EXPECT_EQ(parse_one(b.data(), u"a0001234.doc").name_found, 0);
}

TEST(ChangeLog, NameSplitAcrossAClusterBoundaryIsFoundThroughTheWindow) {
    // The copy's name starts 10 bytes before the end of cluster 0 and ends in
    // cluster 1; its former path lies wholly in cluster 0.
    for (std::size_t cluster : {std::size_t{512}, std::size_t{4096}}) {
        change_log_builder b;
        const std::u16string former = u"\\WINDOWS\\INF\\layout.PNF";
        // Path record size: 8 header bytes plus 2 bytes per UTF-16 unit with its terminator. The
        // 23-unit former path gives 8 + 2 * 24 = 56, so with 512-byte clusters the padding target
        // is 512 - 10 - 8 - 56 = 438.
        const std::size_t path_record = 8 + 2 * (former.size() + 1);
        b.header().pad_to(cluster - 10 - 8 - path_record);
        b.sub_record(former).sub_record(u"A0000002.PNF", 5).filler(40);
        // Confirms the log really spans two clusters, so the split case is exercised.
        ASSERT_GT(b.size(), cluster);
        const saved_copy c = parse_one(b.data(), u"A0000002.PNF", cluster);
        EXPECT_EQ(c.name, "layout.PNF") << cluster;
        EXPECT_EQ(c.folder, "\\WINDOWS\\INF\\") << cluster;
    }
}

// "\D\" plus 300 units far exceeds 147. The name is still found, but the former name is not taken:
// the state stays copy_new and the name unchanged.
TEST(ChangeLog, FormerNameOver147UnitsIsNotTaken) {
    change_log_builder b;
    const std::u16string name(300, u'n');
    b.header().pad_to(100).sub_record(u"\\D\\" + name).sub_record(u"A0000001.TXT", 5).filler(8);
    const saved_copy c = parse_one(b.data(), u"A0000001.TXT", 4096);
    EXPECT_EQ(c.name_found, 1);
    EXPECT_EQ(c.former_name_taken, 0);
    EXPECT_EQ(c.state, copy_new);
    EXPECT_EQ(c.name, "A0000001.TXT");
}

// Both records name the same copy. The second lies past 3000 bytes in a later cluster, and since
// the log is read from its end it settles the copy.
TEST(ChangeLog, NewestRecordOfACopyWinsBecauseTheLogIsReadFromItsEnd) {
    change_log_builder b;
    b.header().saved(u"\\Old\\first.txt", u"A0000007.TXT");
    b.pad_to(3000).saved(u"\\New\\second.txt", u"A0000007.TXT");
    const saved_copy c = parse_one(b.data(), u"A0000007.TXT");
    EXPECT_EQ(c.name, "second.txt");
    EXPECT_EQ(c.folder, "\\New\\");
}

TEST(ChangeLog, CopyDeletedFromTheRecycledFolderKeepsItsRecycleBinPath) {
    change_log_builder b;
    b.header().saved(u"\\RECYCLED\\Dc1.txt", u"A0000003.TXT");
    const saved_copy c = parse_one(b.data(), u"A0000003.TXT");
    EXPECT_EQ(c.state, copy_in_recycle_folder);
    EXPECT_EQ(c.name, "Dc1.txt");
    EXPECT_EQ(c.folder, "\\RECYCLED\\");
}

// Each row logs a move from `from` to the recycle path, then the saved record. A move written as
// "\Recycled\" traces the logged "\RECYCLED\" path back. One written in upper case leaves the copy
// in the recycle folder.
TEST(ChangeLog, MoveIntoTheRecycleBinGivesBackTheFormerPath) {
    struct row {
        const char* why;
        std::u16string recycle_path;  // as the move wrote it
        std::u16string logged;        // as the saved copy's record names it
        std::u16string from;
        const char* name;
        const char* folder;
        std::uint8_t state;
    };
    const row rows[] = {
        {"FAT Recycled", u"\\Recycled\\Dc1.txt", u"\\RECYCLED\\Dc1.txt", u"\\Docs\\a.txt", "a.txt", "\\Docs\\",
         copy_folder_known},
        {"the move's path in other case", u"\\RECYCLED\\Dc1.txt", u"\\RECYCLED\\Dc1.txt", u"\\Docs\\a.txt",
         "Dc1.txt", "\\RECYCLED\\", copy_in_recycle_folder},
        {"NTFS per-user folder", u"\\RECYCLER\\S-1-5-21-1004\\Dc2.doc", u"\\RECYCLER\\S-1-5-21-1004\\Dc2.doc",
         u"\\Documents and Settings\\user\\b.doc", "b.doc", "\\Documents and Settings\\user\\", copy_folder_known},
    };
    for (const row& r : rows) {
        change_log_builder b;
        b.header().moved(r.from, r.recycle_path).filler(100).saved(r.logged, u"A0000004.TXT");
        const saved_copy c = parse_one(b.data(), u"A0000004.TXT");
        EXPECT_EQ(c.name, r.name) << r.why;
        EXPECT_EQ(c.folder, r.folder) << r.why;
        EXPECT_EQ(c.state, r.state) << r.why;
        // In every row nothing is left pending on a folder item.
        EXPECT_EQ(c.item_pending, 0) << r.why;
    }
}

// A former name whose characters the ANSI code page lacks keeps its logged UTF-16
// form beside the ANSI one, through the name step and the move into the Recycle Bin,
// and the catalogued copy carries it (so it is shown and written under it). Exact
// names keep none.
TEST(ChangeLog, NonAnsiFormerNamesKeepTheirRealName) {
    struct row {
        const char* why;
        std::u16string from;  // the former path, logged
        bool moved;           // logged as a move into the Recycle Bin first
        const char* shown;    // the name the catalogue shows (UTF-8)
        bool kept;            // a real name is kept beside the ANSI one
    };
    // The last two rows convert to ANSI exactly, so no UTF-16 name is kept. In every row the
    // catalogue must show the UTF-8 form of the logged name.
    const row rows[] = {
        {"Japanese", u"\\Docs\\\u65E5\u672C\u8A9E.txt", false, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", true},
        {"best fit", u"\\Docs\\\u0141\u00F3d\u017A.txt", false, "\xC5\x81\xC3\xB3" "d\xC5\xBA.txt", true},
        {"emoji", u"\\Docs\\\xD83D\xDE00 smile.txt", false, "\xF0\x9F\x98\x80 smile.txt", true},
        {"moved, Greek", u"\\Docs\\\u0391\u03B2.txt", true, "\xCE\x91\xCE\xB2.txt", true},
        {"exact", u"\\Docs\\caf\u00E9.txt", false, "caf\xC3\xA9.txt", false},
        {"moved, exact", u"\\Docs\\plain.txt", true, "plain.txt", false},
    };
    for (const row& r : rows) {
        change_log_builder b;
        if (r.moved)
            b.header().moved(r.from, u"\\Recycled\\Dc1.txt").filler(100).saved(u"\\RECYCLED\\Dc1.txt",
                                                                               u"A0000004.TXT");
        else
            b.header().saved(r.from, u"A0000004.TXT");
        const saved_copy c = parse_one(b.data(), u"A0000004.TXT");
        EXPECT_EQ(c.state, copy_folder_known) << r.why;
        EXPECT_EQ(c.folder, "\\Docs\\") << r.why;
        // substr(6) drops the six units of "\Docs\", leaving the logged file name.
        EXPECT_EQ(c.name, utf16_to_ansi(r.from.substr(6))) << r.why;
        EXPECT_EQ(!c.unicode_name.empty(), r.kept) << r.why;

        // The copy goes into a fresh catalogue. The loop takes the shown name of its deleted-file
        // record, the last one if there were several.
        CatalogueState cat;
        cat.begin_catalogue();
        catalogue_saved_copy(cat, c);
        std::string shown;
        for (std::size_t i = 0; i < cat.catalogue->size(); ++i)
            if (cat.catalogue->at(i).kind == kind_deleted_file) shown = shown_name(cat.catalogue->at(i));
        EXPECT_EQ(shown, r.shown) << r.why;
    }
}

// The move's second sub-record is written by hand. "\Recycled\Dc1.txt" is 17 units, so the true
// length is 8 + 2 * 18 = 36 and the field claims 38. The copy therefore keeps its recycle-folder
// path.
TEST(ChangeLog, MoveWithAWrongLengthFieldIsNotRecognised) {
    change_log_builder b;
    b.header().filler(64).sub_record(u"\\Docs\\a.txt");
    // The Recycle Bin path's sub-record claims 2 bytes more than it holds.
    const std::u16string to = u"\\Recycled\\Dc1.txt";
    // Both words are written at the builder's current end through a const_cast of its buffer,
    // followed by the bare string.
    test::put_u32(const_cast<bytes&>(b.data()), b.size(), static_cast<std::uint32_t>(8 + 2 * (to.size() + 1) + 2));
    test::put_u32(const_cast<bytes&>(b.data()), b.size(), 4);
    b.bare_string(to).filler(100).saved(u"\\RECYCLED\\Dc1.txt", u"A0000004.TXT");
    const saved_copy c = parse_one(b.data(), u"A0000004.TXT");
    EXPECT_EQ(c.state, copy_in_recycle_folder);
    EXPECT_EQ(c.folder, "\\RECYCLED\\");
}

// The copy sits below a folder moved into the Recycle Bin. With the move logged, the folder's
// former path "\Docs\proj" replaces the recycle prefix and "sub\" is kept after it.
TEST(ChangeLog, FileInsideARecycledFolderIsTracedThroughTheFolderItem) {
    const std::u16string logged = u"\\RECYCLER\\S-1-5-21-1004\\Dc3\\sub\\x.txt";
    change_log_builder found;
    found.header().moved(u"\\Docs\\proj", u"\\RECYCLER\\S-1-5-21-1004\\Dc3").filler(40).saved(logged, u"A0000005.TXT");
    saved_copy c = parse_one(found.data(), u"A0000005.TXT");
    EXPECT_EQ(c.name, "x.txt");
    EXPECT_EQ(c.folder, "\\Docs\\proj\\sub\\");
    EXPECT_EQ(c.state, copy_folder_known);
    EXPECT_EQ(c.item_pending, 0);

    // Without the move the recycle folder stays and the copy is left pending on the item "Dc3".
    change_log_builder lost;
    lost.header().saved(logged, u"A0000005.TXT");
    c = parse_one(lost.data(), u"A0000005.TXT");
    EXPECT_EQ(c.folder, "\\RECYCLER\\S-1-5-21-1004\\Dc3\\sub\\");
    EXPECT_EQ(c.item_pending, 1);
    EXPECT_EQ(unescape_utf16(c.recycle_item), u"Dc3");
    EXPECT_EQ(c.item_length, 6);
}

// With 512-byte clusters the move is in cluster 0 and the record near 1500 is in cluster 2. Read
// from the end, the record is met first and resolved once cluster 0 is read.
TEST(ChangeLog, ItemFoundInAnEarlierClusterResolvesLater) {
    // The move lies two clusters before the saved copy's record.
    change_log_builder b;
    b.header().moved(u"\\Docs\\proj", u"\\Recycled\\Dc3").pad_to(1500);
    b.saved(u"\\RECYCLED\\Dc3\\x.txt", u"A0000006.TXT");
    const saved_copy c = parse_one(b.data(), u"A0000006.TXT");
    EXPECT_EQ(c.folder, "\\Docs\\proj\\");
    EXPECT_EQ(c.name, "x.txt");
}

// The second copy is already catalogued, so the log must not rename it even though it is passed
// in.
TEST(ChangeLog, CopiesAlreadyPlacedAreNotSearchedAgain) {
    change_log_builder b;
    b.header().saved(u"\\A\\one.txt", u"A0000001.TXT").pad_to(2048);
    std::vector<saved_copy> copies{copy_named(u"A0000001.TXT"), copy_named(u"A0000002.TXT")};
    copies[1].state = copy_catalogued;
    const parsed p = parse(b.data(), copies);
    EXPECT_EQ(p.copies[0].name, "one.txt");
    EXPECT_EQ(p.copies[1].name, "A0000002.TXT");
    // Padding to 2048 bytes gives four 512-byte windows. Two copies make 8 callbacks, the
    // catalogued copy included.
    EXPECT_EQ(p.windows, 4u * 2u);  // every copy counted in every window
}

// Each hostile log must still parse with result 1 (checked inside parse). No copy's search key may
// grow past escaped_max_units units.
TEST(ChangeLog, HostileLogsEndInsideTheirWindow) {
    std::vector<bytes> logs;
    // A string that never ends: a backslash, then letters up to the end.
    change_log_builder unterminated;
    // The false argument leaves the string unterminated, so the backslash run reaches the log's
    // end.
    unterminated.header().bare_string(u"\\" + std::u16string(2000, u'A'), false);
    logs.push_back(unterminated.data());
    // The copy's name right at the end, with no room for its terminator.
    change_log_builder at_end;
    // "\A0000001.TXT" is 13 units, or 26 bytes, so it ends exactly at byte 1024, the log's end.
    at_end.header().pad_to(1024 - 26).bare_string(u"\\A0000001.TXT", false);
    logs.push_back(at_end.data());
    // A Recycle Bin name at the very start, so every backwards offset leaves the window.
    change_log_builder at_start;
    // No header here, so the Recycle Bin name sits at offset 0.
    at_start.bare_string(u"Dc1.txt").bare_string(u"\\RECYCLED\\Dc1.txt").sub_record(u"A0000001.TXT", 5);
    logs.push_back(at_start.data());
    // Random bytes sprinkled with backslashes, names and zeros.
    std::mt19937 rng(7);
    for (int k = 0; k < 40; ++k) {
        change_log_builder r;
        for (int i = 0; i < 300; ++i) {
            switch (rng() % 6) {
                case 0: r.bare_string(u"\\RECYCLER\\S-1\\Dc1.txt"); break;
                case 1: r.bare_string(u"A0000001.TXT"); break;
                case 2: r.bare_string(u"\\", false); break;
                case 3: r.zeros(rng() % 5); break;
                case 4: r.sub_record(u"\\Recycled\\Dc1.txt"); break;
                default: r.filler(rng() % 9); break;
            }
        }
        logs.push_back(r.data());
    }
    for (const bytes& log : logs) {
        std::vector<saved_copy> copies{copy_named(u"A0000001.TXT"), copy_named(u"Dc1.txt")};
        // The second copy is placed in a recycle folder so the Recycle Bin rules run against it.
        copies[1].state = copy_in_recycle_folder;
        copies[1].folder = "\\RECYCLER\\S-1\\";
        const parsed p = parse(log, copies);
        for (const saved_copy& c : p.copies) EXPECT_LE(unescape_utf16(c.search_key).size(), escaped_max_units);
    }
}

// The reader succeeds twice and fails on its third call. The parse ends there yet still returns 1,
// having made exactly 3 reads.
TEST(ChangeLog, FailedReadEndsTheParseAndStopEndsItAtOnce) {
    change_log_builder b;
    b.header().saved(u"\\A\\one.txt", u"A0000001.TXT").pad_to(4000);
    std::vector<saved_copy> copies{copy_named(u"A0000001.TXT")};
    change_log_source s;
    s.cluster_size = 512;
    // 4000 bytes in 512-byte clusters round up to 8 clusters.
    s.clusters = 8;
    int reads = 0;
    s.read_cluster = [&](std::uint64_t, std::span<std::byte>) { return ++reads < 3; };
    std::atomic<std::int32_t> stop{0};
    EXPECT_EQ(parse_change_log(copies, s, stop, {}), 1);
    EXPECT_EQ(reads, 3);
    // With stop already set, the parse returns 1 without reading any cluster.
    stop = 1;
    reads = 0;
    EXPECT_EQ(parse_change_log(copies, s, stop, {}), 1);
    EXPECT_EQ(reads, 0);
    // A default source with no clusters or reader makes the parse return 0.
    EXPECT_EQ(parse_change_log(copies, change_log_source{}, stop, {}), 0);
}

}  // namespace
}  // namespace kestrova::restore
