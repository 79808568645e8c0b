// The scrolling page: its width rules, the wheel and the pointer entering and leaving.
#include "ui/geopdf_tile_converter_gui.h"

#include "conversion/common/app_constants.h"
#include "ui/event_hook.h"
#include "ui/morvelan_application.h"
#include "ui/page_canvas.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QMainWindow>
#include <QScrollBar>
#include <QWheelEvent>

namespace morvelan {
namespace {
// The widest the page is stretched.
constexpr int PAGE_MAX_WIDTH = 900;
} // namespace

void GeoPDFTileConverterGUI::setup_scrolling() {
    auto* central = new QWidget;
    central->setObjectName(QStringLiteral("central"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    canvas_wrapper = new PageCanvas;
    canvas_wrapper->setObjectName(QStringLiteral("canvas_wrapper"));
    QWidget* viewport = canvas_wrapper->viewport();
    QPalette palette = viewport->palette();
    palette.setColor(QPalette::Window, QColor(QString::fromLatin1(STYLE_BG)));
    viewport->setPalette(palette);
    viewport->setBackgroundRole(QPalette::Window);
    viewport->setAutoFillBackground(true);
    canvas_wrapper->setWidget(scrollable_frame);
    canvas_window_id = viewport;

    scrollbar_wrapper = new QScrollBar(Qt::Vertical);
    scrollbar_wrapper->setObjectName(QStringLiteral("scrollbar_wrapper"));
    // The wheel scrolls the page only while the pointer is over the page.
    scrollbar_wrapper->installEventFilter(
        new EventHook([](QObject*, QEvent* event) { return event->type() == QEvent::Wheel; }, scrollbar_wrapper));
    layout->addWidget(canvas_wrapper, 1);
    layout->addWidget(scrollbar_wrapper);
    column->addLayout(layout, 1);
    // The action row never scrolls away: under the page, as wide as the page and in
    // line with it, a rule above it.
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    column->addWidget(rule);
    auto* pinned = new QHBoxLayout;
    pinned->setContentsMargins(0, 0, 0, 0);
    pinned->addStretch(1);
    pinned->addWidget(action_panel, 100);
    pinned->addStretch(1);
    pinned->addSpacing(scrollbar_wrapper->sizeHint().width());
    column->addLayout(pinned);
    root->setCentralWidget(central);

    // The separate scrollbar and the view's own hidden one drive each other.
    QScrollBar* view_bar = canvas_wrapper->verticalScrollBar();
    QObject::connect(view_bar, &QScrollBar::rangeChanged, lifetime_, [this, view_bar](int low, int high) {
        scrollbar_wrapper->setRange(low, high);
        scrollbar_wrapper->setPageStep(view_bar->pageStep());
    });
    QObject::connect(view_bar, &QScrollBar::valueChanged, scrollbar_wrapper, &QScrollBar::setValue);
    QObject::connect(scrollbar_wrapper, &QScrollBar::valueChanged, view_bar, &QScrollBar::setValue);

    scrollable_frame->installEventFilter(new EventHook(
        [this](QObject*, QEvent* event) {
            // The layout has taken in a change of the content when this arrives.
            if (event->type() == QEvent::LayoutRequest)
                fit_page();
            else if (event->type() == QEvent::Resize)
                _on_frame_configure();
            return false;
        },
        lifetime_));
    // The visible area has its new size when it hears of it.
    viewport->installEventFilter(new EventHook(
        [this](QObject*, QEvent* event) {
            if (event->type() == QEvent::Resize)
                _on_canvas_configure(canvas_wrapper->viewport()->width());
            return false;
        },
        lifetime_));
    canvas_wrapper->installEventFilter(new EventHook(
        [this](QObject*, QEvent* event) {
            if (event->type() == QEvent::Enter) {
                _bind_mousewheel();
            } else if (event->type() == QEvent::Leave) {
                _unbind_mousewheel();
                // Taking the focus ends an edit in the source field, which checks it.
                canvas_wrapper->setFocus(Qt::OtherFocusReason);
            }
            return false;
        },
        lifetime_));

    _bind_mousewheel();
    fit_page();
    // Nothing holds the keyboard at the start, as nothing has been chosen yet.
    canvas_wrapper->setFocus(Qt::OtherFocusReason);
}

void GeoPDFTileConverterGUI::fit_page() {
    const QSize natural = scrollable_frame->sizeHint();
    const int width = page_width_.value_or(natural.width());
    int height = scrollable_frame->hasHeightForWidth() ? scrollable_frame->heightForWidth(width) : -1;
    if (height < 0)
        height = natural.height();
    // Never narrower than the content allows: resize keeps to the page's minimum size.
    scrollable_frame->resize(width, height);
}

void GeoPDFTileConverterGUI::_on_frame_configure() {
    // The scroll region is the page: the view scrolls from its top to its bottom.
    QScrollBar* view_bar = canvas_wrapper->verticalScrollBar();
    const int visible = canvas_wrapper->viewport()->height();
    view_bar->setPageStep(visible);
    view_bar->setRange(0, std::max(0, scrollable_frame->height() - visible));
}

void GeoPDFTileConverterGUI::_on_canvas_configure(int width) {
    // The page follows the view up to 900 pixels, so that none of it hides under the
    // scrollbar; only a view narrower than the content allows scrolls sideways.
    if (width > 0) {
        const int minimum = scrollable_frame->minimumSizeHint().width();
        page_width_ = std::max(std::min(width, PAGE_MAX_WIDTH), minimum);
        // Wider than the page, the view centres it, and the action row keeps in line.
        action_panel->setMaximumWidth(*page_width_);
    }
    // One unit of the separate scrollbar's arrows, as of the wheel: a tenth of the view.
    scrollbar_wrapper->setSingleStep(std::max(1, canvas_wrapper->viewport()->height() / 10));
    canvas_wrapper->verticalScrollBar()->setSingleStep(scrollbar_wrapper->singleStep());
    fit_page();
    _on_frame_configure();
}

void GeoPDFTileConverterGUI::_on_mousewheel(int delta) {
    // One unit per notch of 120, truncated toward zero: half a notch scrolls nothing.
    const int units = -delta / 120;
    if (units == 0)
        return;
    QScrollBar* view_bar = canvas_wrapper->verticalScrollBar();
    const int unit = canvas_wrapper->viewport()->height() / 10;
    view_bar->setValue(view_bar->value() + units * unit);
}

void GeoPDFTileConverterGUI::_bind_mousewheel() {
    MorvelanApplication* app = MorvelanApplication::running();
    if (!app)
        return;
    app->set_wheel_handler([this](QWidget* receiver, QWheelEvent* event) {
        if (receiver->window() == root)
            _on_mousewheel(event->angleDelta().y());
    });
}

void GeoPDFTileConverterGUI::_unbind_mousewheel() {
    if (MorvelanApplication* app = MorvelanApplication::running())
        app->set_wheel_handler({});
}

} // namespace morvelan
