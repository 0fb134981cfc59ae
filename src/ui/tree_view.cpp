/*
 * Shows drives and their scanned folders in a tree, and gives scan code a QtTreeSink to build that
 * tree from any thread. On the UI thread sink calls act directly. From another thread they become
 * Ops that are either queued during a batch owned by one thread and sent in groups, or sent one at
 * a time, each through the view's mailbox while the caller waits. Nodes queued in a batch get IDs
 * reserved at once; parents_ records their parents so parent_of can answer without a round trip.
 * Item codes drive the behaviour: a top-level drive node holds its index plus 2, and for codes of
 * 64 and up, code/64 is the record and code%64 the drive code.
 */
#include "ui/tree_view.hpp"

#include "platform/code_page.hpp"
#include "recovery/recover_run.hpp"
#include "scan/tree_draw.hpp"
#include "ui/icons.hpp"
#include "ui/ui_thread.hpp"

#include <QContextMenuEvent>
#include <QScopeGuard>
#include <QMenu>
#include <QMessageBox>

namespace kestrova::ui {

namespace {

// Roles holding the plain and selected image numbers, so apply_image can swap the icon as
// selection moves.
constexpr int role_image = Qt::UserRole + 2;
constexpr int role_selected_image = Qt::UserRole + 3;

// Tree text arrives in the ANSI code page and is shown after conversion to UTF-8.
QString from_ansi(std::string_view ansi) { return QString::fromStdString(platform::ansi_to_utf8(ansi)); }

}  // namespace

// --- QtTreeSink ------------------------------------------------------------------

bool QtTreeSink::on_ui() const { return QThread::currentThread() == view_.thread(); }

void QtTreeSink::begin_batch() {
    // UI-thread calls never batch; they are applied at once.
    if (on_ui()) return;
    std::lock_guard lock(m_);
    if (depth_ > 0 && owner_ != std::this_thread::get_id()) return;  // another thread's batch: go one by one
    // depth_ counts nested begins by the owning thread; only its outermost end flushes.
    if (depth_++ == 0) owner_ = std::this_thread::get_id();
}

void QtTreeSink::end_batch() {
    if (on_ui()) return;
    std::lock_guard lock(m_);
    if (!batching()) return;
    if (--depth_ > 0) return;
    // Sends what is queued, then drops the recorded parents, since those nodes now exist in the
    // view.
    flush();
    parents_.clear();
}

void QtTreeSink::flush() const {
    if (ops_.empty()) return;
    std::vector<Op> ops;
    // Swapped out first, so the queue is empty again before the UI thread runs the group.
    ops.swap(ops_);
    // When the gate is closed (the program closes) the calls are dropped with the tree.
    on_ui_thread(
        view_.mailbox(),
        [&] {
            apply(ops);
            if (on_batch_applied) on_batch_applied();
        },
        true);
}

void QtTreeSink::queue(Op op) {
    // m_ held, batching. A node's code and real name, given right after it was made,
    // go with it: set before the node joins the tree.
    if ((op.kind == Op::Kind::code || op.kind == Op::Kind::name) && !ops_.empty()) {
        Op& made = ops_.back();
        // Example: append of node 7 followed by set_code(7, 130) leaves one append op that creates
        // the item with code 130.
        if ((made.kind == Op::Kind::append || made.kind == Op::Kind::insert_after) && made.node == op.node) {
            if (op.kind == Op::Kind::code) {
                made.code = op.code;
            } else {
                made.name = std::move(op.name);
                made.has_name = true;
            }
            return;
        }
    }
    ops_.push_back(std::move(op));
    // Groups of batch_size keep the queue bounded and let the tree fill while a long batch runs.
    if (ops_.size() >= batch_size) flush();
}

tree_node QtTreeSink::make(const Op& op) const {
    QTreeWidgetItem* parent = view_.item(op.parent);
    // A node whose parent went meanwhile (a new scan emptied the drive) is not made.
    if (parent == nullptr && op.parent != no_node) return no_node;
    // Outside a batch, op.node is no_node, and append then takes the next free ID.
    const QString* name = op.has_name ? &op.name : nullptr;
    QTreeWidgetItem* it = op.kind == Op::Kind::append
                              ? view_.append(parent, op.text, op.image, op.selected_image, op.node, op.code, name)
                              : view_.insert_after(parent, view_.item(op.after), op.text, op.image,
                                                   op.selected_image, op.node, op.code, name);
    return view_.node_id(it);
}

void QtTreeSink::apply(const std::vector<Op>& ops) const {
    for (const Op& op : ops) {
        switch (op.kind) {
        case Op::Kind::append:
        case Op::Kind::insert_after: make(op); break;
        // Ops whose items are gone are skipped: item() returns null, and both delete functions
        // return on a null parent.
        case Op::Kind::delete_last: view_.delete_last_child(view_.item(op.parent)); break;
        case Op::Kind::delete_children: view_.delete_children(view_.item(op.parent)); break;
        case Op::Kind::code:
            if (QTreeWidgetItem* it = view_.item(op.node)) it->setData(0, role_code, op.code);
            break;
        case Op::Kind::name:
            if (QTreeWidgetItem* it = view_.item(op.node)) it->setText(0, op.name);
            break;
        }
    }
}

void QtTreeSink::send(Op op) {
    if (on_ui()) return apply({op});
    std::lock_guard lock(m_);
    if (batching()) return queue(std::move(op));
    // Pending ops go first so this one is applied after them, in call order.
    flush();
    on_ui_thread(view_.mailbox(), [&] { apply({op}); }, true);
}

tree_node QtTreeSink::append_child(tree_node parent, std::string_view text, int image, int selected_image) {
    return insert_after(parent, no_node, text, image, selected_image);
}

tree_node QtTreeSink::insert_after(tree_node parent, tree_node after, std::string_view text, int image,
                                   int selected_image) {
    Op op;
    // No anchor means append at the end of the parent's children.
    op.kind = after == no_node ? Op::Kind::append : Op::Kind::insert_after;
    op.parent = parent;
    op.after = after;
    op.text = std::string(text);
    op.image = image;
    op.selected_image = selected_image;
    if (on_ui()) return make(op);
    std::lock_guard lock(m_);
    if (batching()) {
        // The ID is reserved now, so the caller can use it in later ops before the item exists.
        op.node = view_.reserve_node_id();
        parents_[op.node] = parent;
        const tree_node id = op.node;
        queue(std::move(op));
        return id;
    }
    flush();
    tree_node id = no_node;
    // Made synchronously to return the real ID; no_node when the parent has gone.
    on_ui_thread(view_.mailbox(), [&] { id = make(op); }, true);
    return id;
}

void QtTreeSink::delete_last_child(tree_node parent) {
    Op op;
    op.kind = Op::Kind::delete_last;
    op.parent = parent;
    send(std::move(op));
}

void QtTreeSink::delete_children(tree_node parent) {
    Op op;
    op.kind = Op::Kind::delete_children;
    op.parent = parent;
    send(std::move(op));
}

void QtTreeSink::set_code(tree_node node, std::int32_t code) {
    Op op;
    op.kind = Op::Kind::code;
    op.node = node;
    op.code = code;
    send(std::move(op));
}

void QtTreeSink::set_real_name(tree_node node, std::string_view utf8) {
    Op op;
    op.kind = Op::Kind::name;
    op.node = node;
    op.name = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    send(std::move(op));
}

tree_node QtTreeSink::parent_of(tree_node node) const {
    const auto from_view = [&] {
        QTreeWidgetItem* it = view_.item(node);
        return it != nullptr && it->parent() != nullptr ? view_.node_id(it->parent()) : no_node;
    };
    if (on_ui()) return from_view();
    std::lock_guard lock(m_);
    // A node queued in this batch is not in the view yet, so its recorded parent answers.
    if (const auto found = parents_.find(node); found != parents_.end()) return found->second;
    // Flushing first makes sure the node exists before the UI thread looks it up.
    flush();
    tree_node id = no_node;
    on_ui_thread(view_.mailbox(), [&] { id = from_view(); }, true);
    return id;
}

// --- CUdxTreeView ----------------------------------------------------------------

CUdxTreeView::CUdxTreeView(GuiDocument& doc, QWidget* parent) : QTreeWidget(parent), gdoc_(doc), sink_(*this) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    warn = [this](const QString& text) { QMessageBox::warning(this, QString::fromLatin1(app_title), text); };
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { on_current_changed(current); });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* it) { on_expanded(it); });
}

