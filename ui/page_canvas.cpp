#include "ui/page_canvas.h"

#include <QScrollBar>
#include <QWheelEvent>

namespace morvelan {

PageCanvas::PageCanvas(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The view's own bars stay hidden: a separate scrollbar beside it mirrors the
    // vertical one, and there is no horizontal scrolling at all.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::ClickFocus);
}

void PageCanvas::wheelEvent(QWheelEvent* event) { event->ignore(); }

} // namespace morvelan
