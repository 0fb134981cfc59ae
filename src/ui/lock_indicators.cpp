#include "ui/lock_indicators.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QStatusBar>

#include <fstream>

namespace kestrova::ui {

namespace {

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool led_lit(const std::filesystem::path& led) {
    std::ifstream in(led / "brightness");
    unsigned long value = 0;
    return (in >> value) && value != 0;
}

QLabel* pane(QStatusBar* bar, const char* text, const char* name) {
    auto* l = new QLabel(QString::fromLatin1(text), bar);
    l->setObjectName(QLatin1String(name));
    l->setAlignment(Qt::AlignCenter);
    // Wide enough for the widest indicator, so that the panes line up.
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 12);
    l->setEnabled(false);
    bar->addPermanentWidget(l);
    return l;
}

}  // namespace

LockStates read_lock_states(const std::filesystem::path& leds_dir) {
    LockStates s;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(leds_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (ends_with(name, "::capslock"))
            s.caps = s.caps || led_lit(it->path());
        else if (ends_with(name, "::numlock"))
            s.num = s.num || led_lit(it->path());
        else if (ends_with(name, "::scrolllock"))
            s.scroll = s.scroll || led_lit(it->path());
    }
    return s;
}

LockIndicators::LockIndicators(QStatusBar* bar, std::filesystem::path leds_dir)
    : QObject(bar), leds_dir_(std::move(leds_dir)) {
    caps_ = pane(bar, "CAP", "indicator_cap");
    num_ = pane(bar, "NUM", "indicator_num");
    scroll_ = pane(bar, "SCRL", "indicator_scrl");
    qApp->installEventFilter(this);
    refresh();
}

void LockIndicators::refresh() {
    const LockStates s = read_lock_states(leds_dir_);
    caps_->setEnabled(s.caps);
    num_->setEnabled(s.num);
    scroll_->setEnabled(s.scroll);
}

QStringList LockIndicators::texts() const { return {caps_->text(), num_->text(), scroll_->text()}; }

bool LockIndicators::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock) refresh();
    } else if (event->type() == QEvent::ApplicationActivate) {
        refresh();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kestrova::ui
