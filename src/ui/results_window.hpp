#pragma once
// The outcome of a recovery in one resizable window: a line at the top when not
// everything was written, the outcome messages in their order, and the files whose
// copies may not be what was deleted in a table (path, warning). Copy puts the
// recovery report (JSON, as `recover --report` writes it) on the clipboard; Save
// writes it to a new file.
#include "platform/ui_sink.hpp"

#include <QDialog>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace kestrova::ui {

inline constexpr const char* text_results_title = "Recovery Results";
inline constexpr const char* text_not_all_written = "Not everything was written: see the messages below.";
inline constexpr const char* text_results_path = "Path";
inline constexpr const char* text_results_warning = "Warning";
inline constexpr const char* text_results_copy = "Copy Report";
inline constexpr const char* text_results_save = "Save Report...";
inline constexpr const char* text_results_close = "Close";
inline constexpr const char* text_results_copied = "The report is on the clipboard.";
inline constexpr const char* text_results_save_caption = "Save Recovery Report";
inline constexpr const char* text_results_save_filter = "JSON files (*.json);;All files (*)";
inline constexpr const char* text_results_not_saved = "The report was not saved:";

class RecoveryResultsWindow : public QDialog {
    Q_OBJECT
public:
    struct Message {
        message_level level = message_level::information;
        QString text;
    };
    struct Warning {
        QString path, text;
    };

    // all_written: everything asked for was written completely. heading: the caption of
    // the warnings' table (shown only when there are warnings).
    RecoveryResultsWindow(bool all_written, std::vector<Message> messages, const QString& heading,
                          const std::vector<Warning>& warnings, QWidget* parent = nullptr);

    // The report's text (JSON); empty when it cannot be made.
    std::function<std::string()> report;
    // Creates and writes the report file; false with `error` set when that failed.
    std::function<bool(const std::string& path, std::string& error)> save;
    // Replaceable for tests: the file name to save to (empty: cancelled), and notices.
    std::function<QString()> ask_save_path;
    std::function<void(message_level, const QString&)> notify;

    void copy_report();
    void save_report();

    const std::vector<Message>& messages() const { return messages_; }
    QLabel* summary() const { return summary_; }
    QLabel* heading() const { return heading_; }
    QTableWidget* table() const { return table_; }
    QPushButton* copy_button() const { return copy_; }
    QPushButton* save_button() const { return save_; }

private:
    std::vector<Message> messages_;
    QLabel* summary_ = nullptr;
    QLabel* heading_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace kestrova::ui
