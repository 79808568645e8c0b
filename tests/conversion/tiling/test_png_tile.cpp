/*
 * Renders 256 × 256 RGBA tiles from small colour functions, encodes them with PngTileEncoder and
 * decodes the PNG twice, through Qt and through GDAL, to compare the bytes. Both decoders return
 * the same tightly packed RGBA layout as the source, so whole vectors can be compared directly.
 * The first test asks for exact pixels and for the expected kind and bit depth; the second sets a
 * compact encoder beside a lossless one and bounds its size, its colour error and its changes to
 * alpha. A PNG that a decoder cannot open gives an empty vector, which fails the comparison.
 */
#include "conversion/tiling/png_tile.h"

#include <gtest/gtest.h>

#include <QImage>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <cpl_vsi.h>
#include <gdal.h>

using namespace morvelan;

namespace {

constexpr int SIDE = 256;

using Pixel = std::array<uint8_t, 4>;
std::vector<uint8_t> tile_of(const std::function<Pixel(int x, int y)>& colour) {
    std::vector<uint8_t> rgba(SIDE * SIDE * 4);
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x) {
            const Pixel p = colour(x, y);
            // Rows run top down, four bytes a pixel: x = 3, y = 2 starts at (2 * 256 + 3) * 4 =
            // 2060.
            std::copy(p.begin(), p.end(), &rgba[(y * SIDE + x) * 4]);
        }
    return rgba;
}

// The PNG as Qt reads it, in RGBA.
std::vector<uint8_t> decoded_by_qt(const std::vector<uint8_t>& png) {
    const QImage image =
        QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG").convertToFormat(QImage::Format_RGBA8888);
    std::vector<uint8_t> rgba;
    // Each row is taken from its own scan line, 4 * width bytes; a null image has height 0 and
    // adds nothing.
    for (int y = 0; y < image.height(); ++y)
        rgba.insert(rgba.end(), image.constScanLine(y), image.constScanLine(y) + 4 * image.width());
    return rgba;
}

// The PNG as GDAL's driver reads it: its bands, a palette's entries, grey as all three.
std::vector<uint8_t> decoded_by_gdal(const std::vector<uint8_t>& png) {
    GDALAllRegister();
    const char* path = "/vsimem/tuile.png";
    // FALSE leaves the bytes owned by `png`, so the vector must outlive the in-memory file.
    // Closing this handle keeps the file, which GDALOpen then finds by its path.
    VSIFCloseL(VSIFileFromMemBuffer(path, const_cast<GByte*>(png.data()), png.size(), FALSE));
    GDALDatasetH dataset = GDALOpen(path, GA_ReadOnly);
    std::vector<uint8_t> rgba;
    if (dataset) {
        const int bands = GDALGetRasterCount(dataset);
        std::vector<std::vector<uint8_t>> planes(bands, std::vector<uint8_t>(SIDE * SIDE));
        for (int b = 0; b < bands; ++b)
            EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, b + 1), GF_Read, 0, 0, SIDE, SIDE, planes[b].data(), SIDE,
                                   SIDE, GDT_Byte, 0, 0),
                      CE_None);
        GDALColorTableH table = GDALGetRasterColorTable(GDALGetRasterBand(dataset, 1));
        for (int i = 0; i < SIDE * SIDE; ++i) {
            if (table) {
                // A palette PNG has one band of indexes; the transparency of a pixel comes from
                // the entry's fourth component.
                const GDALColorEntry* entry = GDALGetColorEntry(table, planes[0][i]);
                rgba.insert(rgba.end(), {uint8_t(entry->c1), uint8_t(entry->c2), uint8_t(entry->c3), uint8_t(entry->c4)});
            } else if (bands <= 2) {
                const uint8_t grey = planes[0][i];
                rgba.insert(rgba.end(), {grey, grey, grey, bands == 2 ? planes[1][i] : uint8_t(255)});
            } else {
                rgba.insert(rgba.end(), {planes[0][i], planes[1][i], planes[2][i], bands == 4 ? planes[3][i] : uint8_t(255)});
            }
        }
        GDALClose(dataset);
    }
    // The path is the same on every call, so the file goes once the dataset is closed and before
    // the caller can free `png`.
    VSIUnlink(path);
    return rgba;
}

// The bit depth and colour type of the PNG's header.
std::pair<int, int> header_of(const std::vector<uint8_t>& png) { return {png[24], png[25]}; }

} // namespace

