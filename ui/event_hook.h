#pragma once

#include "ui/guarded.h"

#include <QObject>
#include <functional>

namespace morvelan {

// An event filter made of a function; it returns true to swallow the event.
class EventHook : public QObject {
public:
    using Filter = std::function<bool(QObject*, QEvent*)>;
    EventHook(Filter filter, QObject* parent) : QObject(parent), filter_(std::move(filter)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        bool swallow = false;
        run_guarded([&] { swallow = filter_(watched, event); });
        return swallow;
    }

private:
    Filter filter_;
};

} // namespace morvelan
