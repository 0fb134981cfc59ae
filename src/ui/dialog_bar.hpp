#pragma once
// The bar at the bottom of the main window: "Recover", the scan status text, the
// progress bar and the second scan's stop button (empty caption until a sweep runs).
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace kestrova::ui {

class DialogBar : public QWidget {
    Q_OBJECT
public:
    explicit DialogBar(QWidget* parent = nullptr);

    QPushButton* recover_button() const { return recover_; }
    QLabel* status_text() const { return status_; }
    QProgressBar* progress() const { return progress_; }
    QPushButton* stop_button() const { return stop_; }

private:
    QPushButton* recover_;
    QLabel* status_;
    QProgressBar* progress_;
    QPushButton* stop_;
};

}  // namespace kestrova::ui
