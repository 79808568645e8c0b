#include "ui/morvelan_application.h"

#include "ui/guarded.h"

namespace morvelan {

MorvelanApplication::MorvelanApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool MorvelanApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_escaped_failure(std::current_exception());
        return false;
    }
}

} // namespace morvelan
