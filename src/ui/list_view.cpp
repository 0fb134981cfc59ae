/*
 * Implements the file list. FolderListModel holds the rows of the folder shown in rows_, sorted,
 * and in shown_ the positions of the rows the name filter lets through. CUdxListView fills the
 * model from the document's catalogue and turns clicks, keys and the context menu into folder
 * opening, previews and recovery requests. show_folder checks that the catalogue holds this
 * drive's finished scan, tries the catalogue lock without waiting, builds one Row per record and
 * hands the rows to set_rows, which sorts and then filters them. The view stamps its rows with the
 * drive code and scan generation, and refuses to open folder rows from a scan that has since
 * changed.
 */
#include "ui/list_view.hpp"

#include "platform/code_page.hpp"
#include "platform/ui_sink.hpp"
#include "recovery/chances.hpp"
#include "recovery/ntfs_chances.hpp"
#include "recovery/overlaps.hpp"
#include "scan/folder_rows.hpp"
#include "scan/item_filter.hpp"
#include "ui/cut_text_tips.hpp"
#include "ui/icons.hpp"

#include <QCollator>
#include <QLocale>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QTimer>
#include <QHeaderView>
#include <QItemSelection>

#include <mutex>

namespace kestrova::ui {

namespace {

// Starting widths of the first five columns; any column after them starts at 100.
constexpr int column_widths[] = {150, 100, 200, 100, 140};

// Names with no Unicode form, and chance texts, are in the platform's ANSI code page and are
// converted to UTF-8 first.
QString from_ansi(const std::string& s) {
    return QString::fromStdString(platform::ansi_to_utf8(s));
}

}  // namespace

int FolderListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children, one for each shown row.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int FolderListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant FolderListModel::data(const QModelIndex& index, int role) const {
    // The view's row number counts shown rows; shown_ maps it to a position in rows_, so rows the
    // filter hides are never read.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& r = rows_[shown_[static_cast<std::size_t>(index.row())]];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case 0:
                    return r.name;
                case 1:
                    return r.size;
                case 2:
                    return r.chance;
                case 3:
                    return r.start;
                case column_modified_index:
                    return r.modified;
                // After the fixed columns, only the Folder column of a drive search has text.
                default:
                    return index.column() == path_column_ ? QVariant(r.path) : QVariant();
            }
        case Qt::DecorationRole:
            if (index.column() == 0) return list_image(r.image);
            return {};
        // UserRole gives the catalogue record index, which stays correct after sorting and
        // filtering.
        case Qt::UserRole:
            return static_cast<qulonglong>(r.index);
        default:
            return {};
    }
}

QVariant FolderListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headings_.size())
        return {};
    return headings_.at(section);
}

// Clears all rows, so a fill must follow. The modified heading is always appended, and the Folder
// heading after it for a search. Example: "Name,Size" with found_files gives four columns, with
// path_column_ 3.
void FolderListModel::set_columns(const QString& headings, bool found_files) {
    beginResetModel();
    rows_.clear();
    shown_.clear();
    headings_ = headings.split(QLatin1Char(','));
    headings_ << QString::fromLatin1(column_modified);
    path_column_ = -1;
    if (found_files) {
        path_column_ = static_cast<int>(headings_.size());
        headings_ << QString::fromLatin1(text_folder_column);
    }
    endResetModel();
}

// The view calls this when a heading is clicked; the column and order are kept and reused by every
// later set_rows.
void FolderListModel::sort(int column, Qt::SortOrder order) {
    beginResetModel();
    sort_column_ = column;
    sort_order_ = order;
    apply_sort();
    apply_filter();
    endResetModel();
}

