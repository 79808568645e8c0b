/*
 * Hands actions from any thread to the thread of a context object, and writes failures that escape
 * a handler to standard error. post wraps the action in a PostedAction and queues it on the
 * context, whose event loop later runs it under run_guarded. close shares a mutex with post, so
 * once it returns no post can still be using the context.
 */
#include "ui/guarded.h"

#include "conversion/common/failure_trace.h"

#include <QMetaObject>
#include <cstdio>

namespace morvelan {

void report_escaped_failure(std::exception_ptr failure) {
    const QByteArray text = (QStringLiteral("Erreur non gérée dans un gestionnaire d'événement : ") +
                             failure_message(failure) + u'\n' + failure_trace(failure) + u'\n')
                                .toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

namespace {

// An action on its way to the GUI thread; see GuiPoster::order_.
struct PostedAction {
    std::shared_ptr<std::atomic<std::uint64_t>> order;
    std::function<void()> action;

    PostedAction(std::shared_ptr<std::atomic<std::uint64_t>> order_, std::function<void()> action_)
        : order(std::move(order_)), action(std::move(action_)) {}
    PostedAction(const PostedAction&) = default;
    PostedAction(PostedAction&&) = default;
    ~PostedAction() {
        // A moved-from PostedAction has a null order and nothing to acquire.
        if (order)
            order->load(std::memory_order_acquire);
    }
    void operator()() {
        order->load(std::memory_order_acquire);
        run_guarded(action);
        // What the action captured goes now, on this thread.
        action = nullptr;
        order->fetch_add(1, std::memory_order_release);
    }
};

} // namespace

void GuiPoster::post(std::function<void()> action) {
    // Held until the action is queued: otherwise the owner could close and delete the context
    // between the test and invokeMethod.
    const std::lock_guard lock(mutex_);
    if (!context_)
        return;
    order_->fetch_add(1, std::memory_order_release);
    QMetaObject::invokeMethod(context_, PostedAction(order_, std::move(action)), Qt::QueuedConnection);
}

void GuiPoster::close() {
    const std::lock_guard lock(mutex_);
    context_ = nullptr;
}

} // namespace morvelan
