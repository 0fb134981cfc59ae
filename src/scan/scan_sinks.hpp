#pragma once
// Front-end effects of the scan control beyond the progress window, the dialog bar
// (ScanUi) and the tree (TreeSink). The core calls them from its own threads; the
// desktop program carries each call to its user-interface thread (a blocking call, so
// that it is done before the caller goes on), the command line and tests run them
// directly.
#include "scan/tree_sink.hpp"

#include <mutex>
#include <string_view>

namespace kestrova {

inline constexpr const char* text_ready_notice =
    "The program is now ready for user interaction.\nMore files are now searched in a background scan.";

class ScanShell {
public:
    virtual ~ScanShell() = default;
    virtual void collapse(tree_node) {}
    virtual void select(tree_node) {}
    // Empties the list view.
    virtual void clear_list() {}
    // Fills the list again for the tree's selected node (a scan's results are drawn).
    virtual void refresh_list() {}
    virtual void set_title(std::string_view) {}
    // The progress window of a first scan: opened before the worker starts, closed
    // once scan_done is set. The front end keeps input to other windows away while
    // it is open.
    virtual void open_progress_window() {}
    virtual void close_progress_window() {}
    // The ready notice, shown for six seconds after a first FAT scan.
    virtual void show_ready_notice(std::string_view) {}
    virtual void hide_ready_notice() {}
};

// A TreeSink whose calls, from any thread, reach the tree one at a time and in the
// order they were made; each is done when it returns.
class SerializedTree final : public TreeSink {
public:
    explicit SerializedTree(TreeSink& inner) : inner_(inner) {}
    tree_node append_child(tree_node parent, std::string_view text, int image, int selected_image) override {
        std::lock_guard lock(m_);
        return inner_.append_child(parent, text, image, selected_image);
    }
    tree_node insert_after(tree_node parent, tree_node after, std::string_view text, int image,
                           int selected_image) override {
        std::lock_guard lock(m_);
        return inner_.insert_after(parent, after, text, image, selected_image);
    }
    void delete_last_child(tree_node parent) override {
        std::lock_guard lock(m_);
        inner_.delete_last_child(parent);
    }
    void delete_children(tree_node parent) override {
        std::lock_guard lock(m_);
        inner_.delete_children(parent);
    }
    void set_code(tree_node node, std::int32_t code) override {
        std::lock_guard lock(m_);
        inner_.set_code(node, code);
    }
    void set_real_name(tree_node node, std::string_view utf8) override {
        std::lock_guard lock(m_);
        inner_.set_real_name(node, utf8);
    }
    tree_node parent_of(tree_node node) const override {
        std::lock_guard lock(m_);
        return inner_.parent_of(node);
    }
    void begin_batch() override {
        std::lock_guard lock(m_);
        inner_.begin_batch();
    }
    void end_batch() override {
        std::lock_guard lock(m_);
        inner_.end_batch();
    }

private:
    TreeSink& inner_;
    mutable std::mutex m_;
};

}  // namespace kestrova
