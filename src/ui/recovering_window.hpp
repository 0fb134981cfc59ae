#pragma once
// The recovering window: "Recovering...", the name of the file being written, a bar over
// its sectors, and "Cancel" (which turns into "Please wait..." and asks the run to stop
// after the current file). It stays responsive while the run works on another thread;
// QtRecoverySink carries the run's calls to it.
#include "recovery/recovery_state.hpp"
#include "recovery/written_file_warnings.hpp"
#include "ui/ui_thread.hpp"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kestrova::ui {

class RecoveringWindow : public QDialog {
    Q_OBJECT
public:
    explicit RecoveringWindow(QWidget* parent = nullptr);

    QLineEdit* file_name() const { return name_; }
    QProgressBar* progress() const { return bar_; }
    QPushButton* cancel_button() const { return cancel_; }

    // Called when Cancel is pressed (the run's cancel request).
    std::function<void()> on_cancel;

    // Bar over `range` units (shown scaled when it exceeds the bar's range).
    void set_range(std::uint64_t range);
    void set_position(std::uint64_t position);
    // Closes the window for good (the run is over).
    void finish();

public slots:
    void reject() override;  // Escape and the close button do nothing while the run works

    // Calls from the run's thread.
    UiMailbox& mailbox() const { return *mailbox_; }

private:
    UiMailbox* mailbox_ = new UiMailbox(this);
    QLineEdit* name_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    unsigned shift_ = 0;
    bool finished_ = false;
};

// What the writer reported of one file.
struct RecoveredFile {
    std::size_t index = 0;
    std::optional<platform::host_path> output;  // none when no output was made
    std::uint64_t outcome = 0;
    // Why the written file may not be what was deleted (UTF-8): not a complete copy,
    // may hold another deleted file's data, content not of the promised type.
    std::vector<std::string> warnings;
    unsigned times_set = 0;  // recovery::time_set_* bits
};

// The run's RecoverySink on the recovering window. Calls come from the run's thread;
// the file name and bar are coalesced and shown on the UI thread at most about thirty
// times a second. Each written file is checked on the run's thread as it is finished
// (the same checks as the command line's), for the warning shown after the run.
class QtRecoverySink final : public QObject, public recovery::RecoverySink {
    Q_OBJECT
public:
    // `volume`: the scanned drive, whose catalogue the checks read.
    QtRecoverySink(RecoveringWindow* window, ntfs_volume volume);

    void set_item_text(std::string_view name) override;
    void set_bar(std::uint64_t range) override;
    void step_bar(std::uint64_t steps) override;
    void file_finished(std::size_t index, const platform::host_path& output, std::uint64_t outcome) override;
    void file_not_written(std::size_t index, std::uint64_t outcome) override;
    void file_times_set(std::size_t index, unsigned which) override;

    // The files reported so far, in order.
    std::vector<RecoveredFile> files() const;

    // Tests: called on the UI thread after each file, while the run waits for it.
    std::function<void(const RecoveredFile&)> on_file_done;

private:
    void schedule();
    void apply();
    void file_done(RecoveredFile f);

    UiMailbox* mailbox_ = new UiMailbox(this);  // calls from the run's thread
    QPointer<RecoveringWindow> window_;
    mutable std::mutex mutex_;
    std::optional<QString> text_;
    std::optional<std::uint64_t> range_;
    std::uint64_t position_ = 0;
    bool scheduled_ = false;
    std::vector<RecoveredFile> files_;
    ntfs_volume volume_;
    std::optional<recovery::written_file_checker> checker_;  // the run's thread only
};

}  // namespace kestrova::ui
