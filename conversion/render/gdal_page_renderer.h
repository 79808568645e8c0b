#pragma once

#include "conversion/render/page_renderer.h"
#include "conversion/render/raster_strips.h"

#include <QtGlobal>

namespace morvelan {

// How far the page's renderers may go.
struct GdalRenderLimits {
    // The most pixels rendered in one request to Poppler.
    qint64 max_strip_pixels = DEFAULT_MAX_STRIP_PIXELS;
    // What the page's renderers may hold together, in bytes.
    qint64 memory_budget = DEFAULT_RENDER_MEMORY_BUDGET;
};

// The page rendered by GDAL's PDF driver at 300 dpi: bands of rows drawn by
// `gdal_translate` side by side and read as one raster through a mosaic.
class GdalPageRenderer : public PageRenderer {
public:
    explicit GdalPageRenderer(GdalRenderLimits limits = {}) : limits_(limits) {}
    QString render(const SourcePage& page, const JobContext& job) override;

private:
    QString render_bands(const SourcePage& page, const JobContext& job, const QString& tiff);
    GdalRenderLimits limits_;
};

} // namespace morvelan
