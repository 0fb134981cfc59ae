// The NTFS folder-tree rebuild: the plausibility rules, the placement cases, the
// out-of-memory codes, and the fast placement against a plainly written model of the
// placement rules (linear searches, a vector catalogue, a shifting record index) on
// generated parent graphs and on the real images.
#include "catalogue/catalogue_state.hpp"
#include "ntfs/ntfs_scan.hpp"
#include "ntfs/tree_rebuild.hpp"
#include "ntfs_builder.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace kestrova {
namespace {

// One second in FILETIME ticks; the rule cases and the generator build every time offset as a
// multiple of it, so "5 * second" is exactly the 50,000,000 the rules subtract.
constexpr std::uint64_t second = 10'000'000;  // FILETIME units
// A base time far above five seconds, so subtracting five seconds from times built on it never
// wraps; only the cases that want the wrap use small times.
constexpr std::uint64_t base_time = 132'000'000'000'000'000ull;

// --- The model ---------------------------------------------------------------

bool same_number(std::uint64_t a, std::uint64_t b) {
    // Compares only the low 48 bits, the record-number part of an NTFS file reference, so
    // 0x0001'0000'0000'0005 counts as 5 and the generator's wide parents 0x0001'0000'0000'000n
    // match records 0, 1 and 2.
    return (a & 0xFFFFFFFFFFFFull) == (b & 0xFFFFFFFFFFFFull);
}
// Unsigned subtraction: a time below 50,000,000 wraps to a huge value, e.g. 49'999'999 becomes
// 2^64 - 1, which is never below a child's time, so such a candidate fails the time test.
std::uint64_t less_five_seconds(std::uint64_t t) { return t - 50'000'000; }  // wraps, as the rules say

// Collapses folder_rule to a yes or no: any verdict but refused counts as yes. Example: candidate
// base+4s, child base: base-1s < base, accepted; at base+5s, base < base fails, so a live (kind 3)
// candidate is refused for a deleted (kind 4) child.
bool model_folder_rule(const CCatalogueRecord& c, const CCatalogueRecord& w) {
    return less_five_seconds(c.timestamp) < w.timestamp || c.kind == 4 || w.kind != 4;
}
// The pending passes also accept an untimed candidate (timestamp 0), which is what lets a
// placeholder adopt the folders that wait for it.
bool model_pending_rule(const CCatalogueRecord& c, const CCatalogueRecord& w) {
    return less_five_seconds(c.timestamp) < w.timestamp || w.kind != 4 || c.kind == 4 || c.timestamp == 0;
}
// For files only a deleted file (kind 2) is held to the time test; the candidate's kind plays no
// part, so a deleted candidate five seconds late is still refused.
bool model_file_rule(const CCatalogueRecord& c, const CCatalogueRecord& w) {
    return less_five_seconds(c.timestamp) < w.timestamp || w.kind != 2 || c.timestamp == 0;
}

// The placement rules as plain linear searches over a vector catalogue.
struct Model {
    // The catalogue in display order: each record follows its parent, and nesting shows only
    // through depth; index 0 is the root copied from the start state.
    std::vector<CCatalogueRecord> cat;
    // Copied from the start state's template; placeholders are built from it so they carry the
    // same default fields as the fast tree's.
    CCatalogueRecord tmpl;
    // Folders whose parent was not accepted when met, kept in the order they came.
    std::vector<CCatalogueRecord> pending;
    // Pairs a catalogue position with the record number found there; positions go stale as files
    // are inserted and are shifted by hand.
    struct index_entry {
        std::int32_t index;
        std::uint64_t number;
    };
    // Built once after the folders are settled; place_file searches it in order instead of the
    // catalogue.
    std::vector<index_entry> record_index;
    // Counts every record the model appends or inserts, on top of what the start state already
    // counted; pruning does not lower it.
    std::int32_t record_count = 0;
    std::uint64_t deleted_files_found = 0;
    // One per pass of the pending list, compared with the number of progress values the fast tree
    // shows.
    std::uint64_t passes = 0;

    // Copies the start catalogue record by record, so the model and the fast tree begin from the
    // same root.
    explicit Model(const CatalogueState& start) : tmpl(start.record_template) {
        start.catalogue->for_each(0, start.catalogue->size(), [&](std::size_t, const CCatalogueRecord& r) {
            cat.push_back(r);
            return true;
        });
        record_count = start.record_count;
    }

    CCatalogueRecord placeholder(std::uint64_t parent) const {
        CCatalogueRecord p = tmpl;
        p.kind = 4;
        p.attributes = 0x10;
        p.depth = 1;
        p.lost = 1;
        p.timestamp = 0;
        p.mft_record_number = parent;
        p.name = std::to_string(static_cast<std::uint32_t>(parent));
        return p;
    }
    // The child goes directly after its parent, ahead of any children placed earlier, so siblings
    // end up last placed first.
    void insert_after(std::size_t j, const CCatalogueRecord& w) {
        cat.insert(cat.begin() + static_cast<std::ptrdiff_t>(j) + 1, w);
        ++record_count;
    }
    void append(const CCatalogueRecord& w) {
        cat.push_back(w);
        ++record_count;
    }

    // Root children (parent 5) are appended at depth 1. Otherwise the first catalogue record with
    // the parent's number that the folder rule accepts takes the folder right after it, one level
    // deeper and lost if it is lost; with no such record the folder waits in the pending list.
    void place_folder(CCatalogueRecord w) {
        if (same_number(w.parent_record_number, 5)) {
            w.depth = 1;
            append(w);
            return;
        }
        for (std::size_t j = 0; j < cat.size(); ++j) {
            if (same_number(cat[j].mft_record_number, w.parent_record_number) && model_folder_rule(cat[j], w)) {
                w.depth = cat[j].depth + 1;
                if (cat[j].lost != 0) w.lost = 1;
                insert_after(j, w);
                return;
            }
        }
        pending.push_back(w);
    }

