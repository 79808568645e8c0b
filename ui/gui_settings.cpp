// The source, the output and the zoom settings.
#include "ui/geopdf_tile_converter_gui.h"

namespace morvelan {

void GeoPDFTileConverterGUI::_validate_input() {}

void GeoPDFTileConverterGUI::_browse_input() {}

void GeoPDFTileConverterGUI::_browse_output() {}

void GeoPDFTileConverterGUI::_update_zoom_labels(double) {}

} // namespace morvelan
