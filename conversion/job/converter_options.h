#pragma once

#include "conversion/common/app_constants.h"
#include "conversion/common/page_rendering.h"
#include "conversion/common/tiling_engine.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace morvelan {

// What the command-line converter was asked to do.
struct ConverterOptions {
    QString source;
    QString output; // the source with ".mbtiles" when not given
    // Every source given, `source` first: several are joined into `output`, or, with
    // `batch`, each converted into the folder `output`.
    QStringList sources;
    bool batch = false;
    int min_zoom = 12;
    int max_zoom = 18;
    // Without --max-zoom, the map's native zoom is the maximum (see native_max_zoom).
    bool max_zoom_given = false;
    int threads = processor_count();
    TilingEngine tiler = TilingEngine::Gdal;
    PageRendering renderer = PageRendering::Mutool;
    // Outside the map's neatline, the tiles are transparent.
    bool crop_collar = false;
    // Tiles of 256 colours at most: a smaller file.
    bool compact = false;
    int page = 1; // from 1, or ALL_PAGES
    int area = 0; // the page's georeferenced area, from 1; 0: as the job chooses
    // The layers hidden, by their names in the PDF; unset: as the document shows them.
    std::optional<QStringList> layers_off;
    // Where the password is read ("-": standard input); empty: none.
    QString password_file;
    // Convert even when a disk seems too small for the estimated map.
    bool force = false;
    // Print what the conversion would make and write nothing.
    bool estimate_only = false;
};
struct ShowHelp {};
struct ShowVersion {};
struct UsageError {
    QString message;
};

using ConverterRequest = std::variant<ConverterOptions, ShowHelp, ShowVersion, UsageError>;

// Reads the converter's arguments (without the program name).
ConverterRequest parse_converter_arguments(const QStringList& arguments);

// The usage text, in French.
QString converter_usage();

} // namespace morvelan
