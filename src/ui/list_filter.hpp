#pragma once
// The filter box above the list: a name pattern that narrows the list's file rows as
// one types. The pattern is the engine's glob (as --match of kestrova-cli, matched on
// the name, case-insensitive); text without any of "*?[\" matches names holding it.
// Folder rows always stay, as the tree keeps every folder.
// Beside it: where to search (the whole drive, the default, or the folder shown), and
// the size, date and chance filters of kestrova-cli (--min-size, --max-size,
// --modified-after, --modified-before, --chance), checked and applied by the engine's
// filter code.
#include "scan/item_filter.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <string_view>

namespace kestrova::ui {

class CUdxListView;

class NameFilter {
public:
    NameFilter() = default;
    // nullopt, with `error` set, when the pattern is malformed (an unclosed "[").
    static std::optional<NameFilter> parse(const QString& text, QString* error = nullptr);
    bool active() const { return glob_.has_value(); }
    bool matches(std::string_view utf8_name) const { return !glob_ || glob_->matches(utf8_name); }
    const std::optional<glob_pattern>& glob() const { return glob_; }

private:
    std::optional<glob_pattern> glob_;
};

inline constexpr const char* filter_placeholder = "Filter names, for example *.jpg or report*";
inline constexpr const char* text_whole_drive = "Whole drive";
inline constexpr const char* text_this_folder = "This folder";
inline constexpr const char* text_any_chance = "Any chance";
// The heading of the column that shows where a file found on the drive lies.
inline constexpr const char* text_folder_column = "Folder";

// What the list shows: the name filter, the other filters, and where they search.
struct ListFilter {
    NameFilter name;
    item_filter extra;  // sizes, dates, chances (its `match` unused)
    bool whole_drive = true;
    bool active() const { return name.active() || extra.active(); }
    // A search across the drive: the list shows the files found, with their folders.
    bool searches_drive() const { return whole_drive && active(); }
};

// The box and a count of the rows it lets through, over the list.
class ListFilterBox : public QWidget {
    Q_OBJECT
public:
    ListFilterBox(CUdxListView& list, QWidget* parent = nullptr);
    QLineEdit* edit() const { return edit_; }
    QLabel* count_label() const { return count_; }
    QComboBox* scope() const { return scope_; }
    QLineEdit* min_size() const { return min_size_; }
    QLineEdit* max_size() const { return max_size_; }
    QLineEdit* modified_after() const { return after_; }
    QLineEdit* modified_before() const { return before_; }
    QComboBox* chance() const { return chance_; }
    // A search of the drive waits for a pause in the typing; whether one is waiting.
    bool search_pending() const;

private:
    void changed();
    void apply();
    void update_count();

    CUdxListView& list_;
    QLineEdit* edit_;
    QLabel* count_;
    QComboBox* scope_;
    QLineEdit* min_size_;
    QLineEdit* max_size_;
    QLineEdit* after_;
    QLineEdit* before_;
    QComboBox* chance_;
    QTimer* pause_;
};

}  // namespace kestrova::ui