// Every kind of tile the encoder writes decodes to its exact pixels, with Qt as with
// GDAL, and takes the smallest kind that holds it.
TEST(PngTile, EveryKindDecodesToTheSamePixels) {
    // The depth follows the number of distinct colours: two fit in 1 bit, three need 2. In the map
    // colours, x / 60 runs from 0 to 4, and five reds by two blues make ten entries, hence 4 bits;
    // 200 need 8.
    const struct {
        const char* what;
        std::function<Pixel(int, int)> colour;
        PngKind kind;
        int bit_depth;
    } cases[] = {
        {"a colour ramp", [](int x, int y) { return Pixel{uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255}; }, PngKind::Rgb, 8},
        {"a ramp seen through",
         [](int x, int y) { return Pixel{uint8_t(x), uint8_t(y), 90, uint8_t(x < 20 ? 0 : y)}; }, PngKind::Rgba, 8},
        {"two flat colours", [](int x, int) { return x < 100 ? Pixel{250, 240, 200, 255} : Pixel{30, 90, 200, 255}; },
         PngKind::Palette, 1},
        {"five map colours", [](int x, int y) { return Pixel{uint8_t((x / 60) * 50), 120, uint8_t(y > 128 ? 10 : 200), 255}; },
         PngKind::Palette, 4},
        {"flat colours and the transparent corner of a turned map",
         [](int x, int y) {
             return x + y < 60 ? Pixel{0, 0, 0, 0} : x + y < 64 ? Pixel{200, 10, 10, 128} : Pixel{200, 10, 10, 255};
         },
         PngKind::Palette, 2},
        {"200 colours", [](int x, int y) { return Pixel{uint8_t((x * y) % 200), 7, 9, 255}; }, PngKind::Palette, 8},
        {"a grey relief", [](int x, int y) { const uint8_t g = uint8_t((x + y) / 2); return Pixel{g, g, g, 255}; },
         PngKind::Grey, 8},
        {"a grey relief seen through",
         [](int x, int y) { return Pixel{uint8_t(x), uint8_t(x), uint8_t(x), uint8_t(y)}; }, PngKind::GreyAlpha, 8},
    };
    // One encoder serves all the cases, so a kind must not depend on the tile before it;
    // last_kind() is read straight after its own encode.
    PngTileEncoder encoder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> rgba = tile_of(c.colour);
        std::vector<uint8_t> png;
        ASSERT_TRUE(encoder.encode(rgba.data(), SIDE, SIDE, SIDE * 4, tile_cover(rgba.data(), SIDE, SIDE, SIDE * 4), png));
        EXPECT_EQ(encoder.last_kind(), c.kind);
        // The signature takes 8 bytes, the chunk's length and type 8, width and height 8, which
        // puts the bit depth at byte 24.
        EXPECT_EQ(header_of(png).first, c.bit_depth);
        EXPECT_TRUE(decoded_by_qt(png) == rgba) << "Qt";
        EXPECT_TRUE(decoded_by_gdal(png) == rgba) << "GDAL";
    }
}

// A scanned relief's colours: a slope of green to brown with the grain of the paper.
Pixel grain(int x, int y, uint8_t alpha) {
    if (alpha == 0)
        return Pixel{0, 0, 0, 0}; // as the warp leaves what it does not draw
    // Unsigned products wrap by definition, where 255 * 73856093 would overflow an int. The hash
    // depends on x and y alone, so each run gets the same grain.
    const unsigned h = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
    // The remainder becomes an int before 6 is taken off, giving -6 to 6 rather than a huge
    // unsigned value.
    const int noise[3] = {int(h % 13) - 6, int((h >> 8) % 13) - 6, int((h >> 16) % 13) - 6};
    // No channel wraps: red stays within 104 to 179, green 113 to 156, blue 74 to 86.
    return Pixel{uint8_t(110 + x / 4 + noise[0]), uint8_t(150 - y / 8 + noise[1]), uint8_t(80 + noise[2]), alpha};
}

// The compact encoder: a tile of many colours comes out in a palette near its colours,
// its fully transparent pixels still transparent and its opaque ones still opaque; a
// tile of few colours stays exact.
TEST(PngTile, CompactKeepsWhatIsSeenThroughAndWhatIsNot) {
    PngTileEncoder lossless, compact(PngTileEncoder::DEFAULT_LEVEL, true);
    const struct {
        const char* what;
        std::function<Pixel(int, int)> colour;
        bool exact;
    } cases[] = {
        {"grainy relief in a turned map's corner",
         [](int x, int y) { return x + y < 90 ? Pixel{0, 0, 0, 0} : grain(x, y, 255); }, false},
        {"grainy relief with an edge seen through",
         [](int x, int y) { return grain(x, y, uint8_t(x < 8 ? 0 : x < 12 ? 100 : 255)); }, false},
        {"five map colours", [](int x, int y) { return Pixel{uint8_t((x / 60) * 50), 120, uint8_t(y > 128 ? 10 : 200), 255}; },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> rgba = tile_of(c.colour);
        const TileCover cover = tile_cover(rgba.data(), SIDE, SIDE, SIDE * 4);
        std::vector<uint8_t> small, whole;
        ASSERT_TRUE(compact.encode(rgba.data(), SIDE, SIDE, SIDE * 4, cover, small));
        ASSERT_TRUE(lossless.encode(rgba.data(), SIDE, SIDE, SIDE * 4, cover, whole));
        EXPECT_EQ(compact.last_kind(), PngKind::Palette);
        const std::vector<uint8_t> back = decoded_by_gdal(small);
        // Stops here on a failed decode, since the loop below indexes `back` by the size of
        // `rgba`.
        ASSERT_EQ(back.size(), rgba.size());
        EXPECT_TRUE(decoded_by_qt(small) == back);
        if (c.exact) {
            EXPECT_TRUE(back == rgba);
            continue;
        }
        EXPECT_LT(small.size(), whole.size() * 8 / 10);
        double squares = 0;
        int alpha_changed = 0;
        for (size_t i = 0; i < rgba.size(); ++i) {
            squares += (double(rgba[i]) - back[i]) * (double(rgba[i]) - back[i]);
            // Every fourth byte is alpha. Only 0 and 255 must survive; the edge's 100 may move to
            // a nearby value.
            if (i % 4 == 3 && (rgba[i] == 0 || rgba[i] == 255) && rgba[i] != back[i])
                ++alpha_changed;
        }
        EXPECT_EQ(alpha_changed, 0);
        // 35 dB allows a mean square error of about 20.6, some 4.5 levels, taken over all four
        // channels. Identical pixels divide by zero in floating point and give infinity, which
        // passes.
        EXPECT_GT(10 * std::log10(255.0 * 255.0 / (squares / double(rgba.size()))), 35.0) << "PSNR";
    }
}
