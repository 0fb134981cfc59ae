#pragma once
// The status bar's CAP, NUM and SCRL panes after its message pane: each reads as
// enabled while its lock key is on and greyed while it is off.
//
// Linux has no call that asks for a lock key's state on every display server; the
// keyboard LEDs that the kernel keeps under /sys/class/leds ("input3::capslock",
// "input3::numlock", "input3::scrolllock") tell it. A machine without such an LED
// (a remote session, a container) shows the indicators off.
#include <QObject>
#include <QStringList>

#include <filesystem>

class QLabel;
class QStatusBar;

namespace kestrova::ui {

struct LockStates {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

// On when any keyboard's LED of that key is lit.
LockStates read_lock_states(const std::filesystem::path& leds_dir);

class LockIndicators : public QObject {
    Q_OBJECT
public:
    // Adds the three panes to the bar; leds_dir: where the LEDs are read.
    explicit LockIndicators(QStatusBar* bar, std::filesystem::path leds_dir = "/sys/class/leds");

    // Reads the LEDs again and shows them.
    void refresh();
    // The panes' texts, in order.
    QStringList texts() const;
    QLabel* caps() const { return caps_; }
    QLabel* num() const { return num_; }
    QLabel* scroll() const { return scroll_; }

protected:
    // Lock keys pressed anywhere in the program and the program's activation.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::filesystem::path leds_dir_;
    QLabel* caps_;
    QLabel* num_;
    QLabel* scroll_;
};

}  // namespace kestrova::ui
