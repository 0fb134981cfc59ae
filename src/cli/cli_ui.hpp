#pragma once
// The command line's ScanUi: records status texts and messages for the output, and
// shows a progress line on standard error when it is a terminal.
#include "platform/ui_sink.hpp"

#include <cstdint>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::cli {

class CliUi final : public ScanUi {
public:
    explicit CliUi(bool progress_line);
    ~CliUi() override;

    struct message {
        message_level level;
        std::string text;  // ANSI
    };
    // Read once the scan's threads have ended.
    const std::vector<std::string>& status_texts() const { return status_; }
    const std::vector<message>& messages() const { return messages_; }

    void set_first_caption(std::string_view text) override;
    void set_first_value(std::string_view text) override;
    void set_second_caption(std::string_view text) override;
    void set_second_value(std::string_view text) override;
    void set_bar_status_text(std::string_view text) override;
    void message_box(message_level level, std::string_view text) override;
    // A notice shows on the progress line while it is open.
    void open_notice(std::string_view text) override;
    void close_notice() override;
    // Clears the progress line, if one is shown.
    void finish();

private:
    void draw();
    void clear_line();
    void draw_line(const std::string& ansi_line);
    // Calls come from the scan's worker and status threads too.
    mutable std::mutex m_;
    const bool progress_line_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point next_draw_{};
    std::string captions_[2], values_[2];
    std::vector<std::string> status_;
    std::vector<message> messages_;
};

}  // namespace kestrova::cli
