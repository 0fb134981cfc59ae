/*
 * Builds the dialog that reports a finished recovery: a bold summary line shown only when not
 * everything was written, one icon and text row per message, and a path/warning table. The table
 * and its caption are hidden when there are no warnings. Copy and Save go through the report and
 * save callbacks, which the owner supplies. They also use ask_save_path and notify, which get
 * dialog-based defaults here and can be replaced afterwards.
 */
#include "ui/results_window.hpp"

#include "ui/gui_document.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kestrova::ui {

RecoveryResultsWindow::RecoveryResultsWindow(bool all_written, std::vector<Message> messages, const QString& heading,
                                             const std::vector<Warning>& warnings, QWidget* parent)
    : QDialog(parent), messages_(std::move(messages)) {
    setWindowTitle(QString::fromLatin1(text_results_title));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);

    summary_ = new QLabel(QString::fromLatin1(text_not_all_written), this);
    QFont bold = summary_->font();
    bold.setBold(true);
    summary_->setFont(bold);
    summary_->setWordWrap(true);
    // Hidden rather than left out, so summary() always returns a label.
    summary_->setVisible(!all_written);
    layout->addWidget(summary_);

    // Icons are sized like the style's message-box icons and chosen by level: warning or
    // information.
    const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    for (const Message& m : messages_) {
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(this);
        icon->setPixmap(style()
                            ->standardIcon(m.level == message_level::warning ? QStyle::SP_MessageBoxWarning
                                                                             : QStyle::SP_MessageBoxInformation,
                                           nullptr, this)
                            .pixmap(icon_size, icon_size));
        icon->setAlignment(Qt::AlignTop);
        row->addWidget(icon);
        auto* text = new QLabel(m.text, this);
        // Plain text, so message characters are never read as markup.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(text, 1);
        layout->addLayout(row);
    }

    heading_ = new QLabel(heading, this);
    heading_->setTextFormat(Qt::PlainText);
    layout->addWidget(heading_);
    // Rows are sized up front, one per warning; each cell is then filled, with column 0 holding
    // the path.
    table_ = new QTableWidget(static_cast<int>(warnings.size()), 2, this);
    table_->setHorizontalHeaderLabels(
        {QString::fromLatin1(text_results_path), QString::fromLatin1(text_results_warning)});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setWordWrap(false);
    // Fixed row height: one line of the font plus 8 pixels of padding.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().lineSpacing() + 8);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        const int r = static_cast<int>(i);
        for (int c = 0; c < 2; ++c) {
            const QString& t = c == 0 ? warnings[i].path : warnings[i].text;
            auto* item = new QTableWidgetItem(t);
            item->setToolTip(t);  // cut texts are read in full here
            table_->setItem(r, c, item);
        }
    }
    table_->resizeColumnToContents(0);
    // Column 0 fits its paths but is capped at 360 pixels; the warning column takes the rest as
    // the stretching last section.
    table_->setColumnWidth(0, std::min(table_->columnWidth(0), 360));
    layout->addWidget(table_, 1);
    heading_->setVisible(!warnings.empty());
    table_->setVisible(!warnings.empty());
    // Without the table, a stretch keeps the buttons at the bottom of the window.
    if (warnings.empty()) layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    copy_ = buttons->addButton(QString::fromLatin1(text_results_copy), QDialogButtonBox::ActionRole);
    save_ = buttons->addButton(QString::fromLatin1(text_results_save), QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QString::fromLatin1(text_results_close), QDialogButtonBox::AcceptRole);
    close->setDefault(true);
    connect(copy_, &QPushButton::clicked, this, &RecoveryResultsWindow::copy_report);
    connect(save_, &QPushButton::clicked, this, &RecoveryResultsWindow::save_report);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);

    // The file dialog itself does not ask before an existing file is chosen; what happens then is
    // left to save.
    ask_save_path = [this] {
        return QFileDialog::getSaveFileName(this, QString::fromLatin1(text_results_save_caption), QString(),
                                            QString::fromLatin1(text_results_save_filter), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    notify = [this](message_level level, const QString& text) {
        if (level == message_level::warning)
            QMessageBox::warning(this, QString::fromLatin1(app_title), text);
        else
            QMessageBox::information(this, QString::fromLatin1(app_title), text);
    };
    // Wide enough for a path and its warning; the table scrolls beyond that.
    resize(warnings.empty() ? std::max(sizeHint().width(), 480) : 720, warnings.empty() ? sizeHint().height() : 480);
}

void RecoveryResultsWindow::copy_report() {
    // Nothing is copied and no notice is shown when there is no report callback or it returns
    // empty text.
    const std::string text = report ? report() : std::string();
    if (text.empty()) return;
    QApplication::clipboard()->setText(QString::fromStdString(text));
    notify(message_level::information, QString::fromLatin1(text_results_copied));
}

void RecoveryResultsWindow::save_report() {
    const QString path = ask_save_path();
    // A cancelled dialog (empty path) or a missing save callback ends silently.
    if (path.isEmpty() || !save) return;
    std::string error;
    if (!save(path.toStdString(), error))
        notify(message_level::warning, QString::fromLatin1(text_results_not_saved) + QLatin1Char('\n') + path +
                                           QStringLiteral(": ") + QString::fromStdString(error));
}

}  // namespace kestrova::ui
