#include "conversion/raster_strips.h"

#include <algorithm>

namespace morvelan {

std::vector<RasterStrip> plan_strips(int width, int height, int workers, qint64 max_strip_pixels) {
    if (width <= 0 || height <= 0)
        return {};
    const qint64 per_round = static_cast<qint64>(std::max(workers, 1));
    const qint64 pixels = static_cast<qint64>(width) * height;
    const qint64 limit = std::max<qint64>(max_strip_pixels, 1);
    const qint64 bounded = (pixels - 1) / limit + 1; // bands that the memory bound asks for
    const qint64 rounds = (bounded - 1) / per_round + 1;
    const qint64 wanted = std::min<qint64>(rounds * per_round, height);
    // Equal bands; rounding the height up may leave fewer bands than wanted, never more.
    const int rows = static_cast<int>((height + wanted - 1) / wanted);
    std::vector<RasterStrip> strips;
    for (int top = 0; top < height; top += rows)
        strips.push_back({top, std::min(rows, height - top)});
    return strips;
}

} // namespace morvelan
