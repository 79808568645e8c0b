#pragma once

#include <QString>
#include <memory>

#include <QSettings>

namespace morvelan {

// The window's choices kept from one launch to the next, in an INI file of the user's
// (~/.config/Morvelan/GeoPDF-MBTiles.ini, %APPDATA%\Morvelan\GeoPDF-MBTiles.ini).
// Each change is written at once, so that a program that is killed keeps them.
namespace window_settings {

inline constexpr const char* MIN_ZOOM = "zoom/min";
inline constexpr const char* MAX_ZOOM = "zoom/max";
inline constexpr const char* THREADS = "settings/threads";
inline constexpr const char* SHOW_PREVIEW = "settings/preview";
inline constexpr const char* AUTO_NAME = "output/auto_name";
inline constexpr const char* TILER = "settings/tiler";
inline constexpr const char* RENDERER = "settings/renderer";
inline constexpr const char* CROP_COLLAR = "settings/crop_collar";
inline constexpr const char* COMPACT = "settings/compact";
// Several sources: "batch" for one file each, else joined.
inline constexpr const char* SEVERAL = "sources/several";
inline constexpr const char* SOURCE_FOLDER = "folders/source";
inline constexpr const char* OUTPUT_FOLDER = "folders/output";
inline constexpr const char* WINDOW_SIZE = "window/size";

std::unique_ptr<QSettings> open();

// A whole number kept under `key` when it lies in [low, high]; `fallback` otherwise
// (none kept, not a number, out of range: a hand-edited file never reaches the form).
int whole_number(const QSettings& settings, const char* key, int low, int high, int fallback);

// The folder kept under `key` when it still exists; empty otherwise.
QString existing_folder(const QSettings& settings, const char* key);

} // namespace window_settings
} // namespace morvelan