tree_node CUdxTreeView::node_id(QTreeWidgetItem* it) const {
    // The node ID is stored on the item; a null item maps to no_node.
    return it == nullptr ? no_node : it->data(0, role_node_id).toLongLong();
}

QTreeWidgetItem* CUdxTreeView::item(tree_node id) const { return items_.value(id, nullptr); }

std::int32_t CUdxTreeView::code_of(const QTreeWidgetItem* it) {
    // A null item reads as code 0, the same as an item without a code.
    return it == nullptr ? 0 : it->data(0, role_code).toInt();
}

void CUdxTreeView::apply_image(QTreeWidgetItem* it, bool selected) {
    const int image = it->data(0, selected ? role_selected_image : role_image).toInt();
    it->setIcon(0, tree_image(image));
}

QTreeWidgetItem* CUdxTreeView::append(QTreeWidgetItem* parent, std::string_view text, int image, int selected_image,
                                      tree_node id, std::int32_t code, const QString* real_name) {
    // The real name, when given, replaces the converted ANSI text.
    auto* it = new QTreeWidgetItem(QStringList{real_name != nullptr ? *real_name : from_ansi(text)});
    it->setData(0, role_code, code);
    it->setData(0, role_image, image);
    it->setData(0, role_selected_image, selected_image);
    // An ID reserved during a batch is kept; otherwise the next one is taken.
    if (id == no_node) id = next_id_++;
    it->setData(0, role_node_id, static_cast<qlonglong>(id));
    items_.insert(id, it);
    apply_image(it, false);
    if (parent != nullptr)
        parent->addChild(it);
    else
        addTopLevelItem(it);
    return it;
}

