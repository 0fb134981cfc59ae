#include "ntfs/tree_rebuild.hpp"

#include <climits>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <algorithm>

namespace kestrova {

namespace {

std::uint64_t key(std::uint64_t number) { return number & record_number_bits; }

bool folder_kind(std::int32_t kind) {
    return kind == kind_folder_in_use || kind == kind_deleted_folder || kind == kind_ntfs_dir_without_flag;
}

// Candidate time minus five seconds, wrapping below zero as the rules require.
bool in_time(const CCatalogueRecord& candidate, const CCatalogueRecord& child) {
    return candidate.timestamp - parent_time_slack < child.timestamp;
}

// Counts of the pending entries not yet placed, for the progress values.
class fenwick {
public:
    explicit fenwick(std::size_t n) : tree_(n + 1, 0) {
        for (std::size_t i = 1; i <= n; ++i) {
            tree_[i] += 1;
            const std::size_t up = i + (i & (~i + 1));
            if (up <= n) tree_[up] += tree_[i];
        }
    }
    void remove(std::size_t i) {
        for (++i; i < tree_.size(); i += i & (~i + 1)) --tree_[i];
    }
    // Entries before position i.
    std::size_t before(std::size_t i) const {
        std::size_t sum = 0;
        for (; i > 0; i -= i & (~i + 1)) sum += tree_[i];
        return sum;
    }

private:
    std::vector<std::size_t> tree_;
};

// The child's parent reference names the candidate's record as it is now (same
// sequence number): the record was not reused since, so it is the parent. A 0 on
// either side settles nothing (placeholders, records without one).
bool same_sequence(const CCatalogueRecord& candidate, const CCatalogueRecord& child) {
    return child.parent_sequence != 0 && candidate.sequence_number == child.parent_sequence;
}

}  // namespace

parent_verdict folder_rule(const CCatalogueRecord& candidate, const CCatalogueRecord& child) {
    if (same_sequence(candidate, child)) return parent_verdict::same_sequence;
    if (in_time(candidate, child)) return parent_verdict::in_time;
    if (candidate.kind == kind_deleted_folder) return parent_verdict::candidate_deleted;
    if (child.kind != kind_deleted_folder) return parent_verdict::child_not_deleted;
    return parent_verdict::refused;
}

parent_verdict pending_rule(const CCatalogueRecord& candidate, const CCatalogueRecord& child) {
    if (same_sequence(candidate, child)) return parent_verdict::same_sequence;
    if (in_time(candidate, child)) return parent_verdict::in_time;
    if (child.kind != kind_deleted_folder) return parent_verdict::child_not_deleted;
    if (candidate.kind == kind_deleted_folder) return parent_verdict::candidate_deleted;
    if (candidate.timestamp == 0) return parent_verdict::candidate_untimed;
    return parent_verdict::refused;
}

parent_verdict file_rule(const CCatalogueRecord& candidate, const CCatalogueRecord& file) {
    if (same_sequence(candidate, file)) return parent_verdict::same_sequence;
    if (in_time(candidate, file)) return parent_verdict::in_time;
    if (file.kind != kind_deleted_file) return parent_verdict::child_not_deleted;
    if (candidate.timestamp == 0) return parent_verdict::candidate_untimed;
    return parent_verdict::refused;
}

CCatalogueRecord placeholder_folder(const CCatalogueRecord& record_template, std::uint64_t parent) {
    CCatalogueRecord r = record_template;
    r.kind = kind_deleted_folder;
    r.attributes = 0x10;
    r.depth = 1;
    r.lost = 1;
    r.timestamp = 0;
    r.mft_record_number = parent;
    r.name = std::to_string(static_cast<std::uint32_t>(parent));
    return r;
}

FolderTree::FolderTree(CatalogueState& cat, ScanUi& ui, const std::atomic<std::int32_t>& stop_requested,
                       std::uint64_t& deleted_files_found, std::uint64_t record_numbers)
    : cat_(cat), ui_(ui), stop_(stop_requested), deleted_files_found_(deleted_files_found) {
    // Record numbers below the MFT's count find their first slot by index; others
    // (and all of them when there is no memory for the table) through the map.
    try {
        first_slot_dense_.assign(static_cast<std::size_t>(std::min(record_numbers, max_dense_record_numbers)), no_slot);
    } catch (const std::bad_alloc&) {
        first_slot_dense_.clear();
    }
    // Folder searches start at index 0: the root record takes part with its number.
    if (!cat_.catalogue->empty()) index_record(cat_.catalogue->handle_at(0));
}

void FolderTree::index_record(Catalogue::handle h) {
    const std::uint64_t k = key(Catalogue::record(h).mft_record_number);
    std::uint32_t* first = nullptr;
    if (k < first_slot_dense_.size())
        first = &first_slot_dense_[k];
    else
        first = &first_slot_.try_emplace(k, no_slot).first->second;
    slots_.push_back({h, *first});
    *first = static_cast<std::uint32_t>(slots_.size() - 1);
}

std::uint32_t FolderTree::first_accepted(std::uint64_t number, rule accepts, const CCatalogueRecord& child) const {
    std::uint32_t head = no_slot;
    if (const std::uint64_t k = key(number); k < first_slot_dense_.size()) {
        head = first_slot_dense_[k];
    } else if (const auto it = first_slot_.find(k); it != first_slot_.end()) {
        head = it->second;
    }
    std::uint32_t best = no_slot;
    std::optional<std::size_t> best_index;
    // Which of two records comes first: one in the catalogue before any waiting at its
    // end, waiting ones in the order they were queued.
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        const slot& x = slots_[a];
        const slot& y = slots_[b];
        if ((x.queued == no_slot) != (y.queued == no_slot)) return x.queued == no_slot;
        if (x.queued != no_slot) return x.queued < y.queued;
        if (!best_index) best_index = cat_.catalogue->index_of(y.handle);
        return cat_.catalogue->index_of(x.handle) < *best_index;
    };
    for (std::uint32_t s = head; s != no_slot; s = slots_[s].next) {
        if (!accepted(accepts(Catalogue::record(slots_[s].handle), child))) continue;
        if (best == no_slot) {
            best = s;
        } else if (before(s, best)) {
            best = s;
            best_index.reset();
        }
    }
    return best;
}

