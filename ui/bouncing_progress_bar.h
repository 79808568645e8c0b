#pragma once

#include <QProgressBar>
#include <QTimer>

namespace morvelan {

// An indeterminate progress bar: while running, a block travels back and forth along
// the groove, one step per tick, with no percentage. At rest the groove is empty.
class BouncingProgressBar : public QProgressBar {
public:
    // Steps for one crossing of the groove.
    static constexpr int STEPS = 100;

    // `length`: the width it asks for; it may be made narrower.
    explicit BouncingProgressBar(int length, QWidget* parent = nullptr);

    // Starts moving one step every `interval_ms`; a running bar goes on unchanged.
    void start(int interval_ms);
    // Stops and goes back to the start.
    void stop();
    bool running() const { return timer_.isActive(); }
    int interval() const { return timer_.interval(); }
    // Steps taken since the start, modulo a return trip.
    int position() const { return position_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void step();

    int length_;
    QTimer timer_;
    int position_ = 0;
};

} // namespace morvelan
