#pragma once

#include <QtGlobal>
#include <vector>

namespace morvelan {

// A band of whole rows of the page: the rows from `top`, `height` of them.
struct RasterStrip {
    int top = 0;
    int height = 0;
    bool operator==(const RasterStrip&) const = default;
};

// The page cut into bands of rows for `workers` renderers: a multiple of `workers`
// bands (so that every round keeps them all busy), each of at most `max_strip_pixels`
// pixels where the width allows, and never a band of no rows. The bands cover the
// rows in order, without overlap.
std::vector<RasterStrip> plan_strips(int width, int height, int workers, qint64 max_strip_pixels);

// Poppler renders the page one request at a time and each request reads the whole page's
// content again: a band of this many pixels is drawn in one request while its buffers
// (the RGBA bitmap and the RGB copy) stay near 450 MB.
constexpr qint64 DEFAULT_MAX_STRIP_PIXELS = 64LL * 1000 * 1000;

} // namespace morvelan
