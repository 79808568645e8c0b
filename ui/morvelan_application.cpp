#include "ui/morvelan_application.h"

#include "ui/guarded.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWheelEvent>
#include <QWidget>

namespace morvelan {

MorvelanApplication::MorvelanApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Qt's own texts (the buttons of the boxes, the file dialogs) in French, as the rest
    // of the window; without the translation files they stay in English.
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
    else
        delete translator;
}

MorvelanApplication* MorvelanApplication::running() { return dynamic_cast<MorvelanApplication*>(instance()); }

bool MorvelanApplication::notify(QObject* receiver, QEvent* event) {
    try {
        if (event->type() != QEvent::Wheel || !receiver->isWidgetType())
            return QApplication::notify(receiver, event);
        // Qt hands an unaccepted wheel event on to the parents inside this one call, and
        // forwarded deliveries come nested in it: the handler runs once per turn.
        if (wheel_depth_ == 0 && wheel_handler_) {
            const WheelHandler handler = wheel_handler_;
            run_guarded([&] { handler(static_cast<QWidget*>(receiver), static_cast<QWheelEvent*>(event)); });
        }
        ++wheel_depth_;
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{wheel_depth_};
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_escaped_failure(std::current_exception());
        return false;
    }
}

} // namespace morvelan
