#pragma once

#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace morvelan {

// What a tile's alpha says: nothing to draw, nothing to see through, or some of each.
enum class TileCover { Transparent, Opaque, Partial };

TileCover tile_cover(const uint8_t* rgba, int width, int height, int stride);

// Encodes tiles as PNG, fast: deflate level 1 (libdeflate) with the "up" filter on every
// row, RGB when the tile is opaque, RGBA otherwise. One encoder per thread, owned by the
// code that runs there: its compressor goes when the encoder does, never at thread exit
// (MinGW's emulated thread-local storage is freed before such destructors run).
class PngTileEncoder {
public:
    PngTileEncoder();
    ~PngTileEncoder();
    PngTileEncoder(const PngTileEncoder&) = delete;
    PngTileEncoder& operator=(const PngTileEncoder&) = delete;

    // `rgba` holds `height` rows of `stride` bytes. Appends the PNG to `png`; appends
    // nothing on failure (false).
    bool encode(const uint8_t* rgba, int width, int height, int stride, TileCover cover, std::vector<uint8_t>& png);

private:
    libdeflate_compressor* compressor_;
    std::vector<uint8_t> filtered_, compressed_, previous_, current_;
};

} // namespace morvelan
