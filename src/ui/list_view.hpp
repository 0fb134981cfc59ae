#pragma once
// The right pane: the direct contents of the folder selected in the tree, one row per
// catalogued file and folder (name, size, recovery chances, start, and beside them the
// modification time the volume recorded). A table model, so that a folder of tens of
// thousands of rows fills at once. A click on a heading sorts by that column (names
// naturally, sizes by value, chances best first, times by time; folders stay above
// files). The user selects rows here and recovers them; double-clicking a folder row
// opens it.
#include "ui/gui_document.hpp"
#include "ui/list_filter.hpp"

#include <QAbstractTableModel>
#include <QMenu>
#include <QTreeView>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {
class ScanUi;
}

namespace kestrova::ui {

inline constexpr const char* columns_initial = "Name,Size,Recovery Chances,Start";
inline constexpr const char* columns_fat = "Name,Size,Recovery Chances,Start Cluster";
inline constexpr const char* columns_other = "Name,Size,Recovery Chances,Start Sector";
// The column after those four: the modification time, as `list` prints it.
inline constexpr const char* column_modified = "Modified";
inline constexpr int column_modified_index = 4;

// The rows of one folder. Item data (Qt::UserRole) of a row: its catalogue index.
// A name filter hides file rows; rows and row numbers are those shown.
class FolderListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        std::size_t index = 0;
        QString name;
        int image = 0;
        QString size, chance, start, modified;
        bool folder = false;
        std::string match_name;  // the name as the filter sees it (UTF-8)
        // Sort keys: the size in bytes, the chance's rank (best first), the
        // modification time (seconds; none sorts first).
        std::uint64_t size_value = 0;
        int chance_rank = 0;
        std::optional<std::int64_t> modified_seconds;
        QString path;  // a file found on the drive: its folder ("/Docs/old")
    };

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Column -1: the catalogue's order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Drops all rows and sets the headings (a comma-separated string) and "Modified";
    // with found_files, a last column shows each row's folder.
    void set_columns(const QString& headings, bool found_files = false);
    // The rows are files found on the whole drive (with their folders).
    bool shows_found_files() const { return path_column_ >= 0; }
    void set_rows(std::vector<Row> rows);
    const Row& row(int r) const { return rows_.at(shown_.at(static_cast<std::size_t>(r))); }

    // Shows the folder rows and the file rows whose name the filter matches (one pass).
    void set_name_filter(NameFilter filter);
    bool filter_active() const { return filter_.active(); }
    // All rows of the folder, shown or not.
    int all_rows() const { return static_cast<int>(rows_.size()); }

private:
    void apply_filter();
    void apply_sort();

    QStringList headings_;
    std::vector<Row> rows_;  // in the sort order
    int sort_column_ = -1;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
    std::vector<std::size_t> shown_;  // indexes into rows_
    NameFilter filter_;
    int path_column_ = -1;
};

class CUdxListView : public QTreeView {
    Q_OBJECT
public:
    explicit CUdxListView(GuiDocument& doc, QWidget* parent = nullptr);

    FolderListModel* rows() const { return model_; }
    // Replaces the rows and columns with the headings of a comma-separated string.
    void set_columns(const QString& headings, bool found_files = false);
    // Shows folder `folder` (catalogue index; -1 none) of drive g_drives[drive]: the
    // headings of its file system, and its rows when it is the scanned drive.
    void show_folder(int drive, int folder);
    // "Select all files in right pane".
    void select_all_rows();
    // The catalogue indexes of the selected rows, top to bottom.
    std::vector<std::size_t> selected_records() const;
    // Whether the rows come from the catalogue as it is now: the current drive's
    // catalogue, from the scan started last. Other rows are never recovered.
    bool rows_current() const;
    // The filter box's pattern.
    void set_name_filter(NameFilter filter);
    // The filter box: its name pattern, the other filters and where they search.
    // Searching the drive, the list shows the files found on the drive scanned.
    void set_filter(const ListFilter& filter);
    const ListFilter& filter() const { return filter_; }
    // The folder last asked for (drive index, catalogue index; -1 none).
    std::pair<int, int> shown_folder() const { return shown_folder_; }

    // The notice window of slow fills ("Evaluating recovery chances...").
    ScanUi* notice_ui = nullptr;
    // Tests look at the popup instead of running it; the texts of the last popup.
    std::function<void(QMenu&)> menu_hook;
    QStringList last_menu_actions;
    // How long the last fill took (milliseconds), for measurements.
    qint64 last_fill_ms = 0;

signals:
    // A folder row was double-clicked and is now shown (its catalogue index).
    void folder_opened(int record_index);
    // The popup's "Recover".
    void recover_requested();
    // The popup's "Preview" or the Space key, on the current file row (its catalogue index).
    void preview_requested(std::size_t record_index, const QString& name, const QString& chance);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void on_double_clicked(const QModelIndex& index);
    // Opens the folder row `index` (a double click, Enter): false when it is no folder.
    bool open_folder_row(const QModelIndex& index);
    // The file row to preview: the row `at` (else the current row) when it is a file.
    const FolderListModel::Row* preview_row(const QModelIndex& at) const;

    GuiDocument& gdoc_;
    FolderListModel* model_;
    bool widths_set_ = false;  // the default widths are set once; the user's stay
    // The drive code and scan generation of the rows shown (0 / none when no rows).
    std::int32_t rows_drive_code_ = 0;
    std::uint32_t rows_generation_ = 0;
    // The folder last asked for (drive index, catalogue index).
    std::pair<int, int> shown_folder_{-1, -1};
    ListFilter filter_;
};

}  // namespace kestrova::ui
