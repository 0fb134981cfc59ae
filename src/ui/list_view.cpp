#include "ui/list_view.hpp"

#include <QHeaderView>

namespace kestrova::ui {

CUdxListView::CUdxListView(QWidget* parent) : QTreeView(parent), model_(new QStandardItemModel(this)) {
    setModel(model_);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    set_columns(QString::fromLatin1(columns_initial));
}

void CUdxListView::set_columns(const QString& headings) {
    model_->clear();
    model_->setHorizontalHeaderLabels(headings.split(QLatin1Char(',')));
    static const int widths[] = {150, 100, 200, 100};
    for (int i = 0; i < 4; ++i) setColumnWidth(i, widths[i]);
}

}  // namespace kestrova::ui
