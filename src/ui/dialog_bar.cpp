/*
 * Lays out the bottom bar in one row: Recover, the status label, the progress bar and the stop
 * button. Only the label and the progress bar take stretch, so extra width is shared between those
 * two.
 */
#include "ui/dialog_bar.hpp"

#include <QHBoxLayout>

namespace kestrova::ui {

DialogBar::DialogBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    recover_ = new QPushButton(QStringLiteral("Recover"), this);
    recover_->setObjectName(QStringLiteral("button1003"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("text1002"));
    status_->setMinimumWidth(220);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress1000"));
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setMaximumWidth(200);
    // The stop button gets no caption here; its minimum width keeps it visible while empty.
    stop_ = new QPushButton(this);
    stop_->setObjectName(QStringLiteral("button1001"));
    stop_->setMinimumWidth(60);
    row->addWidget(recover_);
    row->addWidget(status_, 1);
    row->addWidget(progress_, 1);
    row->addWidget(stop_);
}

}  // namespace kestrova::ui