void FolderListModel::apply_sort() {
    // Ties keep the catalogue's order; the index follows it.
    const auto by_index = [](const Row& a, const Row& b) { return a.index < b.index; };
    // No sort column (-1 at start), or one past the current columns, leaves the rows in catalogue
    // order.
    if (sort_column_ < 0 || sort_column_ >= columnCount()) {
        std::sort(rows_.begin(), rows_.end(), by_index);
        return;
    }
    // -1, 0, 1 for a before, like, after b in ascending order.
    std::function<int(const Row&, const Row&)> compare;
    // Names sort by collator keys built once per row, not by comparing strings inside the sort;
    // the other columns use compare.
    std::vector<QCollatorSortKey> keys;
    switch (sort_column_) {
        case 0: {
            // The C locale (LANG=C.UTF-8) compares code points and never numbers: then English rules.
            const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
            QCollator collator(locale);
            collator.setNumericMode(true);  // "file2" before "file10"
            collator.setCaseSensitivity(Qt::CaseInsensitive);
            // One key per row, in rows_' current order; rows are sorted through positions.
            keys.reserve(rows_.size());
            for (const Row& r : rows_) keys.push_back(collator.sortKey(r.name));
            break;
        }
        case 1:
            compare = [](const Row& a, const Row& b) {
                // (x > y) - (x < y) gives -1, 0 or 1 without the overflow a subtraction could
                // cause.
                return (a.size_value > b.size_value) - (a.size_value < b.size_value);
            };
            break;
        case 2:
            compare = [](const Row& a, const Row& b) {
                return (a.chance_rank > b.chance_rank) - (a.chance_rank < b.chance_rank);
            };
            break;
        case column_modified_index:
            compare = [](const Row& a, const Row& b) {
                return (a.modified_seconds > b.modified_seconds) - (a.modified_seconds < b.modified_seconds);
            };
            break;
        default:
            if (sort_column_ == path_column_) {  // a whole-drive search's folders
                compare = [](const Row& a, const Row& b) { return a.path.compare(b.path); };
                break;
            }
            // The start: cluster or sector numbers.
            compare = [](const Row& a, const Row& b) {
                // The start is held as text; toULongLong returns 0 for text that is not a number,
                // so such rows sort as start 0.
                const qulonglong x = a.start.toULongLong(), y = b.start.toULongLong();
                return (x > y) - (x < y);
            };
            break;
    }
    // Sorting positions keeps keys[x] paired with rows_[x]; the rows are moved into the new order
    // afterwards.
    std::vector<std::size_t> order(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const bool descending = sort_order_ == Qt::DescendingOrder;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const Row& a = rows_[x];
        const Row& b = rows_[y];
        // Folders come first in either direction. Descending only negates the comparison, and
        // equal keys fall back to ascending record index, so the order is total and repeatable.
        if (a.folder != b.folder) return a.folder;  // folders stay above files
        int c = keys.empty() ? compare(a, b) : keys[x].compare(keys[y]);
        if (descending) c = -c;
        return c != 0 ? c < 0 : a.index < b.index;
    });
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows_[i]));
    rows_ = std::move(sorted);
}

// Sort comes before filter because shown_ holds positions in rows_, which sorting changes.
void FolderListModel::set_rows(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    apply_sort();
    apply_filter();
    endResetModel();
}

void FolderListModel::set_name_filter(NameFilter filter) {
    beginResetModel();
    filter_ = std::move(filter);
    apply_filter();
    endResetModel();
}

// Folder rows always pass, so folders stay reachable from the list.
void FolderListModel::apply_filter() {
    shown_.clear();
    shown_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].folder || filter_.matches(rows_[i].match_name)) shown_.push_back(i);
}

CUdxListView::CUdxListView(GuiDocument& doc, QWidget* parent)
    : QTreeView(parent), gdoc_(doc), model_(new FolderListModel(this)) {
    setModel(model_);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The last column takes the room the others leave; widths the user sets stay.
    header()->setStretchLastSection(true);
    header()->setSectionsMovable(false);
    // Sets headings and widths before the first fill.
    set_columns(QString::fromLatin1(columns_initial));
    // Unsorted (the catalogue's order) until a heading is clicked.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);
    new CutTextTips(this);
    connect(this, &QAbstractItemView::doubleClicked, this, &CUdxListView::on_double_clicked);
}

