#include "ui/cut_text_tips.hpp"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

namespace kestrova::ui {

CutTextTips::CutTextTips(QAbstractItemView* view) : QObject(view), view_(view) {
    view->viewport()->installEventFilter(this);
}

QString CutTextTips::tip_for(const QAbstractItemView& view, const QModelIndex& index) {
    if (!index.isValid()) return {};
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return {};
    // The part of the cell that shows, against the room its text (and icon) needs.
    const int shown = view.visualRect(index).intersected(view.viewport()->rect()).width();
    return view.sizeHintForIndex(index).width() > shown ? text : QString();
}

bool CutTextTips::eventFilter(QObject* watched, QEvent* event) {
    // The type first: the viewport's last events come while the view is being destroyed.
    if (event->type() != QEvent::ToolTip || watched != view_->viewport()) return false;
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = view_->indexAt(help->pos());
    // An item with a tooltip of its own shows that one.
    if (!index.data(Qt::ToolTipRole).toString().isEmpty()) return false;
    const QString tip = tip_for(*view_, index);
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), tip, view_->viewport(), view_->visualRect(index));
    return true;
}

}  // namespace kestrova::ui
