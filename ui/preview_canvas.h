#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPoint>
#include <QPolygonF>
#include <QString>
#include <QWidget>
#include <vector>

namespace morvelan {

// A white drawing area of a fixed size holding text and image items, in coordinates
// whose origin is the top-left corner inside its 1-pixel border.
class PreviewCanvas : public QWidget {
public:
    struct Item {
        enum class Kind { Text, Image, Outline } kind;
        QPoint at; // the text's centre, or the image's top-left corner
        QString text;
        QFont font;
        QColor colour;
        QPixmap image;
        QPolygonF outline; // closed
    };

    PreviewCanvas(int width, int height, QWidget* parent = nullptr);

    void add_text(QPoint centre, const QString& text, const QFont& font, const QColor& colour);
    void add_image(QPoint top_left, const QPixmap& image);
    // A thin closed line through `points`.
    void add_outline(const QPolygonF& points, const QColor& colour);
    // Removes every item.
    void clear_items();
    const std::vector<Item>& items() const { return items_; }
    QSize area() const { return area_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize area_;
    std::vector<Item> items_;
};

} // namespace morvelan
