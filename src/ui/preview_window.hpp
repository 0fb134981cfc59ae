#pragma once
// "Preview": one file of the list read into memory through the file writer's paths
// (what a recovery would write, at most its first 16 MiB) and shown as a picture
// (Qt's image readers), as read-only text (encoding guessed) or as a hex view. The
// read runs on a worker thread; the window shows that it is reading meanwhile. It
// writes nothing to disk.
#include "recovery/file_preview.hpp"
#include "recovery/recover_run.hpp"
#include "ui/gui_document.hpp"
#include "ui/ui_thread.hpp"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDialog>
#include <QImage>

#include <atomic>
#include <cstddef>
#include <thread>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QTreeView;

namespace kestrova::ui {

// Offset, hex bytes and characters, 16 bytes a row, formatted when a row is shown.
class HexModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit HexModel(QByteArray bytes, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QByteArray bytes_;
};

class PreviewWindow : public QDialog {
    Q_OBJECT
public:
    enum class Kind { reading, image, text, hex, nothing };

    // `chance`: the list's chance text of the file.
    PreviewWindow(GuiDocument& doc, std::size_t record, const QString& name, const QString& chance,
                  recovery::RecoverHooks* hooks, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    // Starts the read (once).
    void start();

    Kind kind() const { return kind_; }
    bool reading() const { return kind_ == Kind::reading; }
    // The bytes read (what a recovery would write, up to the cap).
    const QByteArray& bytes() const { return bytes_; }
    // The notes over the view: the chance, the cap, the writer's messages.
    QString notes() const;
    QString caption() const;
    QPlainTextEdit* text_view() const { return text_; }
    QLabel* image_view() const { return image_; }
    QTreeView* hex_view() const { return hex_; }

    // Bytes at most: the recovery cap, smaller in tests.
    std::size_t cap = recovery::preview_cap;

signals:
    void loaded();

private:
    struct Result;
    void show_result(Result& result);

    UiMailbox* mailbox_ = new UiMailbox(this);  // the reading thread's result
    GuiDocument& gdoc_;
    std::size_t record_;
    QString chance_;
    recovery::RecoverHooks* hooks_;
    std::atomic<bool> stop_{false};
    std::jthread worker_;
    Kind kind_ = Kind::reading;
    QByteArray bytes_;

    QLabel* caption_;
    QLabel* notes_;
    QStackedWidget* stack_;
    QLabel* reading_label_;
    QPlainTextEdit* text_;
    QScrollArea* image_area_;
    QLabel* image_;
    QTreeView* hex_;
};

}  // namespace kestrova::ui
