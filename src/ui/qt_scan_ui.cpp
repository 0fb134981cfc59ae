/*
 * Funnels the scan engine's text and progress calls from any thread into one Pending record kept
 * under a mutex, and shows that record on the UI thread in batches. update() edits pending_ and
 * schedule() posts one delayed flush per burst. flush() then takes the record, and apply() writes
 * it to the attached progress window, if any, and to the dialog bar. Message boxes and the notice
 * window run on the UI thread directly, flushing first so they appear after every earlier update.
 */
#include "ui/qt_scan_ui.hpp"

#include "platform/code_page.hpp"
#include "ui/dialog_bar.hpp"
#include "ui/gui_document.hpp"
#include "ui/progress_window.hpp"
#include "ui/ui_thread.hpp"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrova::ui {

namespace {

// Delay before a scheduled flush; 30 ms caps flushes at about 33 a second.
constexpr int flush_interval_ms = 30;

QString from_ansi(std::string_view ansi) { return QString::fromStdString(platform::ansi_to_utf8(ansi)); }

// The engine's bars are 32-bit; QProgressBar takes int.
int bar_value(std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, 0x7FFFFFFF)); }

// Applies the range, then the position, then the accumulated steps, and leaves unset parts alone.
// Steps are added to the current value and capped at the maximum: value 90, maximum 100 and 15
// steps give 100.
void apply_bar(QProgressBar* w, const auto& b) {
    if (w == nullptr) return;
    if (b.range) w->setRange(bar_value(b.range->first), bar_value(b.range->second));
    if (b.position) w->setValue(bar_value(*b.position));
    if (b.steps != 0) {
        const qint64 v = static_cast<qint64>(w->value()) + static_cast<qint64>(b.steps);
        w->setValue(static_cast<int>(std::min<qint64>(v, w->maximum())));
    }
}

}  // namespace

QtScanUi::QtScanUi(DialogBar& bar, QWidget* main_window) : dialog_bar_(bar), main_window_(main_window) {
    show_message = [this](message_level level, const QString& text) {
        if (level == message_level::warning)
            QMessageBox::warning(main_window_, QString::fromLatin1(app_title), text);
        else
            QMessageBox::information(main_window_, QString::fromLatin1(app_title), text);
    };
}

void QtScanUi::attach_progress_window(ProgressWindow* window) {
    std::lock_guard lock(mutex_);
    window_ = window;
}

bool QtScanUi::progress_window_exists() const {
    auto* self = const_cast<QtScanUi*>(this);
    std::lock_guard lock(self->mutex_);
    return !window_.isNull();
}

// The change runs under the lock, but schedule() is called only after the lock is released,
// because it takes the same non-recursive mutex.
template <class F>
void QtScanUi::update(F&& change) {
    {
        std::lock_guard lock(mutex_);
        change(pending_);
    }
    schedule();
}

void QtScanUi::schedule() {
    {
        std::lock_guard lock(mutex_);
        // scheduled_ stays true until flush() runs, so calls in between only edit pending_ and
        // share that one flush.
        if (scheduled_) return;
        scheduled_ = true;
    }
    // One flush per burst, a few dozen a second at most.
    mailbox_->post([this] { QTimer::singleShot(flush_interval_ms, this, [this] { flush(); }); });
}

// The record is moved out and reset under the lock, and the widgets change outside it, so scan
// threads are not held up by widget work. scheduled_ is cleared here so that the next update
// schedules a new flush.
void QtScanUi::flush() {
    Pending p;
    {
        std::lock_guard lock(mutex_);
        p = std::move(pending_);
        pending_ = Pending{};
        scheduled_ = false;
    }
    apply(p);
}

void QtScanUi::apply(const Pending& p) {
    // The QPointer is null once the progress window is deleted or when none was attached; the
    // dialog bar is updated either way.
    if (ProgressWindow* w = window_.data()) {
        if (p.first_caption) w->first_caption()->setText(*p.first_caption);
        if (p.first_value) w->first_value()->setText(*p.first_value);
        if (p.second_caption) w->second_caption()->setText(*p.second_caption);
        if (p.second_value) w->second_value()->setText(*p.second_value);
        if (p.status) w->status_text()->setPlainText(*p.status);
        if (p.window_text) w->setWindowTitle(*p.window_text);
        if (p.button_caption) w->button()->setText(*p.button_caption);
        apply_bar(w->progress(), p.progress);
    }
    if (p.bar_status) dialog_bar_.status_text()->setText(*p.bar_status);
    if (p.bar_button) dialog_bar_.stop_button()->setText(*p.bar_button);
    apply_bar(dialog_bar_.progress(), p.bar);
}

