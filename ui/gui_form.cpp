// The form inside the main window.
#include "ui/geopdf_tile_converter_gui.h"

#include <QMainWindow>
#include <QScrollArea>
#include <QWidget>

namespace morvelan {

void GeoPDFTileConverterGUI::_setup_ui() {
    auto* canvas = new QScrollArea(root);
    canvas->setWidgetResizable(true);
    canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollable_frame = new QWidget(canvas);
    canvas->setWidget(scrollable_frame);
    root->setCentralWidget(canvas);
}

} // namespace morvelan
