#pragma once
// The scan progress window's own rules, for the front end that draws it: its button
// ("Cancel Scan", "Skip" during the protected-files phase) asks the running pass to
// stop, and the window may close only once the first scan is over. The scanners fill
// it through ScanUi's progress setters (set_status_text, set_first_caption, ...,
// set_button_caption).
#include "platform/ui_sink.hpp"
#include "scan/udx_doc.hpp"

namespace kestrova {

inline constexpr const char* caption_cancel_scan = "Cancel Scan";
inline constexpr const char* caption_skip = "Skip";
inline constexpr const char* caption_please_wait = "Please wait...";

// Button 1009: the caption becomes "Please wait..." and the running pass ends at its
// next check (during the protected-files phase only that phase ends). Pressing it
// again changes nothing further.
inline void progress_button_pressed(CUdxDoc& doc, ScanUi& ui) {
    ui.set_button_caption(caption_please_wait);
    doc.stop_requested = 1;
}

// Escape or Cancel: the window closes only when the first scan is over; otherwise
// the request is ignored.
inline bool progress_window_may_close(const CUdxDoc& doc) { return doc.scan_done.load() != 0; }

}  // namespace kestrova
