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

QStringList page_render_options() {
    return {QStringLiteral("-of"), QStringLiteral("GTiff"),
            QStringLiteral("-co"), QStringLiteral("COMPRESS=LZW"),
            QStringLiteral("-co"), QStringLiteral("TILED=YES"),
            QStringLiteral("-co"), QStringLiteral("BIGTIFF=YES"),
            QStringLiteral("--config"), QStringLiteral("GDAL_PDF_DPI"), QStringLiteral("300"),
            QStringLiteral("--config"), QStringLiteral("GDAL_PDF_MASK"), QStringLiteral("NO")};
}

QStringList band_render_arguments(const QString& pdf, const QString& tiff, int width, const RasterStrip& strip) {
    const qint64 bytes = static_cast<qint64>(width) * strip.height * 3;
    // Twice the band: with a swath barely larger than the page, GDAL has been seen to
    // fall back to reading it in small pieces. The swath goes through the block cache on
    // its way into the compressed file; both hold only what the band needs.
    return page_render_options() +
           QStringList{QStringLiteral("--config"), QStringLiteral("GDAL_SWATH_SIZE"), QString::number(2 * bytes),
                       QStringLiteral("--config"), QStringLiteral("GDAL_CACHEMAX"),
                       QString::number(2 * bytes / 1000000 + 64),
                       QStringLiteral("-srcwin"), QStringLiteral("0"), QString::number(strip.top),
                       QString::number(width), QString::number(strip.height), pdf, tiff};
}

} // namespace morvelan
