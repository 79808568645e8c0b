#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace morvelan {

// Writes a failure that escaped a handler, with its trace, to standard error.
void report_escaped_failure(std::exception_ptr failure);

// Runs a handler; a failure that escapes it is reported and goes no further, so the
// event loop carries on.
template <class Handler> void run_guarded(Handler&& handler) {
    try {
        handler();
    } catch (...) {
        report_escaped_failure(std::current_exception());
    }
}

// Posts actions to the thread of a context object (the GUI thread for a widget) from any
// thread, with zero delay, for as long as the context's owner keeps it open. Actions run
// one at a time, first in, first out per posting thread, also while a modal box is
// open; a failure that escapes one is reported. The owner closes it (on that thread)
// before it deletes the context; posts after that are dropped, so a worker may outlive
// the window.
class GuiPoster {
public:
    explicit GuiPoster(QObject* context) : context_(context) {}
    void post(std::function<void()> action);
    void close();

private:
    std::mutex mutex_;
    QObject* context_;
    // Orders the hand-overs of each posted action in the open, whatever Qt's queue and
    // its reference counts use inside: the poster releases before queueing, the action
    // acquires before it runs and releases after, and whichever thread Qt ends it on
    // acquires before it is destroyed.
    std::shared_ptr<std::atomic<std::uint64_t>> order_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

} // namespace morvelan
