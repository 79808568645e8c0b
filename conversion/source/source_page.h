#pragma once

#include "conversion/common/tiling_engine.h"
#include "conversion/source/collar_crop.h"
#include "conversion/source/gdalinfo_report.h"
#include "conversion/source/map_estimate.h"
#include "conversion/tools/gdal_tool.h"

#include <QStringList>
#include <exception>
#include <optional>

namespace morvelan {

// `gdalinfo`'s arguments that describe a source as the render at 300 dpi sees it.
QStringList source_report_arguments(const QString& pdf);

// What the job asks of the source.
struct SourceRequest {
    int min_zoom = 12;
    int max_zoom = 18;
    TilingEngine engine = TilingEngine::Gdal;
    bool crop_collar = false; // look for the neatline the tiles are cut to
};

// The source page, read once from its report at 300 dpi: what every stage receives.
struct SourcePage {
    ToolResult report_run; // gdalinfo's own run
    // Read from a report the tool gave, or why it could not be read.
    std::optional<GdalinfoReport> report;
    std::exception_ptr report_error;
    std::optional<RasterGeometry> raster;
    // The neatline the tiles are cut to, and the cut map's extent in Web Mercator: both
    // or neither.
    std::optional<Neatline> neatline;
    std::optional<MercatorExtent> cut_extent;
    // Asked to cut the collar, the page has no neatline to cut it to.
    bool neatline_missing = false;
    std::optional<MapEstimate> estimate;

    // Its corners name a place: it has a system of its own, or its corners are degrees.
    bool georeferenced() const;
    // The map's extent in degrees, as the MBTiles states it: the neatline's when the
    // tiles are cut to it, else GDAL's own WGS84 extent, else the corners. None unless
    // the report was read and the page is georeferenced.
    std::optional<Bounds> wgs84_bounds() const;
};

SourcePage read_source_page(ToolResult report_run, const SourceRequest& request);

} // namespace morvelan
