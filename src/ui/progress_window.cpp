/*
 * Builds the frameless, always-on-top scan progress dialog and decides which key presses and close
 * requests it honours. The constructor lays out the status text, icon, bar, two caption/value
 * pairs and the button. The owner then fills these through the accessors and sets scan_done and
 * on_button. The window closes in one of two ways: reject() lets Escape or a close request through
 * only when scan_done says yes, while finish() closes it unconditionally.
 */
#include "ui/progress_window.hpp"

#include "ui/icons.hpp"

#include <QGridLayout>
#include <QKeyEvent>
#include <QScreen>

namespace kestrova::ui {

namespace {
QLineEdit* read_only_field(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setReadOnly(true);
    e->setFrame(false);
    e->setFocusPolicy(Qt::NoFocus);
    e->setObjectName(QLatin1String(name));
    return e;
}
}  // namespace

ProgressWindow::ProgressWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("progress_window"));
    setFrameStyle();
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 12, 12, 12);
    status_ = new QPlainTextEdit(this);
    status_->setReadOnly(true);
    status_->setFrameShape(QFrame::NoFrame);
    status_->setFocusPolicy(Qt::NoFocus);
    status_->setObjectName(QStringLiteral("status1001"));
    // Exactly three text lines tall plus 8 pixels of padding, so longer status text scrolls
    // instead of resizing the window.
    status_->setFixedHeight(status_->fontMetrics().lineSpacing() * 3 + 8);
    status_->setMinimumWidth(status_->fontMetrics().averageCharWidth() * 62);
    auto* icon = new QLabel(this);
    icon->setPixmap(app_icon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop | Qt::AlignRight);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progress1010"));
    bar_->setTextVisible(false);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    first_caption_ = read_only_field(this, "caption1000");
    first_value_ = read_only_field(this, "value1002");
    second_caption_ = read_only_field(this, "caption1003");
    second_value_ = read_only_field(this, "value1004");
    button_ = new QPushButton(QStringLiteral("Cancel Scan"), this);
    button_->setObjectName(QStringLiteral("button1009"));
    // Neither auto-default nor default, so Enter never presses the button; keyPressEvent swallows
    // Enter as well.
    button_->setAutoDefault(false);
    button_->setDefault(false);
    // The caption changes before on_button runs, and it changes even when no handler is set.
    connect(button_, &QPushButton::clicked, this, [this] {
        button_->setText(QStringLiteral("Please wait..."));
        if (on_button) on_button();
    });

    grid->addWidget(status_, 0, 0, 1, 3);
    grid->addWidget(icon, 0, 3);
    grid->addWidget(bar_, 1, 0, 1, 4);
    grid->addWidget(first_caption_, 2, 0);
    grid->addWidget(first_value_, 2, 1);
    grid->addWidget(second_caption_, 3, 0);
    grid->addWidget(second_value_, 3, 1);
    grid->addWidget(button_, 4, 0, 1, 4, Qt::AlignHCenter);
    // Only column 2 stretches, so the caption and value fields keep their width at the left.
    grid->setColumnStretch(2, 1);
}

void ProgressWindow::setFrameStyle() {
    // A frame of its own, since the window has no title bar.
    setStyleSheet(QStringLiteral("QDialog#progress_window { border: 1px solid palette(mid); }"));
}

// Calls the base reject directly, bypassing the scan_done check in reject() below.
void ProgressWindow::finish() {
    QDialog::reject();
}

// With scan_done unset, Escape and close requests are always ignored.
void ProgressWindow::reject() {
    // Escape and close requests count only once the first scan is over.
    if (scan_done && scan_done()) QDialog::reject();
}

void ProgressWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();  // Enter does nothing
        return;
    }
    // Every other key, Escape included, takes QDialog's usual path, which ends in reject() above.
    QDialog::keyPressEvent(event);
}

}  // namespace kestrova::ui
