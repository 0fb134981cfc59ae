#include "catalogue/catalogue.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KESTROVA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROVA_ASAN 1
#endif
#endif
#if defined(KESTROVA_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrova {

namespace {

using Node = Catalogue::Node;

constexpr std::size_t node_block_size = 4096;

// Under AddressSanitizer, slots of the blocks that hold no record are poisoned, so that
// a read through a stale handle is still caught as it would be with one heap block a record.
#if defined(KESTROVA_ASAN)
void poison(const void* p, std::size_t n) { __asan_poison_memory_region(p, n); }
void unpoison(const void* p, std::size_t n) { __asan_unpoison_memory_region(p, n); }
#else
void poison(const void*, std::size_t) {}
void unpoison(const void*, std::size_t) {}
#endif

std::size_t count_of(const Node* n) { return n ? n->count : 0; }

// Recounts n and points its children back at it. Every link split and merge change is
// followed by an update of the node that holds it, so parent pointers stay exact.
void update(Node* n) {
    n->count = static_cast<std::uint32_t>(1 + count_of(n->left) + count_of(n->right));
    if (n->left) n->left->parent = n;
    if (n->right) n->right->parent = n;
}

// Splits t into the first k records (l) and the rest (r).
void split(Node* t, std::size_t k, Node*& l, Node*& r) {
    if (!t) {
        l = r = nullptr;
        return;
    }
    if (count_of(t->left) >= k) {
        split(t->left, k, l, t->left);
        update(t);
        r = t;
    } else {
        split(t->right, k - count_of(t->left) - 1, t->right, r);
        update(t);
        l = t;
    }
}

Node* merge(Node* a, Node* b) {
    if (!a) return b;
    if (!b) return a;
    if (a->priority > b->priority) {
        a->right = merge(a->right, b);
        update(a);
        return a;
    }
    b->left = merge(a, b->left);
    update(b);
    return b;
}

Node* find(Node* t, std::size_t i) {
    while (t) {
        const std::size_t left = count_of(t->left);
        if (i < left) {
            t = t->left;
        } else if (i == left) {
            return t;
        } else {
            i -= left + 1;
            t = t->right;
        }
    }
    return nullptr;
}

// Ends the records of subtree t; their memory stays with the blocks.
void destroy(Node* t) {
    std::vector<Node*> stack;
    if (t) stack.push_back(t);
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->left) stack.push_back(n->left);
        if (n->right) stack.push_back(n->right);
        n->~Node();
    }
}

// Visits every record of subtree t in order, numbering them from `index` on: no
// counts are read, and the right spine is a loop.
bool visit_all(const Node* t, std::size_t& index,
               const std::function<bool(std::size_t, const CCatalogueRecord&)>& f) {
    for (; t; t = t->right) {
        if (!visit_all(t->left, index, f)) return false;
        if (!f(index++, t->record)) return false;
    }
    return true;
}

// Visits records [from, to) of subtree t, whose first record has index `base`.
bool visit(const Node* t, std::size_t base, std::size_t from, std::size_t to,
           const std::function<bool(std::size_t, const CCatalogueRecord&)>& f) {
    if (!t || from >= to) return true;
    if (from <= base && to >= base + t->count) return visit_all(t, base, f);
    const std::size_t left = count_of(t->left);
    const std::size_t here = base + left;
    if (from < here && !visit(t->left, base, from, to, f)) return false;
    if (here >= from && here < to && !f(here, t->record)) return false;
    if (to > here + 1) return visit(t->right, here + 1, from, to, f);
    return true;
}

}  // namespace

Catalogue::Catalogue() = default;
Catalogue::~Catalogue() { clear(); }

std::size_t Catalogue::size() const { return count_of(root_); }

const CCatalogueRecord& Catalogue::at(std::size_t i) const {
    Node* n = find(root_, i);
    if (!n) throw std::out_of_range("catalogue index");
    return n->record;
}

CCatalogueRecord& Catalogue::at(std::size_t i) {
    Node* n = find(root_, i);
    if (!n) throw std::out_of_range("catalogue index");
    return n->record;
}

