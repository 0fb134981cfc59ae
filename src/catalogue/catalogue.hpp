#pragma once
// The catalogue container: an indexable sequence of CCatalogueRecord with insertion
// and removal at any index in O(log n) (an implicit-key treap), so that a scan that
// inserts many records in the middle stays near linear. The observable behaviour is
// that of a plain array: insert at i moves later records up, remove at i moves them
// down.
//
// Growth failure throws std::bad_alloc before anything changes; records inserted
// before the failure stay. Insertion sites turn it into their numbered codes with
// on_out_of_memory().
#include "catalogue/catalogue_record.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace kestrova {

class Catalogue {
public:
    Catalogue();
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    std::size_t size() const;
    bool empty() const { return size() == 0; }

    // Element i (i < size()).
    const CCatalogueRecord& at(std::size_t i) const;
    CCatalogueRecord& at(std::size_t i);
    // A copy of element i, as callers read records.
    CCatalogueRecord read(std::size_t i) const { return at(i); }
    void write(std::size_t i, const CCatalogueRecord& record) { at(i) = record; }

    struct Node {
        explicit Node(const CCatalogueRecord& r, std::uint32_t p) : record(r), priority(p) {}
        CCatalogueRecord record;
        std::uint32_t priority;
        std::uint32_t count = 1;  // records in this subtree (new_node keeps the total below 2^32)
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;  // kept by update(); null at the root
    };
    // A stable name for one record: it stays valid and keeps naming that record while
    // others are inserted or removed around it, until the record itself is erased or
    // the catalogue is cleared. Null names no record.
    using handle = Node*;

    // Inserts at index (0..size()); later records move up by one. Returns the new
    // record's handle.
    handle insert(std::size_t index, const CCatalogueRecord& record);
    handle push_back(const CCatalogueRecord& record) { return insert(size(), record); }
    // Inserts right after the record `h` names, as insert(index_of(h) + 1, record)
    // does, with one walk from there up to the root instead of a split and merges.
    handle insert_after(handle h, const CCatalogueRecord& record);

    // Records made now and put into the sequence later, many at once: a detached
    // record has a handle (its record can be read and changed) but no index until
    // link_after, link_back or relink places it. Detached records count towards the
    // record limit; clear() and the destructor free them too.
    handle make_detached(const CCatalogueRecord& record);
    // Places detached record `d` right after record `h` (which may itself have been
    // detached and placed since), or at the end. No allocation: O(depth).
    void link_after(handle h, handle d);
    void link_back(handle d);
    // Rebuilds the sequence as `order` lists it: every record of the catalogue and
    // every detached record, each once. O(n), no allocation; handles stay valid.
    void relink(const std::vector<handle>& order);
    // Moves the records in memory so that they lie in sequence order, for the walks
    // over the whole catalogue that follow a scan (pruning, listing, output): a record's
    // neighbours in order are then its neighbours in memory. The sequence stays as it
    // is; every handle is invalidated. O(n), with a list of n handles for the time of
    // the call; does nothing (and keeps the handles) while records are detached or
    // erased ones left slots free, or when the list cannot be had.
    void compact();
    // Removes element i; later records move down by one.
    void erase(std::size_t index);
    void clear();

    // Calls f(index, record) for records [from, to) in order; stops early when f
    // returns false.
    void for_each(std::size_t from, std::size_t to,
                  const std::function<bool(std::size_t, const CCatalogueRecord&)>& f) const;
    // f(index, record) for every record in order, until f returns false; for walks
    // over the whole catalogue where a call through std::function a record counts.
    template <class F>
    void for_all(F&& f) const;
    // f(handle) for every record in order: handles() without the list.
    template <class F>
    void for_each_handle(F&& f) const;

    // The nearest preceding record whose depth is smaller than record i's.
    std::optional<std::size_t> parent_index(std::size_t i) const;
    // One past the last record of i's subtree: the first record after i whose depth
    // is not greater than i's (or size()).
    std::size_t subtree_end(std::size_t i) const;

    // The handle of record i (i < size()), and back: the current index of the record
    // a handle names. Both O(log n).
    handle handle_at(std::size_t i) const;
    // The handles of every record in order, in one walk.
    std::vector<handle> handles() const;
    std::size_t index_of(handle h) const;
    static const CCatalogueRecord& record(handle h);
    static CCatalogueRecord& mutable_record(handle h);

    // A ceiling on the number of records, as a machine's memory would set one:
    // growing beyond it throws std::bad_alloc. Unlimited by default.
    void set_record_limit(std::optional<std::size_t> limit) { limit_ = limit; }

private:
    Node* new_node(const CCatalogueRecord& record);
    void free_node(Node* n);
    // f(node) in order until f returns false; the callback must not change the links.
    template <class F>
    static void walk_in_order(Node* n, F&& f);
    void rotate_up(Node* n);
    void place_after(Node* h, Node* n);
    void unchain(Node* d);

    Node* root_ = nullptr;
    Node* detached_ = nullptr;  // detached records, chained through their right links
    std::size_t detached_count_ = 0;
    std::uint64_t seed_ = 0x9E3779B97F4A7C15ull;
    std::optional<std::size_t> limit_;
    // Nodes live in blocks of node_block_size, handed out in turn; an erased node goes
    // to a free list for the next insertion. One allocation per block instead of one
    // per record: less memory a record and neighbours in memory for neighbours in order.
    struct BlockDeleter {
        void operator()(Node* block) const;
    };
    std::vector<std::unique_ptr<Node, BlockDeleter>> blocks_;
    std::size_t block_used_ = 0;  // nodes handed out of the last block
    std::vector<Node*> free_;     // slots of erased nodes
};

template <class F>
void Catalogue::for_each_handle(F&& f) const {
    walk_in_order(root_, [&](Node* n) {
        f(n);
        return true;
    });
}

template <class F>
void Catalogue::for_all(F&& f) const {
    std::size_t index = 0;
    walk_in_order(root_, [&](Node* n) { return f(index++, std::as_const(n->record)); });
}

template <class F>
void Catalogue::walk_in_order(Node* n, F&& f) {
    if (!n) return;
    while (n->left) n = n->left;
    while (n) {
        if (!f(n)) return;
        // The next record in order: the first of the right subtree, else the nearest
        // ancestor reached from its left.
        if (n->right) {
            n = n->right;
            while (n->left) n = n->left;
        } else {
            while (n->parent && n == n->parent->right) n = n->parent;
            n = n->parent;
        }
    }
}

// Runs an insertion; returns 0, or `code` when memory ran out.
template <class F>
int on_out_of_memory(int code, F&& insertion) {
    try {
        insertion();
        return 0;
    } catch (const std::bad_alloc&) {
        return code;
    }
}

// Whether recovering the whole drive would write anything (the test both front ends
// make before recovering a whole drive): a listed file, or a deleted folder. Folders in
// use count only through what lies below them; on a Windows volume with nothing
// deleted, "$Extend" is still catalogued (it holds "$Deleted"), and a recovery of the
// drive would make nothing but empty folders.
bool anything_to_recover(const Catalogue& cat);

}  // namespace kestrova
