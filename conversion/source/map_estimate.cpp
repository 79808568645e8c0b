/*
 * Predicts what a tiling run will produce: tiles per level, bytes, scratch space and the zoom that
 * matches the raster's own resolution. A gdalinfo report becomes a raster geometry, which GDAL
 * reprojects to a Web Mercator extent with an outline of the raster's edges. Tiles are then
 * counted either from those outlines, deepest level first, or from the plain rectangle of the
 * extent. The last functions turn the resulting estimate into French text for display and reports,
 * and compute nothing that feeds back into it.
 */
#include "conversion/source/map_estimate.h"

#include "conversion/source/gdalinfo_report.h"
#include "conversion/tools/quiet_gdal.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_srs_api.h>

namespace morvelan {
namespace {

constexpr double EARTH_RADIUS = 6378137.0;
// Half the width of the Web Mercator world, about 20,037,508 m. Adding it to a coordinate counts
// from the world's west or south edge instead of its centre.
constexpr double ORIGIN_SHIFT = M_PI * EARTH_RADIUS;
// Metres per pixel of level 0, one 256-pixel tile for the world.
constexpr double LEVEL0_RESOLUTION = 2 * M_PI * EARTH_RADIUS / 256.0;

} // namespace

// Accepts whatever GDAL reads as a system, an EPSG code or WKT alike. An empty result means GDAL
// could not read it, and callers test for that.
QByteArray as_wkt(const QString& srs) {
    OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
    QByteArray wkt;
    char* text = nullptr;
    if (OSRSetFromUserInput(reference, srs.toUtf8().constData()) == OGRERR_NONE &&
        OSRExportToWkt(reference, &text) == OGRERR_NONE)
        wkt = text;
    // Reached on failure as well: text is then still null or holds what GDAL allocated, and
    // CPLFree takes both.
    CPLFree(text);
    OSRDestroySpatialReference(reference);
    return wkt;
}

namespace {

// The tile that holds a point of Web Mercator at a level, as the tiler numbers it (rows
// from the south), before clipping to the world.
std::pair<long long, long long> tile_of(double x, double y, int zoom) {
    const double resolution = LEVEL0_RESOLUTION / std::ldexp(1.0, zoom);
    const double px = (x + ORIGIN_SHIFT) / resolution;
    const double py = (y + ORIGIN_SHIFT) / resolution;
    // Rounding up and taking one away puts a point exactly on a tile's edge into the lower tile:
    // pixel 256 is in tile 0, pixel 257 in tile 1. Pixel 0 gives -1, which tile_range brings back
    // to 0.
    return {static_cast<long long>(std::ceil(px / 256.0) - 1), static_cast<long long>(std::ceil(py / 256.0) - 1)};
}

// The raster's edges in the transformer's target system, a point every few pixels
// (a reprojected straight edge bends): the outer edges of its border pixels.
std::vector<std::pair<double, double>> outline(GDALDatasetH dataset, void* transformer) {
    const double width = GDALGetRasterXSize(dataset), height = GDALGetRasterYSize(dataset);
    constexpr int STEPS = 64; // per edge
    std::vector<double> x, y, z;
    auto edge = [&](double x0, double y0, double x1, double y1) {
        // The end point of an edge is left out because the next edge starts there, so the ring has
        // 4 × 64 = 256 points without duplicates.
        for (int i = 0; i < STEPS; ++i) {
            x.push_back(x0 + (x1 - x0) * i / STEPS);
            y.push_back(y0 + (y1 - y0) * i / STEPS);
            z.push_back(0);
        }
    };
    edge(0, 0, width, 0);
    edge(width, 0, width, height);
    edge(width, height, 0, height);
    edge(0, height, 0, 0);
    std::vector<int> ok(x.size(), FALSE);
    // FALSE asks for the direction from source pixels to the target system; the arrays are
    // overwritten in place.
    GDALGenImgProjTransform(transformer, FALSE, static_cast<int>(x.size()), x.data(), y.data(), z.data(), ok.data());
    std::vector<std::pair<double, double>> points;
    for (size_t i = 0; i < x.size(); ++i) {
        // One point that cannot be reprojected discards the whole outline, since a ring with a
        // missing piece would cut across the map. The empty footprint then makes estimate_sheets
        // count by rectangle.
        if (!ok[i])
            return {};
        points.emplace_back(x[i], y[i]);
    }
    return points;
}

// The polygon's least and greatest x between two heights; none when it has no part there.
std::optional<std::pair<double, double>> x_span(const std::vector<std::pair<double, double>>& polygon, double low,
                                                double high) {
    // Clipped by the two half-planes, one after the other (Sutherland–Hodgman).
    auto clip = [](const std::vector<std::pair<double, double>>& in, double limit, bool keep_above) {
        std::vector<std::pair<double, double>> out;
        for (size_t i = 0; i < in.size(); ++i) {
            const auto& a = in[i];
            // The modulo joins the last point to the first, so the polygon need not repeat its
            // starting point.
            const auto& b = in[(i + 1) % in.size()];
            const bool a_in = keep_above ? a.second >= limit : a.second <= limit;
            const bool b_in = keep_above ? b.second >= limit : b.second <= limit;
            if (a_in)
                out.push_back(a);
            if (a_in != b_in) {
                // The two ends are on different sides of the limit, so their heights differ and
                // the divisor is not zero. From (0, 0) to (10, 20) with limit 5, t is 0.25 and the
                // crossing is (2.5, 5).
                const double t = (limit - a.second) / (b.second - a.second);
                out.emplace_back(a.first + t * (b.first - a.first), limit);
            }
        }
        return out;
    };
    const std::vector<std::pair<double, double>> strip = clip(clip(polygon, low, true), high, false);
    if (strip.empty())
        return std::nullopt;
    // Only the extremes are kept: where a concave outline enters the strip twice, the gap between
    // the two parts counts as covered.
    double least = strip.front().first, greatest = least;
    for (const auto& point : strip) {
        least = std::min(least, point.first);
        greatest = std::max(greatest, point.first);
    }
    return std::pair{least, greatest};
}

// Row by row, the runs of columns of a level, each run first and last: where the
// engine's warp draws something. A map of several sheets may leave gaps in a row.
using DrawnRows = std::map<long long, std::vector<std::pair<long long, long long>>>;

// The runs sorted, those that overlap or touch joined.
void join_runs(std::vector<std::pair<long long, long long>>& runs) {
    // The order matters, because each run is compared with the last joined one alone. Columns 1–3,
    // 4–6 and 9–9 become 1–6 and 9–9.
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<long long, long long>> joined;
    for (const auto& run : runs) {
        if (!joined.empty() && run.first <= joined.back().second + 1)
            joined.back().second = std::max(joined.back().second, run.second);
        else
            joined.push_back(run);
    }
    runs = std::move(joined);
}

// The columns of a level's range in which some pixel centre lies inside the footprint.
void add_drawn_columns(DrawnRows& rows, const MercatorExtent& extent, int zoom) {
    const TileRange range = tile_range(extent, zoom);
    const double resolution = LEVEL0_RESOLUTION / std::ldexp(1.0, zoom);
    const double size = 256 * resolution;
    const double half = resolution / 2;
    for (long long row = range.min_y; row <= range.max_y; ++row) {
        const double south = row * size - ORIGIN_SHIFT;
        // The strip runs from the lowest line of pixel centres in the tile row to the highest,
        // half a pixel inside each edge. A footprint that only grazes the row without reaching a
        // centre line adds nothing.
        const std::optional<std::pair<double, double>> span =
            x_span(extent.footprint, south + half, south + size - half);
        if (!span)
            continue;
        // The centre of pixel n is at n + 0.5. A span from 10.2 to 12.4 pixels gives ceil(9.7) =
        // 10 and floor(11.9) = 11, the pixels centred on 10.5 and 11.5. A span that falls between
        // two centres gives last below first and is skipped.
        const double first_pixel = std::ceil((span->first + ORIGIN_SHIFT) / resolution - 0.5);
        const double last_pixel = std::floor((span->second + ORIGIN_SHIFT) / resolution - 0.5);
        if (last_pixel < first_pixel)
            continue;
        // Pixels become tile columns here, held within the level's range so that nothing beyond
        // the world's edge is counted.
        const long long first =
            std::max(range.min_x, static_cast<long long>(std::floor(first_pixel / 256)));
        const long long last =
            std::min(range.max_x, static_cast<long long>(std::floor(last_pixel / 256)));
        if (last >= first) {
            // Sheets add to the same rows one after another; joining after each addition means a
            // tile shared by two sheets is counted once.
            rows[row].emplace_back(first, last);
            join_runs(rows[row]);
        }
    }
}

// The levels above hold a tile wherever one of its four below holds one: the engine
// makes them by averaging.
DrawnRows parent_columns(const DrawnRows& rows) {
    DrawnRows parents;
    for (const auto& [row, runs] : rows) {
        // Halving numbers a tile's parent: rows 6 and 7 both go to row 3, and columns 4–7 become
        // 2–3.
        auto& up = parents[row >> 1];
        for (const auto& [first, last] : runs)
            up.emplace_back(first >> 1, last >> 1);
    }
    // Two child rows can fill the same parent columns, so the runs are joined before anyone counts
    // them.
    for (auto& [row, runs] : parents)
        join_runs(runs);
    return parents;
}

// Expects joined runs, as overlapping ones would be counted twice. Both ends belong to a run: 2–5
// is four tiles.
long long tile_count(const DrawnRows& rows) {
    long long tiles = 0;
    for (const auto& [row, runs] : rows)
        for (const auto& [first, last] : runs)
            tiles += last - first + 1;
    return tiles;
}

} // namespace

std::optional<RasterGeometry> raster_geometry(const QString& report_json) {
    GdalinfoReport read;
    // A report that cannot be read is treated like one without a size or geotransform: there is no
    // geometry, and no exception reaches the caller.
    try {
        read = read_gdalinfo_report(report_json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!read.size || !read.geotransform)
        return std::nullopt;
    RasterGeometry raster;
    raster.width = read.size->width();
    raster.height = read.size->height();
    raster.geotransform = *read.geotransform;
    // A system declared by the source wins. Without one, corners that fit longitudes and latitudes
    // are read as WGS84 degrees; other corners could be in any unit, so no geometry is given.
    if (read.has_own_srs())
        raster.srs = read.srs_wkt;
    else if (corners_are_degrees(read.corners))
        raster.srs = QStringLiteral("EPSG:4326");
    else
        return std::nullopt;
    return raster;
}

std::optional<MercatorExtent> mercator_extent(const RasterGeometry& raster) {
    if (raster.width <= 0 || raster.height <= 0)
        return std::nullopt;
    const QuietGdal quiet;
    const QByteArray source_wkt = as_wkt(raster.srs);
    if (source_wkt.isEmpty())
        return std::nullopt;
    // A raster of the right size and place without pixels: the reprojection needs
    // nothing more.
    GDALDatasetH dataset =
        GDALCreate(GDALGetDriverByName("MEM"), "", raster.width, raster.height, 0, GDT_Byte, nullptr);
    if (!dataset)
        return std::nullopt;
    std::array<double, 6> geotransform = raster.geotransform;
    GDALSetGeoTransform(dataset, geotransform.data());
    GDALSetProjection(dataset, source_wkt.constData());
    // The extent is a plain value that keeps nothing of the dataset, which can therefore be closed
    // straight after.
    std::optional<MercatorExtent> extent = dataset_mercator_extent(dataset);
    GDALClose(dataset);
    return extent;
}

// Takes a GDALDatasetH passed as void*. The dataset stays the caller's: it is read here and not
// closed.
std::optional<MercatorExtent> dataset_mercator_extent(void* opened) {
    const QuietGdal quiet;
    auto* dataset = static_cast<GDALDatasetH>(opened);
    const char* own = GDALGetProjectionRef(dataset);
    // A dataset without a system of its own is taken to be in WGS84 degrees, as raster_geometry
    // does for corners that fit.
    const QByteArray source_wkt = own && *own ? QByteArray(own) : as_wkt(QStringLiteral("EPSG:4326"));
    const QByteArray mercator_wkt = as_wkt(QStringLiteral("EPSG:3857"));
    if (mercator_wkt.isEmpty())
        return std::nullopt;
    // The tiler's own route: a transformer between the two systems, then GDAL's
    // suggested output.
    const QByteArray source_option = "SRC_SRS=" + source_wkt;
    const QByteArray target_option = "DST_SRS=" + mercator_wkt;
    // The array only points into the two byte strings, so both must outlive the call that reads
    // it. The null ends the list.
    const char* options[] = {source_option.constData(), target_option.constData(), nullptr};
    // With no destination dataset, the transformer gives coordinates in Web Mercator metres and
    // not destination pixels, which is what outline relies on.
    void* transformer = GDALCreateGenImgProjTransformer2(dataset, nullptr, const_cast<char**>(options));
    std::optional<MercatorExtent> extent;
    if (transformer) {
        double out[6] = {};
        int pixels = 0, lines = 0;
        if (GDALSuggestedWarpOutput(dataset, GDALGenImgProjTransform, transformer, out, &pixels, &lines) == CE_None &&
            pixels > 0 && lines > 0 && out[1] > 0) {
            MercatorExtent e;
            e.west = out[0];
            // The suggested output has square pixels, so out[1] serves for the height too: 1000 ×
            // 500 pixels of 2 m cover 2000 m by 1000 m.
            e.east = out[0] + pixels * out[1];
            e.north = out[3];
            e.south = out[3] - lines * out[1];
            e.resolution = out[1];
            // The inverse Mercator formula applied to the middle height. This is the latitude at
            // the middle of the drawn map, not the mean of its north and south latitudes.
            e.centre_latitude = std::atan(std::sinh((e.north + e.south) / 2 / EARTH_RADIUS)) * 180.0 / M_PI;
            e.footprint = outline(dataset, transformer);
            extent = e;
        }
        GDALDestroyGenImgProjTransformer(transformer);
    }
    return extent;
}

TileRange tile_range(const MercatorExtent& extent, int zoom) {
    // Level 3 has eight tiles a side, numbered 0 to 7.
    const long long last = (1LL << zoom) - 1;
    auto [min_x, min_y] = tile_of(extent.west, extent.south, zoom);
    auto [max_x, max_y] = tile_of(extent.east, extent.north, zoom);
    // An extent wholly outside the world comes out with a minimum above its maximum, and
    // add_drawn_columns then finds nothing to add.
    return {std::max(0LL, min_x), std::max(0LL, min_y), std::min(last, max_x), std::min(last, max_y)};
}

double level_resolution(int zoom) { return LEVEL0_RESOLUTION / std::ldexp(1.0, zoom); }

double mercator_origin_shift() { return ORIGIN_SHIFT; }

MapEstimate estimate_tiles(const MercatorExtent& extent, int min_zoom, int max_zoom,
                           TilingEngine engine) {
    return estimate_sheets({extent}, min_zoom, max_zoom, engine);
}

MercatorExtent joined_extent(const std::vector<MercatorExtent>& sheets) {
    // A single sheet is returned whole, footprint included; only a real join loses the outline.
    if (sheets.size() == 1)
        return sheets.front();
    MercatorExtent joined;
    bool first = true;
    for (const MercatorExtent& sheet : sheets) {
        if (first) {
            // The first sheet seeds the minima and maxima, so no default value takes part in them.
            // Its footprint is cleared because one outline cannot stand for several sheets.
            joined = sheet;
            joined.footprint.clear();
            first = false;
            continue;
        }
        joined.west = std::min(joined.west, sheet.west);
        joined.south = std::min(joined.south, sheet.south);
        joined.east = std::max(joined.east, sheet.east);
        joined.north = std::max(joined.north, sheet.north);
        // The finest sheet sets the resolution, and through it the native zoom of the whole map.
        joined.resolution = std::min(joined.resolution, sheet.resolution);
    }
    joined.centre_latitude =
        std::atan(std::sinh((joined.north + joined.south) / 2 / EARTH_RADIUS)) * 180.0 / M_PI;
    return joined;
}

MapEstimate estimate_sheets(const std::vector<MercatorExtent>& sheets, int min_zoom, int max_zoom,
                            TilingEngine engine) {
    MapEstimate estimate;
    if (sheets.empty())
        return estimate;
    const MercatorExtent whole = joined_extent(sheets);
    // Our engine: the deepest level from the footprints, each level above from it.
    std::map<int, long long> drawn;
    // Same ceiling as the counting loop below, so that each level counted from footprints is also
    // listed.
    const int deepest = std::min(max_zoom, 30);
    // Every sheet needs a usable outline. If one lacks it, all levels are counted from the joined
    // rectangle, since a partial count would leave that sheet out.
    const bool outlined =
        std::all_of(sheets.begin(), sheets.end(),
                    [](const MercatorExtent& sheet) { return sheet.footprint.size() >= 3; });
    if (engine == TilingEngine::Gdal && outlined && deepest >= std::max(min_zoom, 0)) {
        DrawnRows rows;
        for (const MercatorExtent& sheet : sheets)
            add_drawn_columns(rows, sheet, deepest);
        for (int zoom = deepest; zoom >= std::max(min_zoom, 0); --zoom) {
            // The level is counted before its rows are replaced by their parents; the other order
            // would give each level the count of the one above.
            drawn[zoom] = tile_count(rows);
            rows = parent_columns(rows);
        }
    }
    // gdal2tiles: every tile the extent touches; several sheets are one mosaic to it.
    for (int zoom = std::max(min_zoom, 0); zoom <= max_zoom && zoom <= 30; ++zoom) {
        const long long tiles = drawn.count(zoom) ? drawn[zoom] : tile_range(whole, zoom).count();
        estimate.levels.push_back({zoom, tiles});
        estimate.tiles += tiles;
    }
    estimate.bytes = estimate.tiles * ESTIMATED_TILE_BYTES;
    // The ground resolution of a level, 156,543.03 × cos(latitude) / 2^z metres per
    // pixel, against the render's, resolution × cos(latitude): the cosines cancel.
    estimate.native_zoom = 0;
    // Stops at the first level at least as fine as the render. For 10 m per pixel, level 13 has
    // 19.1 m and level 14 has 9.55 m, so the native zoom is 14. A resolution of zero ends at 30.
    while (estimate.native_zoom < 30 &&
           LEVEL0_RESOLUTION / std::ldexp(1.0, estimate.native_zoom) > whole.resolution)
        ++estimate.native_zoom;
    return estimate;
}

int native_max_zoom(int native_zoom, int min_zoom) {
    // The lower bound keeps the maximum at least one level above min_zoom. std::clamp requires
    // that bound not to exceed the upper one, so min_zoom must be below NATIVE_ZOOM_HIGHEST.
    return std::clamp(native_zoom, std::max(MAX_ZOOM_LOWEST, min_zoom + 1), NATIVE_ZOOM_HIGHEST);
}

QString native_zoom_line(int chosen, int native_zoom) {
    // The two differ when native_max_zoom had to move the native zoom into its allowed range; the
    // text then gives both.
    return chosen == native_zoom
               ? QStringLiteral("Zoom max réglé sur le zoom natif %1 de cette carte").arg(chosen)
               : QStringLiteral("Zoom max réglé à %1, au plus près du zoom natif %2 de cette carte")
                     .arg(chosen)
                     .arg(native_zoom);
}

QString french_number(long long value) {
    QString digits = QString::number(std::llabs(value));
    // Separators go in from the right, so earlier positions stay valid: 1234567 is split at 4,
    // then at 1. Stopping above 0 keeps 123 from starting with a separator. The sign is set apart
    // so that it does not count as a digit.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QChar(0x00A0));
    return value < 0 ? QStringLiteral("-") + digits : digits;
}

QString french_size(long long bytes) {
    // Decimal units, with one decimal except between 10 and 1000 MB: 2,340,000 bytes gives 2,3 Mo,
    // 25,400,000 gives 25 Mo and 1,500,000,000 gives 1,5 Go.
    const double megabytes = bytes / 1e6;
    if (megabytes >= 1000)
        return QStringLiteral("%1 Go").arg(QString::number(megabytes / 1000, 'f', 1).replace(u'.', u','));
    if (megabytes >= 10)
        return QStringLiteral("%1 Mo").arg(french_number(std::llround(megabytes)));
    return QStringLiteral("%1 Mo").arg(QString::number(megabytes, 'f', 1).replace(u'.', u','));
}

long long scratch_bytes(long long raster_pixels, const MapEstimate& estimate, TilingEngine engine) {
    // Three bytes for each raster pixel, so 10,000 × 10,000 pixels need 300 MB. With gdal2tiles
    // the tiles' own bytes are added on top.
    return raster_pixels * 3 + (engine == TilingEngine::Gdal2tiles ? estimate.bytes : 0);
}

long long scratch_bytes(long long raster_pixels, const std::vector<MercatorExtent>& sheets,
                        const MapEstimate& estimate, TilingEngine engine) {
    long long bytes = scratch_bytes(raster_pixels, estimate, engine);
    // The mosaic of several sheets takes four bytes for each pixel of the joined rectangle, gaps
    // between sheets included. At 2 m per pixel, 20 km by 10 km adds 10,000 × 5,000 × 4 = 200 MB.
    if (sheets.size() > 1 && engine == TilingEngine::Gdal2tiles) {
        const MercatorExtent whole = joined_extent(sheets);
        if (whole.resolution > 0)
            bytes += 4 * std::llround((whole.east - whole.west) / whole.resolution) *
                     std::llround((whole.north - whole.south) / whole.resolution);
    }
    return bytes;
}

MapEstimate estimate_with_scratch(const std::vector<MercatorExtent>& sheets, long long raster_pixels, int min_zoom,
                                  int max_zoom, TilingEngine engine) {
    MapEstimate made = estimate_sheets(sheets, min_zoom, max_zoom, engine);
    // Needs the tile estimate first, because the scratch figure may include its bytes.
    made.scratch_bytes = scratch_bytes(raster_pixels, sheets, made, engine);
    return made;
}

MapEstimate compacted(MapEstimate estimate) {
    // Multiplying before dividing keeps the remainder that whole-number division would drop. Tile
    // counts and scratch_bytes are unchanged, so scratch space computed earlier still reflects the
    // size before compaction.
    estimate.bytes = estimate.bytes * COMPACT_SIZE_PERCENT / 100;
    return estimate;
}

QString estimate_summary(const MapEstimate& estimate) {
    QString summary = QStringLiteral("≈ %1 tuiles · ≈ %2 · zoom natif %3")
                          .arg(french_number(estimate.tiles), french_size(estimate.bytes))
                          .arg(estimate.native_zoom);
    if (estimate.scratch_bytes > 0)
        summary += QStringLiteral(" · ≈ %1 de disque temporaire").arg(french_size(estimate.scratch_bytes));
    return summary;
}

QString estimate_warning(const MapEstimate& estimate) {
    long long tiles = 0;
    int first = -1, last = -1;
    for (const LevelEstimate& level : estimate.levels) {
        if (level.zoom <= estimate.native_zoom)
            continue;
        tiles += level.tiles;
        // Levels are listed from lowest to highest, so the first one past the native zoom opens
        // the range and the last one seen closes it.
        if (first < 0)
            first = level.zoom;
        last = level.zoom;
    }
    // With sharp_dpi set, the deeper levels do gain detail; estimate_note then speaks in place of
    // this warning.
    if (first < 0 || estimate.sharp_dpi > 0)
        return {};
    const QString levels = first == last ? QStringLiteral("le niveau %1 ajoute").arg(first)
                                         : QStringLiteral("les niveaux %1 à %2 ajoutent").arg(first).arg(last);
    // Each arg call fills the lowest markers left: the native zoom takes %1, then the three texts
    // take %2 to %4 together. Swapping the calls would mix them up. The size comes from the tile
    // count, so compaction does not change it.
    return QStringLiteral("⚠️ Au-delà du zoom natif %1, %2 ≈ %3 tuiles (≈ %4) sans détail de plus.")
        .arg(estimate.native_zoom)
        .arg(levels, french_number(tiles), french_size(tiles * ESTIMATED_TILE_BYTES));
}

QString estimate_note(const MapEstimate& estimate) {
    // The empty test must come before back(), which needs at least one level. The last level is
    // the deepest, so it alone tells whether the map goes past the native zoom.
    if (estimate.sharp_dpi <= 0 || estimate.levels.empty() || estimate.levels.back().zoom <= estimate.native_zoom)
        return {};
    return QStringLiteral("Au-delà du zoom natif %1, la carte reste nette : la page est dessinée à %2 dpi pour le "
                          "zoom %3.")
        .arg(estimate.native_zoom)
        .arg(french_number(std::lround(estimate.sharp_dpi)))
        .arg(estimate.levels.back().zoom);
}

QStringList estimate_report_lines(const MapEstimate& estimate) {
    QStringList lines;
    // A width of 2 pads single-digit zooms, so levels 9 and 10 line up.
    for (const LevelEstimate& level : estimate.levels)
        lines << QStringLiteral("  Zoom %1 : %2 tuiles").arg(level.zoom, 2).arg(french_number(level.tiles));
    lines << QStringLiteral("  Total : %1 tuiles").arg(french_number(estimate.tiles));
    lines << QStringLiteral("  Taille estimée : ≈ %1").arg(french_size(estimate.bytes));
    lines << QStringLiteral("  Zoom natif : %1").arg(estimate.native_zoom);
    if (const QString note = estimate_note(estimate); !note.isEmpty())
        lines << QStringLiteral("  ") + note;
    if (estimate.scratch_bytes > 0)
        lines << QStringLiteral("  Disque temporaire : ≈ %1").arg(french_size(estimate.scratch_bytes));
    return lines;
}

} // namespace morvelan
