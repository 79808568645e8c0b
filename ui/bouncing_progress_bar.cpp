/*
 * Draws an indeterminate bar by hand over the style's own groove. A timer advances a step counter
 * and asks for a repaint, and painting turns that counter into the block's place, so the base
 * class's value plays no part.
 */
#include "ui/bouncing_progress_bar.h"

#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

namespace morvelan {

BouncingProgressBar::BouncingProgressBar(int length, QWidget* parent) : QProgressBar(parent), length_(length) {
    setRange(0, STEPS);
    setValue(0);
    setTextVisible(false);
    connect(&timer_, &QTimer::timeout, this, [this] { step(); });
}

void BouncingProgressBar::start(int interval_ms) {
    // Starting an active QTimer again would restart its countdown, so repeated calls could hold
    // the block still.
    if (timer_.isActive())
        return;
    timer_.start(interval_ms);
    update();
}

void BouncingProgressBar::stop() {
    timer_.stop();
    position_ = 0;
    update();
}

QSize BouncingProgressBar::sizeHint() const { return {length_, QProgressBar::sizeHint().height()}; }

void BouncingProgressBar::step() {
    // Counts a return trip, 0 to 199: after 199, one step from the left end, comes 0, with no
    // jump.
    position_ = (position_ + 1) % (2 * STEPS);
    update();
}

void BouncingProgressBar::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    option.minimum = 0;
    option.maximum = STEPS;
    option.progress = 0;
    option.textVisible = false;
    painter.drawControl(QStyle::CE_ProgressBarGroove, option);
    if (!timer_.isActive())
        return;

    // The block covers a fifth of the groove and bounces between its ends.
    const QRect groove = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    const int block = std::max(groove.width() / 5, 8);
    // Past STEPS the count folds back: 150 gives 200 - 150 = 50. In a groove 300 wide the block is
    // 60, so it starts 240 * 50 / 100 = 120 from the left.
    const int travelled = position_ <= STEPS ? position_ : 2 * STEPS - position_;
    const int left = groove.left() + (groove.width() - block) * travelled / STEPS;
    QStyleOptionProgressBar chunk = option;
    chunk.rect = QRect(left, groove.top(), block, groove.height());
    chunk.progress = STEPS;
    painter.drawControl(QStyle::CE_ProgressBarContents, chunk);
}

} // namespace morvelan
