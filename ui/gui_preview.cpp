// The preview thumbnail.
#include "ui/geopdf_tile_converter_gui.h"

namespace morvelan {

void GeoPDFTileConverterGUI::_generate_preview() {}

void GeoPDFTileConverterGUI::_open_preview_folder() {}

} // namespace morvelan
