/*
 * Reads one catalogue record's bytes for preview on a worker thread, sorts them into a picture,
 * text or binary data, and shows the result in a dialog. `start()` launches the read. The worker
 * builds a `Result` and posts it through the mailbox, so `show_result()` runs on the UI thread.
 * `show_result()` then switches the stacked widget to the page for that kind and fills in the
 * caption and notes. `HexModel` presents the bytes as a three-column table for the binary page.
 * The destructor stops and joins the worker.
 */
#include "ui/preview_window.hpp"

#include "scan/item_filter.hpp"
#include "ui/ui_thread.hpp"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>

namespace kestrova::ui {

namespace {

// Bytes per hex row; the row count rounds up, so 33 bytes make (33 + 15) / 16 = 3 rows, the last
// holding one byte.
constexpr int hex_row_bytes = 16;

// Formats with a signature of their own: a reader that guesses from weaker hints
// (TGA, ICO, the Netpbm and X bitmaps) would take binary data or text for a picture.
bool shown_format(const QByteArray& format) {
    // The reader's format name is lowercased before the lookup; any format not listed falls
    // through to the text or hex page.
    static const QList<QByteArray> formats = {"png", "jpeg", "jpg", "gif", "bmp", "webp", "tiff", "tif", "svg"};
    return formats.contains(format.toLower());
}

// `none` gives an empty name; `show_result` only calls this for text, where the worker has already
// ruled `none` out.
QString encoding_name(recovery::text_encoding e) {
    switch (e) {
        case recovery::text_encoding::utf8:
            return QStringLiteral("UTF-8");
        case recovery::text_encoding::utf16le:
            return QStringLiteral("UTF-16 little-endian");
        case recovery::text_encoding::utf16be:
            return QStringLiteral("UTF-16 big-endian");
        case recovery::text_encoding::ansi:
            return QStringLiteral("ANSI code page (Windows-1252)");
        case recovery::text_encoding::none:
            break;
    }
    return {};
}

}  // namespace

HexModel::HexModel(QByteArray bytes, QObject* parent) : QAbstractTableModel(parent), bytes_(std::move(bytes)) {}

int HexModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a child index, which has no rows, so the table stays flat.
    return parent.isValid() ? 0 : static_cast<int>((bytes_.size() + hex_row_bytes - 1) / hex_row_bytes);
}

int HexModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant HexModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    // The row's first byte offset, shown in column 0 as eight hex digits: row 2 starts at 32,
    // shown as "00000020".
    const qsizetype from = static_cast<qsizetype>(index.row()) * hex_row_bytes;
    if (from >= bytes_.size()) return {};
    // Only the last row can be short: with 33 bytes, row 2 has n = 1.
    const qsizetype n = std::min<qsizetype>(hex_row_bytes, bytes_.size() - from);
    switch (index.column()) {
        case 0:
            return QStringLiteral("%1").arg(from, 8, 16, QLatin1Char('0'));
        case 1: {
            QString s;
            s.reserve(hex_row_bytes * 3 + 1);
            for (qsizetype i = 0; i < n; ++i) {
                // An extra space before the ninth byte splits the row into two groups of eight;
                // `trimmed()` then drops the space left after the last byte.
                if (i == 8) s += QLatin1Char(' ');
                s += QStringLiteral("%1 ").arg(static_cast<unsigned char>(bytes_[from + i]), 2, 16, QLatin1Char('0'));
            }
            return s.trimmed();
        }
        case 2: {
            QString s;
            for (qsizetype i = 0; i < n; ++i) {
                const auto c = static_cast<unsigned char>(bytes_[from + i]);
                // Only printable ASCII is shown as itself; every other byte becomes a dot.
                s += (c >= 0x20 && c < 0x7F) ? QLatin1Char(static_cast<char>(c)) : QLatin1Char('.');
            }
            return s;
        }
        default:
            return {};
    }
}

QVariant HexModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case 0:
            return QStringLiteral("Offset");
        case 1:
            return QStringLiteral("Hex");
        case 2:
            return QStringLiteral("Characters");
        default:
            return {};
    }
}

// What the worker hands the window: the bytes and how to show them.
struct PreviewWindow::Result {
    // Carries `ran`, `outcome`, `cut`, `size` and `messages`, which both the worker and
    // `show_result` consult.
    recovery::PreviewRead read;
    QByteArray bytes;
    // Stays `nothing` unless the worker finds something to show.
    Kind kind = Kind::nothing;
    QImage image;
    QByteArray image_format;
    QString text;
    recovery::text_encoding encoding = recovery::text_encoding::none;
};

