/*
 * Decides whether a page is to be drawn again from its PDF at a resolution of its own, and
 * describes that drawing without making it. Pages that lack the needed facts are turned away
 * first, then fine_drawing_dpi picks the resolution from the content and the top zoom. The 300-dpi
 * picture's georeferencing and size are then rescaled to it. An empty result means no fine
 * drawing.
 */
#include "conversion/render/fine_drawing.h"

#include "conversion/job/job_context.h"
#include "conversion/source/map_estimate.h"
#include "conversion/source/page_content.h"
#include "conversion/source/pdf_survey.h"
#include "conversion/source/source_page.h"

#include <algorithm>
#include <cmath>

namespace morvelan {
namespace {

constexpr double RASTER_DPI = 300;

QString dpi_text(double dpi) {
    return french_number(std::lround(dpi));
}

} // namespace

std::optional<FineDrawing> plan_fine_drawing(const SourcePage& page, const JobContext& job,
                                             const QString& mutool) {
    const SurveyedPage* surveyed = page.surveyed();
    // These tests guard the dereferences below. The plan carries a single affine geotransform,
    // which cannot express a warp through control points.
    if (mutool.isEmpty() || !surveyed || !page.raster || !page.extent ||
        page.extent->resolution <= 0 || page.georeferencing_restated() ||
        (page.report && page.report->gcp_warp))
        return std::nullopt;
    if (!page.content)
        return std::nullopt;
    const PageContent& content = *page.content;
    const double dpi = fine_drawing_dpi(content, page.extent->resolution, job.max_zoom);
    if (dpi <= 0) {
        // Logged only when the picture's pixels are over 5% coarser than the top zoom's: with a 2
        // m level, above 2.1 m.
        if (content.pictures > 0 && !content.drawn_in_vectors() && content.finest_picture_dpi > 0 &&
            page.extent->resolution > level_resolution(job.max_zoom) * 1.05)
            job.log(QStringLiteral("  Page d'images seules (%1 dpi au plus) : dessinée à 300 dpi")
                        .arg(dpi_text(content.finest_picture_dpi)));
        return std::nullopt;
    }

    FineDrawing drawing;
    const double scale = dpi / RASTER_DPI; // of the 300-dpi picture
    drawing.dpi = dpi;
    drawing.vectors = content.drawn_in_vectors();
    drawing.page.mutool = mutool;
    drawing.page.pdf = page.pdf;
    drawing.page.number = page.page_number;
    drawing.page.password = job.password;
    if (page.survey && !page.survey->layers.empty())
        drawing.page.hidden_layers = layer_places(page.layers_off, *page.survey);
    // PDF units are 1/72 inch, so 144 dpi gives 2 pixels a unit.
    drawing.page.scale = dpi / 72;
    drawing.page.media_left = surveyed->boxes.media.left();
    drawing.page.media_top = surveyed->boxes.media.bottom(); // QRectF's bottom: the larger y
    drawing.page.work_folder = job.work_folder;
    drawing.page.stop = job.stop;
    const std::array<double, 6>& g = page.raster->geotransform;
    // The origin stays and only the per-pixel terms shrink: at 600 dpi, scale is 2 and a 10 m step
    // becomes 5 m.
    drawing.geotransform = {g[0], g[1] / scale, g[2] / scale, g[3], g[4] / scale, g[5] / scale};
    drawing.srs = page.raster->srs;
    // Rounded up so that a partial last column or row is kept: 1001 pixels at scale 1.5 make 1502.
    drawing.width = static_cast<long long>(std::ceil(page.raster->width * scale));
    drawing.height = static_cast<long long>(std::ceil(page.raster->height * scale));
    job.log(QStringLiteral("  Page dessinée à %1 dpi, fenêtre par fenêtre, pour le zoom %2 : %3")
                .arg(dpi_text(dpi))
                .arg(job.max_zoom)
                .arg(drawing.vectors ? QStringLiteral("ses traits et ses textes restent nets")
                                     : QStringLiteral("ses images sont plus fines que 300 dpi")));
    return drawing;
}

} // namespace morvelan
