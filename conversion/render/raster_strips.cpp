#include "conversion/render/raster_strips.h"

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

bool seam_free_column(int column) {
    // As Poppler computes it, each product rounded to a double (volatile: no fused
    // multiply-add may skip a rounding).
    volatile double points = (72.0 / 300.0) * column;
    volatile double pixels = (300.0 / 72.0) * points;
    return pixels == static_cast<double>(column);
}

std::vector<RasterStrip> seam_free_strips(const std::vector<RasterStrip>& strips) {
    if (strips.empty())
        return strips;
    const int end = strips.back().first + strips.back().count;
    std::vector<int> starts{strips.front().first};
    for (size_t i = 1; i < strips.size(); ++i) {
        // The nearest seam-free column past the previous start; most columns are.
        const int wanted = strips[i].first;
        for (int distance = 0; distance < end; ++distance) {
            const int after = wanted + distance, before = wanted - distance;
            if (before > starts.back() && seam_free_column(before)) {
                starts.push_back(before);
                break;
            }
            if (after < end && after > starts.back() && seam_free_column(after)) {
                starts.push_back(after);
                break;
            }
            if (after >= end && before <= starts.back())
                break;
        }
    }
    std::vector<RasterStrip> moved;
    for (size_t i = 0; i < starts.size(); ++i)
        moved.push_back({starts[i], (i + 1 < starts.size() ? starts[i + 1] : end) - starts[i]});
    return moved;
}

qint64 renderer_bytes(qint64 page_pixels, qint64 band_pixels) {
    return RENDERER_BASE_BYTES + RENDERER_BYTES_PER_PAGE_PIXEL * page_pixels +
           RENDERER_BYTES_PER_BAND_PIXEL * band_pixels;
}

RenderPlan plan_page_render(int width, int height, int renderers_wanted, qint64 memory_budget,
                            qint64 max_strip_pixels) {
    const qint64 page = static_cast<qint64>(std::max(width, 0)) * std::max(height, 0);
    const qint64 cap = std::max<qint64>(max_strip_pixels, 1);
    for (int renderers = std::max(renderers_wanted, 1); renderers >= 1; --renderers) {
        // The largest band each of them may hold, and the least worth drawing.
        const qint64 room = memory_budget / renderers - renderer_bytes(page, 0);
        const qint64 band = room / RENDERER_BYTES_PER_BAND_PIXEL;
        const qint64 share = (page + renderers - 1) / renderers;
        if (room > 0 && band >= std::min(MIN_BAND_PIXELS, share))
            return {renderers, plan_strips(width, height, renderers, std::min(band, cap))};
    }
    return {1, plan_strips(width, height, 1, std::min(OVER_BUDGET_BAND_PIXELS, cap))};
}

QStringList page_render_options() {
    // Poppler draws on one core: the compression takes the others (a tenth off the
    // extraction on two cores).
    return {QStringLiteral("-of"), QStringLiteral("GTiff"),
            QStringLiteral("-co"), QStringLiteral("COMPRESS=LZW"),
            QStringLiteral("-co"), QStringLiteral("NUM_THREADS=ALL_CPUS"),
            QStringLiteral("-co"), QStringLiteral("TILED=YES"),
            QStringLiteral("-co"), QStringLiteral("BIGTIFF=YES"),
            QStringLiteral("--config"), QStringLiteral("GDAL_PDF_DPI"), QStringLiteral("300"),
            QStringLiteral("--config"), QStringLiteral("GDAL_PDF_MASK"), QStringLiteral("NO")};
}

QStringList strip_render_arguments(const QString& pdf, const QString& tiff, int height, const RasterStrip& columns) {
    const qint64 bytes = static_cast<qint64>(height) * columns.count * 3;
    // Twice the band: with a swath barely larger than the page, GDAL has been seen to
    // fall back to reading it in small pieces. The swath goes through the block cache on
    // its way into the compressed file; both hold only what the band needs.
    return page_render_options() +
           QStringList{QStringLiteral("--config"), QStringLiteral("GDAL_SWATH_SIZE"), QString::number(2 * bytes),
                       QStringLiteral("--config"), QStringLiteral("GDAL_CACHEMAX"),
                       QString::number(2 * bytes / 1000000 + 64),
                       QStringLiteral("-srcwin"), QString::number(columns.first), QStringLiteral("0"),
                       QString::number(columns.count), QString::number(height), pdf, tiff};
}

} // namespace morvelan
