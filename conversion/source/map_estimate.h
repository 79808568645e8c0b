#pragma once

#include "conversion/common/app_constants.h"
#include "conversion/common/tiling_engine.h"

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace morvelan {

// The raster that the tiler will read, as the source's report at the render's DPI
// describes it.
struct RasterGeometry {
    int width = 0;
    int height = 0;
    std::array<double, 6> geotransform{};
    // The raster's reference system (WKT); EPSG:4326 for a source whose corners are
    // degrees and that declares none, as the extraction declares it.
    QString srs;
};

// The raster once reprojected to Web Mercator, as the tiler computes it: GDAL's suggested
// warp output. Metres.
struct MercatorExtent {
    double west = 0, south = 0, east = 0, north = 0;
    double resolution = 0; // metres of Web Mercator per pixel
    double centre_latitude = 0; // degrees
    // The raster's outline in Web Mercator, its edges followed closely: where the map is
    // drawn inside the extent. Empty when it could not be had.
    std::vector<std::pair<double, double>> footprint;
};

struct LevelEstimate {
    int zoom = 0;
    long long tiles = 0;
};

// What a conversion over a zoom range will write, before any rendering.
struct MapEstimate {
    std::vector<LevelEstimate> levels;
    long long tiles = 0;
    long long bytes = 0;
    // The first level at least as fine as the 300-dpi render: levels above it add tiles,
    // not detail.
    int native_zoom = 0;
    // The temporary disk the conversion needs (see scratch_bytes); 0 when unknown.
    long long scratch_bytes = 0;
    // The page's detail finer than its 300-dpi picture (lines, text, fine pictures) is
    // drawn at this resolution for the deepest level: the levels above the native zoom
    // stay sharp. 0: every level comes from the 300-dpi picture.
    double sharp_dpi = 0;
};

// The maximum zoom chosen for a map by itself: its native zoom, kept above the minimum
// and within 12 to 18.
int native_max_zoom(int native_zoom, int min_zoom);
// What the maximum chosen so is, said in French: the native zoom, or the nearest level
// the limits allow.
QString native_zoom_line(int chosen, int native_zoom);

// The temporary disk a conversion of a `raster_pixels` page needs: the page rendered at
// 3 bytes a pixel, and, with gdal2tiles, its tiles in a folder before they go into the
// database.
long long scratch_bytes(long long raster_pixels, const MapEstimate& estimate, TilingEngine engine);
// The same for a map of several sheets (`raster_pixels` all their pages): with
// gdal2tiles their mosaic in Web Mercator, 4 bytes a pixel, comes on top.
long long scratch_bytes(long long raster_pixels, const std::vector<MercatorExtent>& sheets,
                        const MapEstimate& estimate, TilingEngine engine);

// A system given as WKT or as "EPSG:n", as WKT; empty when GDAL does not know it.
QByteArray as_wkt(const QString& srs);

// The raster described by a `gdalinfo -json` report of the source at 300 dpi; none when
// the report lacks a size or a geotransform, or when the source declares no system and
// its corners are not degrees (it is then not georeferenced).
std::optional<RasterGeometry> raster_geometry(const QString& report_json);

// The warped extent, through GDAL's own reprojection; none when GDAL cannot reproject
// the raster.
std::optional<MercatorExtent> mercator_extent(const RasterGeometry& raster);

// The tiles of one level that the extent touches, as the tiler numbers them (columns
// from the west, rows from the south), clipped to the world; empty when none.
struct TileRange {
    long long min_x = 0, min_y = 0, max_x = -1, max_y = -1;
    bool empty() const { return max_x < min_x || max_y < min_y; }
    long long count() const { return empty() ? 0 : (max_x - min_x + 1) * (max_y - min_y + 1); }
    bool contains(long long x, long long y) const { return x >= min_x && x <= max_x && y >= min_y && y <= max_y; }
};
TileRange tile_range(const MercatorExtent& extent, int zoom);

// Metres of Web Mercator per pixel at a level.
double level_resolution(int zoom);

// Half the world's width in Web Mercator metres: the grid's origin is at (-it, -it).
double mercator_origin_shift();

// The warped extent of an open GDAL dataset (a GDALDatasetH), as for a raster above;
// none when it has no geotransform or system GDAL can reproject.
std::optional<MercatorExtent> dataset_mercator_extent(void* dataset);

// Tiles per level as the engine writes them, their total, the file's approximate size
// and the native zoom. gdal2tiles writes every tile that the extent touches, clipped to
// the world; our engine only those where some pixel of the map is drawn (the footprint),
// leaving out the transparent corners of a rotated or reprojected map.
MapEstimate estimate_tiles(const MercatorExtent& extent, int min_zoom, int max_zoom,
                           TilingEngine engine = TilingEngine::Gdal2tiles);
// The same for a map of several sheets side by side: our engine writes the tiles any
// sheet draws into, once; gdal2tiles, which reads them as one mosaic, every tile of
// their joined extent. The native zoom is the finest sheet's.
MapEstimate estimate_sheets(const std::vector<MercatorExtent>& sheets, int min_zoom, int max_zoom,
                            TilingEngine engine = TilingEngine::Gdal2tiles);
// estimate_sheets with the temporary disk of their render (`raster_pixels`, all pages).
MapEstimate estimate_with_scratch(const std::vector<MercatorExtent>& sheets, long long raster_pixels, int min_zoom,
                                  int max_zoom, TilingEngine engine);
// The smallest extent that holds every sheet, at the finest sheet's resolution; its
// footprint is left empty unless there is one sheet.
MercatorExtent joined_extent(const std::vector<MercatorExtent>& sheets);

// How far below the estimate a tiler's count may fall (per cent) and still be whole.
constexpr long long ESTIMATE_TOLERANCE_PERCENT = 2;

// The bytes an average tile takes in the MBTiles file: PNG tiles of the benchmark's
// topographic map, the kind of map pilots convert, averaged 57.9 KB.
constexpr long long ESTIMATED_TILE_BYTES = 58000;

// A compact file's tiles (256 colours) against lossless ones: 41 % on the benchmark's
// shaded map, 51 % on its orthophoto.
constexpr long long COMPACT_SIZE_PERCENT = 45;
// The estimate of the same map written compact.
MapEstimate compacted(MapEstimate estimate);

// "≈ 13 148 tuiles · ≈ 230 Mo · zoom natif 17 · ≈ 302 Mo de disque temporaire"
QString estimate_summary(const MapEstimate& estimate);
// What the levels above the native zoom cost, when the range has any and they add no
// detail; empty otherwise.
QString estimate_warning(const MapEstimate& estimate);
// That the levels above the native zoom stay sharp, and at which resolution the page is
// drawn, when the range has any and the page is drawn finer; empty otherwise.
QString estimate_note(const MapEstimate& estimate);
// The per-level lines, the total, the size and the native zoom, for the command line.
QStringList estimate_report_lines(const MapEstimate& estimate);
// A number with a space between groups of three digits, as French writes it.
QString french_number(long long value);
// A size in Mo (or Go from 1,000 Mo), rounded for a person.
QString french_size(long long bytes);

} // namespace morvelan
