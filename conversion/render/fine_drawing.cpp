#include "conversion/render/fine_drawing.h"

#include "conversion/common/failures.h"
#include "conversion/job/job_context.h"
#include "conversion/source/map_estimate.h"
#include "conversion/source/page_content.h"
#include "conversion/source/pdf_survey.h"
#include "conversion/source/source_page.h"

#include <QFile>
#include <QLocale>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace morvelan {
namespace {

constexpr double RASTER_DPI = 300;
// Finer than the picture by less than this, the picture serves.
constexpr double WORTH_IT = 1.05;
// MuPDF's trace of a page: long only for a page of millions of lines.
constexpr auto TRACE_TIMEOUT = std::chrono::minutes(5);

QString dpi_text(double dpi) {
    return QLocale(QLocale::French).toString(std::lround(dpi));
}

} // namespace

std::optional<FineDrawing> plan_fine_drawing(const SourcePage& page, const JobContext& job,
                                             const QString& mutool) {
    const SurveyedPage* surveyed = page.surveyed();
    if (mutool.isEmpty() || !surveyed || !page.raster || !page.extent ||
        page.extent->resolution <= 0 || page.georeferencing_restated() ||
        (page.report && page.report->gcp_warp))
        return std::nullopt;
    // The deepest level's pixel on the page: so many of the 300-dpi picture's pixels.
    const double finer = page.extent->resolution / level_resolution(job.max_zoom);
    if (finer <= WORTH_IT)
        return std::nullopt;

    // What the page draws: a locked page is traced from an unlocked copy in the job's
    // folder, which goes at once.
    QString traced = page.pdf;
    const bool copied = !job.password.isEmpty();
    if (copied) {
        traced = job.work_folder + QStringLiteral("/trace_ouvert.pdf");
        ToolRun opening =
            decrypted_copy_run(mutool, page.pdf, job.password, traced, job.work_folder);
        opening.cancel = job.stop;
        const ToolResult opened = run_gdal_tool(opening);
        if (opened.exit_status != 0 || !QFile::exists(traced)) {
            QFile::remove(traced);
            return std::nullopt;
        }
    }
    struct CopyGone {
        QString path;
        ~CopyGone() {
            if (!path.isEmpty())
                QFile::remove(path);
        }
    } gone{copied ? traced : QString()};
    // A trace that takes too long says nothing: the page is drawn as it always was.
    const std::optional<PageContent> content = [&]() -> std::optional<PageContent> {
        try {
            return trace_page_content(mutool, traced, page.page_number, surveyed->boxes.user_unit,
                                      job.stop, TRACE_TIMEOUT);
        } catch (const TimeoutError&) {
            return std::nullopt;
        }
    }();
    if (!content)
        return std::nullopt;
    double dpi = RASTER_DPI * finer;
    if (!content->drawn_in_vectors())
        dpi = std::min(dpi, content->finest_picture_dpi);
    if (dpi <= RASTER_DPI * WORTH_IT) {
        if (content->pictures > 0 && !content->drawn_in_vectors())
            job.log(QStringLiteral("  Page d'images seules (%1 dpi au plus) : dessinée à 300 dpi")
                        .arg(dpi_text(content->finest_picture_dpi)));
        return std::nullopt;
    }

    FineDrawing drawing;
    const double scale = dpi / RASTER_DPI; // of the 300-dpi picture
    drawing.dpi = dpi;
    drawing.vectors = content->drawn_in_vectors();
    drawing.page.mutool = mutool;
    drawing.page.pdf = page.pdf;
    drawing.page.number = page.page_number;
    drawing.page.password = job.password;
    if (page.survey && !page.survey->layers.empty())
        drawing.page.hidden_layers = layer_places(page.layers_off, *page.survey);
    drawing.page.scale = dpi / 72;
    drawing.page.media_left = surveyed->boxes.media.left();
    drawing.page.media_top = surveyed->boxes.media.bottom(); // QRectF's bottom: the larger y
    drawing.page.work_folder = job.work_folder;
    drawing.page.stop = job.stop;
    const std::array<double, 6>& g = page.raster->geotransform;
    drawing.geotransform = {g[0], g[1] / scale, g[2] / scale, g[3], g[4] / scale, g[5] / scale};
    drawing.srs = page.raster->srs;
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
