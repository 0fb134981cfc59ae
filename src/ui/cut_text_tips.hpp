#pragma once
// Tooltips for texts a view cuts short: when a cell is narrower than its text (a long
// name, a chance with its note, a message in the tree), hovering it shows the whole
// text; a cell whose text fits shows no tooltip.
#include <QObject>
#include <QString>

class QAbstractItemView;
class QModelIndex;

namespace kestrova::ui {

class CutTextTips final : public QObject {
public:
    // Watches the view's viewport; owned by the view.
    explicit CutTextTips(QAbstractItemView* view);

    // The tooltip of `index`: its whole text when the view cuts it, else empty.
    static QString tip_for(const QAbstractItemView& view, const QModelIndex& index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* view_;
};

}  // namespace kestrova::ui
