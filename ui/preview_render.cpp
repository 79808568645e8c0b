/*
 * Turns one page, or several sheets joined into one map, into a raster and then a PNG thumbnail,
 * by running GDAL's command-line tools one after another. A single page is drawn straight into
 * `extracted`; sheets each go through the same page drawing, are warped to EPSG:3857 and merged
 * into that file. The steps hand each other files on disk and share one `cancel` flag. A failed
 * extraction or warp throws, whereas a failed gdalinfo only costs the DPI fitted to the page.
 */
#include "ui/preview_render.h"

#include "conversion/common/failures.h"
#include "conversion/files/side_file.h"
#include "conversion/tools/gdal_tool.h"
#include "conversion/source/gdalinfo_report.h"
#include "conversion/source/source_page.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace morvelan {
namespace {

// The page's size in points, from GDAL's report at 72 dpi; none when GDAL cannot tell.
std::optional<QSizeF> page_points(const PreviewRender& work) {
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

namespace {

// The page drawn by gdal_translate into `raster`, at the lowest DPI the thumbnail needs.
void extract_page(const PreviewRender& work, const QString& raster) {
    // A fixed `dpi` wins and saves the gdalinfo run; otherwise the page's size decides, and 300
    // stays when that size is unknown.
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
    // gdal_translate takes its source and then its destination, so `raster` stays last.
    extraction.arguments << gdal_page_source(work.source, work.page) << raster;
    give_pdf_password(extraction, work.password);
    extraction.timeout = work.timeout;
    extraction.stdin_from_null = true;
    extraction.cancel = work.cancel;
    const ToolResult result = run_gdal_tool(extraction);
    // The file may have been created empty beforehand, so its existence proves nothing. size() is
    // 0 for a missing file too; an empty result after a normal exit is reported with code 0.
    if (result.exit_status != 0 || QFileInfo(raster).size() == 0)
        throw Failure(QStringLiteral("Extraction échouée (code %1)").arg(result.exit_status));
}

// Serves both the warp of each sheet and the final merge. It needs no password, since its inputs
// are TIFFs already extracted.
void run_warp(const PreviewRender& work, const QStringList& arguments) {
    ToolRun warp = tool_run(QStringLiteral("gdalwarp"), arguments);
    warp.timeout = work.timeout;
    warp.stdin_from_null = true;
    warp.cancel = work.cancel;
    const ToolResult result = run_gdal_tool(warp);
    if (result.exit_status != 0)
        throw Failure(QStringLiteral("Assemblage de l'aperçu échoué (code %1) : %2")
                          .arg(result.exit_status)
                          .arg(first_characters(result.stderr_text, 200)));
}

// The sheets in one picture of Web Mercator, as the joined map will show them.
void extract_sheets(const PreviewRender& work) {
    // The sheets' own pictures in a folder of this preview's, never beside the maps.
    const QTemporaryDir scratch(QDir(QDir::tempPath()).filePath(QStringLiteral("morvelan_feuilles_XXXXXX")));
    if (!scratch.isValid())
        throw Failure(QStringLiteral("Impossible de créer le dossier temporaire de l'aperçu"));
    const QDir folder(scratch.path());
    // GDAL's leftovers beside each sheet from this reading go; the user's own stay.
    std::vector<SideFileWatch> side_files;
    for (const PreviewRender::Sheet& sheet : work.sheets)
        side_files.emplace_back(sheet.source);
    // A destructor does the sweep so that it also runs when a tool fails or the work is stopped.
    // `sweep` is declared after `side_files` and so destroyed before it, while the reference still
    // holds.
    struct Sweep {
        const std::vector<SideFileWatch>& files;
        ~Sweep() {
            for (const SideFileWatch& file : files)
                file.remove_leftover();
        }
    } sweep{side_files};
    QStringList warped;
    for (size_t i = 0; i < work.sheets.size(); ++i) {
        // The copy keeps the password, hidden layers and the same shared `cancel`; without a fixed
        // `dpi`, each sheet gets the DPI of its own page.
        PreviewRender sheet = work;
        sheet.source = work.sheets[i].source;
        sheet.page = 1;
        const QString page = folder.filePath(QStringLiteral("feuille_%1.tif").arg(i + 1));
        extract_page(sheet, page);
        if (work.cancel->load())
            throw StopError();
        // The alpha band marks what the reprojection or the cut leaves empty; without it, the
        // merge would paint those areas over earlier sheets.
        QStringList arguments{QStringLiteral("-q"), QStringLiteral("-overwrite"), QStringLiteral("-t_srs"),
                              QStringLiteral("EPSG:3857"), QStringLiteral("-r"), QStringLiteral("average"),
                              QStringLiteral("-dstalpha")};
        if (work.sheets[i].frame && !work.sheets[i].frame->whole_page) {
            const QString frame_folder = folder.filePath(QStringLiteral("cadre_%1").arg(i + 1));
            QDir().mkpath(frame_folder);
            arguments << QStringLiteral("-cutline") << neatline_file(*work.sheets[i].frame, frame_folder);
        }
        // Kept in sheet order, which decides who lies on top. The first sheet gives feuille_1.tif,
        // then feuille_1_3857.tif.
        warped << folder.filePath(QStringLiteral("feuille_%1_3857.tif").arg(i + 1));
        run_warp(work, arguments << page << warped.back());
    }
    // Later sheets over earlier ones, at the finest sheet's resolution, on white paper
    // as the thumbnail of one page is.
    run_warp(work, QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite"), QStringLiteral("-r"),
                               QStringLiteral("average"), QStringLiteral("-wo"), QStringLiteral("INIT_DEST=255"),
                               QStringLiteral("-co"), QStringLiteral("COMPRESS=LZW")}
                       << warped << work.extracted);
}

} // namespace

void render_preview(const PreviewRender& work) {
    if (work.sheets.empty())
        extract_page(work, work.extracted);
    else
        extract_sheets(work);
    work.on_extracted();
    // The last look at the flag: make_preview_png is not given it.
    if (work.cancel->load())
        throw StopError();
    make_preview_png(work.extracted, work.preview_png, work.min_zoom, work.max_zoom, work.font, work.unstamped.get());
}

} // namespace morvelan
