// Stage 1: the corners from gdalinfo, then the PDF rendered into a GeoTIFF.
#include "conversion/geopdf_tile_converter_backend.h"

#include "conversion/failure_trace.h"
#include "conversion/failures.h"
#include "conversion/file_names.h"
#include "conversion/gdal_tool.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace morvelan {
namespace {

// GDAL's gdal_edit utility: a Python script, installed with or without its extension.
QString gdal_edit_program() {
    for (const char* name : {"gdal_edit.py", "gdal_edit"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(name));
        if (!found.isEmpty())
            return found;
    }
    return QStringLiteral("gdal_edit.py"); // fails to start with the system's own message
}

} // namespace

QString GeoPDFTileConverterBackend::_extract_raster() {
    log(QStringLiteral("Étape 1/3 - Extraction du raster"), LogLevel::STEP);
    const QString tiff = QDir(temp_dir).filePath(file_stem(file_name_of(input_pdf)) +
                                                 QStringLiteral("_raster.tif"));

    const ToolResult info = run_gdal_tool(tool_run(QStringLiteral("gdalinfo"), {QStringLiteral("-json"), input_pdf}));
    if (info.exit_status != 0)
        throw ConversionError(QStringLiteral("gdalinfo échoué: ") + first_characters(info.stderr_text, 300));

    GdalinfoReport report;
    try {
        report = read_gdalinfo_report(info.stdout_text);
        log(QStringLiteral("  Bounds: %1,%2,%3,%4").arg(report.ulx, report.lry, report.lrx, report.uly));
        // Without a system of its own, the corners are declared as degrees; a pixel grid
        // declared so would send the tiler into a runaway job.
        if (!report.has_own_srs && !corners_are_degrees(report.corners))
            throw ConversionError(QStringLiteral("PDF sans géoréférencement"));
        // MBTiles bounds are WGS84 degrees: GDAL's own extent when it gives one.
        pdf_bounds = report.wgs84 ? *report.wgs84 : report.corners;
    } catch (...) {
        std::throw_with_nested(ConversionError(QStringLiteral("Impossible d'extraire les coordonnées: ") +
                                               failure_message(std::current_exception())));
    }

    // The raster keeps the source's own geotransform, rotation included: restating the
    // corners would declare it north-up, misplace a rotated map and send gdal_translate
    // down a much slower rendering path.
    const QStringList command{QStringLiteral("-of"), QStringLiteral("GTiff"),
                              QStringLiteral("-co"), QStringLiteral("COMPRESS=LZW"),
                              QStringLiteral("-co"), QStringLiteral("TILED=YES"),
                              QStringLiteral("-co"), QStringLiteral("BIGTIFF=YES"),
                              QStringLiteral("--config"), QStringLiteral("GDAL_PDF_DPI"), QStringLiteral("300"),
                              QStringLiteral("--config"), QStringLiteral("GDAL_PDF_MASK"), QStringLiteral("NO"),
                              input_pdf, tiff};

    log(QStringLiteral("  Extraction GDAL..."));
    const ToolResult translate = run_gdal_tool(tool_run(QStringLiteral("gdal_translate"), command));
    if (translate.exit_status != 0 || !QFileInfo::exists(tiff))
        throw ConversionError(QStringLiteral("Échec extraction GDAL"));
    // A source without a system of its own, whose corners are degrees, is declared
    // EPSG:4326 on the finished file: only its header is rewritten.
    if (!report.has_own_srs) {
        const ToolResult edit = run_gdal_tool(
            tool_run(gdal_edit_program(), {QStringLiteral("-a_srs"), QStringLiteral("EPSG:4326"), tiff}));
        if (edit.exit_status != 0)
            throw ConversionError(QStringLiteral("Échec extraction GDAL : le système EPSG:4326 n'a pas pu être "
                                                 "déclaré (%1)")
                                      .arg(first_characters(edit.stderr_text.trimmed(), 300)));
    }
    log(QStringLiteral("  ✅ Raster extrait"), LogLevel::SUCCESS);
    return tiff;
}

} // namespace morvelan
