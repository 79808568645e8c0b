#pragma once

#include "conversion/source/gdalinfo_report.h"
#include "conversion/source/map_estimate.h"
#include "conversion/source/pdf_survey.h"

#include <QRectF>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace morvelan {

// Where an area's own georeferencing puts the page: points of the page (PDF's, y up) to
// coordinates of its system, X = g[0] + g[1] x + g[2] y, Y = g[3] + g[4] x + g[5] y.
struct AreaPlacement {
    QString srs_wkt;
    std::array<double, 6> page_to_map{};
};

// From the area's viewport measure; none for an area that has none (an LGIDict entry),
// fewer than three points, or a system GDAL does not know.
std::optional<AreaPlacement> area_placement(const MapArea& area);

// The geotransform of a raster of `width` x `height` pixels drawn over `media` (points),
// from a placement of the page.
std::array<double, 6> raster_geotransform(const std::array<double, 6>& page_to_map, const QRectF& media, int width,
                                          int height);

// The areas of the page that lie on its drawn box, by their place in its list: those
// elsewhere (the maps of a layout's other pages) are no part of it.
std::vector<int> areas_on_page(const SurveyedPage& page);

// The area of the page a pilot chose, else the one GDAL's geotransform describes, else
// the largest, among those on the page; `gdal` is GDAL's raster of the page. -1 when none
// lies on it or `chosen` (from 1, 0: none) is past them.
struct AreaChoice {
    int index = -1;         // in the page's list of areas
    bool gdal_reads = false; // GDAL's geotransform describes it
    bool largest = false;    // it is the largest on the page
    bool asked = false;      // the pilot chose it
    // Its own placement, when GDAL reads another area and it has one.
    std::optional<AreaPlacement> placement;
};
AreaChoice choose_area(const SurveyedPage& page, const RasterGeometry& gdal, int chosen);

// The raster's extent in degrees, its edges followed; none when GDAL cannot reproject it.
std::optional<Bounds> raster_wgs84_bounds(const RasterGeometry& raster);

} // namespace morvelan
