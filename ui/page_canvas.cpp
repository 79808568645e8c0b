#include "ui/page_canvas.h"

#include <QScrollBar>
#include <QWheelEvent>

namespace morvelan {

PageCanvas::PageCanvas(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    // A window wider than the page shows it in the middle, not against the left edge.
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // A separate scrollbar beside the view mirrors its vertical one; the horizontal one
    // shows only on a screen too narrow for the page's content.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::ClickFocus);
}

void PageCanvas::wheelEvent(QWheelEvent* event) { event->ignore(); }

} // namespace morvelan
