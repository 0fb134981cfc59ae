#pragma once
// The drive and folder tree (left pane): one top-level node per drive, the folders a
// scan found below the drive scanned last, node codes, context menus. The engine draws
// into it through QtTreeSink from any thread.
#include "scan/tree_sink.hpp"
#include "ui/gui_document.hpp"
#include "ui/ui_thread.hpp"

#include <QHash>
#include <QMenu>
#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kestrova::ui {

inline constexpr int role_code = Qt::UserRole;      // the node code
inline constexpr int role_node_id = Qt::UserRole + 1;  // the engine's tree_node

class CUdxTreeView;

// The engine's TreeSink on the tree widget. Every call runs on the UI thread; calls from
// a worker block until done, so they arrive in order and finish before the worker goes on.
// Inside a worker's batch the calls are gathered and handed over a few hundred at a time
// (a tree of 100,000 folders is then drawn in a few hundred UI calls, not 400,000).
class QtTreeSink final : public TreeSink {
public:
    explicit QtTreeSink(CUdxTreeView& view) : view_(view) {}
    tree_node append_child(tree_node parent, std::string_view text, int image, int selected_image) override;
    tree_node insert_after(tree_node parent, tree_node after, std::string_view text, int image,
                           int selected_image) override;
    void delete_last_child(tree_node parent) override;
    void delete_children(tree_node parent) override;
    void set_code(tree_node node, std::int32_t code) override;
    void set_real_name(tree_node node, std::string_view utf8) override;
    tree_node parent_of(tree_node node) const override;
    void begin_batch() override;
    void end_batch() override;

    // Calls gathered before they are handed to the UI thread (tests make it small).
    std::size_t batch_size = 512;
    // Tests: called on the UI thread after each batch was applied.
    std::function<void()> on_batch_applied;

private:
    struct Op {
        enum class Kind { append, insert_after, delete_last, delete_children, code, name };
        Kind kind = Kind::append;
        tree_node node = no_node;
        tree_node parent = no_node;
        tree_node after = no_node;
        std::string text;
        QString name;
        int image = 0;
        int selected_image = 0;
        std::int32_t code = 0;
        bool has_name = false;  // a node made with its real name (append, insert_after)
    };
    bool on_ui() const;
    // Worker threads, m_ held: whether the call joins the open batch.
    bool batching() const { return depth_ > 0 && owner_ == std::this_thread::get_id(); }
    void queue(Op op);
    // A call that returns nothing: applied now, joined to the open batch, or sent.
    void send(Op op);
    void flush() const;  // m_ held
    void apply(const std::vector<Op>& ops) const;  // UI thread
    tree_node make(const Op& op) const;            // UI thread

    CUdxTreeView& view_;
    mutable std::mutex m_;
    int depth_ = 0;
    std::thread::id owner_;
    mutable std::vector<Op> ops_;
    // Parents of the nodes made in the open batch (parent_of without a UI call).
    std::unordered_map<tree_node, tree_node> parents_;
};

class CUdxTreeView : public QTreeWidget {
    Q_OBJECT
public:
    UiMailbox& mailbox() const { return *mailbox_; }
    CUdxTreeView(GuiDocument& doc, QWidget* parent = nullptr);

    QtTreeSink& sink() { return sink_; }

    // Inserts one node per drive of g_drives (each with the child "scanning...").
    void fill_drive_list();
    // Adds the node of g_drives[index] at its place in letter order.
    QTreeWidgetItem* add_drive_node(std::size_t index);
    // The node of g_drives[index] (drive nodes carry their index in their code).
    QTreeWidgetItem* drive_item(std::size_t index) const;

    // Node <-> engine node ids.
    tree_node node_id(QTreeWidgetItem* item) const;
    QTreeWidgetItem* item(tree_node id) const;
    static std::int32_t code_of(const QTreeWidgetItem* item);

    // Selects the node of catalogue record `index` in the selected node's subtree
    // without telling the list (used when the list opens a folder).
    void select_folder_node(std::int32_t record_index);
    // Selects (and shows) an item without the selection reaching the list.
    void select_quietly(QTreeWidgetItem* item);

    // Which popup a right-click on `item` opens: 0 drive to scan, 2 folder, 3 drive
    // to recover, -1 none.
    int popup_for(const QTreeWidgetItem* item) const;

    // The tree's part of the recover command: 0 nothing selected, 1 go on, 10 handled
    // (a warning was shown).
    int validate_tree_recovery(bool tree_is_active);

    // Node operations the engine's drawing needs (UI thread).
    // `id`: one from reserve_node_id(), or none to take the next.
    // `code` and `real_name` (shown instead of the ANSI text) are set before the node
    // joins the tree: a change after it does costs the view a layout.
    QTreeWidgetItem* append(QTreeWidgetItem* parent, std::string_view text, int image, int selected_image,
                            tree_node id = no_node, std::int32_t code = 0, const QString* real_name = nullptr);
    QTreeWidgetItem* insert_after(QTreeWidgetItem* parent, QTreeWidgetItem* after, std::string_view text,
                                  int image, int selected_image, tree_node id = no_node, std::int32_t code = 0,
                                  const QString* real_name = nullptr);
    // An id for a node that a batch will make (any thread).
    tree_node reserve_node_id() { return next_id_++; }
    void delete_children(QTreeWidgetItem* parent);
    void delete_last_child(QTreeWidgetItem* parent);

    // Warnings go through here so that tests can record them.
    std::function<void(const QString&)> warn;
    // The node last right-clicked.
    QTreeWidgetItem* context_item = nullptr;
    // Tests look at the popup instead of running it; the texts of the last popup.
    std::function<void(QMenu&)> menu_hook;
    QStringList last_menu_actions;

signals:
    void folder_selected(int drive_index, int record_index);
    void scan_requested(QTreeWidgetItem* drive_node);
    void recover_requested();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void on_current_changed(QTreeWidgetItem* current);
    void on_expanded(QTreeWidgetItem* item);
    void forget(QTreeWidgetItem* item);
    void apply_image(QTreeWidgetItem* item, bool selected);

    UiMailbox* mailbox_ = new UiMailbox(this);  // the sink's calls from the scan threads
    GuiDocument& gdoc_;
    QtTreeSink sink_;
    QHash<tree_node, QTreeWidgetItem*> items_;
    std::atomic<tree_node> next_id_{1};
    QTreeWidgetItem* last_selected_ = nullptr;
};

}  // namespace kestrova::ui