// Only builds the widgets; nothing is read until `start()` is called.
PreviewWindow::PreviewWindow(GuiDocument& doc, std::size_t record, const QString& name, const QString& chance,
                             recovery::RecoverHooks* hooks, QWidget* parent)
    : QDialog(parent), gdoc_(doc), record_(record), chance_(chance), hooks_(hooks) {
    setWindowTitle(QStringLiteral("Preview - ") + name);
    auto* column = new QVBoxLayout(this);
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("preview_caption"));
    QFont bold = caption_->font();
    bold.setBold(true);
    caption_->setFont(bold);
    notes_ = new QLabel(this);
    notes_->setObjectName(QStringLiteral("preview_notes"));
    notes_->setWordWrap(true);
    notes_->setTextFormat(Qt::PlainText);
    notes_->hide();
    stack_ = new QStackedWidget(this);
    reading_label_ = new QLabel(QStringLiteral("Reading the file..."), stack_);
    reading_label_->setAlignment(Qt::AlignCenter);
    text_ = new QPlainTextEdit(stack_);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    image_area_ = new QScrollArea(stack_);
    image_ = new QLabel(image_area_);
    image_->setAlignment(Qt::AlignCenter);
    image_area_->setWidget(image_);
    image_area_->setWidgetResizable(true);
    hex_ = new QTreeView(stack_);
    hex_->setRootIsDecorated(false);
    hex_->setUniformRowHeights(true);
    hex_->setItemsExpandable(false);
    hex_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The reading label is added first, so it is the page shown until a result arrives.
    for (QWidget* w : {static_cast<QWidget*>(reading_label_), static_cast<QWidget*>(text_),
                       static_cast<QWidget*>(image_area_), static_cast<QWidget*>(hex_)})
        stack_->addWidget(w);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(caption_);
    column->addWidget(notes_);
    column->addWidget(stack_, 1);
    column->addWidget(buttons);
    // Replaced by the caption that `show_result` sets.
    caption_->setText(QStringLiteral("Reading ") + name + QStringLiteral("..."));
    resize(720, 520);
}

PreviewWindow::~PreviewWindow() {
    // The read ends at its next write into memory; while this thread waits for it, the
    // background scan's calls to it give up instead of waiting.
    stop_ = true;
    GateClosed waiting;
    if (worker_.joinable()) worker_.join();
}

