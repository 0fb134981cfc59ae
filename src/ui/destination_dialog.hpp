#pragma once
// "Destination Directory": the modal dialog in which the user chooses the folder that
// receives the recovered files. The left list offers the mounted file systems (never
// one that holds the scanned source), the right one the folders of the chosen path;
// the edit box shows the path and takes a typed one. OK checks the path, creates its
// missing folders one level at a time and closes; a refusal is a warning that leaves
// the dialog open. In the folder list a click selects a folder (the edit box shows
// it), a double click or Enter enters it, and the "Up" row goes to the parent.
#include "recovery/destination.hpp"

#include <QDialog>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace kestrova::ui {

// The mount points of a mount table (/proc/self/mounts text), in its order, without
// pseudo file systems and without duplicates; octal escapes ("\040") decoded.
std::vector<std::string> mounted_file_systems(std::string_view mounts);

// The names of the subfolders of `path`, sorted, hidden ones (".name") left out.
QStringList visible_subfolders(const QString& path);

// The folder list's first row below a drive's root: it goes to the parent folder.
inline constexpr const char* text_up = "Up";

class DestinationDialog : public QDialog {
    Q_OBJECT
public:
    // mount_points: the file systems to offer (those on `source` are left out).
    DestinationDialog(recovery::scanned_source source, const std::vector<std::string>& mount_points,
                      QWidget* parent = nullptr);

    QLineEdit* path_edit() const { return edit_; }
    QListWidget* drive_list() const { return drives_; }
    QListWidget* folder_list() const { return folders_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }
    // Offers a folder first (the last destination): the edit box shows it and the
    // lists show its drive and subfolders. A folder on the scanned source, or one
    // that is gone, is not offered.
    void offer(const QString& path);

    // After the dialog: the path as typed (when accepted), and whether the user cancelled.
    std::string destination_path;
    bool destination_cancelled = false;

    // Warnings go through here so that tests can record them.
    std::function<void(const QString&)> warn;

public slots:
    void accept() override;
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choose_drive(QListWidgetItem* item);
    // A click: the edit box shows the folder (the list stays).
    void select_folder(QListWidgetItem* item);
    // A double click or Enter: the list shows the folder's subfolders ("Up": the parent's).
    void enter_folder(QListWidgetItem* item);
    void fill_folders();

    recovery::scanned_source source_;
    QLineEdit* edit_;
    QListWidget* drives_;
    QListWidget* folders_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QString current_path_;
    QString drive_root_;  // the chosen drive's folder: "Up" goes no higher
};

}  // namespace kestrova::ui
