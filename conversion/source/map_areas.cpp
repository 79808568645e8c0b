#include "conversion/source/map_areas.h"

#include "conversion/tools/quiet_gdal.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <cpl_conv.h>
#include <gdal_alg.h>
#include <ogr_srs_api.h>

namespace morvelan {
namespace {

struct SrsDeleter {
    void operator()(void* srs) const { OSRDestroySpatialReference(static_cast<OGRSpatialReferenceH>(srs)); }
};
using Srs = std::unique_ptr<void, SrsDeleter>;
struct TransformDeleter {
    void operator()(void* transform) const {
        OCTDestroyCoordinateTransformation(static_cast<OGRCoordinateTransformationH>(transform));
    }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

Srs traditional(OGRSpatialReferenceH srs) {
    if (srs)
        OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
    return Srs(srs);
}

// The area's system: its EPSG code when GDAL knows it, else its WKT.
Srs area_srs(const MapArea& area) {
    Srs srs = traditional(OSRNewSpatialReference(nullptr));
    if (area.epsg > 0 && OSRImportFromEPSG(static_cast<OGRSpatialReferenceH>(srs.get()), area.epsg) == OGRERR_NONE)
        return srs;
    if (!area.wkt.isEmpty() &&
        OSRSetFromUserInput(static_cast<OGRSpatialReferenceH>(srs.get()), area.wkt.toUtf8().constData()) == OGRERR_NONE)
        return srs;
    return nullptr;
}

// The pixels of `raster` at its corners and the middles of its edges, in its system.
std::vector<std::pair<double, double>> outline(const RasterGeometry& raster, int steps) {
    std::vector<std::pair<double, double>> points;
    const std::array<double, 6>& g = raster.geotransform;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        for (const auto& [c, r] : {std::pair{t * raster.width, 0.0}, std::pair{t * raster.width, double(raster.height)},
                                   std::pair{0.0, t * raster.height}, std::pair{double(raster.width), t * raster.height}})
            points.emplace_back(g[0] + g[1] * c + g[2] * r, g[3] + g[4] * c + g[5] * r);
    }
    return points;
}

} // namespace

std::optional<AreaPlacement> area_placement(const MapArea& area) {
    if (area.frame_points.size() < 3 || area.frame_points.size() != area.lonlat_points.size())
        return std::nullopt;
    const QuietGdal quiet;
    const Srs srs = area_srs(area);
    if (!srs)
        return std::nullopt;
    auto* system = static_cast<OGRSpatialReferenceH>(srs.get());
    // The points are written in the geographic system of the area's own.
    const Srs geographic = traditional(OSRCloneGeogCS(system));
    if (!geographic)
        return std::nullopt;
    const Transform to_map(OCTNewCoordinateTransformation(static_cast<OGRSpatialReferenceH>(geographic.get()), system));
    if (!to_map)
        return std::nullopt;
    std::vector<GDAL_GCP> gcps(area.frame_points.size());
    for (size_t i = 0; i < gcps.size(); ++i) {
        double x = area.lonlat_points[i].x(), y = area.lonlat_points[i].y();
        if (!OCTTransform(static_cast<OGRCoordinateTransformationH>(to_map.get()), 1, &x, &y, nullptr))
            return std::nullopt;
        gcps[i] = {const_cast<char*>(""), const_cast<char*>(""),
                   area.frame.left() + area.frame_points[i].x() * area.frame.width(),
                   area.frame.top() + area.frame_points[i].y() * area.frame.height(),
                   x, y, 0};
    }
    AreaPlacement placement;
    if (!GDALGCPsToGeoTransform(static_cast<int>(gcps.size()), gcps.data(), placement.page_to_map.data(), TRUE))
        return std::nullopt;
    char* wkt = nullptr;
    if (OSRExportToWkt(system, &wkt) != OGRERR_NONE) {
        CPLFree(wkt);
        return std::nullopt;
    }
    placement.srs_wkt = QString::fromUtf8(wkt);
    CPLFree(wkt);
    return placement;
}

std::array<double, 6> raster_geotransform(const std::array<double, 6>& g, const QRectF& media, int width, int height) {
    // Pixel (c, r) is the point (left + c sx, top - r sy) of the page; QRectF's bottom()
    // is the larger y, the page's top.
    const double sx = media.width() / width, sy = media.height() / height;
    const double left = media.left(), top = media.bottom();
    return {g[0] + g[1] * left + g[2] * top, g[1] * sx, -g[2] * sy, g[3] + g[4] * left + g[5] * top, g[4] * sx,
            -g[5] * sy};
}

std::vector<int> areas_on_page(const SurveyedPage& page) {
    std::vector<int> on;
    const QRectF drawn = page.boxes.drawn();
    for (size_t i = 0; i < page.areas.size(); ++i) {
        const QRectF common = page.areas[i].frame.intersected(drawn);
        if (common.width() > 0 && common.height() > 0)
            on.push_back(static_cast<int>(i));
    }
    return on;
}

AreaChoice choose_area(const SurveyedPage& page, const RasterGeometry& gdal, int chosen) {
    const std::vector<int> on = areas_on_page(page);
    AreaChoice choice;
    if (on.empty() || chosen > static_cast<int>(on.size()))
        return choice;
    const auto size = [&](int i) { return page.areas[i].frame.width() * page.areas[i].frame.height(); };
    const int largest = *std::max_element(on.begin(), on.end(), [&](int a, int b) { return size(a) < size(b); });
    // GDAL reads one area's georeferencing and draws the whole page by it: the area whose
    // own placement gives GDAL's corners, to a pixel.
    const double pixel = std::hypot(gdal.geotransform[1], gdal.geotransform[2]) +
                         std::hypot(gdal.geotransform[4], gdal.geotransform[5]);
    const auto read_by_gdal = [&](int i) {
        const std::optional<AreaPlacement> own = area_placement(page.areas[i]);
        if (!own)
            return false;
        RasterGeometry placed = gdal;
        placed.geotransform = raster_geotransform(own->page_to_map, page.boxes.media, gdal.width, gdal.height);
        const auto ours = outline(placed, 1), theirs = outline(gdal, 1);
        for (size_t p = 0; p < ours.size(); ++p) {
            if (std::hypot(ours[p].first - theirs[p].first, ours[p].second - theirs[p].second) > pixel)
                return false;
        }
        return true;
    };
    if (chosen > 0) {
        choice.index = on[chosen - 1];
        choice.asked = true;
    } else {
        const auto gdal_area = std::find_if(on.begin(), on.end(), read_by_gdal);
        choice.index = gdal_area != on.end() ? *gdal_area : largest;
    }
    choice.gdal_reads = (on.size() == 1 && page.areas.size() == 1) || read_by_gdal(choice.index);
    choice.largest = size(choice.index) >= size(largest);
    return choice;
}

std::optional<Bounds> raster_wgs84_bounds(const RasterGeometry& raster) {
    const QuietGdal quiet;
    const Srs source = traditional(OSRNewSpatialReference(nullptr));
    const Srs degrees = traditional(OSRNewSpatialReference(nullptr));
    if (OSRSetFromUserInput(static_cast<OGRSpatialReferenceH>(source.get()), raster.srs.toUtf8().constData()) !=
            OGRERR_NONE ||
        OSRImportFromEPSG(static_cast<OGRSpatialReferenceH>(degrees.get()), 4326) != OGRERR_NONE)
        return std::nullopt;
    const Transform to_degrees(OCTNewCoordinateTransformation(static_cast<OGRSpatialReferenceH>(source.get()),
                                                              static_cast<OGRSpatialReferenceH>(degrees.get())));
    if (!to_degrees)
        return std::nullopt;
    std::optional<Bounds> bounds;
    for (auto [x, y] : outline(raster, 20)) {
        if (!OCTTransform(static_cast<OGRCoordinateTransformationH>(to_degrees.get()), 1, &x, &y, nullptr))
            return std::nullopt;
        if (!bounds)
            bounds = Bounds{x, y, x, y};
        bounds = Bounds{std::min(bounds->west, x), std::min(bounds->south, y), std::max(bounds->east, x),
                        std::max(bounds->north, y)};
    }
    return bounds;
}

} // namespace morvelan
