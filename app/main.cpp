#include "conversion/gdal_check.h"
#include "conversion/work_folder.h"
#include "ui/main_window.h"
#include "ui/morvelan_application.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace morvelan {

// The window and its event loop, until the window is closed.
void main() { run_main_window(); }

} // namespace morvelan

int main(int argc, char** argv) {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
    if (!morvelan::gdal_translate_reachable()) {
        std::fputs("❌ GDAL non détecté!\n", stdout);
        return 1;
    }
    morvelan::MorvelanApplication app(argc, argv);
    // What earlier runs that were closed mid-conversion or crashed left behind.
    morvelan::remove_abandoned_work_folders();
    morvelan::main();
    return 0;
}
