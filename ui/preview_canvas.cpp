/*
 * Keeps a list of items and redraws the widget from that list. Each change to the list asks Qt for
 * a repaint, and the paint handler walks the items in insertion order, so a later item covers an
 * earlier one.
 */
#include "ui/preview_canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

namespace morvelan {
namespace {
constexpr int BORDER = 1;
}

PreviewCanvas::PreviewCanvas(int width, int height, QWidget* parent) : QWidget(parent), area_(width, height) {
    // The border is added outside the requested area: 500 by 350 makes a widget of 502 by 352.
    setFixedSize(width + 2 * BORDER, height + 2 * BORDER);
}

void PreviewCanvas::add_text(QPoint centre, const QString& text, const QFont& font, const QColor& colour) {
    items_.push_back({Item::Kind::Text, centre, text, font, colour, {}, {}});
    update();
}

void PreviewCanvas::add_image(QPoint top_left, const QPixmap& image) {
    items_.push_back({Item::Kind::Image, top_left, {}, {}, {}, image, {}});
    update();
}

void PreviewCanvas::add_outline(const QPolygonF& points, const QColor& colour) {
    items_.push_back({Item::Kind::Outline, {}, {}, {}, colour, {}, points});
    update();
}

void PreviewCanvas::clear_items() {
    items_.clear();
    update();
}

void PreviewCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xd9, 0xd9, 0xd9));
    const QRect inside(BORDER, BORDER, area_.width(), area_.height());
    painter.fillRect(inside, Qt::white);
    // Clip before shifting: the clip is in widget coordinates, and it keeps items off the border.
    painter.setClipRect(inside);
    painter.translate(BORDER, BORDER);
    for (const Item& item : items_) {
        if (item.kind == Item::Kind::Image) {
            painter.drawPixmap(item.at, item.image);
            continue;
        }
        if (item.kind == Item::Kind::Outline) {
            // Saved and restored so that antialiasing does not carry over to the items after it.
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(item.colour, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolygon(item.outline);
            painter.restore();
            continue;
        }
        painter.setFont(item.font);
        painter.setPen(item.colour);
        // The text is measured around the origin, so moving the box by the item's point centres it
        // there.
        const QRect box = QFontMetrics(item.font).boundingRect(QRect(), Qt::AlignCenter, item.text);
        painter.drawText(box.translated(item.at), Qt::AlignCenter, item.text);
    }
}

} // namespace morvelan
