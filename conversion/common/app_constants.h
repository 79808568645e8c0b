#pragma once

#include <QThread>
#include <algorithm>

// Program-wide constants shared by the window, the conversion job and the converter.
namespace morvelan {

inline constexpr const char* APP_TITLE = "Morvelan - Conversion GeoPDF → MBTiles";
inline constexpr const char* APP_VERSION = "2.1.0";
inline constexpr const char* STYLE_BG = "#f0f0f0";
// The texts' colours keep their hues, dark enough to read at 4.5:1 or more on the
// window's background as it is drawn (#ededed to #f0f0f0; a field laptop in daylight):
// violet 5.0:1, green 4.7:1, red 4.9:1, orange 4.9:1.
inline constexpr const char* PRIMARY_COLOR = "#6342f0";
inline constexpr const char* SUCCESS_COLOR = "#4f732b";
inline constexpr const char* ERROR_COLOR = "#c42818";
inline constexpr const char* WARNING_COLOR = "#9a5400";
// The quieter texts (the subtitle, the version, the thumbnail's placeholder): 4.9:1 on
// the window's background, 5.7:1 on the thumbnail's white.
inline constexpr const char* QUIET_COLOR = "#666666";
// A PDF without georeferencing: the hue of #ffaa00, 4.8:1.
inline constexpr const char* NOTICE_COLOR = "#8f5f00";
// The map's neatline drawn over its thumbnail.
inline constexpr const char* NEATLINE_COLOR = "#e6007e";
// The maker's web address, shown and opened by the window's footer credit.
inline constexpr const char* MAKER_WEB_ADDRESS = "https://www.morvelan.fr";

// The zoom levels a conversion may start and end at, in the window and on the command
// line: below 8 a map is a few pixels, above 20 a level holds millions of tiles.
inline constexpr int MIN_ZOOM_LOWEST = 8;
inline constexpr int MIN_ZOOM_HIGHEST = 15;
inline constexpr int MAX_ZOOM_LOWEST = 12;
inline constexpr int MAX_ZOOM_HIGHEST = 20;
// The deepest level the native zoom may choose by itself.
inline constexpr int NATIVE_ZOOM_HIGHEST = 18;

// The processors this program may run on (on Linux those of its affinity, as a container's
// or taskset's cpuset leaves them, not all the machine's): the thread count a conversion
// starts from, and the most that the drawing and the tiling use.
inline int processor_count() { return std::max(1, QThread::idealThreadCount()); }

// Windows process-creation flag that keeps GDAL's console programs from opening a window.
#ifdef _WIN32
// <windows.h>, when included first, defines it as a macro of the same value.
#ifndef CREATE_NO_WINDOW
inline constexpr unsigned long CREATE_NO_WINDOW = 0x08000000;
#endif
#else
inline constexpr unsigned long CREATE_NO_WINDOW = 0;
#endif

} // namespace morvelan