    // Repeats passes until one changes nothing. A folder is placed under the first accepting
    // record; if none, it waits when some pending folder could take it, else a placeholder for its
    // parent is appended and a new pass begins. Example: A (parent 90) pending, B (90) placed:
    // pass one places A, pass two finds nothing, passes = 2.
    void resolve_pending_folders() {
        passes = 0;
        bool changed = true;
        while (changed) {
            ++passes;
            changed = false;
            std::size_t i = 0;
            while (i < pending.size()) {
                // A copy, since the erase below would leave a reference dangling.
                CCatalogueRecord w = pending[i];
                bool placed = false;
                for (std::size_t j = 0; j < cat.size() && !placed; ++j) {
                    if (same_number(cat[j].mft_record_number, w.parent_record_number) &&
                        model_pending_rule(cat[j], w)) {
                        w.depth = cat[j].depth + 1;
                        if (cat[j].lost != 0) w.lost = 1;
                        insert_after(j, w);
                        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                        changed = true;
                        placed = true;
                    }
                }
                // No increment: the erase moved the next pending folder into slot i.
                if (placed) continue;
                bool waits = false;
                // The search includes w itself, so a folder naming itself as parent always waits
                // and ends at depth 1 with the leftovers.
                for (const auto& other : pending)
                    if (same_number(other.mft_record_number, w.parent_record_number) && model_pending_rule(other, w))
                        waits = true;
                if (waits) {
                    ++i;
                    continue;
                }
                // The placeholder goes at the end and the pass is cut short; the next pass finds
                // it, untimed, and places w under it. Each missing parent thus costs a pass.
                append(placeholder(w.parent_record_number));
                changed = true;
                break;
            }
        }
        // What is left only waits on other pending folders, as in a cycle A→B→A; each goes to
        // depth 1 with its lost flag unchanged.
        for (CCatalogueRecord w : pending) {
            w.depth = 1;
            append(w);
        }
        pending.clear();
    }

    // Starts at 1 so the root is never indexed; entries follow catalogue order.
    void build_record_index() {
        for (std::size_t j = 1; j < cat.size(); ++j)
            record_index.push_back({static_cast<std::int32_t>(j), cat[j].mft_record_number});
    }

    // Root files are appended at depth 1. Otherwise the index is searched for the parent; on a
    // match every entry after the first one for that position moves up by one, since the file
    // inserted after the parent shifts the records behind it. The parent is marked as holding
    // something, so pruning keeps it.
    void place_file(CCatalogueRecord w) {
        if (same_number(w.parent_record_number, 5)) {
            w.depth = 1;
            append(w);
            ++deleted_files_found;
            return;
        }
        for (const index_entry& e : record_index) {
            // An entry pointing past the catalogue's end stops the search.
            if (e.index >= static_cast<std::int32_t>(cat.size())) break;
            const std::size_t p = static_cast<std::size_t>(e.index);
            if (!same_number(e.number, w.parent_record_number) || !model_file_rule(cat[p], w)) continue;
            std::size_t first = 0;
            while (record_index[first].index != e.index) ++first;
            for (std::size_t k = first + 1; k < record_index.size(); ++k) ++record_index[k].index;
            cat[p].empty_folder = 0;
            if (cat[p].lost != 0) w.lost = 1;
            w.depth = cat[p].depth + 1;
            insert_after(p, w);
            ++deleted_files_found;
            return;
        }
        // No parent found: a placeholder is appended and indexed, so later files with the same
        // parent find it instead of making another; the file sits under it at depth 2, lost.
        append(placeholder(w.parent_record_number));
        record_index.push_back({static_cast<std::int32_t>(cat.size() - 1), w.parent_record_number});
        w.depth = 2;
        w.lost = 1;
        append(w);
        ++deleted_files_found;
    }

    // The nearest earlier record with a smaller depth; the root at depth 0 is the parent of every
    // depth-1 record, and nullopt means none.
    std::optional<std::size_t> parent_index(std::size_t i) const {
        for (std::size_t j = i; j-- > 0;)
            if (cat[j].depth < cat[i].depth) return j;
        return std::nullopt;
    }

    // Kinds 3, 4 and 9 only; kind 11, though placed like a folder, is never pruned.
    static bool folder_kind(const CCatalogueRecord& r) { return r.kind == 3 || r.kind == 4 || r.kind == 9; }

    // First, from the back, each record that is not a non-lost empty folder clears the empty flag
    // of all its ancestors; then, again from the back so erasing keeps the indices valid, non-lost
    // folders still flagged 1 are removed. record_count stays as it was.
    void prune_empty_folders() {
        // Every record that stays keeps its ancestors.
        for (std::size_t r = cat.size() - 1; r >= 1; --r) {
            if (folder_kind(cat[r]) && cat[r].lost == 0 && cat[r].empty_folder != 0) continue;
            for (auto j = parent_index(r); j; j = parent_index(*j)) cat[*j].empty_folder = 0;
        }
        for (std::size_t r = cat.size(); r-- > 0;)
            if (folder_kind(cat[r]) && cat[r].lost == 0 && cat[r].empty_folder == 1)
                cat.erase(cat.begin() + static_cast<std::ptrdiff_t>(r));
    }
};

// --- Fixtures ----------------------------------------------------------------

// Remembers the progress values the tree work shows.
struct RecordingUi : ScanUi {
    // The latest progress value shown.
    std::string first_value;
    // Every value in order; its size counts the pending passes.
    std::vector<std::string> first_values;
    void set_first_value(std::string_view v) override {
        first_value = v;
        first_values.emplace_back(v);
    }
};

// A catalogue as the scan driver leaves it for an NTFS scan.
struct Tree {
    // The catalogue state the tree reads from and writes to.
    CatalogueState cat;
    RecordingUi ui;
    // Never set here, so no placement is asked to stop.
    std::atomic<std::int32_t> stop{0};
    // Incremented by the tree for each deleted file it places.
    std::uint64_t deleted = 0;
    // Holds references to cat, ui, stop and deleted; declared after them, so it is destroyed
    // first.
    std::unique_ptr<FolderTree> tree;

