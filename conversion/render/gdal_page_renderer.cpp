#include "conversion/render/gdal_page_renderer.h"

#include "conversion/common/app_constants.h"
#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"
#include "conversion/job/job_context.h"
#include "conversion/source/source_page.h"
#include "conversion/tools/quiet_gdal.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

#include <gdal.h>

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

// GDAL's own layers off, as the job shows the page.
QStringList layer_options(const SourcePage& page) {
    return gdal_layer_options(page.gdal_layers_off);
}

// `srs_wkt` too, unless empty.
void set_georeferencing(const QString& raster, std::array<double, 6> geotransform, const QString& srs_wkt) {
    const QuietGdal quiet;
    GDALDatasetH dataset = GDALOpen(raster.toUtf8().constData(), GA_Update);
    const bool set = dataset && GDALSetGeoTransform(dataset, geotransform.data()) == CE_None &&
                     (srs_wkt.isEmpty() || GDALSetProjection(dataset, srs_wkt.toUtf8().constData()) == CE_None);
    if (dataset)
        GDALClose(dataset);
    if (!set)
        throw ConversionError(QStringLiteral("Échec extraction GDAL : la page n'a pas pu être replacée (%1)")
                                  .arg(QString::fromUtf8(CPLGetLastErrorMsg())));
}

} // namespace

QString GdalPageRenderer::render(const SourcePage& page, const JobContext& job) {
    // The raster keeps the source's own geotransform, rotation included: restating the
    // corners would declare it north-up, misplace a rotated map and send gdal_translate
    // down a much slower rendering path.
    job.log(QStringLiteral("  Extraction GDAL..."));
    const QString tiff = QDir(job.work_folder)
                             .filePath(file_stem(file_name_of(job.input_pdf)) + QStringLiteral("_raster.tif"));
    const QString raster = render_bands(page, job, tiff);
    // GDAL draws a turned page turned, and places it as if it were not: the picture
    // gets the transform that turns it back onto the map. It places a page of several
    // areas by the first it finds: the picture gets the converted area's own.
    if ((page.rotation() != 0 || page.georeferencing_restated()) && page.raster)
        set_georeferencing(raster, turned_geotransform(*page.raster, page.rotation()),
                           page.georeferencing_restated() ? page.raster->srs : QString());
    // A source without a system of its own, whose corners are degrees, is declared
    // EPSG:4326 on the finished file: only its header is rewritten.
    if (!page.report->has_own_srs() && !page.georeferencing_restated()) {
        const ToolResult edit = run_gdal_tool(
            job.tool_run(gdal_edit_program(), {QStringLiteral("-a_srs"), QStringLiteral("EPSG:4326"), raster}));
        if (edit.exit_status != 0)
            throw ConversionError(QStringLiteral("Échec extraction GDAL : le système EPSG:4326 n'a pas pu être "
                                                 "déclaré (%1)")
                                      .arg(first_characters(edit.stderr_text.trimmed(), 300)));
    }
    return raster;
}

QString GdalPageRenderer::render_bands(const SourcePage& page, const JobContext& job, const QString& tiff) {
    job.report_progress(ProgressPhase::Extraction, 0);
    const GdalinfoReport& report = *page.report;
    // Without the page's size the page goes through gdal_translate whole, as it reads it.
    if (!report.size) {
        ToolRun whole = job.tool_run(QStringLiteral("gdal_translate"),
                                     page_render_options() + layer_options(page) + QStringList{job.gdal_source(), tiff});
        auto bar = std::make_shared<GdalProgressBar>();
        whole.on_output = [&job, bar](const QString& text) {
            bar->feed(text);
            job.report_progress(ProgressPhase::Extraction, bar->percent());
        };
        if (run_gdal_tool(whole).exit_status != 0 || !QFileInfo::exists(tiff))
            throw ConversionError(QStringLiteral("Échec extraction GDAL"));
        return tiff;
    }
    // Bands of whole columns rendered side by side, each in one request to Poppler, as
    // many renderers as the cores and the memory budget allow: each holds the page's
    // picture at the render's resolution (some 350 MB on a 12,000 x 8,400 page) besides
    // its band. Columns, not rows: only there can every band start where it is the page
    // rendered whole (see seam_free_column). A rotated page stays in one band: the
    // mosaic below needs north-up pieces, and pieces placed by a geotransform.
    const int cores = processor_count();
    const int width = report.size->width();
    const int height = report.size->height();
    // Planned as bands of "rows" of the page turned on its side.
    const RenderPlan plan =
        report.rotated() || page.rotation() != 0 || report.from_gcps ? RenderPlan{1, plan_strips(height, width, 1, std::numeric_limits<qint64>::max())}
                         : plan_page_render(height, width, std::clamp(std::min(job.threads, cores), 1, 64),
                                            limits_.memory_budget, limits_.max_strip_pixels);
    const std::vector<RasterStrip> strips = seam_free_strips(plan.strips);
    const QString stem = tiff.chopped(4);
    std::vector<ToolRun> runs;
    QStringList pieces;
    for (const RasterStrip& strip : strips) {
        const QString piece = strips.size() == 1 ? tiff : QStringLiteral("%1_%2.tif").arg(stem).arg(pieces.size() + 1);
        pieces << piece;
        runs.push_back(job.tool_run(QStringLiteral("gdal_translate"),
                                    layer_options(page) + strip_render_arguments(job.gdal_source(), piece, height, strip)));
    }
    // The bands' bars, read as they print; the stage is as far as their mean.
    auto bars = std::make_shared<std::vector<GdalProgressBar>>(runs.size());
    auto bars_mutex = std::make_shared<std::mutex>();
    for (size_t i = 0; i < runs.size(); ++i) {
        runs[i].on_output = [&job, bars, bars_mutex, i](const QString& text) {
            double mean = 0;
            {
                const std::lock_guard<std::mutex> lock(*bars_mutex);
                (*bars)[i].feed(text);
                for (const GdalProgressBar& bar : *bars)
                    mean += bar.percent() / static_cast<double>(bars->size());
            }
            job.report_progress(ProgressPhase::Extraction, mean);
        };
    }
    const std::vector<ToolResult> results = run_gdal_tools(std::move(runs), plan.renderers, job.stop);
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].exit_status != 0 || !QFileInfo::exists(pieces[i]))
            throw ConversionError(QStringLiteral("Échec extraction GDAL"));
    }
    if (pieces.size() == 1)
        return tiff;
    // The bands are read as one raster through a mosaic that only points at them.
    const QString mosaic = stem + QStringLiteral(".vrt");
    const ToolResult built = run_gdal_tool(
        job.tool_run(QStringLiteral("gdalbuildvrt"), QStringList{QStringLiteral("-q"), mosaic} + pieces));
    if (built.exit_status != 0 || !QFileInfo::exists(mosaic))
        throw ConversionError(QStringLiteral("Échec extraction GDAL : assemblage des bandes impossible (%1)")
                                  .arg(first_characters(built.stderr_text.trimmed(), 300)));
    return mosaic;
}

} // namespace morvelan
