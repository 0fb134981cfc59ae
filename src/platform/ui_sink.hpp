#pragma once
// What the engine asks of a front end while it scans: our stand-in for the progress
// window, the main window's dialog bar and message boxes. The engine only calls
// these; the desktop program turns them into queued signals, the command line into a
// progress line and a record, tests record them. Texts are ANSI code-page bytes.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

enum class message_level { information, warning };

class ScanUi {
public:
    virtual ~ScanUi() = default;

    // Progress window.
    virtual bool progress_window_exists() const { return true; }
    virtual void set_first_caption(std::string_view) {}
    virtual void set_first_value(std::string_view) {}
    virtual void set_second_caption(std::string_view) {}
    virtual void set_second_value(std::string_view) {}
    virtual void set_status_text(std::string_view) {}
    virtual void set_window_text(std::string_view) {}
    virtual void set_button_caption(std::string_view) {}
    virtual void set_progress_range(std::uint32_t /*low*/, std::uint32_t /*high*/) {}
    virtual void set_progress_position(std::uint32_t) {}
    virtual void step_progress() {}

    // Main window's dialog bar: status text (1002), progress bar (1000), button (1001).
    virtual void set_bar_status_text(std::string_view) {}
    virtual void set_bar_range(std::uint32_t /*low*/, std::uint32_t /*high*/) {}
    virtual void set_bar_position(std::uint32_t) {}
    virtual void step_bar() {}
    virtual void set_bar_button_caption(std::string_view) {}

    // Message boxes.
    virtual void message_box(message_level, std::string_view) {}
    // A refusal whose text hides why the drive cannot be scanned: a front end that can
    // show a second line adds `reason` there; the others show the text alone.
    virtual void refusal_box(message_level level, std::string_view text, std::string_view /*reason*/) {
        message_box(level, text);
    }

    // Notice window: a short text shown, without buttons, while slow work runs (for
    // example "Evaluating recovery chances..."), until its owner closes it.
    virtual void open_notice(std::string_view) {}
    virtual void close_notice() {}

    // The main window repaints itself (a chance for a front end to refresh).
    virtual void repaint() {}
};

}  // namespace kestrova