QTreeWidgetItem* CUdxTreeView::insert_after(QTreeWidgetItem* parent, QTreeWidgetItem* after, std::string_view text,
                                            int image, int selected_image, tree_node id, std::int32_t code,
                                            const QString* real_name) {
    // Falls back to appending for top-level items, a missing anchor, or an anchor under another
    // parent.
    if (parent == nullptr || after == nullptr || after->parent() != parent)
        return append(parent, text, image, selected_image, id, code, real_name);
    // Built through append at top level to reuse its setup, then moved to just after the anchor.
    QTreeWidgetItem* it = append(nullptr, text, image, selected_image, id, code, real_name);
    takeTopLevelItem(indexOfTopLevelItem(it));
    parent->insertChild(parent->indexOfChild(after) + 1, it);
    return it;
}

// Drops the whole subtree's IDs and clears last_selected_ and context_item, which would otherwise
// point at deleted items.
void CUdxTreeView::forget(QTreeWidgetItem* it) {
    for (int i = 0; i < it->childCount(); ++i) forget(it->child(i));
    items_.remove(node_id(it));
    if (last_selected_ == it) last_selected_ = nullptr;
    if (context_item == it) context_item = nullptr;
}

void CUdxTreeView::delete_children(QTreeWidgetItem* parent) {
    if (parent == nullptr) return;
    // Children are detached first, then forgotten and deleted one by one.
    const QList<QTreeWidgetItem*> kids = parent->takeChildren();
    for (QTreeWidgetItem* k : kids) {
        forget(k);
        delete k;
    }
}