void CUdxListView::set_columns(const QString& headings, bool found_files) {
    // A zero drive code marks the emptied rows as not current, so no folder row opens until
    // show_folder fills the list again.
    rows_drive_code_ = 0;
    model_->set_columns(headings, found_files);
    // Widths are set on the first call only, so widths the user drags stay across folders and
    // searches.
    if (widths_set_) return;
    widths_set_ = true;
    for (int i = 0; i < model_->columnCount(); ++i) setColumnWidth(i, i < 5 ? column_widths[i] : 100);
}

void CUdxListView::show_folder(int drive, int folder) {
    QElapsedTimer timer;
    timer.start();
    // Recorded even when the fill is abandoned, so a retry and set_filter refer to the folder last
    // asked for.
    shown_folder_ = {drive, folder};
    CUdxDoc& doc = gdoc_.doc();
    const auto& drives = gdoc_.app().g_drives;
    // A drive index out of range, -1 included, leaves the list empty with the starting headings.
    if (drive < 0 || static_cast<std::size_t>(drive) >= drives.size()) {
        set_columns(QString::fromLatin1(columns_initial));
        return;
    }
    const CDriveRecord& d = drives[static_cast<std::size_t>(drive)];
    // A search across the drive shows the files found, each with its folder.
    const bool search = filter_.searches_drive();
    set_columns(QString::fromLatin1(recovery::is_fat(d) ? columns_fat : columns_other), search);
    // Rows only from a catalogue that holds this drive's finished first scan: while a
    // scan starts or runs its first scan, the worker owns the catalogue.
    const std::uint32_t generation = doc.scan_generation.load();
    // Drive codes are the drive index plus 2: drive 0 needs code 2 for both the catalogue and the
    // current drive, and the drive letters must agree.
    const bool holds_drive = folder >= 0 && doc.current_drive != nullptr && d.letter == doc.current_drive->letter &&
                             doc.catalogue_drive_code.load() == drive + 2 && doc.current_drive_code == drive + 2;
    if (!holds_drive) {
        last_fill_ms = timer.elapsed();
        return;
    }

    // The second scan may be changing the catalogue, or the tree being drawn from it:
    // never wait for that on this thread; fill a moment later instead, if the list
    // still shows that folder of that scan by then.
    std::unique_lock lock(doc.catalogue_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Runs after 25 ms only if the scan generation and the folder shown are unchanged, and is
        // dropped otherwise; while the lock stays busy, retries follow one another.
        QTimer::singleShot(25, this, [this, drive, folder, generation] {
            if (gdoc_.doc().scan_generation.load() == generation && shown_folder_ == std::pair{drive, folder})
                show_folder(drive, folder);
        });
        return;
    }
    // A folder index past the catalogue's end leaves the list as set_columns emptied it.
    if (static_cast<std::size_t>(folder) >= doc.catalogue->size()) return;
    const bool ntfs = d.fs_name == "NTFS";
    std::function<void(const std::string&)> open_notice;
    std::function<void()> close_notice;
    if (notice_ui != nullptr) {
        open_notice = [this](const std::string& text) { notice_ui->open_notice(text); };
        close_notice = [this] { notice_ui->close_notice(); };
    }
    recovery::ChanceEvaluation eval(open_notice, close_notice);
    // NTFS records get the NTFS evaluation. On other file systems, a file still in use is rated
    // good and the rest by the FAT rules.
    auto chance_of = [&](const CCatalogueRecord& r) -> std::string {
        if (ntfs) return recovery::ntfs_chance_text({doc, doc, doc}, r, eval);
        if (r.kind == kind_ntfs_file_in_use) return recovery::chance_good;
        return recovery::fat_chance_text(r, d);
    };
    // FAT: files whose recovery may hold another deleted file's data get a note.
    const recovery::overlap_map overlaps = recovery::find_overlaps(*doc.catalogue, d);
    auto make_row = [&](std::size_t index, const CCatalogueRecord& r, int image, const std::string& start,
                        const std::string& chance) {
        FolderListModel::Row row;
        row.index = index;
        // match_name keeps the UTF-8 form of the shown name, which is the text the name filter
        // matches.
        row.name = r.unicode_name.empty() ? from_ansi(r.name) : QString::fromStdString(shown_name(r));
        row.image = image;
        row.folder = r.kind == kind_folder_in_use || r.kind == kind_deleted_folder;
        row.match_name = row.name.toStdString();
        row.start = QString::fromStdString(start);
        row.size = QString::fromStdString(recovery::size_text(r));
        // A row whose size text is empty sorts as size 0.
        row.size_value = row.size.isEmpty() ? 0 : r.size;
        if (const auto t = modified_time(r.times)) {
            row.modified = QString::fromStdString(iso8601(*t));
            row.modified_seconds = t->seconds;
        }
        row.chance = from_ansi(chance);
        row.chance_rank = chance_rank(chance);
        // A non-empty note is appended after "; ", or stands alone when the chance text is empty.
        if (const std::string note = recovery::overlap_note(*doc.catalogue, overlaps, index); !note.empty())
            row.chance += QString::fromStdString((chance.empty() ? "" : "; ") + note);
        return row;
    };
    std::vector<FolderListModel::Row> rows;
    if (search) {
        // One pass of the engine's filter over the whole catalogue.
        item_filter f = filter_.extra;
        f.match = filter_.name.glob();
        for_each_selected_file(
            *doc.catalogue, f, [&](std::size_t, const CCatalogueRecord& r) { return chance_of(r); },
            [](const CCatalogueRecord& r) { return shown_name(r); },
            [&](std::size_t i, const CCatalogueRecord& r, std::string_view path) {
                // The path ends with the name. Dropping the name and the separator before it
                // leaves the folder: a/b/x.txt with the name x.txt (5) keeps 9 - 5 - 1 = 3
                // characters, shown as /a/b. A path no longer than the name gives just /.
                const std::size_t name_length = shown_name(r).size();
                const std::string_view folder_path =
                    path.substr(0, path.size() > name_length ? path.size() - name_length - 1 : 0);
                // Search rows use the record kind as their list image and the start position in
                // decimal.
                FolderListModel::Row row = make_row(i, r, r.kind, std::to_string(r.start_position), chance_of(r));
                row.path = QLatin1Char('/') +
                           QString::fromUtf8(folder_path.data(), static_cast<qsizetype>(folder_path.size()));
                rows.push_back(std::move(row));
            });
    } else {
        const std::vector<FolderRow> found = folder_rows(doc, static_cast<std::size_t>(drive),
                                                         static_cast<std::size_t>(folder), doc.second_scan_mode != 0);
        rows.reserve(found.size());
        for (const FolderRow& fr : found) {
            const CCatalogueRecord& r = doc.catalogue->at(fr.index);
            // Worked out once and reused by both the filter and the row.
            const std::string chance = chance_of(r);
            // The folder's files meet the other filters too (folder rows always stay).
            const bool folder_row = r.kind == kind_folder_in_use || r.kind == kind_deleted_folder;
            if (!folder_row && filter_.extra.active() &&
                !file_meets(filter_.extra, r, shown_name(r), [&] { return chance; }))
                continue;
            rows.push_back(make_row(fr.index, r, fr.image, fr.start, chance));
        }
    }
    model_->set_rows(std::move(rows));
    // Stamped only after a full fill, so rows_current holds only for these rows.
    rows_drive_code_ = drive + 2;
    rows_generation_ = generation;
    last_fill_ms = timer.elapsed();
}

