#include "conversion/render/raster_strips.h"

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
            EXPECT_EQ(s.first, next) << c.width << "x" << c.height;
            next += s.count;
            heights.push_back(s.count);
        }
        EXPECT_EQ(heights, c.heights) << c.width << "x" << c.height << " for " << c.workers;
    }
}

// As many renderers as the memory budget lets hold a worthwhile band each, bands as large
// as it allows; a page whose picture alone outgrows the budget gets one renderer.
TEST(RasterStrips, RenderersAndBandsWithinTheMemoryBudget) {
    struct Case {
        int width, height, wanted;
        qint64 budget;
        int renderers;
        std::vector<int> heights;
        bool within;
    };
    const qint64 M = 1000 * 1000;
    const Case cases[] = {
        // The benchmark map's page: one renderer, four bands of 25 Mpx.
        {12000, 8400, 2, 560 * M, 1, {2100, 2100, 2100, 2100}, true},
        {12000, 8400, 2, 540 * M, 1, {1680, 1680, 1680, 1680, 1680}, true},
        // With room for two, a band each.
        {12000, 8400, 2, 2000 * M, 2, {4200, 4200}, true},
        // Two renderers on 12 Mpx bands beat one on 36 Mpx ones.
        {8000, 5000, 2, 540 * M, 2, {1250, 1250, 1250, 1250}, true},
        // Two would leave each less than a worthwhile band: one.
        {8000, 5000, 2, 420 * M, 1, {2500, 2500}, true},
        // A small sheet is shared between the renderers whatever the budget.
        {1000, 800, 4, 540 * M, 4, {200, 200, 200, 200}, true},
        // Twice the benchmark map: its picture alone is over the budget.
        {16970, 11880, 2, 540 * M, 1, std::vector<int>(9, 1320), false},
        {16970, 11880, 0, 540 * M, 1, std::vector<int>(9, 1320), false},
    };
    for (const Case& c : cases) {
        const RenderPlan plan = plan_page_render(c.width, c.height, c.wanted, c.budget);
        EXPECT_EQ(plan.renderers, c.renderers) << c.width << "x" << c.height;
        std::vector<int> heights;
        qint64 largest = 0;
        for (const RasterStrip& s : plan.strips) {
            heights.push_back(s.count);
            largest = std::max<qint64>(largest, static_cast<qint64>(c.width) * s.count);
        }
        EXPECT_EQ(heights, c.heights) << c.width << "x" << c.height;
        const qint64 held = plan.renderers * renderer_bytes(static_cast<qint64>(c.width) * c.height, largest);
        EXPECT_EQ(held <= c.budget, c.within) << c.width << "x" << c.height << ": " << held;
    }
    // The cap on one request still holds under a generous budget.
    EXPECT_EQ(plan_page_render(12000, 8400, 1, 10000 * M, 30 * M).strips.size(), 4u);
}

// Where a band of columns may start: the columns whose round trip through points comes
// back exact, as measured with Poppler (250, 450, 500 and 850 put a picture one pixel
// aside on a page of 230.4 points; their neighbours did not).
TEST(RasterStrips, BandsStartOnSeamFreeColumns) {
    for (const int column : {0, 1, 249, 251, 300, 449, 600})
        EXPECT_TRUE(seam_free_column(column)) << column;
    for (const int column : {250, 450, 500, 850})
        EXPECT_FALSE(seam_free_column(column)) << column;
    EXPECT_EQ(seam_free_strips({{0, 250}, {250, 200}, {450, 50}, {500, 460}}),
              std::vector<RasterStrip>({{0, 249}, {249, 200}, {449, 50}, {499, 461}}));
    EXPECT_EQ(seam_free_strips({{0, 960}}), std::vector<RasterStrip>({{0, 960}}));
    // However close the bands, none is emptied.
    for (const RasterStrip& strip : seam_free_strips({{0, 1}, {1, 1}, {2, 1}, {3, 1}}))
        EXPECT_GE(strip.count, 1);
}
