#include "cli/cli_ui.hpp"

#include "platform/code_page.hpp"

#include <chrono>
#include <cstdio>

namespace kestrova::cli {

CliUi::CliUi(bool progress_line) : progress_line_(progress_line) {}
CliUi::~CliUi() { clear_line(); }

void CliUi::draw() {
    // The scans set their values for every record: the line is drawn ten times a
    // second at most, and not built at all without a terminal.
    if (!progress_line_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now < next_draw_) return;
    next_draw_ = now + std::chrono::milliseconds(100);
    draw_line(captions_[0] + " " + values_[0] + "   " + captions_[1] + " " + values_[1]);
}

void CliUi::draw_line(const std::string& line) {
    if (!progress_line_) return;
    // The progress line is a courtesy: a terminal that fails to show it changes nothing.
    (void)std::fprintf(stderr, "\r%-78s", platform::ansi_to_utf8(line).c_str());
    (void)std::fflush(stderr);
    drawn_ = true;
}

void CliUi::finish() {
    std::lock_guard lock(m_);
    clear_line();
}

void CliUi::clear_line() {
    if (drawn_) {
        (void)std::fprintf(stderr, "\r%78s\r", "");
        (void)std::fflush(stderr);
        drawn_ = false;
    }
}

void CliUi::set_first_caption(std::string_view text) {
    if (!progress_line_) return;  // kept only for the progress line
    std::lock_guard lock(m_);
    captions_[0] = text;
}
void CliUi::set_second_caption(std::string_view text) {
    if (!progress_line_) return;  // kept only for the progress line
    std::lock_guard lock(m_);
    captions_[1] = text;
}
void CliUi::set_first_value(std::string_view text) {
    if (!progress_line_) return;  // kept only for the progress line
    std::lock_guard lock(m_);
    values_[0] = text;
    draw();
}
void CliUi::set_second_value(std::string_view text) {
    if (!progress_line_) return;  // kept only for the progress line
    std::lock_guard lock(m_);
    values_[1] = text;
    draw();
}
void CliUi::set_bar_status_text(std::string_view text) {
    std::lock_guard lock(m_);
    // The second scan's running cluster number is progress: shown on the progress
    // line, not kept among the status texts.
    if (text.size() > 3 && text.substr(1, 23) == ": second scan: cluster ") {
        draw_line(std::string(text));
        return;
    }
    status_.emplace_back(text);
}
void CliUi::open_notice(std::string_view text) {
    std::lock_guard lock(m_);
    draw_line(std::string(text));
}
void CliUi::close_notice() {
    std::lock_guard lock(m_);
    clear_line();
}
void CliUi::message_box(message_level level, std::string_view text) {
    std::lock_guard lock(m_);
    messages_.push_back({level, std::string(text)});
}

}  // namespace kestrova::cli