void CUdxTreeView::delete_last_child(QTreeWidgetItem* parent) {
    if (parent == nullptr || parent->childCount() == 0) return;
    QTreeWidgetItem* last = parent->takeChild(parent->childCount() - 1);
    forget(last);
    delete last;
}

QTreeWidgetItem* CUdxTreeView::add_drive_node(std::size_t index) {
    const auto& drives = gdoc_.app().g_drives;
    const CDriveRecord& d = drives.at(index);
    QTreeWidgetItem* node = append(nullptr, d.display_name, d.icon_index, d.icon_index);
    // Drive codes start at 2: index 0 gets code 2.
    node->setData(0, role_code, static_cast<int>(index) + 2);
    // In letter order among the drive nodes (a new drive may take a letter before them).
    takeTopLevelItem(indexOfTopLevelItem(node));
    int at = 0;
    while (at < topLevelItemCount()) {
        const std::int32_t c = code_of(topLevelItem(at));
        // The node goes before the first drive node with a later letter; other top-level items are
        // passed over. Example: with C and E shown, a new D lands before E.
        if (c >= 2 && static_cast<std::size_t>(c - 2) < drives.size() && drives[static_cast<std::size_t>(c - 2)].letter > d.letter)
            break;
        ++at;
    }
    insertTopLevelItem(at, node);
    add_scanning_child(sink_, node_id(node));
    return node;
}

void CUdxTreeView::fill_drive_list() {
    for (std::size_t i = 0; i < gdoc_.app().g_drives.size(); ++i) add_drive_node(i);
}

QTreeWidgetItem* CUdxTreeView::drive_item(std::size_t index) const {
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (code_of(topLevelItem(i)) == static_cast<std::int32_t>(index) + 2) return topLevelItem(i);
    return nullptr;
}

void CUdxTreeView::select_quietly(QTreeWidgetItem* it) {
    CUdxDoc& doc = gdoc_.doc();
    // With notifications off, on_current_changed emits no folder_selected; afterwards the flag is
    // set back to 1, not to its earlier value.
    doc.tree_notify_enabled = 0;
    if (it != nullptr) {
        scrollToItem(it);
        setCurrentItem(it);
    }
    doc.tree_notify_enabled = 1;
}

void CUdxTreeView::select_folder_node(std::int32_t record_index) {
    QTreeWidgetItem* start = currentItem();
    if (start == nullptr) return;
    // Showing the node expands its collapsed ancestors, the drive node too: with
    // notifications off, that asks for no scan.
    CUdxDoc& doc = gdoc_.doc();
    doc.tree_notify_enabled = 0;
    // Turns notifications back on at every return from here.
    const auto notify_again = qScopeGuard([&doc] { doc.tree_notify_enabled = 1; });
    // Depth-first through the selected node's subtree.
    std::vector<QTreeWidgetItem*> stack{start};
    while (!stack.empty()) {
        QTreeWidgetItem* it = stack.back();
        stack.pop_back();
        // code >= 64 excludes drive nodes, whose code/64 is 0. Example: record 5 on drive code 3
        // has code 323, and 323/64 is 5.
        if (code_of(it) / 64 == record_index && code_of(it) >= 64) {
            // Scrolling to the first child first keeps the folder's contents in view when it is
            // selected.
            if (it->childCount() > 0) scrollToItem(it->child(0));
            select_quietly(it);
            return;
        }
        // Pushed in reverse, so children are visited top to bottom.
        for (int i = it->childCount() - 1; i >= 0; --i) stack.push_back(it->child(i));
    }
}

void CUdxTreeView::on_current_changed(QTreeWidgetItem* current) {
    if (last_selected_ != nullptr) apply_image(last_selected_, false);
    last_selected_ = current;
    if (current == nullptr) return;
    apply_image(current, true);
    const std::int32_t code = code_of(current);
    // Example: code 323 emits drive index 1 and record 5; a drive node with code 3 emits drive
    // index 1 and record 0.
    if (code != 0 && gdoc_.doc().tree_notify_enabled) emit folder_selected(code % 64 - 2, code / 64);
}

