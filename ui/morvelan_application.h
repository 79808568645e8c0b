#pragma once

#include <QApplication>

namespace morvelan {

// The application object: a failure that escapes an event handler is written with its
// trace to standard error and the event loop goes on.
class MorvelanApplication : public QApplication {
public:
    MorvelanApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace morvelan
