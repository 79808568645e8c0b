#include "conversion/common/crash_report.h"
#include "conversion/common/thread_exit.h"
#include "conversion/tools/gdal_check.h"
#include "conversion/tools/gdal_library.h"
#include "conversion/files/work_folder.h"
#include "ui/main_window.h"
#include "ui/morvelan_application.h"

#include <cstdio>
#include <optional>

#ifdef _WIN32
#include <QApplication>
#include <QMessageBox>
#include <windows.h>
#endif

namespace morvelan {

// The window and its event loop, until the window is closed.
void main() { run_main_window(); }

} // namespace morvelan

int main(int argc, char** argv) {
    morvelan::order_thread_exit_cleanups();
    morvelan::report_crashes_in_french();
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
    // On Windows the OSGeo4W tree beside the program is made ready first: its tools then
    // lie on the search path that the check looks at.
    const std::optional<QString> problem = morvelan::prepare_gdal_library();
    if (problem || !morvelan::gdal_translate_reachable()) {
        std::fputs("❌ GDAL non détecté!\n", stdout);
        if (problem)
            std::fputs((*problem + u'\n').toUtf8().constData(), stdout);
#ifdef _WIN32
        // A window program has no console to read: the same words in a box.
        QApplication app(argc, argv);
        QMessageBox::critical(nullptr, QStringLiteral("Erreur"),
                              QStringLiteral("❌ GDAL non détecté!") +
                                  (problem ? QStringLiteral("\n\n") + *problem : QString()));
#endif
        return 1;
    }
    morvelan::MorvelanApplication app(argc, argv);
    // What earlier runs that were closed mid-conversion or crashed left behind.
    morvelan::remove_abandoned_work_folders();
    morvelan::main();
    return 0;
}
