#include "ui/recover_command.hpp"

#include "recovery/destination.hpp"
#include "ui/destination_dialog.hpp"
#include "ui/list_view.hpp"
#include "ui/recovering_window.hpp"
#include "ui/tree_view.hpp"
#include "ui/ui_thread.hpp"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <thread>

namespace kestrova::ui {

namespace {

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
    if (running_) return;
    CUdxDoc& doc = gdoc_.doc();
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
    if (request.rows.empty()) {
        const int v = tree_.validate_tree_recovery(tree_is_active);
        if (v == 0) {
            show_message(message_level::information, QString::fromLatin1(recovery::message_select_items));
            return;
        }
        if (v == 10) return;
        const std::int32_t code = CUdxTreeView::code_of(tree_.currentItem());
        request.tree_item = static_cast<std::size_t>(code >= 64 ? code / 64 : 0);
    }

    recovery::scanned_source source;
    platform::open_error err{};
    if (auto src = gdoc_.app().host.open(doc.current_drive->letter, err))
        if (const auto* file = src->backing_file())  // a partition or a disk image too
            source = recovery::identify_scanned_source(*file);
    {
        DestinationDialog dialog(source, host_mount_points(), window_);
        dialog.warn = [this](const QString& t) { show_message(message_level::warning, t); };
        dialog.offer(last_destination);
        run_destination_dialog(dialog);
        if (dialog.destination_cancelled || dialog.result() != QDialog::Accepted) return;
        request.destination = dialog.destination_path;
        last_destination = QString::fromStdString(dialog.destination_path);
        emit destination_chosen(last_destination);
    }
    recover(request);
}

void RecoverCommand::recover(const recovery::RecoverRequest& request) {
    CUdxDoc& doc = gdoc_.doc();
    running_ = true;
    RecoveringWindow window(window_);
    window.on_cancel = [&doc] { doc.cancel_recovery = 1; };
    QtRecoverySink sink(&window, {doc, doc, doc});
    recovery::RecoveryContext ctx{doc, doc, doc, doc, sink, &doc};
    recovery::RecoverHooks* hooks = background_hooks ? background_hooks() : nullptr;
    recovery::RecoverReport report;
    bool over = false;  // UI thread only
    // Before the run starts: the hook may set the sink's callbacks, which the run reads.
    if (on_recovering_window) on_recovering_window(window, sink);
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
    if (!over) window.exec();
    worker.join();
    window.hide();

    for (const recovery::RecoverMessage& m : report.messages)
        show_message(m.warning ? message_level::warning : message_level::information, QString::fromStdString(m.text));
    if (report.ran) report_warnings(sink);
    running_ = false;
    emit finished();
}

void RecoverCommand::report_warnings(QtRecoverySink& sink) {
    QStringList lines;
    bool all_incomplete = true;
    for (const RecoveredFile& f : sink.files()) {
        if (!f.output) continue;
        for (const std::string& w : f.warnings) {
            lines << QString::fromStdString(f.output->display() + ": " + w);
            all_incomplete = all_incomplete && w.starts_with(recovery::incomplete_copy_prefix);
        }
    }
    if (lines.isEmpty()) return;
    const char* heading = all_incomplete ? text_incomplete_copies : text_doubtful_copies;
    show_message(message_level::warning,
                 QString::fromLatin1(heading) + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
}

}  // namespace kestrova::ui