Catalogue::Node* Catalogue::new_node(const CCatalogueRecord& record) {
    const std::size_t held = size() + detached_count_;
    if ((limit_ && held >= *limit_) || held >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    // Memory first (may throw: nothing changed yet), then the record (its copy may
    // throw too: the slot stays free).
    void* slot = nullptr;
    if (!free_.empty()) {
        slot = free_.back();
    } else {
        if (blocks_.empty() || block_used_ == node_block_size) {
            blocks_.reserve(blocks_.size() + 1);
            blocks_.emplace_back(static_cast<Node*>(
                ::operator new(node_block_size * sizeof(Node), std::align_val_t{alignof(Node)})));
            block_used_ = 0;
            poison(blocks_.back().get(), node_block_size * sizeof(Node));
        }
        slot = blocks_.back().get() + block_used_;
    }
    // xorshift64: deterministic priorities, so runs are reproducible.
    std::uint64_t seed = seed_;
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    unpoison(slot, sizeof(Node));
    Node* n = nullptr;
    try {
        n = new (slot) Node(record, static_cast<std::uint32_t>(seed >> 32));
    } catch (...) {
        poison(slot, sizeof(Node));
        throw;
    }
    seed_ = seed;
    if (!free_.empty() && slot == free_.back()) free_.pop_back();
    else ++block_used_;
    return n;
}

void Catalogue::free_node(Node* n) {
    if (!n) return;
    n->~Node();
    poison(n, sizeof(Node));
    // Without room in the list the slot stays unused until clear().
    try {
        free_.push_back(n);
    } catch (const std::bad_alloc&) {
    }
}

void Catalogue::BlockDeleter::operator()(Node* block) const {
    ::operator delete(block, std::align_val_t{alignof(Node)});
}

Catalogue::handle Catalogue::insert(std::size_t index, const CCatalogueRecord& record) {
    if (index > size()) throw std::out_of_range("catalogue insert index");
    Node* n = new_node(record);
    Node *l = nullptr, *r = nullptr;
    split(root_, index, l, r);
    root_ = merge(merge(l, n), r);
    root_->parent = nullptr;
    return n;
}

// Lifts n above its parent, keeping the order of records, the counts and the parent
// pointers.
void Catalogue::rotate_up(Node* n) {
    Node* p = n->parent;
    Node* g = p->parent;
    if (n == p->left) {
        p->left = n->right;
        n->right = p;
    } else {
        p->right = n->left;
        n->left = p;
    }
    update(p);
    update(n);
    n->parent = g;
    if (!g)
        root_ = n;
    else if (g->left == p)
        g->left = n;
    else
        g->right = n;
}

Catalogue::handle Catalogue::insert_after(handle h, const CCatalogueRecord& record) {
    Node* n = new_node(record);
    place_after(h, n);
    return n;
}

void Catalogue::place_after(Node* h, Node* n) {
    n->left = n->right = nullptr;
    n->count = 1;
    // The next position in order: h's right child when it has none, else the left
    // child of the first record of its right subtree.
    Node* at = h;
    if (at->right) {
        at = at->right;
        while (at->left) at = at->left;
        at->left = n;
    } else {
        at->right = n;
    }
    n->parent = at;
    for (Node* p = at; p; p = p->parent) ++p->count;
    // The same shape insert() gives: the node rises while its priority is higher.
    while (n->parent && n->priority > n->parent->priority) rotate_up(n);
}

Catalogue::handle Catalogue::make_detached(const CCatalogueRecord& record) {
    Node* n = new_node(record);
    // Chained both ways through left and right, so that one can leave in O(1).
    n->right = detached_;
    if (detached_) detached_->left = n;
    detached_ = n;
    ++detached_count_;
    return n;
}

void Catalogue::unchain(Node* d) {
    if (d->left) d->left->right = d->right;
    else detached_ = d->right;
    if (d->right) d->right->left = d->left;
    d->left = d->right = d->parent = nullptr;
    --detached_count_;
}

void Catalogue::link_after(handle h, handle d) {
    unchain(d);
    place_after(h, d);
}

void Catalogue::link_back(handle d) {
    unchain(d);
    if (!root_) {
        d->count = 1;
        root_ = d;
        return;
    }
    Node* last = root_;
    while (last->right) last = last->right;
    place_after(last, d);
}

void Catalogue::relink(const std::vector<handle>& order) {
    // A Cartesian tree over the order by priority, built along its right spine
    // (parent links lead back up the spine), then counted in post-order.
    Node* last = nullptr;
    root_ = nullptr;
    for (Node* x : order) {
        Node* child = nullptr;
        Node* y = last;
        while (y && y->priority < x->priority) {
            child = y;
            y = y->parent;
        }
        x->left = child;
        x->right = nullptr;
        if (child) child->parent = x;
        x->parent = y;
        if (y)
            y->right = x;
        else
            root_ = x;
        last = x;
    }
    detached_ = nullptr;
    detached_count_ = 0;
    // Post-order without a stack: descend first into the left, then the right child;
    // a node is counted when its walk comes back up to it from its last child.
    Node* from = nullptr;
    for (Node* n = root_; n;) {
        if (from == n->parent) {
            from = n;
            if (n->left) n = n->left;
            else if (n->right) n = n->right;
            else {
                n->count = 1;
                n = n->parent;
            }
        } else if (from == n->left && n->right) {
            from = n;
            n = n->right;
        } else {
            n->count = static_cast<std::uint32_t>(1 + count_of(n->left) + count_of(n->right));
            from = n;
            n = n->parent;
        }
    }
}

void Catalogue::compact() {
    const std::size_t n = size();
    const std::size_t handed_out = blocks_.empty() ? 0 : (blocks_.size() - 1) * node_block_size + block_used_;
    // Only when the records fill the slots from the first on, with no slot free between.
    if (n < 2 || detached_count_ != 0 || handed_out != n) return;
    std::vector<handle> order;
    try {
        order = handles();
    } catch (const std::bad_alloc&) {
        return;
    }
    const auto slot = [&](std::size_t k) { return blocks_[k / node_block_size].get() + k % node_block_size; };
    // Each record's place in order goes into its count, which relink() sets again.
    for (std::size_t k = 0; k < n; ++k) order[k]->count = static_cast<std::uint32_t>(k);
    // The records fill slots 0..n-1; each swap puts one of them where it belongs.
    for (std::size_t k = 0; k < n; ++k) {
        Node* here = slot(k);
        while (here->count != k) {
            Node* there = slot(here->count);
            std::swap(here->record, there->record);
            std::swap(here->priority, there->priority);
            std::swap(here->count, there->count);
        }
        order[k] = here;
    }
    relink(order);
}

void Catalogue::erase(std::size_t index) {
    if (index >= size()) throw std::out_of_range("catalogue erase index");
    Node *l = nullptr, *mid = nullptr, *r = nullptr;
    split(root_, index, l, r);
    split(r, 1, mid, r);
    free_node(mid);
    root_ = merge(l, r);
    if (root_) root_->parent = nullptr;
}

Catalogue::handle Catalogue::handle_at(std::size_t i) const {
    Node* n = find(root_, i);
    if (!n) throw std::out_of_range("catalogue index");
    return n;
}

std::vector<Catalogue::handle> Catalogue::handles() const {
    std::vector<handle> out;
    out.reserve(size());
    std::vector<Node*> stack;
    for (Node* n = root_; n || !stack.empty();) {
        for (; n; n = n->left) stack.push_back(n);
        n = stack.back();
        stack.pop_back();
        out.push_back(n);
        n = n->right;
    }
    return out;
}

std::size_t Catalogue::index_of(handle h) const {
    std::size_t i = count_of(h->left);
    for (const Node* n = h; n->parent; n = n->parent)
        if (n == n->parent->right) i += count_of(n->parent->left) + 1;
    return i;
}

const CCatalogueRecord& Catalogue::record(handle h) { return h->record; }
CCatalogueRecord& Catalogue::mutable_record(handle h) { return h->record; }

void Catalogue::clear() {
    destroy(root_);
    root_ = nullptr;
    while (detached_) {
        Node* next = detached_->right;
        detached_->~Node();
        detached_ = next;
    }
    detached_count_ = 0;
    free_.clear();
    for (const auto& block : blocks_) unpoison(block.get(), node_block_size * sizeof(Node));
    blocks_.clear();
    block_used_ = 0;
}

void Catalogue::for_each(std::size_t from, std::size_t to,
                         const std::function<bool(std::size_t, const CCatalogueRecord&)>& f) const {
    if (to > size()) to = size();
    visit(root_, 0, from, to, f);
}

std::optional<std::size_t> Catalogue::parent_index(std::size_t i) const {
    if (i >= size()) return std::nullopt;
    const std::int32_t depth = at(i).depth;
    for (std::size_t j = i; j-- > 0;)
        if (at(j).depth < depth) return j;
    return std::nullopt;
}

std::size_t Catalogue::subtree_end(std::size_t i) const {
    const std::int32_t depth = at(i).depth;
    std::size_t end = size();
    for_each(i + 1, size(), [&](std::size_t j, const CCatalogueRecord& r) {
        if (r.depth <= depth) {
            end = j;
            return false;
        }
        return true;
    });
    return end;
}

bool anything_to_recover(const Catalogue& cat) {
    bool found = false;
    cat.for_each(1, cat.size(), [&](std::size_t, const CCatalogueRecord& r) {
        found = r.depth >= 1 && r.listable() && (!r.is_folder() || r.kind == kind_deleted_folder);
        return !found;
    });
    return found;
}

}  // namespace kestrova