Catalogue::handle FolderTree::insert_after(Catalogue::handle parent) {
    const Catalogue::handle h = cat_.catalogue->insert_after(parent, cat_.working_record);
    ++cat_.record_count;
    return h;
}

std::uint32_t FolderTree::queue(std::uint32_t after) {
    // Room first, so that a record made detached is always queued (and placed later).
    if (queued_.size() == queued_.capacity()) queued_.reserve(std::max<std::size_t>(1024, 2 * queued_.size()));
    const Catalogue::handle h = cat_.catalogue->make_detached(cat_.working_record);
    ++cat_.record_count;
    const auto e = static_cast<std::uint32_t>(queued_.size());
    queued_.push_back({h, after, no_slot, after == no_slot ? no_slot : slots_[after].last_after});
    if (after != no_slot) slots_[after].last_after = e;
    return e;
}

void FolderTree::flush_files() {
    if (queued_.empty()) return;
    Catalogue& c = *cat_.catalogue;
    bool one_by_one = false;
    try {
        // Each record is followed by what was queued after it, newest first (each went
        // right after it when placed), and the end by the entries queued there, in order.
        std::unordered_map<Catalogue::handle, std::uint32_t> followed;
        for (std::uint32_t s = 0; s < slots_.size() && !one_by_one; ++s)
            if (slots_[s].last_after != no_slot && slots_[s].queued == no_slot)
                one_by_one = !followed.emplace(slots_[s].handle, s).second;  // one record, two slots
        std::vector<Catalogue::handle> order;
        order.reserve(c.size() + queued_.size());
        const auto with_followers = [&](Catalogue::handle h, std::uint32_t s) {
            order.push_back(h);
            if (s == no_slot) return;
            for (std::uint32_t e = slots_[s].last_after; e != no_slot; e = queued_[e].next)
                order.push_back(queued_[e].record);
        };
        c.for_each_handle([&](Catalogue::handle h) {
            const auto it = followed.find(h);
            with_followers(h, it == followed.end() ? no_slot : it->second);
        });
        for (const entry& e : queued_)
            if (e.after == no_slot) with_followers(e.record, e.own);
        if (!one_by_one && order.size() == c.size() + queued_.size())
            c.relink(order);
        else
            one_by_one = true;
    } catch (const std::bad_alloc&) {
        one_by_one = true;
    }
    if (one_by_one) {
        // No room for the lists (or slots the lists cannot tell apart): place them one
        // by one as they came, which needs no memory.
        for (const entry& e : queued_) {
            if (e.after == no_slot)
                c.link_back(e.record);
            else
                c.link_after(slots_[e.after].handle, e.record);
        }
    }
    for (slot& s : slots_) s.queued = s.last_after = no_slot;
    queued_.clear();
}

Catalogue::handle FolderTree::append() {
    const Catalogue::handle h = cat_.catalogue->push_back(cat_.working_record);
    ++cat_.record_count;
    return h;
}

