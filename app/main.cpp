#include "conversion/gdal_check.h"
#include "conversion/gdal_tool.h"
#include "ui/geopdf_tile_converter_gui.h"
#include "ui/morvelan_application.h"

#include <QMainWindow>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace morvelan {

// Creates the main window with its theme and the controller, and runs the event loop
// until the window is closed.
void main() {
    QMainWindow window;
    // Fusion stands in for the "clam" theme; without it the default style stays.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    GeoPDFTileConverterGUI controller(&window);
    window.show();
    QApplication::exec();
    if (controller.conversion_running) {
        // The window is closed: the program ends now without waiting for the worker,
        // and the GDAL tool it runs ends with it rather than working on for nobody.
        end_running_tools_now();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
}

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
    morvelan::main();
    return 0;
}
