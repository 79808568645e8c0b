#pragma once

#include <functional>

namespace morvelan {

class GeoPDFTileConverterGUI;

// Creates the main window with its theme and the controller, and runs the event loop
// until the window is closed. `shown` runs once the window is on screen (tests drive
// the window from there). When the window closes during a conversion, the process ends
// at once with status 0: the worker is not waited for and its GDAL tool is ended.
void run_main_window(const std::function<void(GeoPDFTileConverterGUI&)>& shown = {});

} // namespace morvelan
