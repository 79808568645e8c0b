#include "conversion/raster_strips.h"

#include <gtest/gtest.h>
#include <limits>

using namespace morvelan;

TEST(RasterStrips, BandsForTheRenderersWithinTheMemoryBound) {
    struct Case {
        int width, height, workers;
        qint64 max_pixels;
        std::vector<int> heights;
    };
    const qint64 M = 1000 * 1000;
    const Case cases[] = {
        {12000, 8400, 2, 64 * M, {4200, 4200}},                       // one band per renderer
        {12000, 8400, 1, 64 * M, {4200, 4200}},                       // one renderer, bounded memory
        {12000, 8400, 4, 64 * M, {2100, 2100, 2100, 2100}},
        {12000, 8400, 2, 20 * M, {1400, 1400, 1400, 1400, 1400, 1400}}, // whole rounds of two
        {1000, 10, 3, 64 * M, {4, 4, 2}},                              // rounding up leaves a short last band
        {1000, 3, 8, 64 * M, {1, 1, 1}},                               // never a band of no rows
        {5000, 7000, 1, std::numeric_limits<qint64>::max(), {7000}},   // one band for the page
        {5000, 7000, 0, 64 * M, {7000}},
        {0, 100, 2, 64 * M, {}},
    };
    for (const Case& c : cases) {
        const std::vector<RasterStrip> strips = plan_strips(c.width, c.height, c.workers, c.max_pixels);
        std::vector<int> heights;
        int next = 0;
        for (const RasterStrip& s : strips) {
            EXPECT_EQ(s.top, next) << c.width << "x" << c.height;
            next += s.height;
            heights.push_back(s.height);
        }
        EXPECT_EQ(heights, c.heights) << c.width << "x" << c.height << " for " << c.workers;
    }
}
