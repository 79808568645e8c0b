/*
 * Finds which map area of a page a raster is georeferenced by, and works out an area's own
 * placement from its control points. choose_area keeps the areas on the drawn box, fits each with
 * area_placement, turns the fit into a pixel geotransform with raster_geotransform and compares
 * the corners with those of GDAL's raster. Two kinds of index are in play: places in page.areas,
 * and places in the shorter list from areas_on_page, which the pilot's choice counts from 1.
 */
#include "conversion/source/map_areas.h"

#include "conversion/source/spatial_reference.h"
#include "conversion/tools/quiet_gdal.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <gdal_alg.h>

namespace morvelan {
namespace {

// The area's system: its EPSG code when GDAL knows it, else its WKT.
Srs area_srs(const MapArea& area) {
    // A code GDAL refuses falls through to the WKT; a null result means neither gave a system,
    // which area_placement checks.
    if (area.epsg > 0)
        if (Srs srs = system_of(QStringLiteral("EPSG:%1").arg(area.epsg)))
            return srs;
    return area.wkt.isEmpty() ? nullptr : system_of(area.wkt);
}

// The pixels of `raster` at its corners and the middles of its edges, in its system.
std::vector<std::pair<double, double>> outline(const RasterGeometry& raster, int steps) {
    std::vector<std::pair<double, double>> points;
    const std::array<double, 6>& g = raster.geotransform;
    // steps = 1 takes t through 0 and 1 and gives the four corners, each twice; steps = 20 gives
    // 84 points.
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
    // The points are written in the geographic system of the area's own.
    const Transform to_map = transform_between(geographic_of(get(srs)), srs);
    if (!to_map)
        return std::nullopt;
    std::vector<GDAL_GCP> gcps(area.frame_points.size());
    for (size_t i = 0; i < gcps.size(); ++i) {
        // OCTTransform overwrites x and y in place. One point that fails drops the placement,
        // rather than fitting the others without it.
        double x = area.lonlat_points[i].x(), y = area.lonlat_points[i].y();
        if (!OCTTransform(get(to_map), 1, &x, &y, nullptr))
            return std::nullopt;
        // The GCP's pixel and line hold page points here, so the fit goes from page to map. Frame
        // points are fractions: 0.5 across a frame with left 100 and width 400 is 300.
        gcps[i] = {const_cast<char*>(""), const_cast<char*>(""),
                   area.frame.left() + area.frame_points[i].x() * area.frame.width(),
                   area.frame.top() + area.frame_points[i].y() * area.frame.height(),
                   x, y, 0};
    }
    AreaPlacement placement;
    // TRUE accepts an approximate fit, as more than three points seldom agree exactly.
    if (!GDALGCPsToGeoTransform(static_cast<int>(gcps.size()), gcps.data(), placement.page_to_map.data(), TRUE))
        return std::nullopt;
    placement.srs_wkt = QString::fromUtf8(wkt_of(get(srs)));
    if (placement.srs_wkt.isEmpty())
        return std::nullopt;
    return placement;
}

std::array<double, 6> raster_geotransform(const std::array<double, 6>& g, const QRectF& media, int width, int height) {
    // Pixel (c, r) is the point (left + c sx, top - r sy) of the page; QRectF's bottom()
    // is the larger y, the page's top.
    const double sx = media.width() / width, sy = media.height() / height;
    const double left = media.left(), top = media.bottom();
    // With a 600 x 800 page at 0, 0 drawn in 1200 x 1600 pixels, sx = sy = 0.5. A placement {1000,
    // 2, 0, 5000, 0, 2} becomes {1000, 1, 0, 6600, 0, -1}: row 0 is at 6600, row 1600 at 5000.
    return {g[0] + g[1] * left + g[2] * top, g[1] * sx, -g[2] * sy, g[3] + g[4] * left + g[5] * top, g[4] * sx,
            -g[5] * sy};
}

std::vector<int> areas_on_page(const SurveyedPage& page) {
    std::vector<int> on;
    const QRectF drawn = page.boxes.drawn();
    for (size_t i = 0; i < page.areas.size(); ++i) {
        const QRectF common = page.areas[i].frame.intersected(drawn);
        // An area that only touches the box's edge has no surface in common with it and is left
        // out.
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
    if (page.areas.size() == 1) {
        // GDAL reads the page's only area.
        choice.index = on.front();
        choice.asked = chosen > 0;
        choice.gdal_reads = choice.largest = true;
        return choice;
    }
    // GDAL reads one area's georeferencing and draws the whole page by it: the area whose
    // own placement gives GDAL's corners, to a pixel.
    const double pixel = std::hypot(gdal.geotransform[1], gdal.geotransform[2]) +
                         std::hypot(gdal.geotransform[4], gdal.geotransform[5]);
    // Both lists run parallel to `on`, not to page.areas.
    std::vector<std::optional<AreaPlacement>> placements;
    std::vector<bool> read_by_gdal;
    for (const int i : on) {
        placements.push_back(area_placement(page.areas[i]));
        bool read = placements.back().has_value();
        if (read) {
            RasterGeometry placed = gdal;
            placed.geotransform =
                raster_geotransform(placements.back()->page_to_map, page.boxes.media, gdal.width, gdal.height);
            const auto ours = outline(placed, 1), theirs = outline(gdal, 1);
            // The tolerance adds both pixel steps: 2 + 2 = 4 for north-up pixels of 2 units.
            for (size_t p = 0; p < ours.size() && read; ++p)
                read = std::hypot(ours[p].first - theirs[p].first, ours[p].second - theirs[p].second) <= pixel;
        }
        read_by_gdal.push_back(read);
    }
    size_t at = 0;
    if (chosen > 0) {
        at = static_cast<size_t>(chosen - 1);
        choice.asked = true;
    } else {
        // The first match in page order wins; without one, the largest is taken, which is always
        // in `on`.
        const auto gdal_area = std::find(read_by_gdal.begin(), read_by_gdal.end(), true);
        at = gdal_area != read_by_gdal.end() ? static_cast<size_t>(gdal_area - read_by_gdal.begin())
                                             : static_cast<size_t>(std::find(on.begin(), on.end(), largest) - on.begin());
    }
    choice.index = on[at];
    choice.gdal_reads = read_by_gdal[at];
    if (!choice.gdal_reads)
        choice.placement = placements[at];
    // Sizes are compared, not indices, so an area that ties with the largest counts too.
    choice.largest = size(choice.index) >= size(largest);
    return choice;
}

std::optional<Bounds> raster_wgs84_bounds(const RasterGeometry& raster) {
    const QuietGdal quiet;
    const Transform to_degrees = transform_between(system_of(raster.srs), system_of(QStringLiteral("EPSG:4326")));
    if (!to_degrees)
        return std::nullopt;
    std::optional<Bounds> bounds;
    for (auto [x, y] : outline(raster, 20)) {
        if (!OCTTransform(get(to_degrees), 1, &x, &y, nullptr))
            return std::nullopt;
        // Seeded with the first point, because a zeroed Bounds would stretch the extent to 0, 0.
        if (!bounds)
            bounds = Bounds{x, y, x, y};
        bounds = Bounds{std::min(bounds->west, x), std::min(bounds->south, y), std::max(bounds->east, x),
                        std::max(bounds->north, y)};
    }
    return bounds;
}

} // namespace morvelan
