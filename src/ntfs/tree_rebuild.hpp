#pragma once
// The folder tree of an NTFS volume, rebuilt from the parent references of its MFT
// records. The scan meets records in MFT order and knows of each only its parent's
// record number; this places each folder and file it hands over (in the catalogue's
// working_record) directly after its parent, so that the catalogue's pre-order
// describes the tree. Folders whose parent has not been met wait in a pending list;
// parents that cannot be found get placeholder folders; a parent whose time lies more
// than five seconds after the child's is refused (with the exceptions of the rules
// below); folders under which nothing was found are pruned at the end. A parent
// whose record still carries the sequence number of the child's parent reference is
// that parent whatever the times say: the time rule only judges the others.
//
// The outcome is defined record for record by first-match searches in catalogue
// order. They are answered here through a table from record number to the records
// carrying it (stable catalogue handles), and the pending list is resolved by
// following which entries became placeable, so that a volume with a million records
// is not searched quadratically.
#include "catalogue/catalogue_state.hpp"
#include "platform/ui_sink.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kestrova {

// The root folder's MFT record.
inline constexpr std::uint64_t root_folder_record = 5;
// Five seconds in FILETIME units (100 ns).
inline constexpr std::uint64_t parent_time_slack = 50'000'000;
inline constexpr std::uint64_t record_number_bits = 0x0000FFFFFFFFFFFFull;

// Out-of-memory codes of the insertions (the scan's result is then 9).
inline constexpr int tree_ok = 0;
inline constexpr int tree_oom_root_folder = 200;     // place_folder: appending a folder of the root
inline constexpr int tree_oom_folder = 201;          // place_folder: inserting a folder after its parent
inline constexpr int tree_oom_pending_folder = 202;  // resolve: inserting a pending folder after its parent
inline constexpr int tree_oom_placeholder = 203;     // resolve: appending a placeholder folder
inline constexpr int tree_oom_leftover = 204;        // resolve: appending a folder still pending
inline constexpr int tree_oom_root_file = 205;       // place_file: appending a file of the root
inline constexpr int tree_oom_file = 206;            // place_file: inserting a file after its folder
inline constexpr int tree_oom_lost_file = 207;       // place_file: placeholder, index entry or the file behind it

// Why a candidate parent was accepted, or that it was refused. The reasons are tested
// in the order listed; the first that holds is reported.
enum class parent_verdict {
    refused,            // the candidate's time lies more than 5 s after the child's
    same_sequence,      // the child's parent reference carries the candidate's sequence number
    in_time,            // candidate time - 5 s (unsigned 64-bit, so below 5 s it wraps) < child time
    child_not_deleted,  // the child is not a deleted folder (folder and pending rules) or file (file rule)
    candidate_deleted,  // the candidate is a deleted folder or a placeholder (kind 4)
    candidate_untimed,  // the candidate's time is 0 (a placeholder)
};
constexpr bool accepted(parent_verdict v) { return v != parent_verdict::refused; }

// Placing a folder during the preliminary pass.
parent_verdict folder_rule(const CCatalogueRecord& candidate, const CCatalogueRecord& child);
// Placing a pending folder, and testing whether its parent is itself pending.
parent_verdict pending_rule(const CCatalogueRecord& candidate, const CCatalogueRecord& child);
// Placing a file during the second pass.
parent_verdict file_rule(const CCatalogueRecord& candidate, const CCatalogueRecord& file);

// A folder standing for a parent that cannot be found: kind 4, depth 1, lost 1, time
// 0, the parent's number, named by the low 32 bits of that number in decimal.
CCatalogueRecord placeholder_folder(const CCatalogueRecord& record_template, std::uint64_t parent);

