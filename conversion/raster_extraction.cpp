// Stage 1: the corners from gdalinfo, then the PDF rendered into a GeoTIFF.
#include "conversion/geopdf_tile_converter_backend.h"

#include "conversion/failure_trace.h"
#include "conversion/failures.h"
#include "conversion/file_names.h"
#include "conversion/gdal_tool.h"
#include "conversion/raster_strips.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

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

    // The report at the render's DPI: its size is the raster's.
    const ToolResult info = source_report();
    if (info.exit_status != 0)
        throw ConversionError(QStringLiteral("gdalinfo échoué: ") + first_characters(info.stderr_text, 300));

    GdalinfoReport report;
    try {
        report = read_gdalinfo_report(info.stdout_text);
        log(QStringLiteral("  Bounds: %1,%2,%3,%4").arg(report.ulx, report.lry, report.lrx, report.uly));
        // Without a system of its own, the corners are declared as degrees; a pixel grid
        // declared so would send the tiler into a runaway job.
        if (!report.has_own_srs() && !corners_are_degrees(report.corners))
            throw ConversionError(QStringLiteral("PDF sans géoréférencement"));
        // MBTiles bounds are WGS84 degrees: GDAL's own extent when it gives one.
        pdf_bounds = report.wgs84 ? *report.wgs84 : report.corners;
        // Cut to its neatline, the map covers the neatline's extent only.
        if (neatline_)
            pdf_bounds = neatline_->wgs84;
    } catch (...) {
        std::throw_with_nested(ConversionError(QStringLiteral("Impossible d'extraire les coordonnées: ") +
                                               failure_message(std::current_exception())));
    }

    // The raster keeps the source's own geotransform, rotation included: restating the
    // corners would declare it north-up, misplace a rotated map and send gdal_translate
    // down a much slower rendering path.
    log(QStringLiteral("  Extraction GDAL..."));
    const QString raster = _render_page(report, tiff);
    // A source without a system of its own, whose corners are degrees, is declared
    // EPSG:4326 on the finished file: only its header is rewritten.
    if (!report.has_own_srs()) {
        const ToolResult edit = run_gdal_tool(
            job_tool_run(gdal_edit_program(), {QStringLiteral("-a_srs"), QStringLiteral("EPSG:4326"), raster}));
        if (edit.exit_status != 0)
            throw ConversionError(QStringLiteral("Échec extraction GDAL : le système EPSG:4326 n'a pas pu être "
                                                 "déclaré (%1)")
                                      .arg(first_characters(edit.stderr_text.trimmed(), 300)));
    }
    log(QStringLiteral("  ✅ Raster extrait"), LogLevel::SUCCESS);
    return raster;
}

QString GeoPDFTileConverterBackend::_render_page(const GdalinfoReport& report, const QString& tiff) {
    report_progress(ProgressPhase::Extraction, 0);
    // Without the page's size the page goes through gdal_translate whole, as it reads it.
    if (!report.size) {
        ToolRun whole =
            job_tool_run(QStringLiteral("gdal_translate"), page_render_options() + QStringList{input_pdf, tiff});
        auto bar = std::make_shared<GdalProgressBar>();
        whole.on_output = [this, bar](const QString& text) {
            bar->feed(text);
            report_progress(ProgressPhase::Extraction, bar->percent());
        };
        if (run_gdal_tool(whole).exit_status != 0 ||
            !QFileInfo::exists(tiff))
            throw ConversionError(QStringLiteral("Échec extraction GDAL"));
        return tiff;
    }
    // Bands of rows rendered side by side, each in one request to Poppler, as many
    // renderers as the cores and the memory budget allow: each holds the page's picture
    // at the render's resolution (some 350 MB on a 12,000 x 8,400 page) besides its band.
    // A rotated page stays in one band: the mosaic below needs north-up pieces.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int width = report.size->width();
    const int height = report.size->height();
    const RenderPlan plan =
        report.rotated() ? RenderPlan{1, plan_strips(width, height, 1, std::numeric_limits<qint64>::max())}
                         : plan_page_render(width, height, std::clamp(std::min(nb_processes, cores), 1, 64),
                                            render_memory_budget, max_strip_pixels);
    const int renderers = plan.renderers;
    const std::vector<RasterStrip>& strips = plan.strips;
    const QString stem = tiff.chopped(4);
    std::vector<ToolRun> runs;
    QStringList pieces;
    for (const RasterStrip& strip : strips) {
        const QString piece = strips.size() == 1 ? tiff : QStringLiteral("%1_%2.tif").arg(stem).arg(pieces.size() + 1);
        pieces << piece;
        runs.push_back(job_tool_run(QStringLiteral("gdal_translate"), band_render_arguments(input_pdf, piece, width, strip)));
    }
    // The bands' bars, read as they print; the stage is as far as their mean.
    auto bars = std::make_shared<std::vector<GdalProgressBar>>(runs.size());
    auto bars_mutex = std::make_shared<std::mutex>();
    for (size_t i = 0; i < runs.size(); ++i) {
        runs[i].on_output = [this, bars, bars_mutex, i](const QString& text) {
            double mean = 0;
            {
                const std::lock_guard<std::mutex> lock(*bars_mutex);
                (*bars)[i].feed(text);
                for (const GdalProgressBar& bar : *bars)
                    mean += bar.percent() / static_cast<double>(bars->size());
            }
            report_progress(ProgressPhase::Extraction, mean);
        };
    }
    const std::vector<ToolResult> results = run_gdal_tools(std::move(runs), renderers, stop_flag);
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].exit_status != 0 || !QFileInfo::exists(pieces[i]))
            throw ConversionError(QStringLiteral("Échec extraction GDAL"));
    }
    if (pieces.size() == 1)
        return tiff;
    // The bands are read as one raster through a mosaic that only points at them.
    const QString mosaic = stem + QStringLiteral(".vrt");
    const ToolResult built =
        run_gdal_tool(job_tool_run(QStringLiteral("gdalbuildvrt"), QStringList{QStringLiteral("-q"), mosaic} + pieces));
    if (built.exit_status != 0 || !QFileInfo::exists(mosaic))
        throw ConversionError(QStringLiteral("Échec extraction GDAL : assemblage des bandes impossible (%1)")
                                  .arg(first_characters(built.stderr_text.trimmed(), 300)));
    return mosaic;
}

} // namespace morvelan
