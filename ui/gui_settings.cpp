// The source, the output and the zoom settings.
#include "ui/geopdf_tile_converter_gui.h"

namespace morvelan {

void GeoPDFTileConverterGUI::_validate_input() {}

} // namespace morvelan
