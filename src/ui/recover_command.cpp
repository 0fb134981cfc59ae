/*
 * Drives one recovery from the user's request to the results window, on the UI thread. run()
 * checks that a scan exists and is idle, gathers the selected list rows or else the tree item, and
 * asks for a destination. It then hands over to recover(), which calls run_recovery on a worker
 * thread while the modal recovering window keeps the event loop going. show_results() builds the
 * results window, whose report and save callbacks make the JSON report on another worker through
 * report_json().
 */
#include "ui/recover_command.hpp"

#include "catalogue/catalogue_paths.hpp"
#include "recovery/destination.hpp"
#include "recovery/recovery_report.hpp"
#include "recovery/written_file_warnings.hpp"
#include "ui/destination_dialog.hpp"
#include "ui/list_view.hpp"
#include "ui/recovering_window.hpp"
#include "ui/results_window.hpp"
#include "ui/settings.hpp"
#include "ui/tree_view.hpp"
#include "ui/ui_thread.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>

#include <thread>

namespace kestrova::ui {

namespace {

// Falls back to the root alone when the mount table cannot be read; otherwise mounted_file_systems
// parses its text.
std::vector<std::string> host_mount_points() {
    QFile f(QStringLiteral("/proc/self/mounts"));
    if (!f.open(QIODevice::ReadOnly)) return {"/"};
    return mounted_file_systems(f.readAll().toStdString());
}

}  // namespace

RecoverCommand::RecoverCommand(GuiDocument& doc, CUdxTreeView& tree, CUdxListView& list, QWidget* window)
    : QObject(window), gdoc_(doc), tree_(tree), list_(list), window_(window) {
    show_message = [this](message_level level, const QString& text) {
        if (level == message_level::warning)
            QMessageBox::warning(window_, QString::fromLatin1(app_title), text);
        else
            QMessageBox::information(window_, QString::fromLatin1(app_title), text);
    };
    run_destination_dialog = [](DestinationDialog& d) { d.exec(); };
    run_results_window = [](RecoveryResultsWindow& w) { w.exec(); };
    // The active pane: the last of the two that had the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (QWidget* w = now; w != nullptr; w = w->parentWidget()) {
            if (w == &tree_) tree_active_ = true;
            if (w == &list_) tree_active_ = false;
            if (w == &tree_ || w == &list_) return;
        }
    });
}

void RecoverCommand::run(bool tree_is_active) {
    // A second call during a run does nothing.
    if (running_) return;
    CUdxDoc& doc = gdoc_.doc();
    // Reset before any check, so a cancel left over from an earlier run cannot end this one.
    doc.cancel_recovery = 0;
    if (!scanned_before()) {
        show_message(message_level::information, QString::fromLatin1(recovery::message_scan_first));
        return;
    }
    // The first scan owns the catalogue until it is over.
    if (doc.scanner_idle == 0 || doc.current_drive == nullptr) return;

    recovery::RecoverRequest request;
    // Rows of another drive or an earlier scan name records of a catalogue that is
    // gone: they are dropped, never read from the drive scanned now.
    if (!list_.rows_current()) list_.show_folder(-1, -1);
    request.rows = list_.selected_records();
    // With no selected rows the tree's item is used instead: validate_tree_recovery returning 0
    // shows a message, 10 ends quietly, and any other value goes on.
    if (request.rows.empty()) {
        const int v = tree_.validate_tree_recovery(tree_is_active);
        if (v == 0) {
            show_message(message_level::information, QString::fromLatin1(recovery::message_select_items));
            return;
        }
        if (v == 10) return;
        const std::int32_t code = CUdxTreeView::code_of(tree_.currentItem());
        // Codes below 64 give item 0 and others are divided by 64, so code 640 gives item 10; item
        // 0 is later left out of the report's item list.
        request.tree_item = static_cast<std::size_t>(code >= 64 ? code / 64 : 0);
    }

    // source stays default when the drive cannot be opened or has no backing file.
    recovery::scanned_source source;
    platform::open_error err{};
    if (auto src = gdoc_.app().host.open(doc.current_drive->letter, err))
        if (const auto* file = src->backing_file())  // a partition or a disk image too
            source = recovery::identify_scanned_source(*file);
    {
        // The dialog lives in this block only, so it is gone before the run starts.
        DestinationDialog dialog(source, host_mount_points(), window_);
        dialog.warn = [this](const QString& t) { show_message(message_level::warning, t); };
        // The last destination, of this session or kept from an earlier one, offered first.
        if (last_destination.isEmpty())
            last_destination = program_settings().value(QString::fromLatin1(setting_destination)).toString();
        dialog.offer(last_destination);
        run_destination_dialog(dialog);
        // Either cancel signal ends the command without a run, and nothing is saved.
        if (dialog.destination_cancelled || dialog.result() != QDialog::Accepted) return;
        request.destination = dialog.destination_path;
        // The choice is kept for the session, stored in the settings and reported by the signal,
        // all before the run begins.
        last_destination = QString::fromStdString(dialog.destination_path);
        program_settings().setValue(QString::fromLatin1(setting_destination), last_destination);
        emit destination_chosen(last_destination);
    }
    recover(request, source);
}

