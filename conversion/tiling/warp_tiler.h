#pragma once

#include "conversion/render/fine_drawing.h"
#include "conversion/source/map_estimate.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace morvelan {

struct EncodedTile {
    int zoom = 0;
    long long x = 0, y = 0; // column from the west, row from the south (TMS)
    std::vector<uint8_t> png;
};

// One raster of the map, with its geotransform and system.
struct WarpSource {
    QString raster;
    // A polygon file (with its system) outside which the raster is transparent, and its
    // extent in Web Mercator then; none for the whole raster.
    QString cutline;
    std::optional<MercatorExtent> extent;
    // When set, the deepest level is drawn from the page itself, a window a block, at this
    // finer scale (the raster still gives the extent); none: it is cut from the raster.
    std::optional<FineDrawing> drawing = std::nullopt;
};

// The tile pyramid made on GDAL's library: the tiles gdal2tiles would make, in the same
// places, each level's range from GDAL's suggested warp output in Web Mercator. The
// deepest level is warped once, in blocks of 4 × 4 tiles side by side; each level above
// it is the one below averaged 2 × 2, alpha taken into account.
struct WarpTiling {
    // The rendered pages, drawn in this order: a later one over an earlier one where
    // they overlap.
    std::vector<WarpSource> sources;
    int min_zoom = 12, max_zoom = 18;
    int threads = 4;     // blocks warped and encoded side by side
    bool compact = false; // tiles of more than 256 colours quantised to 256
    QString work_folder; // holds the scratch file of the levels above the blocks
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // Tile positions done out of the total, told on the calling thread.
    std::function<void(long long done, long long total)> progress;
    // Each tile worth keeping (fully transparent ones are not), on the calling thread;
    // a failure it throws ends the tiling and goes to the caller.
    std::function<void(EncodedTile&&)> store;
};

struct WarpTilingResult {
    MercatorExtent extent;
    QString resampling; // of the deepest level: "bilinear" or "average"
    long long written = 0;
    long long transparent = 0; // positions in the ranges left out as fully transparent
};

// Throws ConversionError when GDAL cannot read or warp the raster, StopError once stop
// is raised, or what `store` threw.
WarpTilingResult warp_tiles(const WarpTiling& tiling);

// How many levels of the pyramid one block spans below its deepest: 4 × 4 tiles, small
// enough for a worker on every core within the memory budget.
constexpr int WARP_BLOCK_LEVELS = 2;

// The workers that warp blocks side by side for `threads` asked: as many, as far as
// the memory budget holds them. Each reference system of the pages beyond the first
// costs every worker more (its own reprojection state, GDAL's and PROJ's).
// Each page drawn a window at a time costs every worker a MuPDF of its own.
int warp_workers(int threads, int systems = 1, int drawn = 0);

} // namespace morvelan