bool CUdxListView::rows_current() const {
    const CUdxDoc& doc = gdoc_.doc();
    // True only while the rows came from the catalogue's current drive and the scan generation has
    // not changed since the fill.
    return rows_drive_code_ != 0 && rows_drive_code_ == doc.current_drive_code &&
           rows_drive_code_ == doc.catalogue_drive_code.load() && rows_generation_ == doc.scan_generation.load();
}

void CUdxListView::select_all_rows() {
    setFocus();
    selectAll();
}

std::vector<std::size_t> CUdxListView::selected_records() const {
    std::vector<int> picked;
    // Rows are gathered in selection order; sorting puts them in list order before each is mapped
    // to its record index.
    for (const QModelIndex& i : selectionModel()->selectedRows()) picked.push_back(i.row());
    std::sort(picked.begin(), picked.end());
    std::vector<std::size_t> out;
    out.reserve(picked.size());
    for (int r : picked) out.push_back(model_->row(r).index);
    return out;
}

void CUdxListView::set_name_filter(NameFilter filter) {
    model_->set_name_filter(std::move(filter));
}

void CUdxListView::set_filter(const ListFilter& filter) {
    // A refill is needed when either the old or the new filter uses the engine (a drive search, or
    // size, date or chance filters). A name-only change within a folder just re-filters the rows
    // already held.
    const bool refill =
        filter.searches_drive() || filter_.searches_drive() || filter.extra.active() || filter_.extra.active();
    filter_ = filter;
    // Searching the drive, the engine's filter picks the files; in a folder, the name
    // pattern narrows the rows shown (one pass over them, no new fill).
    model_->set_name_filter(filter_.searches_drive() ? NameFilter() : filter_.name);
    if (refill) show_folder(shown_folder_.first, shown_folder_.second);
}

