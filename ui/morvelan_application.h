#pragma once

#include <QApplication>
#include <functional>

class QWheelEvent;

namespace morvelan {

// The application object: a failure that escapes an event handler is written with its
// trace to standard error and the event loop goes on. It also offers one application-
// wide wheel handler, called once for each wheel event that reaches a widget, before
// and in addition to the widget's own handling.
class MorvelanApplication : public QApplication {
public:
    using WheelHandler = std::function<void(QWidget* receiver, QWheelEvent* event)>;

    MorvelanApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The running application when it is a MorvelanApplication, else null.
    static MorvelanApplication* running();
    // An empty handler removes it.
    void set_wheel_handler(WheelHandler handler) { wheel_handler_ = std::move(handler); }

private:
    WheelHandler wheel_handler_;
    // Wheel deliveries under way: a scrolling widget forwards the event to its scrollbar,
    // which is the same turn of the wheel.
    int wheel_depth_ = 0;
};

} // namespace morvelan
