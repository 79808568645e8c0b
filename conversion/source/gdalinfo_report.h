#pragma once

#include <QSize>
#include <QSizeF>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace morvelan {

// A source's extent: west, south, east, north.
struct Bounds {
    double west = 0;
    double south = 0;
    double east = 0;
    double north = 0;
};

// What the conversion takes from `gdalinfo -json`.
struct GdalinfoReport {
    // Corner texts as written in the Bounds line.
    QString ulx, uly, lrx, lry;
    // The corner numbers as doubles, in the units of the source's own system.
    Bounds corners;
    // The source's own coordinate system (coordinateSystem.wkt); empty when it declares
    // none.
    QString srs_wkt;
    bool has_own_srs() const { return !srs_wkt.isEmpty(); }
    // The extent in WGS84 degrees, when the report gives one (wgs84Extent).
    std::optional<Bounds> wgs84;
    // The raster's size in pixels, when the report gives a whole positive one.
    std::optional<QSize> size;
    // The geotransform, when the report gives all six numbers.
    std::optional<std::array<double, 6>> geotransform;
    // The georeferencing is GDAL's ground control points (an OGC best-practice
    // encoding), which an affine transform fits to within half a pixel: the geotransform,
    // the system and the corners are the fit's; NEATLINE is then in pixels.
    bool from_gcps = false;
    // GDAL gave ground control points that no affine transform fits: a warp would place
    // them, not a geotransform.
    bool gcps_not_affine = false;
    // The geotransform turns or shears the raster: it is not north-up.
    bool rotated() const { return geotransform && ((*geotransform)[2] != 0 || (*geotransform)[4] != 0); }
};

// Reads the report. Throws std::exception with a French text when the output is not a
// JSON object or its corners cannot be read; a missing corner counts as 0, 0.
GdalinfoReport read_gdalinfo_report(const QString& json_text);

// The raster's size in pixels ("size" in the report), or none.
std::optional<QSizeF> report_size(const QString& json_text);

// A ground control point: a pixel of the raster and where it lies.
struct ControlPoint {
    double pixel = 0, line = 0, x = 0, y = 0;
};
// The affine transform closest to the points (least squares), and the largest distance,
// in pixels, from a point to where the fit puts it. None for fewer than three points or
// points in a line.
struct AffineFit {
    std::array<double, 6> geotransform{};
    double worst_pixels = 0;
};
std::optional<AffineFit> fit_affine(const std::vector<ControlPoint>& points);

// Whether the corners can be longitudes and latitudes: west and east within -180..180,
// south and north within -90..90, and neither pair the wrong way round.
bool corners_are_degrees(const Bounds& corners);

} // namespace morvelan
