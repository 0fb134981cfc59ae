#pragma once
// The engine's ScanUi on the desktop program's windows: the progress window, the main
// window's dialog bar, message boxes and the notice window. Calls may come from any
// thread. Texts and counters are coalesced and shown at most about thirty times a
// second, so that a fast scan cannot flood the event loop; a message box first shows
// everything set before it and blocks its caller until it is closed.
#include "platform/ui_sink.hpp"
#include "ui/ui_thread.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

class QDialog;
class QLabel;

namespace kestrova::ui {

class DialogBar;
class ProgressWindow;

class QtScanUi final : public QObject, public ScanUi {
    Q_OBJECT
public:
    QtScanUi(DialogBar& bar, QWidget* main_window);

    // The progress window of the running first scan; null between scans.
    void attach_progress_window(ProgressWindow* window);

    bool progress_window_exists() const override;
    void set_first_caption(std::string_view) override;
    void set_first_value(std::string_view) override;
    void set_second_caption(std::string_view) override;
    void set_second_value(std::string_view) override;
    void set_status_text(std::string_view) override;
    void set_window_text(std::string_view) override;
    void set_button_caption(std::string_view) override;
    void set_progress_range(std::uint32_t low, std::uint32_t high) override;
    void set_progress_position(std::uint32_t) override;
    void step_progress() override;
    void set_bar_status_text(std::string_view) override;
    void set_bar_range(std::uint32_t low, std::uint32_t high) override;
    void set_bar_position(std::uint32_t) override;
    void step_bar() override;
    void set_bar_button_caption(std::string_view) override;
    void message_box(message_level, std::string_view) override;
    // The refusal's text as it is, and under it a second line with the reason.
    void refusal_box(message_level level, std::string_view text, std::string_view reason) override;
    void open_notice(std::string_view) override;
    void close_notice() override;

    // Shows what is pending now (UI thread).
    void flush();

    // Message boxes go through here (UI thread) so that tests can record them.
    std::function<void(message_level, const QString&)> show_message;

private:
    struct Bar {
        std::optional<std::pair<std::uint32_t, std::uint32_t>> range;
        std::optional<std::uint32_t> position;
        std::uint64_t steps = 0;
    };
    struct Pending {
        std::optional<QString> first_caption, first_value, second_caption, second_value, status, window_text,
            button_caption, bar_status, bar_button;
        Bar progress, bar;
    };
    template <class F>
    void update(F&& change);
    void schedule();
    void apply(const Pending& p);

    UiMailbox* mailbox_ = new UiMailbox(this);  // calls from the scan threads
    DialogBar& dialog_bar_;
    QWidget* main_window_;
    QPointer<ProgressWindow> window_;
    std::mutex mutex_;
    Pending pending_;
    bool scheduled_ = false;
    QPointer<QDialog> notice_;
};

}  // namespace kestrova::ui
