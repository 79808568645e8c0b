#pragma once

#include <cstdint>
#include <vector>

namespace morvelan {

// What a tile's alpha says: nothing to draw, nothing to see through, or some of each.
enum class TileCover { Transparent, Opaque, Partial };

TileCover tile_cover(const uint8_t* rgba, int width, int height, int stride);

// One tile as PNG, fast: deflate level 1 (libdeflate) with the "up" filter on every row,
// RGB when the tile is opaque, RGBA otherwise. `rgba` holds `height` rows of `stride`
// bytes. Appends nothing on failure (false).
bool encode_png_tile(const uint8_t* rgba, int width, int height, int stride, TileCover cover,
                     std::vector<uint8_t>& png);

} // namespace morvelan
