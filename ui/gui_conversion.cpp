// Starting and stopping a conversion.
#include "ui/geopdf_tile_converter_gui.h"

namespace morvelan {

void GeoPDFTileConverterGUI::_start_conversion_thread() {}

void GeoPDFTileConverterGUI::_stop_conversion() {}

} // namespace morvelan
