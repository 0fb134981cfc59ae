#include "catalogue/catalogue.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrova {

struct Catalogue::Node {
    explicit Node(const CCatalogueRecord& r, std::uint32_t p) : record(r), priority(p) {}
    CCatalogueRecord record;
    std::uint32_t priority;
    std::size_t count = 1;  // records in this subtree
    Node* left = nullptr;
    Node* right = nullptr;
    Node* parent = nullptr;  // kept by update(); null at the root
};

namespace {

using Node = Catalogue::Node;

std::size_t count_of(const Node* n) { return n ? n->count : 0; }

// Recounts n and points its children back at it. Every link split and merge change is
// followed by an update of the node that holds it, so parent pointers stay exact.
void update(Node* n) {
    n->count = 1 + count_of(n->left) + count_of(n->right);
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

void destroy(Node* t) {
    std::vector<Node*> stack;
    if (t) stack.push_back(t);
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->left) stack.push_back(n->left);
        if (n->right) stack.push_back(n->right);
        delete n;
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
Catalogue::~Catalogue() { destroy(root_); }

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

Catalogue::handle Catalogue::insert(std::size_t index, const CCatalogueRecord& record) {
    if (index > size()) throw std::out_of_range("catalogue insert index");
    if (limit_ && size() >= *limit_) throw std::bad_alloc();
    // xorshift64: deterministic priorities, so runs are reproducible.
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 7;
    seed_ ^= seed_ << 17;
    Node* n = new Node(record, static_cast<std::uint32_t>(seed_ >> 32));  // may throw: nothing changed yet
    Node *l = nullptr, *r = nullptr;
    split(root_, index, l, r);
    root_ = merge(merge(l, n), r);
    root_->parent = nullptr;
    return n;
}

void Catalogue::erase(std::size_t index) {
    if (index >= size()) throw std::out_of_range("catalogue erase index");
    Node *l = nullptr, *mid = nullptr, *r = nullptr;
    split(root_, index, l, r);
    split(r, 1, mid, r);
    delete mid;
    root_ = merge(l, r);
    if (root_) root_->parent = nullptr;
}

Catalogue::handle Catalogue::handle_at(std::size_t i) const {
    Node* n = find(root_, i);
    if (!n) throw std::out_of_range("catalogue index");
    return n;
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

}  // namespace kestrova