void RecoverCommand::recover(const recovery::RecoverRequest& request, const recovery::scanned_source& source) {
    CUdxDoc& doc = gdoc_.doc();
    // running_ stays set until this method ends, so run() refuses to start another recovery
    // meanwhile.
    running_ = true;
    RecoveringWindow window(window_);
    // The cancel button only sets the document's flag, the same one run() clears before each run.
    window.on_cancel = [&doc] { doc.cancel_recovery = 1; };
    QtRecoverySink sink(&window, {doc, doc, doc});
    recovery::RecoveryContext ctx{doc, doc, doc, doc, sink, &doc};
    recovery::RecoverHooks* hooks = background_hooks ? background_hooks() : nullptr;
    recovery::RecoverReport report;
    bool over = false;  // UI thread only
    // Before the run starts: the hook may set the sink's callbacks, which the run reads.
    if (on_recovering_window) on_recovering_window(window, sink);
    // report, window and over live on this stack and are captured by reference; this holds because
    // the worker is joined below before they go out of scope.
    std::jthread worker([&] {
        report = recovery::run_recovery(gdoc_.app(), ctx, request, hooks);
        on_ui_thread(
            window.mailbox(),
            [&window, &over] {
                over = true;
                window.finish();
            },
            false);
    });
    // exec's event loop runs the posted lambda, which sets over and finishes the window, and that
    // ends exec. The flag skips exec when this has already happened.
    if (!over) window.exec();
    // The worker is joined only after the window has closed, so report is complete before it is
    // read.
    worker.join();
    window.hide();

    // A run that never started gets no results window; its messages appear one box each.
    if (report.ran)
        show_results(request, source, report, sink.files());
    else  // refused before anything was recovered
        for (const recovery::RecoverMessage& m : report.messages)
            show_message(m.warning ? message_level::warning : message_level::information,
                         QString::fromStdString(m.text));
    running_ = false;
    emit finished();
}

