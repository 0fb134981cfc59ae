#pragma once
// The recover command of the desktop program: reached from the dialog bar's "Recover",
// the Recover menu, the list's popup and the tree's popup items. Recovers the selected
// list rows, or else the folder or drive selected in the tree, into a folder chosen in
// the destination dialog. The run works on its own thread while the recovering window
// stays responsive; afterwards one results window shows the outcome messages in order
// and the files that are not complete copies, may hold another deleted file's data,
// or whose content is not what their extension promises. A run refused before it
// started shows its message in a box.
#include "platform/ui_sink.hpp"
#include "recovery/destination.hpp"
#include "recovery/recover_run.hpp"
#include "ui/gui_document.hpp"

#include <QObject>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

namespace kestrova::ui {

class CUdxListView;
class CUdxTreeView;
class DestinationDialog;
class RecoveringWindow;
class QtRecoverySink;
class RecoveryResultsWindow;
struct RecoveredFile;

inline constexpr const char* text_incomplete_copies = "These recovered files are not complete copies:";
// When some warning is of another kind (overlap, content).
inline constexpr const char* text_doubtful_copies = "These recovered files may not be what was deleted:";

class RecoverCommand : public QObject {
    Q_OBJECT
public:
    RecoverCommand(GuiDocument& doc, CUdxTreeView& tree, CUdxListView& list, QWidget* window);

    // Runs the command. tree_is_active: the tree was the active pane (its popup, or the
    // last pane with the focus).
    void run(bool tree_is_active);
    void run() { run(tree_active_); }
    bool running() const { return running_; }

    // Whether a scan was started since the program started.
    std::function<bool()> scanned_before = [] { return false; };
    // Pausing the background scan around the run: the scan controller's hooks, or null.
    std::function<recovery::RecoverHooks*()> background_hooks;
    // The destination chosen last, offered first by the next destination dialog. Kept
    // for the session; a settings store may set it at start and keep what
    // destination_chosen reports.
    QString last_destination;

    // Replaceable so that tests can drive and record them (defaults: modal dialog,
    // message boxes).
    std::function<void(message_level, const QString&)> show_message;
    std::function<void(DestinationDialog&)> run_destination_dialog;
    std::function<void(RecoveryResultsWindow&)> run_results_window;
    std::function<void(RecoveringWindow&, QtRecoverySink&)> on_recovering_window;

signals:
    void finished();
    // The user chose a destination (as typed) and the run goes on.
    void destination_chosen(const QString& path);

private:
    void recover(const recovery::RecoverRequest& request, const recovery::scanned_source& source);
    void show_results(const recovery::RecoverRequest& request, const recovery::scanned_source& source,
                      const recovery::RecoverReport& report, const std::vector<RecoveredFile>& files);
    // The recovery report (JSON); build_report runs on a thread of its own.
    nlohmann::ordered_json report_json(const recovery::RecoverRequest& request, const recovery::RecoverReport& report,
                                       const std::vector<RecoveredFile>& files);
    nlohmann::ordered_json build_report(const recovery::RecoverRequest& request, const recovery::RecoverReport& report,
                                        const std::vector<RecoveredFile>& files);

    GuiDocument& gdoc_;
    CUdxTreeView& tree_;
    CUdxListView& list_;
    QWidget* window_;
    bool tree_active_ = false;
    bool running_ = false;
};

}  // namespace kestrova::ui
