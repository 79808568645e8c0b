/*
 * Renders one page of a source to a raster with GDAL's command-line tools, then makes the stamped
 * thumbnail from it. Unless a DPI is given, a first run asks for the page's size so that the
 * second renders no more pixels than the thumbnail needs. Both runs share the same password,
 * timeout and cancel flag.
 */
#include "ui/preview_render.h"

#include "conversion/common/failures.h"
#include "conversion/tools/gdal_tool.h"
#include "conversion/source/gdalinfo_report.h"
#include "conversion/source/source_page.h"

#include <QFileInfo>

namespace morvelan {
namespace {

// The page's size in points, from GDAL's report at 72 dpi; none when GDAL cannot tell.
std::optional<QSizeF> page_points(const PreviewRender& work) {
    // At 72 dpi one pixel is one point, so a size in pixels can be read as points.
    ToolRun info = tool_run(QStringLiteral("gdalinfo"), {QStringLiteral("-json"), QStringLiteral("--config"),
                                                         QStringLiteral("GDAL_PDF_DPI"), QStringLiteral("72"),
                                                         gdal_page_source(work.source, work.page)});
    give_pdf_password(info, work.password);
    info.timeout = work.timeout;
    info.stdin_from_null = true;
    info.cancel = work.cancel;
    const ToolResult result = run_gdal_tool(info);
    if (result.exit_status != 0)
        return std::nullopt;
    return report_size(result.stdout_text);
}

} // namespace

void render_preview(const PreviewRender& work) {
    // Used when no DPI is given and the page's size is unknown; it is also the highest value
    // preview_dpi returns.
    int dpi = 300;
    if (work.dpi) {
        dpi = *work.dpi;
    } else if (const std::optional<QSizeF> page = page_points(work)) {
        dpi = preview_dpi(*page);
    }
    ToolRun extraction = tool_run(QStringLiteral("gdal_translate"),
                                  {QStringLiteral("-of"), QStringLiteral("GTiff"), QStringLiteral("-co"),
                                   QStringLiteral("COMPRESS=LZW"), QStringLiteral("--config"),
                                   QStringLiteral("GDAL_PDF_DPI"), QString::number(dpi), QStringLiteral("--config"),
                                   QStringLiteral("GDAL_PDF_MASK"), QStringLiteral("NO")});
    extraction.arguments << gdal_layer_options(work.layers_off);
    // The source and then the destination follow the options.
    extraction.arguments << gdal_page_source(work.source, work.page) << work.extracted;
    give_pdf_password(extraction, work.password);
    extraction.timeout = work.timeout;
    extraction.stdin_from_null = true;
    extraction.cancel = work.cancel;
    const ToolResult result = run_gdal_tool(extraction);
    // An exit code of 0 is not enough: a missing or empty output file has size 0 and counts as a
    // failure too.
    if (result.exit_status != 0 || QFileInfo(work.extracted).size() == 0)
        throw Failure(QStringLiteral("Extraction échouée (code %1)").arg(result.exit_status));
    work.on_extracted();
    // Checked once more before the thumbnail work, which takes no cancel flag.
    if (work.cancel->load())
        throw StopError();
    make_preview_png(work.extracted, work.preview_png, work.min_zoom, work.max_zoom, work.font, work.unstamped.get());
}

} // namespace morvelan
