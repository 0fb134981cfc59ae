#pragma once
// The filter box above the list: a name pattern that narrows the list's file rows as
// one types. The pattern is the engine's glob (as --match of kestrova-cli, matched on
// the name, case-insensitive); text without any of "*?[\" matches names holding it.
// Folder rows always stay, as the tree keeps every folder.
#include "scan/item_filter.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QString>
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

private:
    std::optional<glob_pattern> glob_;
};

inline constexpr const char* filter_placeholder = "Filter names, for example *.jpg or report*";

// The box and a count of the rows it lets through, over the list.
class ListFilterBox : public QWidget {
    Q_OBJECT
public:
    ListFilterBox(CUdxListView& list, QWidget* parent = nullptr);
    QLineEdit* edit() const { return edit_; }
    QLabel* count_label() const { return count_; }

private:
    void apply();
    void update_count();

    CUdxListView& list_;
    QLineEdit* edit_;
    QLabel* count_;
};

}  // namespace kestrova::ui
