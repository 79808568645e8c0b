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

// A ground control point: a pixel of the raster and where it lies.
struct ControlPoint {
    double pixel = 0, line = 0, x = 0, y = 0;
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
    // encoding): the geotransform, the system and the corners are their affine fit's;
    // NEATLINE is then in pixels.
    bool from_gcps = false;
    // Placed by control points that no affine transform fits to half a pixel: the
    // geotransform is their closest affine transform, and the render is warped through
    // the points themselves (a thin-plate spline) before its tiles are cut.
    bool gcp_warp = false;
    double gcp_residual_pixels = 0; // the farthest point from the affine transform
    std::vector<ControlPoint> gcps;
    // Control points too few, in a line, or too far from any affine transform (a tenth
    // of the raster) to be a map.
    bool gcps_unusable = false;
    // The geotransform turns or shears the raster: it is not north-up.
    bool rotated() const { return geotransform && ((*geotransform)[2] != 0 || (*geotransform)[4] != 0); }
};

// Reads the report. Throws std::exception with a French text when the output is not a
// JSON object or its corners cannot be read; a missing corner counts as 0, 0.
GdalinfoReport read_gdalinfo_report(const QString& json_text);

// The raster's size in pixels ("size" in the report), or none.
std::optional<QSizeF> report_size(const QString& json_text);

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