void CUdxTreeView::on_expanded(QTreeWidgetItem* it) {
    CUdxDoc& doc = gdoc_.doc();
    // Expanding is refused while a first scan runs.
    if (doc.scanner_idle == 0) {
        collapseItem(it);
        return;
    }
    const std::int32_t code = code_of(it);
    // Only a top-level item holding a drive code (2 to 63) asks for a scan when expanded.
    if (it->parent() == nullptr && code >= 2 && code <= 63) emit scan_requested(it);
}

int CUdxTreeView::popup_for(const QTreeWidgetItem* it) const {
    const std::int32_t code = code_of(it);
    // Results: -1 no menu, 0 search the drive, 2 recover a folder, 3 recover the whole drive.
    if (code < 2) return -1;
    if (code >= 64) return 2;
    // What the scan threads published of the catalogue: it is not read here.
    const CUdxDoc& doc = gdoc_.doc();
    // A drive node offers recovery only when it is the current drive, its catalogue has been
    // published, and that catalogue is recoverable.
    if (code != doc.current_drive_code || doc.catalogue_drive_code.load() != code) return 0;
    if (doc.catalogue_recoverable.load() == 0) return 0;
    return 3;
}

void CUdxTreeView::contextMenuEvent(QContextMenuEvent* event) {
    QTreeWidgetItem* it = itemAt(event->pos());
    if (it == nullptr) return;
    // Right-click also selects the item and records it as context_item for the action that
    // follows.
    setCurrentItem(it);
    context_item = it;
    QMenu menu(this);
    switch (popup_for(it)) {
    case 0:
        connect(menu.addAction(QStringLiteral("Search for deleted files on this drive")), &QAction::triggered, this,
                [this, it] { emit scan_requested(it); });
        break;
    case 2:
        connect(menu.addAction(QStringLiteral("Recover this folder and subfolders")), &QAction::triggered, this,
                [this] { emit recover_requested(); });
        break;
    case 3:
        connect(menu.addAction(QStringLiteral("Recover all deleted files on this drive")), &QAction::triggered, this,
                [this] { emit recover_requested(); });
        break;
    default: return;
    }
    menu.addAction(QStringLiteral("Cancel"));
    last_menu_actions.clear();
    for (QAction* a : menu.actions()) last_menu_actions << a->text();
    // The action texts are recorded first; when menu_hook is set it receives the menu instead of
    // it being shown.
    if (menu_hook) {
        menu_hook(menu);
        return;
    }
    menu.exec(event->globalPos());
}

int CUdxTreeView::validate_tree_recovery(bool tree_is_active) {
    // Results: 0 when the tree is inactive or its item has no code, 10 after a warning, and 1 when
    // recovery may go on.
    if (!tree_is_active) return 0;
    QTreeWidgetItem* it = currentItem();
    const std::int32_t c = code_of(it);
    const CUdxDoc& doc = gdoc_.doc();
    if (c == 0) {
        warn(QStringLiteral("This item can not be recovered."));
        // A code-0 item returns 10 only when it is the "No deleted files found." item.
        return (it != nullptr && it->text(0) == QLatin1String("No deleted files found.")) ? 10 : 0;
    }
    // c % 64 gives the drive code for both drive nodes and folder nodes.
    if (c % 64 != doc.current_drive_code) {
        warn(QStringLiteral("You need to scan this drive before files can be recovered from it."));
        return 10;
    }
    if (doc.catalogue_drive_code.load() != c % 64) {
        warn(QStringLiteral("Unable to recover: this drive has not been scanned successfully."));
        return 10;
    }
    if (doc.catalogue_recoverable.load() == 0) {
        warn(QString::fromLatin1(recovery::message_nothing_found));
        return 10;
    }
    return 1;
}

}  // namespace kestrova::ui