int FolderTree::place_folder() {
    CCatalogueRecord& w = cat_.working_record;
    if (key(w.parent_record_number) == root_folder_record) {
        w.depth = 1;
        return on_out_of_memory(tree_oom_root_folder, [&] { index_record(append()); });
    }
    // A pending list that cannot grow counts as the folder's failed insertion.
    return on_out_of_memory(tree_oom_folder, [&] {
        const std::uint32_t parent = first_accepted(w.parent_record_number, folder_rule, w);
        if (parent == no_slot) {
            pending_.push_back(w);
            return;
        }
        const Catalogue::handle h = slots_[parent].handle;
        const CCatalogueRecord& p = Catalogue::record(h);
        w.depth = p.depth + 1;
        if (p.lost != 0) w.lost = 1;
        index_record(insert_after(h));
    });
}

int FolderTree::resolve_pending_folders() {
    ui_.set_first_caption("Processing record:");
    ui_.set_second_caption("Processing subrec:");
    ui_.set_second_value("0");

    const std::size_t n = pending_.size();
    int code = tree_ok;
    try {
        // Entries by their parent's number and by their own.
        std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_parent, by_number;
        for (std::uint32_t p = 0; p < n; ++p) {
            by_parent[key(pending_[p].parent_record_number)].push_back(p);
            by_number[key(pending_[p].mft_record_number)].push_back(p);
        }
        std::vector<char> waiting_list(n, 1);  // still in the pending list
        fenwick remaining(n);
        const auto pending_parent_accepts = [&](std::uint32_t p) {
            const auto it = by_number.find(key(pending_[p].parent_record_number));
            if (it == by_number.end()) return false;
            for (std::uint32_t q : it->second)
                if (waiting_list[q] && accepted(pending_rule(pending_[q], pending_[p]))) return true;
            return false;
        };

        // An entry can change only when it is placeable (an accepted parent is in the
        // catalogue) or has no accepted parent anywhere (it needs a placeholder). The
        // others keep waiting when examined, so only these are visited; an entry joins
        // the set when a placement or a placeholder gives it a parent.
        std::set<std::uint32_t> ready;
        for (std::uint32_t p = 0; p < n; ++p)
            if (first_accepted(pending_[p].parent_record_number, pending_rule, pending_[p]) != no_slot ||
                !pending_parent_accepts(p))
                ready.insert(p);

        std::uint64_t passes = 0;
        std::uint64_t placed_in_pass = 0;
        std::uint32_t cursor = 0;
        bool changed = false;
        const auto start_pass = [&] {
            ui_.set_first_value(std::to_string(passes));
            ++passes;
            changed = false;
            placed_in_pass = 0;
            cursor = 0;
        };
        start_pass();
        while (code == tree_ok && !stop_.load()) {
            const auto next = ready.lower_bound(cursor);
            if (next == ready.end()) {
                if (!changed) break;
                start_pass();
                continue;
            }
            const std::uint32_t p = *next;
            // Entries examined in this pass: those placed, those passed over, this one.
            ui_.set_second_value(std::to_string(placed_in_pass + remaining.before(p) + 1));
            cat_.working_record = pending_[p];
            CCatalogueRecord& w = cat_.working_record;

            if (const std::uint32_t parent = first_accepted(w.parent_record_number, pending_rule, w);
                parent != no_slot) {
                const Catalogue::handle h = slots_[parent].handle;
                const CCatalogueRecord& at = Catalogue::record(h);
                w.depth = at.depth + 1;
                if (at.lost != 0) w.lost = 1;
                code = on_out_of_memory(tree_oom_pending_folder, [&] { index_record(insert_after(h)); });
                if (code != tree_ok) break;
                waiting_list[p] = 0;
                remaining.remove(p);
                ready.erase(p);
                ++placed_in_pass;
                changed = true;
                cursor = p + 1;
                const auto children = by_parent.find(key(w.mft_record_number));
                if (children != by_parent.end())
                    for (std::uint32_t q : children->second)
                        if (waiting_list[q] && accepted(pending_rule(w, pending_[q]))) ready.insert(q);
                continue;
            }
            if (pending_parent_accepts(p)) {
                ready.erase(p);
                cursor = p + 1;
                continue;
            }
            cat_.working_record = placeholder_folder(cat_.record_template, w.parent_record_number);
            code = on_out_of_memory(tree_oom_placeholder, [&] { index_record(append()); });
            if (code != tree_ok) break;
            const auto children = by_parent.find(key(cat_.working_record.mft_record_number));
            if (children != by_parent.end())
                for (std::uint32_t q : children->second)
                    if (waiting_list[q]) ready.insert(q);
            start_pass();
        }
        if (code != tree_ok) return code;

        for (std::uint32_t p = 0; p < n && code == tree_ok; ++p) {
            if (!waiting_list[p]) continue;
            cat_.working_record = pending_[p];
            cat_.working_record.depth = 1;
            code = on_out_of_memory(tree_oom_leftover, [&] { index_record(append()); });
        }
    } catch (const std::bad_alloc&) {
        // The lookups themselves could not be built or grown.
        code = tree_oom_placeholder;
    }
    if (code == tree_ok) std::vector<CCatalogueRecord>().swap(pending_);
    return code;
}

