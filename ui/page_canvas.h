#pragma once

#include <QScrollArea>

namespace morvelan {

// The scrolling view that holds the form's page. Its size is managed by the controller
// (a width once set stays), so the view does not resize the page itself, and the
// wheel is left to the controller's application-wide handler.
class PageCanvas : public QScrollArea {
public:
    explicit PageCanvas(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {400, 300}; }

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace morvelan
