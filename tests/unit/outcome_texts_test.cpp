// The texts the user reads after a recovery and after a failed NTFS scan, written out
// here as the system shows them (never taken from the code's constants), and the tree
// and list as the catalogue feeds them: node codes that lead back to their records,
// and records that are never shown.
#include "catalogue/catalogue_record.hpp"
#include "recovery/outcome.hpp"
#include "recovery/recover_run.hpp"
#include "scan/folder_rows.hpp"
#include "scan/tree_draw.hpp"
#include "scan/udx_doc.hpp"

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using recovery::outcome_bit;
using recovery::outcome_word;

const std::string dest = "/media/backup/found";

// ---------------------------------------------------------------------------------
// The outcome messages of a recover run, in their fixed order.

struct outcome_row {
    std::vector<unsigned> bits;
    std::string text;
};

// One row per message, in the order they are shown. The support address of the
// "Error 33/35/36/37/39" messages is ours.
const std::vector<outcome_row>& outcome_table() {
    static const std::vector<outcome_row> rows = {
        {{5}, "Cannot save to:\n" + dest + "\n\nPlease choose a valid path."},
        {{1}, "File(s) were recovered to:\n" + dest},
        {{10}, "Name conflict: 2 or more files had the same name. At least 1 file could thus not be recovered.\n"},
        {{11}, "Some file(s) could not be recovered, because the data of the file(s) could not be located."},
        {{7}, "Because of a memory problem, the program stopped to recover files."},
        {{14}, "Some fragmented file(s) could not be completely recovered."},
        {{8}, "Some ME special file(s) could not be recovered."},
        {{16}, "Some filename(s) seem to be invalid. These file(s) could thus not be recovered."},
        {{4}, "File system error. There are file(s) that could not be recovered."},
        {{2}, "The disk space of some deleted file(s) is already allocated."},
        {{31}, "Recovery of NTFS EFS encrypted files is not supported."},
        {{32}, "Recovery of sparse files not yet supported."},
        {{33},
         "Error 33: Not all compressed files were successfully recovered. Please send this message to "
         "support@kestrova.org. "},
        {{34}, "Error 34: 1 or more compressed files could not be decompressed due to corrupt file data."},
        {{35},
         "Error 35: Not all compressed files were successfully recovered. Please send this message to "
         "support@kestrova.org. "},
        {{36},
         "Error 36: Not all compressed files were successfully recovered. Please send this message to "
         "support@kestrova.org. "},
        {{37},
         "Error 37: Not all compressed files were successfully recovered. Please send this message to "
         "support@kestrova.org. "},
        {{38}, "Error 38: Some file(s) could not be recovered due to corrupt file data."},
        {{39},
         "Error 39: Not all compressed files were successfully recovered. Please send this message to "
         "support@kestrova.org. "},
        {{6}, "Couldn´t read some sector from FAT drive."},
        {{3}, "Couldn´t read some sector from NTFS drive."},
        {{22}, "Some files were recovered using the default file extension ZOV."},
        {{21}, "Some files were recovered using the default filename ZOV_????."},
        {{12}, "File could not be saved. Is the disk full?"},
        {{2, 3, 6, 31, 32}, "Some file(s) could not be recovered."},
    };
    return rows;
}

const std::string could_not = "Some file(s) could not be recovered.";

TEST(OutcomeMessages, EachBitGivesItsTextAndAllComeInTheirOrder) {
    // Each bit alone: its own text, followed by the closing line when the bit means
    // that data was lost.
    for (const auto& row : outcome_table()) {
        if (row.text == could_not) continue;  // its bits have rows of their own
        for (unsigned bit : row.bits) {
            SCOPED_TRACE("bit " + std::to_string(bit));
            std::vector<std::string> want = {row.text};
            if (bit == 2 || bit == 3 || bit == 6 || bit == 31 || bit == 32) want.push_back(could_not);
            EXPECT_EQ(recovery::outcome_messages(outcome_bit(bit), dest), want);
        }
    }
    // Every bit but 5 at once: every text, each once, in the table's order.
    outcome_word all = 0;
    std::vector<std::string> want;
    for (const auto& row : outcome_table())
        for (unsigned bit : row.bits)
            if (bit != 5) all |= outcome_bit(bit);
    for (const auto& row : outcome_table())
        if (row.bits != std::vector<unsigned>{5}) want.push_back(row.text);
    EXPECT_EQ(recovery::outcome_messages(all, dest), want);
    // Bits without a message add nothing.
    EXPECT_EQ(recovery::outcome_messages(all | outcome_bit(0) | outcome_bit(9) | outcome_bit(63), dest), want);
    EXPECT_TRUE(recovery::outcome_messages(0, dest).empty());
}

