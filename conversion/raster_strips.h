#pragma once

#include <QString>
#include <QStringList>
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

// gdal_translate's options that render the page at 300 dpi into a tiled GeoTIFF.
QStringList page_render_options();

// The arguments that render a band of a `width`-pixel-wide page of `pdf` into `tiff` in
// one request to Poppler: a swath that holds the band (GDAL's default swath would have
// the page's content read again every few hundred rows), and a block cache to match.
QStringList band_render_arguments(const QString& pdf, const QString& tiff, int width, const RasterStrip& strip);

// Poppler renders the page one request at a time and each request reads the whole page's
// content again: a band of this many pixels is drawn in one request while its buffers
// (the RGBA bitmap and the RGB copy) stay near 450 MB.
constexpr qint64 DEFAULT_MAX_STRIP_PIXELS = 64LL * 1000 * 1000;

} // namespace morvelan
