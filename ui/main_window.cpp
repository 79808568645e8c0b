#include "ui/main_window.h"

#include "conversion/tools/gdal_tool.h"
#include "ui/geopdf_tile_converter_gui.h"

#include <QApplication>
#include <QMainWindow>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>

namespace morvelan {

void run_main_window(const std::function<void(GeoPDFTileConverterGUI&)>& shown) {
    QMainWindow window;
    // Fusion stands in for the "clam" theme; without it the default style stays.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    GeoPDFTileConverterGUI controller(&window);
    window.show();
    if (shown)
        shown(controller);
    QApplication::exec();
    if (controller.conversion_running || controller.preview_running || controller.check_running ||
        controller.auto_preview_running) {
        // The work is abandoned where it stands; the tools end with it rather than
        // working on for nobody, and a job's temporary folder goes at the next start.
        controller.abandon_background_work();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
}

} // namespace morvelan