int FolderTree::build_record_index() {
    return on_out_of_memory(tree_oom_lost_file, [&] {
        first_slot_.clear();
        std::fill(first_slot_dense_.begin(), first_slot_dense_.end(), no_slot);
        slots_.clear();
        const Catalogue& c = *cat_.catalogue;
        slots_.reserve(c.size());
        for (std::size_t j = 1; j < c.size(); ++j) index_record(c.handle_at(j));
    });
}

int FolderTree::place_file() {
    CCatalogueRecord& w = cat_.working_record;
    if (key(w.parent_record_number) == root_folder_record) {
        w.depth = 1;
        const int code = on_out_of_memory(tree_oom_root_file, [&] { queue(no_slot); });
        if (code == tree_ok) ++deleted_files_found_;
        return code;
    }
    std::uint32_t parent = no_slot;
    if (!stop_.load()) parent = first_accepted(w.parent_record_number, file_rule, w);
    if (parent != no_slot) {
        CCatalogueRecord& p = Catalogue::mutable_record(slots_[parent].handle);
        p.empty_folder = 0;
        if (p.lost != 0) w.lost = 1;
        w.depth = p.depth + 1;
        const int code = on_out_of_memory(tree_oom_file, [&] { queue(parent); });
        if (code == tree_ok) ++deleted_files_found_;
        return code;
    }
    const CCatalogueRecord file = w;
    const int code = on_out_of_memory(tree_oom_lost_file, [&] {
        cat_.working_record = placeholder_folder(cat_.record_template, file.parent_record_number);
        const std::uint32_t e = queue(no_slot);
        index_record(queued_[e].record);
        slots_.back().queued = e;
        queued_[e].own = static_cast<std::uint32_t>(slots_.size() - 1);
        cat_.working_record = file;
        cat_.working_record.depth = 2;
        cat_.working_record.lost = 1;
        queue(no_slot);
    });
    if (code == tree_ok) ++deleted_files_found_;
    return code;
}

void FolderTree::release() {
    flush_files();
    // The walks after the passes (pruning, the lists, the output) go through the
    // records in order: laid out so, they read memory in sequence. No handle of the
    // index outlives this.
    cat_.catalogue->compact();
    std::vector<CCatalogueRecord>().swap(pending_);
    std::unordered_map<std::uint64_t, std::uint32_t>().swap(first_slot_);
    std::vector<std::uint32_t>().swap(first_slot_dense_);
    std::vector<slot>().swap(slots_);
}

bool prune_empty_folders(CatalogueState& cat, ScanUi& ui, const std::atomic<std::int32_t>* stop) {
    const auto stopped = [stop] { return stop && stop->load() != 0; };
    Catalogue& c = *cat.catalogue;
    const std::size_t n = c.size();
    const std::vector<Catalogue::handle> records = c.handles();
    std::vector<std::int32_t> depth;
    depth.reserve(n);
    for (const Catalogue::handle h : records) depth.push_back(Catalogue::record(h).depth);

    // Record r is an ancestor (parent_index chain) of a later record s exactly when
    // its depth is below every depth in (r, s]. Walking down from the end, `need` is
    // the largest such bound over the folders that hold a file: a record with a
    // smaller depth lies on one of their chains and is no longer empty.
    std::int64_t need = INT64_MIN;
    for (std::size_t r = n; r-- > 0;) {
        if (r >= 1) {
            ui.set_first_value(std::to_string(r));
            ui.repaint();
        }
        if (stopped()) return false;
        CCatalogueRecord& rec = Catalogue::mutable_record(records[r]);
        if (depth[r] < need) rec.empty_folder = 0;
        // Every record that stays keeps its ancestors: a folder that received a file,
        // and also a record the rule never removes (kind 11, a lost folder) even when
        // it received nothing, so that no record is left below a removed folder.
        const bool stays = r >= 1 && !(folder_kind(rec.kind) && rec.lost == 0 && rec.empty_folder == 1);
        need = stays ? depth[r] : std::min<std::int64_t>(need, depth[r]);
    }

    std::vector<std::size_t> removals;
    for (std::size_t r = n; r-- > 0;) {
        ui.set_first_value(std::to_string(r));
        ui.repaint();
        if (stopped()) return false;
        const CCatalogueRecord& rec = Catalogue::record(records[r]);
        if (folder_kind(rec.kind) && rec.lost == 0 && rec.empty_folder == 1) removals.push_back(r);
    }
    for (std::size_t r : removals) {
        if (stopped()) return false;
        c.erase(r);
    }
    return true;
}

}  // namespace kestrova
