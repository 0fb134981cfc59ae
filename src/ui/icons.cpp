/*
 * Paints the tree, list and program pictures with QPainter on transparent 32-pixel canvases and
 * returns them as QIcons. Helpers draw a folder, page, drive or message picture, which may be
 * topped by a cross or question mark. make_tree_image and make_list_image map the engine's image
 * indexes and record kinds to those pictures. tree_image and list_image build each table on their
 * first call and afterwards return entries from it; list_image's folder kinds call tree_image, so
 * building the list table also builds the tree table.
 */
#include "ui/icons.hpp"

#include <array>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kestrova::ui {

namespace {

constexpr int canvas = 32;  // drawn at twice the 16-pixel size; QIcon scales

// What draw_mark paints over the lower right of a picture; none paints nothing.
enum class mark { none, cross, question };

QPixmap blank() {
    QPixmap p(canvas, canvas);
    p.fill(Qt::transparent);
    return p;
}

void draw_mark(QPainter& g, mark m) {
    if (m == mark::cross) {
        g.setPen(QPen(QColor(200, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(18, 16, 28, 26);
        g.drawLine(28, 16, 18, 26);
    } else if (m == mark::question) {
        // The disc has no outline; a pen is set again only for the glyph.
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(40, 90, 200));
        g.drawEllipse(QRectF(16, 14, 15, 15));
        g.setPen(QPen(Qt::white, 2.5));
        QFont f = g.font();
        f.setPixelSize(13);
        f.setBold(true);
        g.setFont(f);
        g.drawText(QRectF(16, 14, 15, 15), Qt::AlignCenter, QStringLiteral("?"));
    }
}

// open draws a slanted front face over the back, closed a flat rectangle. The back and tab take a
// darker shade of body so the front stands out, and the mark is drawn last so it sits on top.
QPixmap folder(bool open, QColor body, mark m) {
    QPixmap p = blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(body.darker(160), 1.5));
    g.setBrush(body.darker(115));
    QPainterPath tab;
    tab.moveTo(2, 8);
    tab.lineTo(11, 8);
    tab.lineTo(14, 11);
    tab.lineTo(29, 11);
    tab.lineTo(29, 26);
    tab.lineTo(2, 26);
    tab.closeSubpath();
    g.drawPath(tab);
    g.setBrush(body);
    if (open) {
        QPolygonF front;
        front << QPointF(6, 15) << QPointF(31, 15) << QPointF(27, 26) << QPointF(2, 26);
        g.drawPolygon(front);
    } else {
        g.drawRect(QRectF(2, 13, 27, 13));
    }
    draw_mark(g, m);
    return p;
}

// kind follows the tree indexes: 9 floppy, 12 CD-ROM, 11 removable (green, with a slot on top),
// and any other value, 10 among them, the grey fixed disk.
QPixmap drive(int kind) {
    QPixmap p = blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case 9:  // floppy
        g.setPen(QPen(QColor(30, 30, 60), 1.5));
        g.setBrush(QColor(60, 70, 120));
        g.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
        g.setBrush(QColor(200, 200, 210));
        g.drawRect(QRectF(9, 4, 14, 9));
        g.setBrush(Qt::white);
        g.drawRect(QRectF(8, 17, 16, 11));
        break;
    case 12:  // CD-ROM
        g.setPen(QPen(QColor(90, 90, 90), 1.5));
        g.setBrush(QColor(215, 215, 225));
        g.drawEllipse(QRectF(3, 3, 26, 26));
        g.setBrush(Qt::white);
        g.drawEllipse(QRectF(12, 12, 8, 8));
        break;
    default: {  // fixed (10) and removable (11) disks
        const QColor body = kind == 11 ? QColor(70, 140, 90) : QColor(150, 150, 160);
        g.setPen(QPen(body.darker(170), 1.5));
        g.setBrush(body);
        g.drawRoundedRect(QRectF(2, 10, 28, 14), 3, 3);
        g.setBrush(QColor(60, 220, 60));
        g.setPen(Qt::NoPen);
        g.drawEllipse(QRectF(23, 15, 4, 4));
        if (kind == 11) {
            g.setBrush(QColor(200, 200, 200));
            g.drawRect(QRectF(8, 5, 10, 5));
        }
        break;
    }
    }
    return p;
}

QPixmap message() {
    QPixmap p = blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(30, 70, 160), 1.5));
    g.setBrush(QColor(70, 120, 220));
    g.drawEllipse(QRectF(3, 3, 26, 26));
    g.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(16, 14), QPointF(16, 23));
    // With the round-capped pen, a single point becomes the dot above the stroke.
    g.drawPoint(QPointF(16, 9));
    return p;
}

