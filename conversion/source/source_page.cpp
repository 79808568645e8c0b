#include "conversion/source/source_page.h"

namespace morvelan {

QStringList source_report_arguments(const QString& pdf) {
    return {QStringLiteral("-json"), QStringLiteral("--config"), QStringLiteral("GDAL_PDF_DPI"),
            QStringLiteral("300"), pdf};
}

bool SourcePage::georeferenced() const {
    // Without a system of its own, the corners are declared as degrees; a pixel grid
    // declared so would send the tiler into a runaway job.
    return report && (report->has_own_srs() || corners_are_degrees(report->corners));
}

std::optional<Bounds> SourcePage::wgs84_bounds() const {
    if (!georeferenced())
        return std::nullopt;
    if (neatline)
        return neatline->wgs84;
    return report->wgs84 ? *report->wgs84 : report->corners;
}

SourcePage read_source_page(ToolResult report_run, const SourceRequest& request) {
    SourcePage page;
    page.report_run = std::move(report_run);
    if (page.report_run.exit_status != 0)
        return page;
    const QString& json = page.report_run.stdout_text;
    try {
        page.report = read_gdalinfo_report(json);
    } catch (...) {
        page.report_error = std::current_exception();
    }
    page.raster = raster_geometry(json);
    if (!page.raster)
        return page;
    if (request.crop_collar) {
        page.neatline = neatline_on_raster(report_neatline_wkt(json), *page.raster);
        if (page.neatline)
            page.cut_extent = cut_mercator_extent(*page.raster, *page.neatline);
        if (!page.neatline || !page.cut_extent) {
            page.neatline.reset();
            page.cut_extent.reset();
            page.neatline_missing = true;
        }
    }
    const std::optional<MercatorExtent> extent = page.cut_extent ? page.cut_extent : mercator_extent(*page.raster);
    if (extent) {
        page.estimate = estimate_tiles(*extent, request.min_zoom, request.max_zoom, request.engine);
        page.estimate->scratch_bytes = scratch_bytes(static_cast<long long>(page.raster->width) * page.raster->height,
                                                     *page.estimate, request.engine);
    }
    return page;
}

} // namespace morvelan
