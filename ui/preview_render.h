#pragma once

#include "conversion/source/collar_crop.h"
#include "ui/preview_image.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace morvelan {

// One preview's work, away from the window: the page rendered by gdal_translate at the
// lowest DPI the thumbnail needs (read from the page size that gdalinfo reports at 72
// dpi), then the thumbnail made from it.
struct PreviewRender {
    QString source;      // absolute, so that no name passes for an option
    QString extracted;   // the raster file, created empty beforehand by the caller
    QString preview_png;
    int min_zoom = 0, max_zoom = 0;
    StampFont font;
    std::chrono::milliseconds timeout{std::chrono::seconds(120)}; // for each tool
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> on_extracted = [] {}; // once the raster is there
    std::optional<int> dpi;                     // a fixed DPI instead of the page's
    int page = 1;
    QString password;         // through the tools' environment
    QStringList layers_off;   // by GDAL's names
    // Receives the thumbnail before its stamps, when set: the window stamps it again
    // when the zoom range moves.
    std::shared_ptr<QImage> unstamped;
    // Sheets joined into one map: each page drawn, cut to its frame when it has one and
    // put in Web Mercator, the later over the earlier, in the place of `source` alone.
    struct Sheet {
        QString source; // absolute
        std::optional<Neatline> frame;
    };
    std::vector<Sheet> sheets;
};

// Throws Failure ("Extraction échouée (code N)"), the tool runner's failures, or
// StopError once `cancel` is raised.
void render_preview(const PreviewRender& work);

} // namespace morvelan
