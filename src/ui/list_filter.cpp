#include "ui/list_filter.hpp"

#include "ui/list_view.hpp"

#include <QHBoxLayout>

namespace kestrova::ui {

std::optional<NameFilter> NameFilter::parse(const QString& text, QString* error) {
    NameFilter f;
    if (text.isEmpty()) return f;
    const bool glob = text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?')) ||
                      text.contains(QLatin1Char('[')) || text.contains(QLatin1Char('\\'));
    const std::string pattern = glob ? text.toStdString() : "*" + text.toStdString() + "*";
    std::string why;
    f.glob_ = glob_pattern::parse(pattern, &why);
    if (!f.glob_) {
        if (error != nullptr) *error = QString::fromStdString(why);
        return std::nullopt;
    }
    return f;
}

ListFilterBox::ListFilterBox(CUdxListView& list, QWidget* parent)
    : QWidget(parent), list_(list), edit_(new QLineEdit(this)), count_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    edit_->setObjectName(QStringLiteral("name_filter"));
    edit_->setPlaceholderText(QString::fromLatin1(filter_placeholder));
    edit_->setClearButtonEnabled(true);
    row->addWidget(edit_, 1);
    row->addWidget(count_);
    connect(edit_, &QLineEdit::textChanged, this, &ListFilterBox::apply);
    connect(list_.rows(), &QAbstractItemModel::modelReset, this, &ListFilterBox::update_count);
}

void ListFilterBox::apply() {
    QString error;
    const std::optional<NameFilter> f = NameFilter::parse(edit_->text(), &error);
    if (!f) {
        // Keep the last good filter while the pattern is being typed.
        edit_->setToolTip(error);
        edit_->setStyleSheet(QStringLiteral("QLineEdit { background: #f8d7da; color: black; }"));
        return;
    }
    edit_->setToolTip(QString());
    edit_->setStyleSheet(QString());
    list_.set_name_filter(*f);
}

void ListFilterBox::update_count() {
    const FolderListModel& m = *list_.rows();
    count_->setText(m.filter_active() ? QStringLiteral("%1 of %2").arg(m.rowCount()).arg(m.all_rows()) : QString());
}

}  // namespace kestrova::ui
