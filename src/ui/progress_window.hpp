#pragma once
// The scan progress window: status text, progress bar, two labelled counters and one
// button that cancels the scan or skips the protected-files phase. No title bar, on
// top, centred; Enter does nothing, Escape closes it only once the first scan is over.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <atomic>
#include <functional>

namespace kestrova::ui {

class ProgressWindow : public QDialog {
    Q_OBJECT
public:
    explicit ProgressWindow(QWidget* parent = nullptr);

    QPlainTextEdit* status_text() const { return status_; }
    QProgressBar* progress() const { return bar_; }
    QLineEdit* first_caption() const { return first_caption_; }
    QLineEdit* first_value() const { return first_value_; }
    QLineEdit* second_caption() const { return second_caption_; }
    QLineEdit* second_value() const { return second_value_; }
    QPushButton* button() const { return button_; }

    // Set by the owner: is the first scan over (then Escape may close the window)?
    std::function<bool()> scan_done;
    // Called when the button is pressed (the scan's stop request).
    std::function<void()> on_button;

    // Closes the window for good (the first scan is over).
    void finish();

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setFrameStyle();

private:
    QPlainTextEdit* status_;
    QProgressBar* bar_;
    QLineEdit* first_caption_;
    QLineEdit* first_value_;
    QLineEdit* second_caption_;
    QLineEdit* second_value_;
    QPushButton* button_;
};

}  // namespace kestrova::ui
