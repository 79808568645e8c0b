#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;
struct liq_attr;

namespace morvelan {

// What a tile's alpha says: nothing to draw, nothing to see through, or some of each.
enum class TileCover { Transparent, Opaque, Partial };

TileCover tile_cover(const uint8_t* rgba, int width, int height, int stride);

// The PNG colour types a tile is written in.
enum class PngKind { Palette, Grey, GreyAlpha, Rgb, Rgba };

// Encodes tiles as PNG, lossless and small: a palette of the smallest bit depth when a
// tile has 256 colours or fewer (flat map colours), grey when all its pixels are, else
// RGB when it is opaque and RGBA otherwise; each row filtered by the filter that leaves
// it nearest zero, then deflated by libdeflate at `level`. One encoder per thread, owned
// by the code that runs there: its compressor goes when the encoder does, never at
// thread exit (MinGW's emulated thread-local storage is freed before such destructors
// run).
class PngTileEncoder {
public:
    // `compact`: a tile of more than 256 colours is quantised to 256 (libimagequant),
    // its fully transparent and opaque pixels kept so; a tile whose quantised palette
    // would blur them, or that comes out smaller lossless, is written lossless.
    explicit PngTileEncoder(int level = DEFAULT_LEVEL, bool compact = false);
    ~PngTileEncoder();
    PngTileEncoder(const PngTileEncoder&) = delete;
    PngTileEncoder& operator=(const PngTileEncoder&) = delete;

    // Level 2 and above cost the conversion a tenth of its time or more on two cores for
    // 3 % smaller tiles of a shaded map; level 1 costs nothing more than a fixed filter.
    static constexpr int DEFAULT_LEVEL = 1;
    static constexpr int COMPACT_SPEED = 10;

    // `rgba` holds `height` rows of `stride` bytes. Appends the PNG to `png`; appends
    // nothing on failure (false).
    bool encode(const uint8_t* rgba, int width, int height, int stride, TileCover cover, std::vector<uint8_t>& png);
    // The colour type of the last tile encoded.
    PngKind last_kind() const { return kind_; }

private:
    // Whether the tile has 256 colours or fewer: then palette_ holds them (their four
    // bytes) and indices_ each pixel's; grey_ whether every pixel is grey.
    bool find_palette(const uint8_t* rgba, int width, int height, int stride);
    bool false_but_grey(const uint8_t* rgba, int width, int height, int stride, int x, int y);
    // The tile quantised into palette_ and indices_; false when it cannot be (then they
    // are to be ignored).
    bool quantise(const uint8_t* rgba, int width, int height, int stride);
    // The tile in its kind: in palette_ and indices_ when `few_colours`.
    bool write(const uint8_t* rgba, int width, int height, int stride, TileCover cover, bool few_colours,
               std::vector<uint8_t>& png);

    libdeflate_compressor* compressor_;
    liq_attr* quantiser_ = nullptr;
    std::vector<const uint8_t*> rows_;
    std::vector<uint8_t> filtered_, compressed_, previous_, current_, indices_, slot_used_, quantised_;
    std::array<std::vector<uint8_t>, 5> trials_;
    std::vector<uint32_t> slots_, palette_;
    std::array<uint8_t, 1024> slot_index_{};
    bool grey_ = false;
    PngKind kind_ = PngKind::Rgb;
};

} // namespace morvelan
