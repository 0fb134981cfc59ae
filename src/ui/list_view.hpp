#pragma once
// The right pane: the list of a folder's deleted files (name, size, recovery chances,
// start). Shows its column headings; rows come with the list's own work.
#include <QStandardItemModel>
#include <QTreeView>

namespace kestrova::ui {

class CUdxListView : public QTreeView {
    Q_OBJECT
public:
    explicit CUdxListView(QWidget* parent = nullptr);
    // Replaces the rows and columns with the headings of a comma-separated string.
    void set_columns(const QString& headings);
    QStandardItemModel* model_rows() const { return model_; }

private:
    QStandardItemModel* model_;
};

inline constexpr const char* columns_initial = "Name,Size,Recovery Chances,Start";
inline constexpr const char* columns_fat = "Name,Size,Recovery Chances,Start Cluster";
inline constexpr const char* columns_other = "Name,Size,Recovery Chances,Start Sector";

}  // namespace kestrova::ui
