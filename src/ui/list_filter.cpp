/*
 * Turns the filter box's fields into a ListFilter and passes it to the list view. Typing in any
 * field calls changed. When the scope is the folder shown, changed applies at once; for a
 * whole-drive search it restarts a 250 ms single-shot timer, so a burst of keystrokes leads to one
 * apply. apply parses the name, sizes and dates, marks the fields that fail, and sends the filter
 * only when all of them parse. The count label is refreshed each time the list's model resets.
 */
#include "ui/list_filter.hpp"

#include "catalogue/entry_times.hpp"
#include "ui/list_view.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestrova::ui {

// Empty text gives an inactive filter that matches every name. Text with none of the glob
// characters is wrapped in stars, so report becomes *report* and matches any name containing it.
std::optional<NameFilter> NameFilter::parse(const QString& text, QString* error) {
    NameFilter f;
    if (text.isEmpty()) return f;
    const bool glob = text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?')) ||
                      text.contains(QLatin1Char('[')) || text.contains(QLatin1Char('\\'));
    const std::string pattern = glob ? text.toStdString() : "*" + text.toStdString() + "*";
    std::string why;
    f.glob_ = glob_pattern::parse(pattern, &why);
    // When parsing fails, the caller gets nullopt and, if it passed a string, the engine's reason.
    if (!f.glob_) {
        if (error != nullptr) *error = QString::fromStdString(why);
        return std::nullopt;
    }
    return f;
}

namespace {

const QString bad_field_style = QStringLiteral("QLineEdit { background: #f8d7da; color: black; }");

// Marks a field whose text cannot be used (tooltip: why), or clears the mark.
void mark_field(QLineEdit* edit, const QString& error) {
    // An empty error clears both the tooltip and the red style, so a field that parses again looks
    // normal.
    edit->setToolTip(error);
    edit->setStyleSheet(error.isEmpty() ? QString() : bad_field_style);
}

QLineEdit* small_edit(QWidget* parent, const char* name, const char* placeholder) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setPlaceholderText(QString::fromLatin1(placeholder));
    e->setClearButtonEnabled(true);
    return e;
}

}  // namespace

ListFilterBox::ListFilterBox(CUdxListView& list, QWidget* parent)
    : QWidget(parent),
      list_(list),
      edit_(new QLineEdit(this)),
      count_(new QLabel(this)),
      scope_(new QComboBox(this)),
      min_size_(small_edit(this, "min_size", "Min size (64K)")),
      max_size_(small_edit(this, "max_size", "Max size (2M)")),
      after_(small_edit(this, "modified_after", "From YYYY-MM-DD")),
      before_(small_edit(this, "modified_before", "Before YYYY-MM-DD")),
      chance_(new QComboBox(this)),
      pause_(new QTimer(this)) {
    // Searching the drive makes a pass over the whole catalogue: once the typing pauses.
    pause_->setSingleShot(true);
    pause_->setInterval(250);
    connect(pause_, &QTimer::timeout, this, &ListFilterBox::apply);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    edit_->setObjectName(QStringLiteral("name_filter"));
    edit_->setPlaceholderText(QString::fromLatin1(filter_placeholder));
    edit_->setClearButtonEnabled(true);
    scope_->setObjectName(QStringLiteral("filter_scope"));
    scope_->addItem(QString::fromLatin1(text_whole_drive));
    scope_->addItem(QString::fromLatin1(text_this_folder));
    row->addWidget(edit_, 1);
    row->addWidget(scope_);
    row->addWidget(count_);
    column->addLayout(row);
    auto* more = new QHBoxLayout;
    more->setContentsMargins(0, 0, 0, 0);
    chance_->setObjectName(QStringLiteral("chance_filter"));
    chance_->addItem(QString::fromLatin1(text_any_chance));
    for (const char* word : {"perfect", "good", "fair", "none", "empty"}) chance_->addItem(QString::fromLatin1(word));
    for (QLineEdit* e : {min_size_, max_size_, after_, before_}) {
        more->addWidget(e, 1);
        connect(e, &QLineEdit::textChanged, this, &ListFilterBox::changed);
    }
    more->addWidget(chance_);
    column->addLayout(more);
    connect(edit_, &QLineEdit::textChanged, this, &ListFilterBox::changed);
    // A scope change applies at once, and apply stops the timer, so a search still waiting is
    // dropped.
    connect(scope_, &QComboBox::currentIndexChanged, this, &ListFilterBox::apply);
    connect(chance_, &QComboBox::currentIndexChanged, this, &ListFilterBox::changed);
    // Every refill of the list resets its model, so the count follows changes of folder as well as
    // of filter.
    connect(list_.rows(), &QAbstractItemModel::modelReset, this, &ListFilterBox::update_count);
}

bool ListFilterBox::search_pending() const {
    return pause_->isActive();
}

void ListFilterBox::changed() {
    // In the folder shown the rows are narrowed at once, as one types.
    if (scope_->currentIndex() == 0) {
        // Restarting a running timer moves its deadline, so the search runs 250 ms after the last
        // change.
        pause_->start();
        return;
    }
    apply();
}

void ListFilterBox::apply() {
    pause_->stop();
    // A field that cannot be used keeps the last good filter (it is being typed) and
    // says why.
    QString error;
    const std::optional<NameFilter> name = NameFilter::parse(edit_->text(), &error);
    mark_field(edit_, error);
    ListFilter f;
    // The filter is still built in full when a field fails, so every field gets its mark before
    // the early return.
    bool usable = name.has_value();
    if (name) f.name = *name;
    // An empty field leaves its bound unset. A non-empty field that parse_size rejects leaves the
    // bound empty and is marked bad.
    for (auto [edit, bound] : {std::pair{min_size_, &f.extra.min_size}, std::pair{max_size_, &f.extra.max_size}}) {
        const QString text = edit->text().trimmed();
        if (!text.isEmpty()) *bound = parse_size(text.toStdString());
        const bool bad = !text.isEmpty() && !*bound;
        mark_field(edit, bad ? QString::fromLatin1(text_size_format) : QString());
        usable = usable && !bad;
    }
    for (auto [edit, bound] :
         {std::pair{after_, &f.extra.modified_after}, std::pair{before_, &f.extra.modified_before}}) {
        const QString text = edit->text().trimmed();
        if (!text.isEmpty()) *bound = parse_user_time(text.toStdString());
        const bool bad = !text.isEmpty() && !*bound;
        mark_field(edit, bad ? QString::fromLatin1(text_date_format) : QString());
        usable = usable && !bad;
    }
    // Index 0 is the any-chance entry and adds no condition; any other entry makes its word the
    // one accepted chance.
    if (chance_->currentIndex() > 0) f.extra.chances = {chance_->currentText().toStdString()};
    f.whole_drive = scope_->currentIndex() == 0;
    // Returning here keeps the list on the last good filter while a field is half typed.
    if (!usable) return;
    list_.set_filter(f);
}

void ListFilterBox::update_count() {
    const FolderListModel& m = *list_.rows();
    // A drive search shows "N found". In a folder, the label shows a count such as "12 of 40" only
    // while a filter is narrowing the rows, and is empty otherwise.
    if (m.shows_found_files())
        count_->setText(QStringLiteral("%1 found").arg(m.rowCount()));
    else
        count_->setText(m.filter_active() ? QStringLiteral("%1 of %2").arg(m.rowCount()).arg(m.all_rows()) : QString());
}

}  // namespace kestrova::ui
