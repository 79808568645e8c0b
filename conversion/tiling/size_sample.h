#pragma once

#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace morvelan {

struct MapEstimate;
struct MercatorExtent;
struct Neatline;

// Where on the page the tiles are sampled: the map's part of it, in fractions of the
// page's width and height from its top-left corner (the whole page by default).
struct SampleArea {
    double left = 0, top = 0, right = 1, bottom = 1;
};

// What a tile of each level weighs, measured: a few windows of the page drawn by MuPDF
// as that level's tiles would show them (at the level's scale; finer than the page's
// 300 dpi, drawn at 300 dpi and enlarged as the tiler enlarges it), written as the
// engine writes its tiles. `page_resolution` is the 300-dpi page's metres of Web
// Mercator per pixel; `user_unit` the page's /UserUnit, by which MuPDF scales the page
// and GDAL's 300-dpi raster does not; `hidden_layers` the layers the tiles hide, by their
// places among the document's (none: as the document shows them). Bytes a tile, by level;
// none when mutool is missing or fails.
// `kinds`: the files weighed (a compact tile takes ten times as long to write); the
// other's map stays empty.
struct TileWeights {
    std::map<int, long long> lossless, compact;
};
enum class TileKinds { Lossless, Compact, Both };
std::optional<TileWeights> sampled_tile_bytes(const QString& mutool, const QString& pdf, int page,
                                              const QString& password, double page_resolution, double user_unit,
                                              int min_zoom, int max_zoom, SampleArea area = {},
                                              TileKinds kinds = TileKinds::Both,
                                              const std::optional<std::vector<int>>& hidden_layers = std::nullopt);

// The same for a page as the source's report describes it: the windows within its
// neatline when it is given (the map cut to it), else within the whole page, its margins
// and legend as much part of the file as the map.
std::optional<TileWeights> sampled_tile_bytes(const QString& mutool, const QString& pdf, int page,
                                              const QString& password, const MercatorExtent& extent,
                                              const std::optional<Neatline>& neatline, double user_unit, int min_zoom,
                                              int max_zoom, TileKinds kinds = TileKinds::Both,
                                              const std::optional<std::vector<int>>& hidden_layers = std::nullopt);

// The estimate's size from tiles of those weights; a level not weighed weighs as the
// nearest one that was.
MapEstimate with_tile_bytes(MapEstimate estimate, const std::map<int, long long>& bytes);

} // namespace morvelan