const FolderListModel::Row* CUdxListView::preview_row(const QModelIndex& at) const {
    const QModelIndex current = at.isValid() ? at : currentIndex();
    if (!current.isValid() || current.row() >= model_->rowCount()) return nullptr;
    const FolderListModel::Row& row = model_->row(current.row());
    // A folder row gives no preview, and neither does a missing or out-of-range index.
    return row.folder ? nullptr : &row;
}

void CUdxListView::keyPressEvent(QKeyEvent* event) {
    // Enter opens a folder row, as a double click does.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter carries the keypad modifier, which is ignored. With any other modifier, or on a
    // row that is not a folder, the key goes on to QTreeView.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && open_folder_row(currentIndex())) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (const FolderListModel::Row* row = preview_row({})) {
            // Space previews the current file row; on a folder row the key goes on to QTreeView.
            emit preview_requested(row->index, row->name, row->chance);
            event->accept();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

void CUdxListView::on_double_clicked(const QModelIndex& index) {
    // Only a click on a row's icon or name counts.
    if (!index.isValid() || index.column() != 0) return;
    open_folder_row(index);
}

bool CUdxListView::open_folder_row(const QModelIndex& index) {
    if (!index.isValid() || index.row() >= model_->rowCount()) return false;
    // The row says what it is: the catalogue is not read here (the sweep may be
    // changing it), nor are rows of an earlier scan opened.
    const FolderListModel::Row& row = model_->row(index.row());
    // Refused when the rows come from an earlier scan or another drive; the list stays as it is.
    if (!row.folder || !rows_current()) return false;
    const auto record = row.index;
    // Subtracting 2 from the drive code gives the drive index back, and the record index is the
    // folder number show_folder takes.
    show_folder(rows_drive_code_ - 2, static_cast<int>(record));
    emit folder_opened(static_cast<int>(record));
    return true;
}

void CUdxListView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Recover")), &QAction::triggered, this, [this] { emit recover_requested(); });
    // Preview: the row under the click (made current by the click), when it is a file.
    QAction* preview = menu.addAction(QStringLiteral("Preview"));
    const FolderListModel::Row* row =
        preview_row(event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : QModelIndex());
    preview->setEnabled(row != nullptr);
    if (row != nullptr)
        connect(preview, &QAction::triggered, this,
                [this, index = row->index, name = row->name, chance = row->chance] {
                    emit preview_requested(index, name, chance);
                });
    menu.addAction(QStringLiteral("Cancel"));
    // The texts of the menu's actions are kept. When menu_hook is set, it gets the menu and the
    // menu is not shown.
    last_menu_actions.clear();
    for (QAction* a : menu.actions()) last_menu_actions << a->text();
    if (menu_hook) {
        menu_hook(menu);
        return;
    }
    menu.exec(event->globalPos());
}

}  // namespace kestrova::ui
