#include "ui/guarded.h"

#include "conversion/failure_trace.h"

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

void post_to_gui(QObject* context, std::function<void()> action) {
    QMetaObject::invokeMethod(
        context, [action = std::move(action)] { run_guarded(action); }, Qt::QueuedConnection);
}

void GuiPoster::post(std::function<void()> action) {
    const std::lock_guard lock(mutex_);
    if (!context_)
        return;
    posted_.fetch_add(1, std::memory_order_release);
    post_to_gui(context_, [self = shared_from_this(), action = std::move(action)] {
        self->posted_.load(std::memory_order_acquire);
        action();
    });
}

void GuiPoster::close() {
    const std::lock_guard lock(mutex_);
    context_ = nullptr;
}

} // namespace morvelan
