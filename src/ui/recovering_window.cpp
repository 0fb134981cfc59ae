/*
 * Shows a modal progress dialog for a recovery run and feeds it from the run's thread. The sink
 * keeps only the latest file name, bar range and position under a mutex and posts at most one
 * pending refresh through its mailbox. That refresh runs on the UI thread after refresh_ms, takes
 * the stored values and applies them to the window if it still exists. Each written file is
 * checked on the run's thread, recorded in order, and handed to on_file_done on the UI thread
 * while the run waits.
 */
#include "ui/recovering_window.hpp"

#include "ui/ui_thread.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

namespace kestrova::ui {

namespace {
// Delay before a posted refresh is applied: 33 ms gives about thirty refreshes a second.
constexpr int refresh_ms = 33;
}

RecoveringWindow::RecoveringWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Recovering..."));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel(QStringLiteral("Recovering..."), this));
    name_ = new QLineEdit(this);
    name_->setReadOnly(true);
    name_->setObjectName(QStringLiteral("recovering_file"));
    name_->setMinimumWidth(300);
    column->addWidget(name_);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    column->addWidget(bar_);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel_);
    row->addStretch(1);
    column->addLayout(row);
    // Cancel only relabels itself and calls on_cancel; the dialog stays open until finish(),
    // because reject() is overridden.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        cancel_->setText(QStringLiteral("Please wait..."));
        if (on_cancel) on_cancel();
    });
}

void RecoveringWindow::set_range(std::uint64_t range) {
    // Shift the range until it fits an int; positions use the same shift. Example: range 2^33
    // needs shift 3, so the bar's maximum is 2^30.
    shift_ = 0;
    while ((range >> shift_) > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) ++shift_;
    bar_->setRange(0, static_cast<int>(range >> shift_));
    bar_->setValue(0);
}

void RecoveringWindow::set_position(std::uint64_t position) {
    // Positions are clamped, so steps past the range leave the bar full instead of overflowing the
    // int.
    const std::uint64_t v = std::min<std::uint64_t>(position >> shift_, static_cast<std::uint64_t>(bar_->maximum()));
    bar_->setValue(static_cast<int>(v));
}

void RecoveringWindow::finish() {
    // Set before accepting so that any later reject, from Escape or the close button, closes
    // normally.
    finished_ = true;
    QDialog::accept();
}

void RecoveringWindow::reject() {
    // While the run works, Escape and the close button land here and are ignored.
    if (finished_) QDialog::reject();
}

QtRecoverySink::QtRecoverySink(RecoveringWindow* window, ntfs_volume volume) : window_(window), volume_(volume) {}

void QtRecoverySink::schedule() {
    // Under mutex_: one pending refresh at a time.
    if (scheduled_) return;
    scheduled_ = true;
    // The timer runs in the sink's context, and the delay lets further calls merge into this one
    // refresh.
    mailbox_->post([this] { QTimer::singleShot(refresh_ms, this, [this] { apply(); }); });
}

void QtRecoverySink::apply() {
    std::optional<QString> text;
    std::optional<std::uint64_t> range;
    std::uint64_t position = 0;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the values are read, so a setter that runs after this lock schedules a
        // fresh refresh and no change is lost.
        scheduled_ = false;
        // Swapping empties text_ and range_, so an unchanged name or range is not applied again;
        // the position is always applied.
        text.swap(text_);
        range.swap(range_);
        position = position_;
    }
    if (window_.isNull()) return;
    if (text) window_->file_name()->setText(*text);
    // The range goes first: set_range resets the shift and maximum that set_position relies on.
    if (range) window_->set_range(*range);
    window_->set_position(position);
}

void QtRecoverySink::set_item_text(std::string_view name) {
    const QString s = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    std::lock_guard lock(mutex_);
    text_ = s;
    schedule();
}

void QtRecoverySink::set_bar(std::uint64_t range) {
    std::lock_guard lock(mutex_);
    range_ = range;
    // A new range starts the position again at zero.
    position_ = 0;
    schedule();
}

void QtRecoverySink::step_bar(std::uint64_t steps) {
    std::lock_guard lock(mutex_);
    position_ += steps;
    schedule();
}

void QtRecoverySink::file_done(RecoveredFile f) {
    {
        std::lock_guard lock(mutex_);
        files_.push_back(f);
    }
    // The lock is released before this call waits for the UI thread, so a UI-side call to files()
    // cannot deadlock against it.
    if (on_file_done)
        on_ui_thread(
            *mailbox_, [this, f = std::move(f)] { on_file_done(f); }, true);
}

void QtRecoverySink::file_finished(std::size_t index, const platform::host_path& output, std::uint64_t outcome) {
    // Made on the first file: libmagic loads its database on this thread, not the UI's.
    if (!checker_) checker_.emplace(volume_);
    file_done({index, output, outcome, checker_->check(index, output, outcome).warnings, 0});
}

void QtRecoverySink::file_not_written(std::size_t index, std::uint64_t outcome) {
    file_done({index, std::nullopt, outcome, {}, 0});
}

void QtRecoverySink::file_times_set(std::size_t index, unsigned which) {
    std::lock_guard lock(mutex_);
    // Only the most recently reported file can take its time bits; a call for any other index is
    // ignored.
    if (!files_.empty() && files_.back().index == index) files_.back().times_set = which;
}

std::vector<RecoveredFile> QtRecoverySink::files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

}  // namespace kestrova::ui