// The tree work of one NTFS scan: the pending list, the record index and the lookups
// behind them. Every operation returns tree_ok or its out-of-memory code; after a
// code the scan must stop (the records inserted so far stay).
class FolderTree {
public:
    // `record_numbers`: the MFT's record count, when known (a lookup table of that
    // many entries, at most max_dense_record_numbers, replaces a hash map for them).
    FolderTree(CatalogueState& cat, ScanUi& ui, const std::atomic<std::int32_t>& stop_requested,
               std::uint64_t& deleted_files_found, std::uint64_t record_numbers = 0);
    static constexpr std::uint64_t max_dense_record_numbers = std::uint64_t{1} << 24;

    // Places working_record, a folder of the preliminary pass: after the first record
    // carrying its parent's number that the folder rule accepts, or appended at depth
    // 1 when the parent is the root folder; otherwise it waits in the pending list.
    int place_folder();
    // Places the pending folders after the preliminary pass, making placeholders for
    // parents that neither the catalogue nor the pending list can give; folders that
    // wait for each other end at depth 1. Shows its passes and entry counts.
    int resolve_pending_folders();
    // Indexes every catalogue record but the root for the file searches.
    int build_record_index();
    // Places working_record, a file of the second pass, after the first indexed record
    // carrying its parent's number that the file rule accepts (clearing that folder's
    // empty_folder), appended at depth 1 for the root folder, or under a new
    // placeholder. Counts it in deleted_files_found.
    int place_file();
    // Puts the files place_file queued into the catalogue, all in one pass (queued
    // files wait detached so that placing one costs no walk through the catalogue).
    // release() does it too; the order is that of placing each at once.
    void flush_files();
    // Puts the queued files into the catalogue and destroys the pending list and the
    // record index.
    void release();

    std::size_t pending_count() const { return pending_.size(); }
    const std::vector<CCatalogueRecord>& pending() const { return pending_; }

private:
    using rule = parent_verdict (*)(const CCatalogueRecord&, const CCatalogueRecord&);

    // The slot of the first record in catalogue order carrying `number` that
    // `accepts` lets parent `child` (no_slot when none does). Indexes are looked up
    // only when several records carry the number and are accepted.
    std::uint32_t first_accepted(std::uint64_t number, rule accepts, const CCatalogueRecord& child) const;
    void index_record(Catalogue::handle h);
    Catalogue::handle insert_after(Catalogue::handle parent);
    // Queues working_record to go right after the record of slot `after`, or at the
    // end (no_slot); returns its entry.
    std::uint32_t queue(std::uint32_t after);
    Catalogue::handle append();

    CatalogueState& cat_;
    ScanUi& ui_;
    const std::atomic<std::int32_t>& stop_;
    std::uint64_t& deleted_files_found_;
    std::vector<CCatalogueRecord> pending_;

    // Records that may be parents, by record number: chains of slots in the order the
    // records were indexed.
    static constexpr std::uint32_t no_slot = 0xFFFFFFFFu;
    struct slot {
        Catalogue::handle handle;
        std::uint32_t next;
        std::uint32_t queued = no_slot;      // its entry while the record waits detached
        std::uint32_t last_after = no_slot;  // the last entry queued right after it
    };
    std::unordered_map<std::uint64_t, std::uint32_t> first_slot_;
    std::vector<std::uint32_t> first_slot_dense_;
    std::vector<slot> slots_;

    // Records of the file pass waiting detached, in the order they were placed.
    struct entry {
        Catalogue::handle record;
        std::uint32_t after;  // slot of the record it goes after; no_slot: the end
        std::uint32_t own;    // its own slot (a placeholder folder), or no_slot
        std::uint32_t next;   // the entry queued after the same slot before it
    };
    std::vector<entry> queued_;
};

// Removes the folders (kinds 3, 4 and 9) that are not lost and hold no catalogued file:
// first every ancestor of a folder that received a file has empty_folder cleared (and
// every ancestor of a record that is never removed, such as kind 11, so that nothing
// is left below a removed folder), then the folders still marked empty go.
// record_count is left as it is. Shows the position as the first value. With `stop`:
// false when the flag is raised before the work is done (some folders may be gone).
bool prune_empty_folders(CatalogueState& cat, ScanUi& ui, const std::atomic<std::int32_t>* stop = nullptr);

}  // namespace kestrova