    // Drive code 2 and a fresh catalogue as for an NTFS scan; the template marks each new record
    // as an empty folder, so only a file or a kept descendant clears the flag.
    Tree() {
        cat.current_drive_code = 2;
        cat.begin_catalogue();
        cat.record_template.empty_folder = 1;
        tree = std::make_unique<FolderTree>(cat, ui, stop, deleted);
    }
    // The tree takes its input from working_record, so it is set before each call.
    int folder(const CCatalogueRecord& r) {
        cat.working_record = r;
        return tree->place_folder();
    }
    int file(const CCatalogueRecord& r) {
        cat.working_record = r;
        return tree->place_file();
    }
    // Copies the catalogue after flushing the files, so the order seen is the final one.
    std::vector<CCatalogueRecord> records() const {
        tree->flush_files();  // files wait detached until the pass ends
        std::vector<CCatalogueRecord> out;
        cat.catalogue->for_each(0, cat.catalogue->size(), [&](std::size_t, const CCatalogueRecord& r) {
            out.push_back(r);
            return true;
        });
        return out;
    }
    // "name@depth" of every record after the root, with "!" for lost ones.
    std::string outline() const {
        std::string out;
        for (const auto& r : records()) {
            if (r.depth == 0) continue;
            if (!out.empty()) out += ' ';
            out += r.name + "@" + std::to_string(r.depth) + (r.lost ? "!" : "");
        }
        return out;
    }
};

// Starts from the state's template so untouched fields match the model's; folder kinds get the
// directory attribute 0x10, kind 11 does not.
CCatalogueRecord record_from(const CatalogueState& cat, std::uint64_t number, std::uint64_t parent,
                             std::int32_t kind, std::uint64_t time, const std::string& name) {
    CCatalogueRecord r = cat.record_template;
    r.mft_record_number = number;
    r.parent_record_number = parent;
    r.kind = kind;
    r.timestamp = time;
    r.name = name;
    if (kind == 3 || kind == 4 || kind == 9) r.attributes = 0x10;
    return r;
}

// One-line dump of the fields the placement sets, for failure messages.
std::string describe(const CCatalogueRecord& r) {
    std::ostringstream s;
    s << "{#" << r.mft_record_number << " '" << r.name << "' parent " << r.parent_record_number << " depth "
      << r.depth << " kind " << r.kind << " lost " << r.lost << " empty " << r.empty_folder << " t " << r.timestamp
      << "}";
    return s.str();
}

// ASSERT here only returns from this helper, so callers check HasFailure to stop themselves.
void expect_same_catalogue(const std::vector<CCatalogueRecord>& fast, const std::vector<CCatalogueRecord>& model) {
    ASSERT_EQ(fast.size(), model.size());
    for (std::size_t i = 0; i < fast.size(); ++i)
        ASSERT_TRUE(fast[i] == model[i]) << "record " << i << ": " << describe(fast[i]) << " vs " << describe(model[i]);
}

// --- Rules -------------------------------------------------------------------

struct rule_case {
    const char* name;
    // The rule under test, giving the reason it accepted or refused the candidate.
    parent_verdict (*rule)(const CCatalogueRecord&, const CCatalogueRecord&);
    std::uint64_t candidate_time;
    std::int32_t candidate_kind;
    std::uint64_t child_time;
    std::int32_t child_kind;
    parent_verdict expected;
    std::uint16_t candidate_sequence = 0;  // the candidate record's own
    std::uint16_t parent_sequence = 0;     // the child's parent reference's
};

class ParentRules : public testing::TestWithParam<rule_case> {};

// Default records with only the time, kind and sequence fields set, so nothing else can sway the
// verdict.
TEST_P(ParentRules, GiveTheirReason) {
    const rule_case& c = GetParam();
    CCatalogueRecord candidate, child;
    candidate.timestamp = c.candidate_time;
    candidate.kind = c.candidate_kind;
    child.timestamp = c.child_time;
    child.kind = c.child_kind;
    candidate.sequence_number = c.candidate_sequence;
    child.parent_sequence = c.parent_sequence;
    EXPECT_EQ(c.rule(candidate, child), c.expected);
}

// Traces: exactly five seconds later gives base < base, refused; 49'999'999 wraps and is refused;
// 50'000'000 gives 0 < 1, in time. An untimed candidate wraps under folder_rule but is accepted by
// pending_rule and file_rule as candidate_untimed.
const rule_case rule_cases[] = {
    {"FolderFourSecondsLater", folder_rule, base_time + 4 * second, 3, base_time, 4, parent_verdict::in_time},
    {"FolderExactlyFiveSecondsLater", folder_rule, base_time + 5 * second, 3, base_time, 4, parent_verdict::refused},
    {"FolderTenSecondsLater", folder_rule, base_time + 10 * second, 3, base_time, 4, parent_verdict::refused},
    {"FolderDeletedCandidate", folder_rule, base_time + 10 * second, 4, base_time, 4,
     parent_verdict::candidate_deleted},
    {"FolderLiveChild", folder_rule, base_time + 10 * second, 3, base_time, 3, parent_verdict::child_not_deleted},
    {"FolderUntimedCandidateIsNoExcuse", folder_rule, 0, 3, base_time, 4, parent_verdict::refused},
    {"FolderEarlyCandidateWraps", folder_rule, 49'999'999, 3, base_time, 4, parent_verdict::refused},
    {"FolderCandidateAtFiveSeconds", folder_rule, 50'000'000, 3, 1, 4, parent_verdict::in_time},
    {"PendingUntimedCandidate", pending_rule, 0, 3, base_time, 4, parent_verdict::candidate_untimed},
    {"PendingDeletedCandidate", pending_rule, base_time + 10 * second, 4, base_time, 4,
     parent_verdict::candidate_deleted},
    {"PendingLiveChild", pending_rule, base_time + 10 * second, 9, base_time, 9, parent_verdict::child_not_deleted},
    {"PendingTooLate", pending_rule, base_time + 10 * second, 3, base_time, 4, parent_verdict::refused},
    {"PendingEarlyCandidateWraps", pending_rule, 1, 3, base_time, 4, parent_verdict::refused},
    {"FileUntimedCandidate", file_rule, 0, 3, base_time, 2, parent_verdict::candidate_untimed},
    {"FileTooLate", file_rule, base_time + 6 * second, 4, base_time, 2, parent_verdict::refused},
    {"FileInTime", file_rule, base_time + 4 * second, 3, base_time, 2, parent_verdict::in_time},
    {"FileInUse", file_rule, base_time + 6 * second, 3, base_time, 8, parent_verdict::child_not_deleted},
    {"FileEarlyCandidateWraps", file_rule, 49'999'999, 3, base_time, 2, parent_verdict::refused},
    // The parent reference's sequence number names the candidate's record as it is:
    // that is the parent, whatever the times say. Another sequence number, or none,
    // leaves it to the time rule.
    {"FolderSameSequence", folder_rule, base_time + 10 * second, 3, base_time, 4, parent_verdict::same_sequence, 7, 7},
    {"PendingSameSequence", pending_rule, base_time + 10 * second, 3, base_time, 4, parent_verdict::same_sequence, 7,
     7},
    {"FileSameSequence", file_rule, base_time + 10 * second, 3, base_time, 2, parent_verdict::same_sequence, 7, 7},
    {"FileOtherSequence", file_rule, base_time + 10 * second, 3, base_time, 2, parent_verdict::refused, 8, 7},
    {"FileOtherSequenceInTime", file_rule, base_time + 4 * second, 3, base_time, 2, parent_verdict::in_time, 8, 7},
    {"FileNoSequenceSettlesNothing", file_rule, base_time + 10 * second, 3, base_time, 2, parent_verdict::refused, 0,
     0},
};

// Names each instance after its case, as gtest parameter names.
INSTANTIATE_TEST_SUITE_P(Cases, ParentRules, testing::ValuesIn(rule_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The listed cases ----------------------------------------------------------

TEST(NtfsTree, FolderWaitsForItsParentAndIsPlacedByTheFirstPendingPass) {
    // A's parent 90 is not yet known, so A waits.
    Tree t;
    ASSERT_EQ(t.folder(record_from(t.cat, 40, 90, 4, base_time, "A")), tree_ok);
    EXPECT_EQ(t.tree->pending_count(), 1u);
    ASSERT_EQ(t.folder(record_from(t.cat, 90, 5, 3, base_time, "B")), tree_ok);
    EXPECT_EQ(t.outline(), "B@1");
    ASSERT_EQ(t.tree->resolve_pending_folders(), tree_ok);
    EXPECT_EQ(t.outline(), "B@1 A@2");
    EXPECT_EQ(t.tree->pending_count(), 0u);
    // Two records placed, two counted.
    EXPECT_EQ(t.cat.record_count, 2);
    // One pass placed A, a second found nothing more to do.
    EXPECT_EQ(t.ui.first_values, (std::vector<std::string>{"0", "1"}));
}

struct parent_time_case {
    const char* name;
    std::uint64_t parent_created;
    const char* outline;
};

// The parent P is live and at the root; only its creation time varies.
class DeletedFolderUnderLaterParent : public testing::TestWithParam<parent_time_case> {};

// At ten seconds, and at 40'000'000 whose subtraction wraps, P is refused; no pending folder can
// take D, so a placeholder 30 is appended and D, lost, goes under it. At four seconds D is placed
// under P at once.
TEST_P(DeletedFolderUnderLaterParent, IsPlacedOrGoesUnderAPlaceholder) {
    Tree t;
    ASSERT_EQ(t.folder(record_from(t.cat, 30, 5, 3, GetParam().parent_created, "P")), tree_ok);
    ASSERT_EQ(t.folder(record_from(t.cat, 40, 30, 4, base_time, "D")), tree_ok);
    ASSERT_EQ(t.tree->resolve_pending_folders(), tree_ok);
    EXPECT_EQ(t.outline(), GetParam().outline);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeletedFolderUnderLaterParent,
                         testing::Values(parent_time_case{"TenSecondsLater", base_time + 10 * second,
                                                          "P@1 30@1! D@2!"},
                                         parent_time_case{"FourSecondsLater", base_time + 4 * second, "P@1 D@2"},
                                         parent_time_case{"CreatedBeforeFiveSeconds", 40'000'000, "P@1 30@1! D@2!"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A and B wait on each other and Self on itself, so all three end as leftovers at depth 1.
TEST(NtfsTree, FoldersNamingEachOtherEndAtDepthOne) {
    Tree t;
    ASSERT_EQ(t.folder(record_from(t.cat, 40, 41, 4, base_time, "A")), tree_ok);
    ASSERT_EQ(t.folder(record_from(t.cat, 41, 40, 4, base_time, "B")), tree_ok);
    ASSERT_EQ(t.folder(record_from(t.cat, 42, 42, 4, base_time, "Self")), tree_ok);
    ASSERT_EQ(t.tree->resolve_pending_folders(), tree_ok);
    EXPECT_EQ(t.outline(), "A@1 B@1 Self@1");
    // Leftovers keep their own lost flag; only placement under a lost parent sets it.
    for (const auto& r : t.records()) EXPECT_EQ(r.lost, 0) << r.name;
}

// Each file is inserted right after F, so the later one, f500, stands first.
TEST(NtfsTree, FilesOfOneFolderStandLastPlacedFirst) {
    Tree t;
    ASSERT_EQ(t.folder(record_from(t.cat, 90, 5, 4, base_time, "F")), tree_ok);
    ASSERT_EQ(t.tree->resolve_pending_folders(), tree_ok);
    ASSERT_EQ(t.tree->build_record_index(), tree_ok);
    ASSERT_EQ(t.file(record_from(t.cat, 300, 90, 2, base_time, "f300")), tree_ok);
    ASSERT_EQ(t.file(record_from(t.cat, 500, 90, 2, base_time, "f500")), tree_ok);
    EXPECT_EQ(t.outline(), "F@1 f500@2 f300@2");
    EXPECT_EQ(t.deleted, 2u);
    // Record 1 is F: holding a file cleared its empty flag.
    EXPECT_EQ(t.records()[1].empty_folder, 0);
}

// No folders at all: the first file makes placeholder 77, the second finds it through the index
// and goes in front of the first.
TEST(NtfsTree, FilesOfAMissingFolderShareOnePlaceholder) {
    Tree t;
    ASSERT_EQ(t.tree->resolve_pending_folders(), tree_ok);
    ASSERT_EQ(t.tree->build_record_index(), tree_ok);
    ASSERT_EQ(t.file(record_from(t.cat, 300, 77, 2, base_time, "first")), tree_ok);
    ASSERT_EQ(t.file(record_from(t.cat, 301, 77, 2, base_time, "second")), tree_ok);
    EXPECT_EQ(t.outline(), "77@1! second@2! first@2!");
    const auto r = t.records();
    EXPECT_EQ(r[1].kind, kind_deleted_folder);
    EXPECT_EQ(r[1].attributes, 0x10);
    EXPECT_EQ(r[1].timestamp, 0u);
    EXPECT_EQ(r[1].mft_record_number, 77u);
    // Placeholder and two files: three records.
    EXPECT_EQ(t.cat.record_count, 3);
    EXPECT_EQ(t.deleted, 2u);
}

// Only the low 32 bits name it, 0x2A = 42, while the full number stays in mft_record_number.
TEST(NtfsTree, PlaceholderNameIsTheLowWordOfTheNumber) {
    const CCatalogueRecord p = placeholder_folder(CCatalogueRecord{}, 0x0000'0001'0000'002Aull);
    EXPECT_EQ(p.name, "42");
    EXPECT_EQ(p.mft_record_number, 0x0000'0001'0000'002Aull);
}

// Kept holds a file, so Kept and Live stay; Empty and Gone are removed; the placeholder 99 and
// InPlaceholder are lost, so they stay although empty.
TEST(NtfsTree, PruningKeepsWhatHoldsFilesAndWhatIsLost) {
    Tree t;
    ASSERT_EQ(t.folder(record_from(t.cat, 20, 5, 3, base_time, "Live")), tree_ok);
    ASSERT_EQ(t.folder(record_from(t.cat, 21, 20, 4, base_time, "Kept")), tree_ok);
    ASSERT_EQ(t.folder(record_from(t.cat, 22, 21, 4, base_time, "Empty")), tree_ok);
    ASSERT_EQ(t.folder(record_from(t.cat, 23, 5, 4, base_time, "Gone")), tree_ok);
    ASSERT_EQ(t.folder(record_from(t.cat, 24, 99, 4, base_time, "InPlaceholder")), tree_ok);
    ASSERT_EQ(t.tree->resolve_pending_folders(), tree_ok);
    ASSERT_EQ(t.tree->build_record_index(), tree_ok);
    ASSERT_EQ(t.file(record_from(t.cat, 300, 21, 2, base_time, "file")), tree_ok);
    EXPECT_EQ(t.outline(), "Live@1 Kept@2 file@3 Empty@3 Gone@1 99@1! InPlaceholder@2!");
    const std::int32_t count = t.cat.record_count;
    prune_empty_folders(t.cat, t.ui);
    EXPECT_EQ(t.outline(), "Live@1 Kept@2 file@3 99@1! InPlaceholder@2!");
    // Pruning erases records but leaves record_count as it was.
    EXPECT_EQ(t.cat.record_count, count);
}

// Records with the folder flag and other record flags (kind 11) are placed like folders
// but never pruned; a deleted folder above them stays, also when they hold nothing, so
// that nothing is left below a removed folder (found by fuzzing).
TEST(NtfsTree, PruningKeepsTheFoldersAboveRecordsThatStay) {
    // X and Y are kind 11, not folder kinds, so they always stay and clear the empty flag of F and
    // G; only Empty goes.
    Tree t;
    ASSERT_EQ(t.folder(record_from(t.cat, 40, 5, 4, base_time, "F")), tree_ok);
    ASSERT_EQ(t.folder(record_from(t.cat, 41, 40, 11, base_time, "X")), tree_ok);
    ASSERT_EQ(t.folder(record_from(t.cat, 50, 5, 4, base_time, "G")), tree_ok);
    ASSERT_EQ(t.folder(record_from(t.cat, 51, 50, 11, base_time, "Y")), tree_ok);
    ASSERT_EQ(t.folder(record_from(t.cat, 60, 5, 4, base_time, "Empty")), tree_ok);
    ASSERT_EQ(t.tree->resolve_pending_folders(), tree_ok);
    ASSERT_EQ(t.tree->build_record_index(), tree_ok);
    ASSERT_EQ(t.file(record_from(t.cat, 300, 41, 2, base_time, "file")), tree_ok);
    EXPECT_EQ(t.outline(), "F@1 X@2 file@3 G@1 Y@2 Empty@1");
    prune_empty_folders(t.cat, t.ui);
    EXPECT_EQ(t.outline(), "F@1 X@2 file@3 G@1 Y@2");
}

// --- Out of memory -------------------------------------------------------------

struct memory_case {
    // The case's name, used as the gtest parameter name.
    const char* name;
    // The code the capped insertion must return.
    int expected;
};

class TreeOutOfMemory : public testing::TestWithParam<memory_case> {};

// One volume whose steps exercise every insertion; the catalogue stops growing
// right before the insertion the case is about.
TEST_P(TreeOutOfMemory, GivesTheInsertionsCode) {
    // The out-of-memory code this instance waits for; every other step must succeed.
    const int code = GetParam().expected;
    Tree t;
    // Caps the catalogue at its current size, so the very next insertion fails.
    const auto limit_now = [&] { t.cat.catalogue->set_record_limit(t.cat.catalogue->size()); };
    // Runs one step; for the case's own code it caps first, expects that code and returns false to
    // end the test, otherwise it expects tree_ok.
    const auto step = [&](int own, auto&& run) -> bool {
        if (own == code) limit_now();
        const int got = run();
        if (own == code) {
            EXPECT_EQ(got, code);
            return false;
        }
        EXPECT_EQ(got, tree_ok);
        return true;
    };
    // The catalogue size before any placement, to count the insertions made.
    const std::size_t before = t.cat.catalogue->size();
    // Code 200: the folder at the root.
    if (!step(200, [&] { return t.folder(record_from(t.cat, 20, 5, 4, base_time, "root child")); })) return;
    // Code 201: the folder placed under a known parent.
    if (!step(201, [&] { return t.folder(record_from(t.cat, 21, 20, 4, base_time, "child")); })) return;
    // Unchecked: 31 is placed under 20, while 30, 40 and the pair 50/51 go pending.
    t.folder(record_from(t.cat, 30, 31, 4, base_time, "pending"));
    t.folder(record_from(t.cat, 31, 20, 4, base_time, "parent met later"));
    t.folder(record_from(t.cat, 40, 99, 4, base_time, "orphan"));
    t.folder(record_from(t.cat, 50, 51, 4, base_time, "cycle a"));
    t.folder(record_from(t.cat, 51, 50, 4, base_time, "cycle b"));
    if (code == 202 || code == 203 || code == 204) {
        // The resolve places "pending", makes the placeholder 99, places "orphan" under
        // it, then appends the cycle: let it get as far as this case's insertion.
        const std::size_t at = code == 202 ? 0 : code == 203 ? 1 : 3;
        t.cat.catalogue->set_record_limit(t.cat.catalogue->size() + at);
        EXPECT_EQ(t.tree->resolve_pending_folders(), code);
        // Three folders placed before the resolve (20, 21 and 31), plus the insertions the limit
        // let through.
        EXPECT_EQ(t.cat.catalogue->size(), before + 3 + at);
        return;
    }
    // From here every folder insertion has room.
    ASSERT_EQ(t.tree->resolve_pending_folders(), tree_ok);
    ASSERT_EQ(t.tree->build_record_index(), tree_ok);
    // Code 205: the file at the root.
    if (!step(205, [&] { return t.file(record_from(t.cat, 60, 5, 2, base_time, "root file")); })) return;
    // Code 206: the file under folder 21.
    if (!step(206, [&] { return t.file(record_from(t.cat, 61, 21, 2, base_time, "file")); })) return;
    // Code 207: with no room even for the placeholder of missing 77, the code is still 207.
    if (!step(207, [&] { return t.file(record_from(t.cat, 62, 77, 2, base_time, "lost file")); })) return;
    // Reached only if the code matched no step.
    ADD_FAILURE() << "code " << code << " never came up";
}

// One instance for each code from 200 to 207.
INSTANTIATE_TEST_SUITE_P(Codes, TreeOutOfMemory,
                         testing::Values(memory_case{"RootFolder", 200}, memory_case{"Folder", 201},
                                         memory_case{"PendingFolder", 202}, memory_case{"Placeholder", 203},
                                         memory_case{"Leftover", 204}, memory_case{"RootFile", 205},
                                         memory_case{"File", 206}, memory_case{"LostFile", 207}),
                         [](const auto& info) { return std::string(info.param.name); });

// Room for one record: the placeholder fits and the file does not.
TEST(NtfsTree, LostFileWhosePlaceholderFitsButNotTheFileGives207) {
    Tree t;
    ASSERT_EQ(t.tree->resolve_pending_folders(), tree_ok);
    ASSERT_EQ(t.tree->build_record_index(), tree_ok);
    t.cat.catalogue->set_record_limit(t.cat.catalogue->size() + 1);
    EXPECT_EQ(t.file(record_from(t.cat, 62, 77, 2, base_time, "lost file")), tree_oom_lost_file);
    // The placeholder stays in the catalogue.
    EXPECT_EQ(t.outline(), "77@1!");
    // A file that was not placed is not counted.
    EXPECT_EQ(t.deleted, 0u);
}

// --- Against the model -----------------------------------------------------------

// A generated volume: folders in record order, then files.
struct generated_volume {
    // Folders in ascending record number, the order they are met.
    std::vector<CCatalogueRecord> folders;
    std::vector<CCatalogueRecord> files;
};

// 1 to 60 folders with unique rising numbers from 16 on, and 0 to 79 files; each folder gets a
// time within two minutes of base_time.
generated_volume generate(std::mt19937_64& rng, const CCatalogueRecord& tmpl) {
    generated_volume v;
    const std::size_t folder_count = 1 + rng() % 60;
    const std::size_t file_count = rng() % 80;
    std::vector<std::uint64_t> numbers;
    for (std::uint64_t n = 16; numbers.size() < folder_count; n += 1 + rng() % 3) numbers.push_back(n);
    std::vector<std::uint64_t> times(folder_count);
    for (auto& t : times) t = base_time + (rng() % 120) * second + rng() % second;

    // Out of 12: one root, one self, one missing folder 1000-1005 shared by several records, one
    // record 0 or a wide number whose low 48 bits are 0, 1 or 2, and eight existing folders, which
    // may come later and so go pending.
    auto pick_parent = [&](std::uint64_t self) -> std::uint64_t {
        switch (rng() % 12) {
        case 0: return 5;
        case 1: return self;
        case 2: return 1000 + rng() % 6;  // missing folders, shared by several records
        case 3: return rng() % 2 == 0 ? 0 : 0x0001'0000'0000'0000ull | (rng() % 3);  // the root record's number, or wider
        default: return numbers[rng() % numbers.size()];
        }
    };
    // One in eight below 60,000,000, where the five-second subtraction wraps; one in eight a tick
    // below, at or above the five-second boundary; the rest within twenty seconds either side.
    auto pick_time = [&](std::uint64_t near) -> std::uint64_t {
        switch (rng() % 8) {
        case 0: return rng() % 60'000'000;  // around the wrap of the 5-second rule
        case 1: return near + 5 * second - 1 + rng() % 3;
        default: return near + (rng() % 40) * second - 20 * second;
        }
    };
    // Weights: 3 in 7 deleted folders (4), 2 in 7 kind 3, one each of 9 and 11.
    static constexpr std::int32_t folder_kinds[] = {4, 4, 4, 3, 3, 9, 11};
    for (std::size_t i = 0; i < folder_count; ++i) {
        CCatalogueRecord r = tmpl;
        r.mft_record_number = numbers[i];
        r.parent_record_number = pick_parent(numbers[i]);
        r.kind = folder_kinds[rng() % std::size(folder_kinds)];
        // Kind 11 goes without the directory attribute, as in record_from.
        if (r.kind != 11) r.attributes = 0x10;
        // One folder in ten untimed, which only the pending and file rules accept.
        r.timestamp = rng() % 10 == 0 ? 0 : times[i];
        r.name = "d" + std::to_string(numbers[i]);
        r.start_position = r.record_sector = numbers[i] * 2;
        v.folders.push_back(r);
    }
    // Mostly deleted files (2); kinds 8 and 11 take the path where the child is not a deleted
    // file.
    static constexpr std::int32_t file_kinds[] = {2, 2, 2, 2, 8, 11};
    for (std::size_t i = 0; i < file_count; ++i) {
        CCatalogueRecord r = tmpl;
        r.mft_record_number = 5000 + i;
        r.parent_record_number = pick_parent(r.mft_record_number);
        r.kind = file_kinds[rng() % std::size(file_kinds)];
        // Times cluster around a random folder's time, so many fall near the five-second edge.
        r.timestamp = pick_time(times[rng() % times.size()]);
        r.size = rng() % 100000;
        r.data_resident = static_cast<std::int32_t>(rng() % 2);
        r.name = "f" + std::to_string(i);
        v.files.push_back(r);
    }
    return v;
}

TEST(NtfsTreeAgainstModel, GeneratedParentGraphs) {
    // A fixed seed makes each round repeatable.
    std::mt19937_64 rng(20240611);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Tree t;
        // Built before any placement, from the same fresh catalogue.
        Model m(t.cat);
        const generated_volume v = generate(rng, t.cat.record_template);
        for (const auto& f : v.folders) {
            ASSERT_EQ(t.folder(f), tree_ok);
            m.place_folder(f);
        }
        expect_same_catalogue(t.records(), m.cat);
        // After placement alone the waiting lists must match too, not just the catalogues.
        ASSERT_EQ(t.tree->pending(), m.pending);

        // Cleared so the count holds only what the resolve shows.
        t.ui.first_values.clear();
        ASSERT_EQ(t.tree->resolve_pending_folders(), tree_ok);
        m.resolve_pending_folders();
        expect_same_catalogue(t.records(), m.cat);
        // One progress value per pass of the pending list.
        EXPECT_EQ(t.ui.first_values.size(), m.passes) << "passes over the pending list";

        ASSERT_EQ(t.tree->build_record_index(), tree_ok);
        m.build_record_index();
        for (const auto& f : v.files) {
            ASSERT_EQ(t.file(f), tree_ok);
            m.place_file(f);
        }
        expect_same_catalogue(t.records(), m.cat);
        EXPECT_EQ(t.cat.record_count, m.record_count);
        EXPECT_EQ(t.deleted, m.deleted_files_found);

        prune_empty_folders(t.cat, t.ui);
        m.prune_empty_folders();
        expect_same_catalogue(t.records(), m.cat);
        // Stop at the first failing round, since the helper's ASSERTs only leave the helper.
        if (HasFailure()) return;
    }
}

// Long chains met child first: every folder waits, and each pass of the pending
// list places one more level; orphans in between force restarts.
TEST(NtfsTreeAgainstModel, DeepChainsAndRestarts) {
    // Folders 100 to 399, met child first.
    Tree t;
    Model m(t.cat);
    std::vector<CCatalogueRecord> folders;
    for (std::uint64_t n = 100; n < 400; ++n) {
        // Parent n + 1 up to 399 at the root; multiples of 17 have missing parents, forcing
        // placeholders. Each parent is one second older, so the time rule accepts it, and each
        // pass places one level.
        const std::uint64_t parent = n == 399 ? 5 : n % 17 == 0 ? 10000 + n : n + 1;
        folders.push_back(record_from(t.cat, n, parent, n % 3 == 0 ? 3 : 4, base_time - n * second, "d"));
    }
    for (const auto& f : folders) {
        ASSERT_EQ(t.folder(f), tree_ok);
        m.place_folder(f);
    }
    ASSERT_EQ(t.tree->resolve_pending_folders(), tree_ok);
    m.resolve_pending_folders();
    expect_same_catalogue(t.records(), m.cat);
    // The pass counts must agree as well.
    EXPECT_EQ(t.ui.first_values.size(), m.passes);
}

// --- Real images -----------------------------------------------------------------

class NtfsTreeOnImage : public testing::TestWithParam<const char*> {};

// The scan's catalogue equals the model fed with the records the scan's passes read.
TEST_P(NtfsTreeOnImage, ScanAgreesWithTheModel) {
    // Images absent from the fixture directory are skipped, not failed.
    const std::string name = GetParam();
    if (!std::filesystem::exists(test::fixture_dir() / "images" / (name + ".img.gz")))
        GTEST_SKIP() << "fixture image " << name << " is not in tests/fixtures/images";
    auto d = test::open_file_ntfs(test::fixture_image(name));
    ASSERT_TRUE(d);
    // Set up as the Tree fixture does before a scan.
    d->cat.current_drive_code = 2;
    d->cat.begin_catalogue();
    RecordingUi ui;
    std::atomic<std::int32_t> stop{0};
    // Counters and error fields the scan writes through its references.
    std::uint64_t current = 0, deleted = 0, svi = 0;
    std::int32_t code = -1;
    std::string subcode;
    NtfsScan scan{.vol = *d->vol,
                  .mft = d->mft,
                  .cat = d->cat,
                  .ui = ui,
                  .stop_requested = stop,
                  .current_record = current,
                  .deleted_files_found = deleted,
                  .include_empty_files = 1,
                  .scan_error_code = code,
                  .scan_error_subcode = subcode,
                  .svi_record = svi,
                  .restore_pass = {}};
    // The full scan builds d->cat.
    ASSERT_EQ(scan_ntfs(scan), ntfs_scan_ok);
    EXPECT_EQ(code, 0);

    // Replay the passes into the model, reading through a catalogue side of its own.
    CatalogueState side;
    side.current_drive_code = 2;
    side.begin_catalogue();
    // As in the Tree fixture, new records start marked empty.
    side.record_template.empty_folder = 1;
    // Same volume and MFT, but reads land in the side catalogue's working_record.
    NtfsScan replay{.vol = *d->vol,
                    .mft = d->mft,
                    .cat = side,
                    .ui = ui,
                    .stop_requested = stop,
                    .current_record = current,
                    .deleted_files_found = deleted,
                    .include_empty_files = 1,
                    .scan_error_code = code,
                    .scan_error_subcode = subcode,
                    .svi_record = svi,
                    .restore_pass = {}};
    Model m(side);
    test::bytes buffer(ntfs_scan_buffer_size);
    // How many MFT records the passes read; a real image has more than the 16 fixed ones.
    const std::uint64_t records = mft_records_to_scan(replay);
    ASSERT_GT(records, 16u);
    std::size_t folders = 0, files = 0;
    // A result of 1 means the record was read as a folder to place.
    for (std::uint64_t n = 0; n < records; ++n)
        if (read_folder_record(replay, n, buffer) == 1) {
            m.place_folder(side.working_record);
            ++folders;
        }
    m.resolve_pending_folders();
    m.build_record_index();
    for (std::uint64_t n = 0; n < records; ++n)
        if (read_file_record(replay, n, buffer) == 1) {
            m.place_file(side.working_record);
            ++files;
        }
    // The model ends its catalogue with the same depth -2 record as the scan's, so the full
    // comparison below can hold.
    CCatalogueRecord end = side.record_template;
    end.depth = -2;
    end.name = "scan2 dummy";
    m.cat.push_back(end);
    m.prune_empty_folders();

    // The images must hold enough folders and files for the comparison to mean something.
    EXPECT_GT(folders, 5u);
    EXPECT_GT(files, 5u);
    EXPECT_EQ(deleted, m.deleted_files_found);
    EXPECT_EQ(d->cat.record_count, m.record_count);
    std::vector<CCatalogueRecord> fast;
    d->cat.catalogue->for_each(0, d->cat.catalogue->size(), [&](std::size_t, const CCatalogueRecord& r) {
        fast.push_back(r);
        return true;
    });
    expect_same_catalogue(fast, m.cat);
}

// gtest parameter names allow only letters, digits and underscores, hence '-' becomes '_'.
INSTANTIATE_TEST_SUITE_P(RealImages, NtfsTreeOnImage, testing::Values("ntfs-4k", "ntfs-c1k", "ntfs-s4k"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
}  // namespace kestrova