TEST(OutcomeMessages, StopMessagesNameTheDestination) {
    const std::string cannot_save = "Cannot save to:\n" + dest + "\n\nPlease choose a valid path.";
    const std::string cannot_create = "Cannot create target directories in:\n" + dest + "\n\nPlease choose a valid path.";
    EXPECT_EQ(recovery::outcome_messages(outcome_bit(40), dest), std::vector<std::string>{cannot_create});
    // Files written before a folder failed are still reported, after the stop message.
    EXPECT_EQ(recovery::outcome_messages(outcome_bit(40) | outcome_bit(1), dest),
              (std::vector<std::string>{cannot_create, "File(s) were recovered to:\n" + dest}));
    // Bit 5 is the one stop message shown when both are set.
    EXPECT_EQ(recovery::outcome_messages(outcome_bit(5) | outcome_bit(40), dest),
              std::vector<std::string>{cannot_save});
}

// ---------------------------------------------------------------------------------
// The error node of a failed NTFS scan, drawn under its drive node.

struct drawn {
    std::vector<std::string> children;  // texts of the drive node's children
    std::vector<std::int32_t> codes;
    std::vector<std::string> message_boxes;
};

class RecordingUi final : public ScanUi {
public:
    std::vector<std::string> boxes;
    void message_box(message_level level, std::string_view text) override {
        boxes.push_back((level == message_level::warning ? "warning: " : "information: ") + std::string(text));
    }
};

// A document whose only drive is D: with the given file system, and whose catalogue
// is built by `fill` between the root record and the end records.
struct doc_fixture {
    AppContext app;
    std::unique_ptr<CUdxDoc> doc;
    explicit doc_fixture(const std::string& fs_name) {
        CDriveRecord d;
        d.letter = 'D';
        d.fs_name = fs_name;
        app.g_drives.push_back(d);
        doc = std::make_unique<CUdxDoc>(app);
        doc->select_drive(0);
        doc->current_drive_code = 2;
        doc->begin_catalogue();
    }
    void add(const std::string& name, std::int32_t depth, std::int32_t kind, std::uint8_t attributes,
             std::int32_t lost = 0) {
        doc->start_working_record();
        doc->working_record.name = name;
        doc->working_record.depth = depth;
        doc->working_record.kind = kind;
        doc->working_record.attributes = attributes;
        doc->working_record.lost = lost;
        doc->append_working();
    }
    void end() {
        for (const char* name : {"scan2 dummy", "scan2 d"}) {
            doc->start_working_record();
            doc->working_record.name = name;
            doc->working_record.depth = depth_end;
            doc->catalogue->insert(doc->catalogue->size(), doc->working_record);
        }
    }
    // Draws the first scan's result under a drive node that holds the placeholder child.
    drawn draw(RecordedTree& tree, tree_node& drive) {
        drive = tree.append_child(tree.root(), "D:", 8, 8);
        add_placeholder_child(tree, drive);
        RecordingUi ui;
        TreeDrawState state;
        doc->scanner_idle = 0;
        redraw_scan_tree(*doc, ui, tree, state, 2, drive);
        drawn out;
        for (tree_node n : tree.node(drive).children) {
            out.children.push_back(tree.node(n).text);
            out.codes.push_back(tree.node(n).code);
        }
        out.message_boxes = ui.boxes;
        return out;
    }
};

