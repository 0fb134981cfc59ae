/*
 * Builds the destination dialog and the helpers that feed it: mount-table text becomes mount
 * points with pseudo and system mounts dropped, and the constructor lists those not on the scanned
 * source. Browsing rests on two paths: choosing a drive sets drive_root_ and current_path_, and
 * fill_folders redraws the folder list from current_path_. Rows carry a kind in Qt::UserRole: 1
 * for a drive, 2 for a folder, 3 for the Up row. accept checks the typed path before closing, and
 * reject marks the dialog cancelled.
 */
#include "ui/destination_dialog.hpp"

#include "ui/icons.hpp"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <sstream>

namespace kestrova::ui {

namespace {

// File systems without storage of their own: nothing to recover onto.
bool pseudo_file_system(const std::string& type) {
    // Types are compared as exact strings, so a type not listed here, such as any other fuse type,
    // counts as real storage.
    static const char* const pseudo[] = {"proc",        "sysfs",      "devtmpfs",   "devpts",   "cgroup",
                                         "cgroup2",     "securityfs", "debugfs",    "tracefs",  "pstore",
                                         "bpf",         "mqueue",     "hugetlbfs",  "configfs", "fusectl",
                                         "binfmt_misc", "autofs",     "rpc_pipefs", "nsfs",     "efivarfs",
                                         "selinuxfs",   "ramfs",      "nfsd",       "squashfs", "fuse.gvfsd-fuse",
                                         "fuse.portal"};
    return std::find_if(std::begin(pseudo), std::end(pseudo), [&](const char* p) { return type == p; }) !=
           std::end(pseudo);
}

// Under these the mounts belong to the system (/dev/shm, /run/user/..., cgroup trees).
bool system_place(const std::string& mount_point) {
    // A mount is dropped when it is one of these folders or lies below one; the slash added to the
    // prefix test keeps /devdata from matching /dev.
    for (const char* top : {"/proc", "/sys", "/dev", "/run"}) {
        const std::string t(top);
        if (mount_point == t || mount_point.rfind(t + "/", 0) == 0) return true;
    }
    return false;
}

std::string unescape_mount_field(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Decodes a backslash followed by exactly three octal digits, the first 0 to 3 so the
        // value fits a byte: \040 gives 4*8+0 = 32, a space. Any other backslash is copied as it
        // stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Folder paths keep one trailing slash, so a name can be appended and prefix tests compare whole
// folders.
QString with_separator(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

}  // namespace

std::vector<std::string> mounted_file_systems(std::string_view mounts) {
    std::vector<std::string> out;
    std::istringstream in{std::string(mounts)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string from, point, type;
        if (!(fields >> from >> point >> type)) continue;
        point = unescape_mount_field(point);
        if (pseudo_file_system(type) || system_place(point)) continue;
        // Only the first occurrence of a mount point is kept, so a point mounted twice appears
        // once, in its first place.
        if (std::find(out.begin(), out.end(), point) == out.end()) out.push_back(point);
    }
    return out;
}

QStringList visible_subfolders(const QString& path) {
    QDir dir(path);
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    names.removeIf([](const QString& n) { return n.startsWith(QLatin1Char('.')); });
    return names;
}

DestinationDialog::DestinationDialog(recovery::scanned_source source, const std::vector<std::string>& mount_points,
                                     QWidget* parent)
    : QDialog(parent), source_(std::move(source)) {
    setWindowTitle(QStringLiteral("Destination Directory"));
    setModal(true);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Please select a destination directory:"), this), 0, 0, 1, 2);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("destination_path"));
    grid->addWidget(edit_, 1, 0, 1, 2);
    drives_ = new QListWidget(this);
    drives_->setObjectName(QStringLiteral("drive_list"));
    drives_->setSelectionMode(QAbstractItemView::SingleSelection);
    folders_ = new QListWidget(this);
    folders_->setObjectName(QStringLiteral("folder_list"));
    folders_->setSelectionMode(QAbstractItemView::SingleSelection);
    drives_->setMinimumSize(140, 220);
    folders_->setMinimumSize(330, 220);
    grid->addWidget(drives_, 2, 0);
    grid->addWidget(folders_, 2, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    grid->addLayout(buttons, 3, 0, 1, 2);
    connect(ok_, &QPushButton::clicked, this, &DestinationDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &DestinationDialog::reject);

    const QIcon drive_icon = tree_image(10);
    for (const std::string& m : mount_points) {
        // Mount points on the scanned source are never listed, so the drive list never offers
        // them.
        if (recovery::lies_on_source(m, source_)) continue;
        auto* it = new QListWidgetItem(drive_icon, QString::fromStdString(m), drives_);
        it->setData(Qt::UserRole, 1);
    }
    // A row becomes the focused one: choose it.
    connect(drives_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* it) { choose_drive(it); });
    connect(folders_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* it) { select_folder(it); });
    connect(folders_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* it) { enter_folder(it); });
    // Lets eventFilter see the folder list's key presses before the list handles them.
    folders_->installEventFilter(this);
    warn = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
    resize(520, 400);
}

void DestinationDialog::choose_drive(QListWidgetItem* item) {
    if (item == nullptr) return;
    // A drive row's text is its mount point; the browsing path and the limit of Up both start at
    // its folder.
    current_path_ = with_separator(item->text());
    drive_root_ = current_path_;
    fill_folders();
}

void DestinationDialog::select_folder(QListWidgetItem* item) {
    if (item == nullptr) return;
    // A folder row puts its own path in the edit box, while the Up row leaves the current folder
    // there: current /mnt/usb/ and folder docs give /mnt/usb/docs/.
    edit_->setText(item->data(Qt::UserRole).toInt() == 2 ? with_separator(current_path_ + item->text())
                                                         : current_path_);
}

void DestinationDialog::enter_folder(QListWidgetItem* item) {
    if (item == nullptr) return;
    if (item->data(Qt::UserRole).toInt() == 2) {
        current_path_ = with_separator(current_path_ + item->text());
    } else {
        // Up: the parent folder, down to the drive's folder.
        QString parent = current_path_;
        // Drops the trailing slash, then keeps everything up to the previous slash: /mnt/usb/docs/
        // becomes /mnt/usb/.
        parent.chop(1);
        parent = parent.left(parent.lastIndexOf(QLatin1Char('/')) + 1);
        // The parent is clamped to drive_root_, so Up never leaves the chosen drive's folder.
        current_path_ =
            parent.length() < drive_root_.length() || !parent.startsWith(drive_root_) ? drive_root_ : parent;
    }
    fill_folders();
}

bool DestinationDialog::eventFilter(QObject* watched, QEvent* event) {
    // Enter on a folder row enters it rather than pressing OK; Backspace goes up.
    if (watched == folders_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter is taken only when a row is current and selected; otherwise the event passes on to
        // the usual handling.
        if (enter && folders_->currentItem() != nullptr && folders_->currentItem()->isSelected()) {
            enter_folder(folders_->currentItem());
            return true;
        }
        // Backspace goes up only when row 0 is the Up row, which fill_folders adds only below the
        // drive root.
        if (key->key() == Qt::Key_Backspace && folders_->count() > 0 &&
            folders_->item(0)->data(Qt::UserRole).toInt() == 3) {
            enter_folder(folders_->item(0));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DestinationDialog::fill_folders() {
    edit_->setText(current_path_);
    const QStringList names = visible_subfolders(current_path_);
    // Signals are blocked while the list is refilled, so currentItemChanged does not call
    // select_folder and overwrite the edit box just set.
    const QSignalBlocker quiet(folders_);
    folders_->clear();
    // The Up row exists only below the drive's root folder, and always as row 0.
    if (current_path_ != drive_root_) {
        auto* up = new QListWidgetItem(style()->standardIcon(QStyle::SP_FileDialogToParent),
                                       QString::fromLatin1(text_up), folders_);
        up->setData(Qt::UserRole, 3);
    }
    const QIcon folder_icon = tree_image(3);
    for (const QString& n : names) {
        auto* it = new QListWidgetItem(folder_icon, n, folders_);
        it->setData(Qt::UserRole, 2);
    }
}

void DestinationDialog::offer(const QString& path) {
    const QFileInfo info(path);
    // An empty path, a path that is not an existing folder, or one on the source is ignored, and
    // the dialog keeps its state.
    if (path.isEmpty() || !info.isDir() || recovery::lies_on_source(path.toStdString(), source_)) return;
    const QString folder = with_separator(info.absoluteFilePath());
    // Its drive: the listed file system whose folder holds it most closely.
    QListWidgetItem* drive = nullptr;
    // The longest matching mount folder wins: for /mnt/usb/docs with / and /mnt/usb listed,
    // /mnt/usb/ is chosen.
    for (int i = 0; i < drives_->count(); ++i) {
        const QString root = with_separator(drives_->item(i)->text());
        if (folder.startsWith(root) && (drive == nullptr || root.length() > with_separator(drive->text()).length()))
            drive = drives_->item(i);
    }
    if (drive == nullptr) return;
    {
        // Blocked so that choose_drive does not run and reset current_path_ to the drive's root.
        const QSignalBlocker quiet(drives_);
        drives_->setCurrentItem(drive);
    }
    drive_root_ = with_separator(drive->text());
    current_path_ = folder;
    fill_folders();
    // As the user typed it last.
    edit_->setText(path);
}

void DestinationDialog::accept() {
    // The text is cut to 1999 characters before the check, so the check and the stored result see
    // the same string.
    destination_path = edit_->text().left(1999).toStdString();
    const recovery::destination_check check = recovery::check_destination(destination_path, source_);
    if (!check.ok) {
        warn(QString::fromStdString(check.message));
        return;
    }
    destination_cancelled = false;
    QDialog::accept();
}

void DestinationDialog::reject() {
    destination_cancelled = true;
    QDialog::reject();
}

}  // namespace kestrova::ui
