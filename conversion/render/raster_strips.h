#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

namespace morvelan {

// A band of whole lines of the page along one axis: `count` lines from `first` (rows,
// or columns for the page's render).
struct RasterStrip {
    int first = 0;
    int count = 0;
    bool operator==(const RasterStrip&) const = default;
};

// The page cut into bands of rows for `workers` renderers: a multiple of `workers`
// bands (so that every round keeps them all busy), each of at most `max_strip_pixels`
// pixels where the width allows, and never a band of no rows. The bands cover the
// rows in order, without overlap.
std::vector<RasterStrip> plan_strips(int width, int height, int workers, qint64 max_strip_pixels);

// gdal_translate's options that render the page at 300 dpi into a tiled GeoTIFF.
QStringList page_render_options();

// The arguments that render a band of whole columns of a `height`-pixel-high page of
// `pdf` into `tiff` in one request to Poppler: a swath that holds the band (GDAL's
// default swath would have the page's content read again every few hundred rows), and a
// block cache to match.
QStringList strip_render_arguments(const QString& pdf, const QString& tiff, int height, const RasterStrip& columns);

// Whether a band of the page's render may start at `column` and still be the page
// rendered whole, pixel for pixel. Poppler draws a request of the page from its left
// edge in points, 72/300 of the column, turned back into pixels; only where that round
// trip gives the column back exactly is the request's drawing the whole page's moved by
// whole pixels. Elsewhere a picture may land one pixel aside. (Rows have no such rule:
// there the round trip goes through the page's height in points, which differs from
// page to page.) Assumes the MediaBox starts at x = 0, as it does nearly always.
bool seam_free_column(int column);

// The bands moved to the nearest seam-free columns, in order, none empty.
std::vector<RasterStrip> seam_free_strips(const std::vector<RasterStrip>& strips);

// Poppler renders the page one request at a time and each request reads the whole page's
// content again: the most pixels drawn in one request.
constexpr qint64 DEFAULT_MAX_STRIP_PIXELS = 64LL * 1000 * 1000;

// What one renderer (gdal_translate of a band, through Poppler) holds, measured on maps
// made of a page-sized picture under vector layers: a fixed part, the page's picture
// scaled to the render's resolution (Poppler scales a picture whole before it clips it
// to the band asked for, whatever the band), and the band's own buffers (the RGBA
// bitmap and the RGB copy on its way into the file).
constexpr qint64 RENDERER_BASE_BYTES = 64LL * 1000 * 1000;
constexpr qint64 RENDERER_BYTES_PER_PAGE_PIXEL = 3;
constexpr qint64 RENDERER_BYTES_PER_BAND_PIXEL = 7;
// Below this, a band costs more in the page's picture scaled again than in drawing.
constexpr qint64 MIN_BAND_PIXELS = 8LL * 1000 * 1000;
// The band of a page whose picture alone outgrows the budget: memory is then over the
// budget whatever the plan, and smaller bands would only repeat the scaling.
constexpr qint64 OVER_BUDGET_BAND_PIXELS = 24LL * 1000 * 1000;
// The renderers' share of the whole conversion's 600 MB: the converter itself holds
// some 40 MB while the page is rendered. Each band drawn costs the page's picture scaled
// again (some 4 s on a 12,000 x 8,400 page), so the bands are as few as this allows.
constexpr qint64 DEFAULT_RENDER_MEMORY_BUDGET = 560LL * 1000 * 1000;

// How the page is rendered: that many renderers side by side over these bands.
struct RenderPlan {
    int renderers = 1;
    std::vector<RasterStrip> strips;
};

// The most renderers, up to `renderers_wanted`, whose bands of at least MIN_BAND_PIXELS
// (or the page shared between them, when smaller) keep them all within `memory_budget`
// bytes; bands as large as that allows, at most `max_strip_pixels`. A page that no plan
// keeps within the budget gets one renderer and bands of OVER_BUDGET_BAND_PIXELS.
RenderPlan plan_page_render(int width, int height, int renderers_wanted, qint64 memory_budget,
                            qint64 max_strip_pixels = DEFAULT_MAX_STRIP_PIXELS);

// The memory one renderer is expected to hold for a band of `band_pixels` of a page of
// `page_pixels`.
qint64 renderer_bytes(qint64 page_pixels, qint64 band_pixels);

} // namespace morvelan