TEST(ScanErrorNode, EveryNtfsErrorCodeShowsItsText) {
    const std::string occured = "An error occured while trying to scan the drive (error code ";
    struct error_case {
        std::int32_t code;
        std::string subcode;
        std::string text;
    };
    const std::vector<error_case> cases = {
        {1, "", occured + "1)."},
        {2, "", occured + "2)."},
        {3, "", occured + "42)."},
        {4, "", occured + "4)."},
        {5, "", occured + "5)."},
        {6, "", occured + "6)."},
        {7, "", occured + "7)."},
        {8, "", occured + "8)."},
        {9, "", occured + "9)."},
        {10, "204800", "Error during the scan. Error code: 10. Subcode:204800"},
        {11, "", occured + "11)."},
        {12, "", occured + "12)."},
        {13, "", occured + "42)."},
        {14, "4294967296", "Error during the scan. Error code: 14. Subcode:4294967296"},
        {14, "", "Error during the scan. Error code: 14. Subcode:"},
        {200, "", "Out of memory error. Error M-200"},
        {201, "", "Out of memory error. Error M-201"},
        {202, "", "Out of memory error. Error M-202"},
        {203, "", "Out of memory error. Error M-203"},
        {204, "", "Out of memory error. Error M-204"},
        {205, "", "Out of memory error. Error M-205"},
        {206, "", "Out of memory error. Error M-206"},
        {207, "", "Out of memory error. Error M-207"},
        {15, "", occured + "42)."},
        {199, "", occured + "42)."},
        {208, "", occured + "42)."},
        {-1, "", occured + "42)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        doc_fixture f("NTFS");
        f.end();
        f.doc->scan_error_code = c.code;
        f.doc->scan_error_subcode = c.subcode;
        RecordedTree tree;
        tree_node drive = no_node;
        const drawn d = f.draw(tree, drive);
        // The error node, code 0, then an empty placeholder child.
        EXPECT_EQ(d.children, (std::vector<std::string>{c.text, ""}));
        EXPECT_EQ(d.codes, (std::vector<std::int32_t>{0, 0}));
        // The out-of-memory codes also show their text in a warning box.
        const bool boxed = c.code >= 200 && c.code <= 207;
        EXPECT_EQ(d.message_boxes, boxed ? std::vector<std::string>{"warning: " + c.text} : std::vector<std::string>{});
    }
}

TEST(ScanErrorNode, OnlyNtfsDrivesShowIt) {
    doc_fixture f("FAT16");
    f.end();
    f.doc->scan_error_code = 7;
    RecordedTree tree;
    tree_node drive = no_node;
    EXPECT_EQ(f.draw(tree, drive).children, (std::vector<std::string>{"First scan: no deleted files found.", ""}));
}

// ---------------------------------------------------------------------------------
// Tree node codes: drive code + 64 x catalogue index, so that selecting a node finds
// its record again.

TEST(TreeNodeCodes, LeadBackToTheRecordsTheyShow) {
    doc_fixture f("NTFS");
    // Enough records before the deep folders that their indexes pass 64, so that a code
    // built from anything but the record's own index would land on another record.
    for (int i = 0; i < 70; ++i) f.add("file" + std::to_string(i) + ".txt", 1, kind_deleted_file, 0x20);
    f.add("Docs", 1, kind_folder_in_use, 0x10);
    f.add("a.txt", 2, kind_deleted_file, 0x20);
    f.add("Old", 2, kind_deleted_folder, 0x10);
    f.add("Older", 3, kind_deleted_folder, 0x10);
    f.add("b.txt", 4, kind_deleted_file, 0x20);
    f.add("Next", 2, kind_deleted_folder, 0x10);
    f.add("123", 1, kind_deleted_folder, 0x10, 1);
    f.add("c.txt", 2, kind_deleted_file, 0x20, 1);
    f.end();
    RecordedTree tree;
    tree_node drive = no_node;
    f.draw(tree, drive);

    // Every folder record is a node whose code names the drive and the record, and
    // whose parents follow the depths.
    std::size_t nodes = 0;
    std::function<void(tree_node, std::int32_t)> visit = [&](tree_node parent, std::int32_t depth) {
        for (tree_node n : tree.node(parent).children) {
            const auto& node = tree.node(n);
            if (node.code == 0) continue;  // the placeholder child
            ++nodes;
            EXPECT_EQ(node.code % 64, 2) << node.text;
            const std::size_t index = static_cast<std::size_t>(node.code / 64);
            ASSERT_LT(index, f.doc->catalogue->size());
            const CCatalogueRecord r = f.doc->catalogue->read(index);
            EXPECT_EQ(r.name, node.text);
            EXPECT_TRUE(r.is_folder()) << node.text;
            EXPECT_EQ(r.depth, depth + 1) << node.text;
            visit(n, depth + 1);
        }
    };
    visit(drive, 0);
    EXPECT_EQ(nodes, 5u);
    const auto& top = tree.node(drive).children;
    ASSERT_GE(top.size(), 2u);
    EXPECT_EQ(tree.node(top[0]).text, "Docs");
    EXPECT_EQ(tree.node(top[0]).code, 2 + 64 * 71);
    EXPECT_EQ(tree.node(top[1]).text, "123");
    EXPECT_EQ(tree.node(top[1]).image, image_found_folder);
}

// ---------------------------------------------------------------------------------
// Records the list and the item paths never show: the second scan's unaccepted
// candidates (named exactly "xxx") and kinds 10 and above.

struct listed_fixture : doc_fixture {
    listed_fixture() : doc_fixture("NTFS") {
        add("Docs", 1, kind_folder_in_use, 0x10);
        add("deleted.txt", 2, kind_deleted_file, 0x20);
        add("live.txt", 2, kind_ntfs_file_in_use, 0x20);
        add("Gone", 2, kind_deleted_folder, 0x10);
        add("inside.txt", 3, kind_deleted_file, 0x20);
        add("Plain", 2, kind_ntfs_dir_without_flag, 0x10);
        add("xxx", 2, kind_deleted_folder, 0x10);
        add("under candidate.txt", 3, kind_deleted_file, 0x20);
        add("ten.txt", 2, 10, 0x20);
        add("other.txt", 2, kind_ntfs_other, 0x20);
        add("marker", 2, kind_template, 0x20);
        end();
    }
    std::vector<std::string> row_names(std::size_t folder) const {
        std::vector<std::string> names;
        for (const auto& row : folder_rows(*doc, 0, folder)) names.push_back(row.name);
        return names;
    }
};

TEST(ListedRecords, CandidatesAndHighKindsAreNeverShown) {
    listed_fixture f;
    const auto docs = find_item(*f.doc, "Docs");
    ASSERT_TRUE(docs.has_value());
    EXPECT_EQ(f.row_names(*docs), (std::vector<std::string>{"deleted.txt", "live.txt", "Gone", "Plain"}));
    for (const char* shown : {"Docs/deleted.txt", "Docs/live.txt", "Docs/Gone/inside.txt", "Docs/Plain"})
        EXPECT_TRUE(find_item(*f.doc, shown).has_value()) << shown;
    for (const char* hidden :
         {"Docs/xxx", "Docs/xxx/under candidate.txt", "Docs/ten.txt", "Docs/other.txt", "Docs/marker"})
        EXPECT_FALSE(find_item(*f.doc, hidden).has_value()) << hidden;
}

TEST(ListedRecords, NamesThatOnlyBeginWithTheMarkerAreShown) {
    GTEST_SKIP() << "waits for the exact \"xxx\" marker test in the list (branch rec, issue item 1)";
    listed_fixture f;
    const auto docs = find_item(*f.doc, "Docs");
    ASSERT_TRUE(docs.has_value());
    f.doc->start_working_record();
    f.doc->working_record.name = "xxx notes.txt";
    f.doc->working_record.depth = 2;
    f.doc->working_record.kind = kind_deleted_file;
    f.doc->insert_working_after(*docs);
    EXPECT_EQ(f.row_names(*docs),
              (std::vector<std::string>{"xxx notes.txt", "deleted.txt", "live.txt", "Gone", "Plain"}));
    EXPECT_TRUE(find_item(*f.doc, "Docs/xxx notes.txt").has_value());
}

}  // namespace
}  // namespace kestrova