void RecoverCommand::show_results(const recovery::RecoverRequest& request, const recovery::scanned_source& source,
                                  const recovery::RecoverReport& report, const std::vector<RecoveredFile>& files) {
    std::vector<RecoveryResultsWindow::Message> messages;
    for (const recovery::RecoverMessage& m : report.messages)
        messages.push_back(
            {m.warning ? message_level::warning : message_level::information, QString::fromStdString(m.text)});
    std::vector<RecoveryResultsWindow::Warning> warnings;
    // Stays true when every warning starts with the incomplete-copy prefix, and also when there
    // are no warnings at all. One incomplete warning plus one warning of another kind switches the
    // heading to the doubtful one.
    bool all_incomplete = true;
    for (const RecoveredFile& f : files) {
        // Files with no output have nothing to name in the list and are skipped.
        if (!f.output) continue;
        for (const std::string& w : f.warnings) {
            warnings.push_back({QString::fromStdString(f.output->display()), QString::fromStdString(w)});
            all_incomplete = all_incomplete && w.starts_with(recovery::incomplete_copy_prefix);
        }
    }
    const char* heading = all_incomplete ? text_incomplete_copies : text_doubtful_copies;
    RecoveryResultsWindow window(recovery::everything_written(report.outcome), std::move(messages),
                                 QString::fromLatin1(heading), warnings, window_);
    // The report is made when asked for: the written files are read back for their digests.
    window.report = [this, &request, &report, &files] {
        return recovery::report_text(report_json(request, report, files));
    };
    // Returns false with error set when the file cannot be created by report_file::create or
    // cannot be written.
    window.save = [this, &request, &report, &files, &source](const std::string& path, std::string& error) {
        std::optional<recovery::report_file> out = recovery::report_file::create(path, source, error);
        if (!out) return false;
        if (out->write(report_json(request, report, files))) return true;
        error = "the report could not be written";
        return false;
    };
    run_results_window(window);
}

nlohmann::ordered_json RecoverCommand::report_json(const recovery::RecoverRequest& request,
                                                   const recovery::RecoverReport& report,
                                                   const std::vector<RecoveredFile>& files) {
    // Made on a thread of its own: it reads the written files back for their digests,
    // and waits for the catalogue's lock, which a tree redraw may hold while it waits
    // for this thread. The window keeps painting meanwhile; the user's input waits.
    nlohmann::ordered_json out;
    // The nested loop excludes only user input; it quits when the worker posts to done, a mailbox
    // with no parent.
    QEventLoop loop;
    UiMailbox done(nullptr);
    std::jthread worker([&] {
        out = build_report(request, report, files);
        done.post([&loop] { loop.quit(); });
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The join follows the loop, so out is filled before it is returned.
    worker.join();
    return out;
}

nlohmann::ordered_json RecoverCommand::build_report(const recovery::RecoverRequest& request,
                                                    const recovery::RecoverReport& report,
                                                    const std::vector<RecoveredFile>& files) {
    CUdxDoc& doc = gdoc_.doc();
    const AppContext& app = gdoc_.app();
    std::vector<recovery::file_result> results;
    results.reserve(files.size());
    for (const RecoveredFile& f : files) {
        recovery::file_result r;
        r.index = f.index;
        r.outcome = f.outcome;
        r.warnings = f.warnings;
        r.times_set = f.times_set;
        if (f.output) {
            r.output = f.output->display();
            r.host = f.output->host();
            // A digest is taken only when the output has a host path.
            if (r.host) r.digest = recovery::digest_file(*r.host);
        }
        results.push_back(std::move(r));
    }
    // The background sweep may be adding to the catalogue: read it under its lock.
    std::lock_guard lock(doc.catalogue_mutex);
    // Digests are computed before this lock is taken, so reading the written files back does not
    // hold the catalogue.
    const Catalogue& cat = *doc.catalogue;
    std::vector<std::string> items;
    const catalogue_paths paths(cat);
    for (std::size_t index : request.rows) items.push_back(paths.path(index));
    if (request.tree_item && *request.tree_item != 0) items.push_back(paths.path(*request.tree_item));
    const platform::host_drive* host =
        doc.current_drive != nullptr ? app.host.find(doc.current_drive->letter) : nullptr;
    // Codes below 2 give drive 0 and others drop by 2, so code 4 gives 2.
    const auto drive = static_cast<std::size_t>(std::max(doc.current_drive_code - 2, 0));
    recovery::ChanceEvaluation eval;
    return recovery::recovery_report(
        {app, {doc, doc, doc}, drive, eval, "kestrova", KESTROVA_VERSION},
        {host != nullptr ? host->path : std::string(), request.destination, items, nlohmann::ordered_json::object()},
        report, results);
}

}  // namespace kestrova::ui