void QtScanUi::set_first_caption(std::string_view t) { update([s = from_ansi(t)](Pending& p) { p.first_caption = s; }); }
void QtScanUi::set_first_value(std::string_view t) { update([s = from_ansi(t)](Pending& p) { p.first_value = s; }); }
void QtScanUi::set_second_caption(std::string_view t) {
    update([s = from_ansi(t)](Pending& p) { p.second_caption = s; });
}
void QtScanUi::set_second_value(std::string_view t) { update([s = from_ansi(t)](Pending& p) { p.second_value = s; }); }
void QtScanUi::set_status_text(std::string_view t) {
    // "\r\n" in the engine's texts is one line break.
    QString s = from_ansi(t);
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    update([s](Pending& p) { p.status = s; });
}
void QtScanUi::set_window_text(std::string_view t) { update([s = from_ansi(t)](Pending& p) { p.window_text = s; }); }
void QtScanUi::set_button_caption(std::string_view t) {
    update([s = from_ansi(t)](Pending& p) { p.button_caption = s; });
}
// A new range sets the position to its low end and drops steps counted earlier: three steps
// followed by set_progress_range(0, 50) leave the bar at 0.
void QtScanUi::set_progress_range(std::uint32_t low, std::uint32_t high) {
    update([=](Pending& p) {
        p.progress.range = std::make_pair(low, high);
        p.progress.position = low;
        p.progress.steps = 0;
    });
}
void QtScanUi::set_progress_position(std::uint32_t v) {
    update([=](Pending& p) {
        p.progress.position = v;
        p.progress.steps = 0;
    });
}
// Steps between two flushes add up: five calls within one 30 ms wait move the bar by 5 at once.
void QtScanUi::step_progress() {
    update([](Pending& p) { ++p.progress.steps; });
}
void QtScanUi::set_bar_status_text(std::string_view t) {
    update([s = from_ansi(t)](Pending& p) { p.bar_status = s; });
}
void QtScanUi::set_bar_range(std::uint32_t low, std::uint32_t high) {
    update([=](Pending& p) {
        p.bar.range = std::make_pair(low, high);
        p.bar.position = low;
        p.bar.steps = 0;
    });
}
void QtScanUi::set_bar_position(std::uint32_t v) {
    update([=](Pending& p) {
        p.bar.position = v;
        p.bar.steps = 0;
    });
}
void QtScanUi::step_bar() {
    update([](Pending& p) { ++p.bar.steps; });
}
void QtScanUi::set_bar_button_caption(std::string_view t) {
    update([s = from_ansi(t)](Pending& p) { p.bar_button = s; });
}

// The caller waits for the UI thread, which is why the lambda may capture level and s by
// reference. The flush shows all earlier updates before the modal box appears.
void QtScanUi::message_box(message_level level, std::string_view text) {
    const QString s = from_ansi(text);
    on_ui_thread(
        *mailbox_,
        [&] {
            flush();
            show_message(level, s);
        },
        true);
}

void QtScanUi::refusal_box(message_level level, std::string_view text, std::string_view reason) {
    if (reason.empty()) {
        message_box(level, text);
        return;
    }
    // With a reason, the two texts are joined by one line break before conversion.
    message_box(level, std::string(text) + "\n" + std::string(reason));
}

void QtScanUi::open_notice(std::string_view text) {
    const QString s = from_ansi(text);
    on_ui_thread(
        *mailbox_,
        [this, s] {
            flush();
            // The dialog is created once and reused; its label is found again by object name.
            if (notice_.isNull()) {
                notice_ = new QDialog(main_window_, Qt::Dialog | Qt::FramelessWindowHint);
                notice_->setObjectName(QStringLiteral("notice_window"));
                auto* box = new QVBoxLayout(notice_);
                auto* label = new QLabel(notice_);
                label->setObjectName(QStringLiteral("notice_text"));
                box->addWidget(label);
            }
            notice_->findChild<QLabel*>(QStringLiteral("notice_text"))->setText(s);
            notice_->show();
        },
        false);
}

void QtScanUi::close_notice() {
    on_ui_thread(
        *mailbox_,
        [this] {
            // The dialog is deleted later from the event loop and the pointer is cleared at once,
            // so the next open_notice builds a new one.
            if (!notice_.isNull()) notice_->deleteLater();
            notice_.clear();
        },
        false);
}

}  // namespace kestrova::ui