void PreviewWindow::start() {
    // Since the worker is joined only in the destructor, a second call returns at once and a
    // window reads its record at most once.
    if (worker_.joinable()) return;
    worker_ = std::jthread([this] {
        // Shared, so the posted callback can still hold the result after the worker's lambda has
        // returned.
        auto result = std::make_shared<Result>();
        CUdxDoc& doc = gdoc_.doc();
        recovery::RecoverySink quiet;
        recovery::RecoveryState state;
        // A fresh state and sink for each preview, so nothing here is shared with a recovery.
        recovery::RecoveryContext ctx{doc, doc, doc, state, quiet, &doc};
        // At most `cap` bytes are read, and `stop_` lets the destructor cut the read short.
        result->read = recovery::read_for_preview(gdoc_.app(), ctx, record_, cap, &stop_, hooks_);
        const auto& b = result->read.bytes;
        result->bytes = QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
        // An empty read still counts when the outcome is `outcome_written`: an empty written file
        // goes on to the text check instead of showing "Nothing to show".
        if (!result->read.ran || (result->bytes.isEmpty() && result->read.outcome != recovery::outcome_written)) {
            result->kind = Kind::nothing;
        } else {
            QBuffer buffer(&result->bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            // The format comes from the bytes themselves, not from the file's name.
            reader.setDecideFormatFromContent(true);
            if (reader.canRead() && shown_format(reader.format())) {
                result->image_format = reader.format();
                result->image = reader.read();
            }
            // A failed decode leaves the image null, so the bytes fall back to the text or hex
            // check.
            if (!result->image.isNull()) {
                result->kind = Kind::image;
            } else {
                result->encoding = recovery::guess_text_encoding(b, result->read.cut);
                if (result->encoding != recovery::text_encoding::none) {
                    result->kind = Kind::text;
                    result->text = QString::fromStdString(recovery::text_as_utf8(b, result->encoding));
                } else {
                    result->kind = Kind::hex;
                }
            }
        }
        // The callback captures `this`; the destructor joins the worker, so the thread never
        // outlives the window.
        mailbox_->post([this, result] { show_result(*result); });
    });
}

void PreviewWindow::show_result(Result& r) {
    kind_ = r.kind;
    bytes_ = r.bytes;
    QStringList notes;
    const std::string word = chance_word(chance_.toStdString());
    // No note for a plain chance. "good" alone is plain, while "good; ..." or "poor" adds the
    // warning.
    const bool plain = (word == "perfect" || word == "good" || word == "empty") && !chance_.contains(QLatin1Char(';'));
    if (!chance_.isEmpty() && !plain)
        notes << QStringLiteral(
                     "Recovery chances: %1. This is what a recovery would write; it may not be the "
                     "file's data.")
                     .arg(chance_);
    if (r.read.cut)
        notes << QStringLiteral("Only the first %1 MiB of the file's %2 bytes are shown.")
                     .arg(cap >> 20)
                     .arg(QLocale::system().toString(static_cast<qulonglong>(r.read.size)));
    for (const recovery::RecoverMessage& m : r.read.messages) notes << QString::fromStdString(m.text).trimmed();
    notes_->setText(notes.join(QLatin1Char('\n')));
    // With no notes the label is hidden, and `notes()` returns an empty string.
    notes_->setVisible(!notes.isEmpty());

    const QString size = QLocale::system().toString(static_cast<qulonglong>(r.bytes.size()));
    switch (r.kind) {
        case Kind::image: {
            QPixmap pixmap = QPixmap::fromImage(r.image);
            // At least 640 x 400, so a viewport that is not yet laid out does not shrink the
            // picture to almost nothing.
            const QSize room = image_area_->viewport()->size().expandedTo(QSize(640, 400));
            QString scale;
            if (pixmap.width() > room.width() || pixmap.height() > room.height()) {
                pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                // The percentage comes from the widths: a 2000-pixel-wide picture scaled to 640 is
                // shown at 32 %. `std::max` keeps the divisor at least 1.
                scale = QStringLiteral(", shown at %1 %").arg(100 * pixmap.width() / std::max(1, r.image.width()));
            }
            image_->setPixmap(pixmap);
            caption_->setText(QStringLiteral("%1 image, %2 x %3 pixels%4")
                                  .arg(QString::fromLatin1(r.image_format.toUpper()))
                                  .arg(r.image.width())
                                  .arg(r.image.height())
                                  .arg(scale));
            stack_->setCurrentWidget(image_area_);
            break;
        }
        case Kind::text:
            text_->setPlainText(r.text);
            caption_->setText(r.bytes.isEmpty()
                                  ? QStringLiteral("The file is empty.")
                                  : QStringLiteral("Text, %1 (%2 bytes)").arg(encoding_name(r.encoding), size));
            stack_->setCurrentWidget(text_);
            break;
        case Kind::hex:
            // The model is parented to `hex_`, so the view's lifetime governs it.
            hex_->setModel(new HexModel(r.bytes, hex_));
            {
                // Fixed widths: sizing to the contents would format every row.
                const QFontMetrics fm(hex_->font());
                // Padding of 24 pixels is added to each measured width.
                hex_->setColumnWidth(0, fm.horizontalAdvance(QStringLiteral("00000000")) + 24);
                // Sized for 49 characters: 16 bytes of three characters each, plus the group gap.
                hex_->setColumnWidth(1, fm.horizontalAdvance(QString(hex_row_bytes * 3 + 1, QLatin1Char('0'))) + 24);
            }
            caption_->setText(QStringLiteral("Binary data, %1 bytes").arg(size));
            stack_->setCurrentWidget(hex_);
            break;
        case Kind::nothing:
        // `reading` should not reach here; it is shown the same way as `nothing`.
        case Kind::reading:
            reading_label_->setText(QString());
            caption_->setText(QStringLiteral("Nothing to show."));
            stack_->setCurrentWidget(reading_label_);
            break;
    }
    // Emitted after every result, including "Nothing to show".
    emit loaded();
}

QString PreviewWindow::notes() const {
    return notes_->text();
}

QString PreviewWindow::caption() const {
    return caption_->text();
}

}  // namespace kestrova::ui