QPixmap file(mark m, QColor sheet) {
    QPixmap p = blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(90, 90, 90), 1.5));
    g.setBrush(sheet);
    QPolygonF page;
    page << QPointF(6, 2) << QPointF(20, 2) << QPointF(26, 8) << QPointF(26, 30) << QPointF(6, 30);
    g.drawPolygon(page);
    g.setPen(QPen(QColor(160, 160, 170), 1.5));
    // Draws four text lines, at y 12, 16, 20 and 24.
    for (int y = 12; y <= 24; y += 4) g.drawLine(10, y, 22, y);
    draw_mark(g, m);
    return p;
}

// Yellow is used for folders in use and deleted ones, grey for the question-marked ones.
const QColor yellow(240, 200, 80);
const QColor grey(170, 170, 180);

}  // namespace

// Drawn once a program (the tree holds one icon per folder node: 100,000 folders would
// otherwise hold 100,000 copies of the same few pictures). Made on first use on the UI
// thread and kept to the end: pixmaps must not outlive the application object's rules.
static QIcon make_tree_image(int index) {
    // Indexes 1, 2 and 8 have no picture and fall through to the empty icon, as do any above 13.
    switch (index) {
    case 0: return QIcon(folder(true, yellow, mark::none));
    case 3: return QIcon(folder(false, yellow, mark::none));
    case 4: return QIcon(folder(false, yellow, mark::cross));
    case 5: return QIcon(folder(true, yellow, mark::cross));
    case 6: return QIcon(folder(false, grey, mark::question));
    case 7: return QIcon(folder(true, grey, mark::question));
    case 9:
    case 10:
    case 11:
    case 12: return QIcon(drive(index));
    case 13: return QIcon(message());
    default: return {};
    }
}

QIcon tree_image(int index) {
    constexpr int count = 14;
    // The function-local static runs this lambda once. The table is never deleted, so no QIcon is
    // destroyed at exit.
    static const auto* const icons = [] {
        auto* all = new std::array<QIcon, count>;
        for (int i = 0; i < count; ++i) (*all)[static_cast<std::size_t>(i)] = make_tree_image(i);
        return all;
    }();
    // Negative or too-large indexes give an empty icon instead of reading outside the table.
    return index >= 0 && index < count ? (*icons)[static_cast<std::size_t>(index)] : QIcon();
}

// Kinds 3, 4 and 6 reuse the tree pictures with the same numbers; kind 2 is a page with a cross,
// and kind 8 a plain page.
static QIcon make_list_image(int kind) {
    switch (kind) {
    case 2: return QIcon(file(mark::cross, QColor(250, 250, 250)));
    case 3: return tree_image(3);
    case 4: return tree_image(4);
    case 6: return tree_image(6);
    case 8: return QIcon(file(mark::none, QColor(250, 250, 250)));
    default: return {};
    }
}

QIcon list_image(int kind) {
    constexpr int count = 9;
    static const auto* const icons = [] {
        auto* all = new std::array<QIcon, count>;
        for (int i = 0; i < count; ++i) (*all)[static_cast<std::size_t>(i)] = make_list_image(i);
        return all;
    }();
    return kind >= 0 && kind < count ? (*icons)[static_cast<std::size_t>(kind)] : QIcon();
}

QIcon app_icon() {
    // A disk with a green arrow bringing a file back up.
    QPixmap p = drive(10);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(40, 160, 60));
    QPolygonF arrow;
    arrow << QPointF(16, 0) << QPointF(25, 9) << QPointF(19, 9) << QPointF(19, 16) << QPointF(13, 16)
          << QPointF(13, 9) << QPointF(7, 9);
    g.drawPolygon(arrow);
    return QIcon(p);
}

}  // namespace kestrova::ui
