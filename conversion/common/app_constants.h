#pragma once

// Program-wide constants shared by the window, the conversion job and the converter.
namespace morvelan {

inline constexpr const char* APP_TITLE = "Morvelan - Conversion GeoPDF → MBTiles";
inline constexpr const char* APP_VERSION = "2.1.0";
inline constexpr const char* STYLE_BG = "#f0f0f0";
inline constexpr const char* PRIMARY_COLOR = "#6d4aff";
inline constexpr const char* SUCCESS_COLOR = "#a1cc77";
inline constexpr const char* ERROR_COLOR = "#e74c3c";
inline constexpr const char* WARNING_COLOR = "#e67e00";
// The map's neatline drawn over its thumbnail.
inline constexpr const char* NEATLINE_COLOR = "#e6007e";
// The maker's web address, shown and opened by the window's footer credit.
inline constexpr const char* MAKER_WEB_ADDRESS = "https://www.morvelan.fr";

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
