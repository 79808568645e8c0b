// The preview thumbnail: rasterised by gdal_translate, made by the image work, saved
// beside the source and shown in the form.
#include "ui/geopdf_tile_converter_gui.h"

#include "conversion/failures.h"
#include "conversion/file_names.h"
#include "conversion/gdal_tool.h"
#include "conversion/output_files.h"
#include "conversion/side_file.h"
#include "ui/bouncing_progress_bar.h"
#include "ui/dialogs.h"
#include "ui/preview_canvas.h"
#include "ui/preview_image.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>

#ifdef _WIN32
#include <QDesktopServices>
#include <QUrl>
#endif

namespace morvelan {

void GeoPDFTileConverterGUI::_generate_preview() {
    if (!source_is_usable())
        return;
    const QString source = input_path.get();

    _set_busy_state(true);
    status_var.set(QStringLiteral("🖼️ Génération de la vignette..."));
    progress_bar->start(PROGRESS_STEP_MS);

    // Absolute, so that no name can pass for an option of the tool.
    const QFileInfo source_file(source);
    const QString absolute = source_file.absoluteFilePath();
    const QDir folder = source_file.absoluteDir();
    const QString stem = file_stem(source_file.fileName());
    const QString preview_png = folder.filePath(stem + QStringLiteral("_preview.png"));
    const SideFileWatch side_file(absolute);
    QString extracted;
    try {
        // A file of that name that is already there is the user's: the raster then
        // takes a name of its own, which this preview alone created.
        extracted = claim_new_file(folder.filePath(stem + QStringLiteral("_extracted.tif")));
        _log(QStringLiteral("Extraction GDAL..."));
        ToolRun extraction = tool_run(QStringLiteral("gdal_translate"),
                                      {QStringLiteral("-of"), QStringLiteral("GTiff"), QStringLiteral("-co"),
                                       QStringLiteral("COMPRESS=LZW"), QStringLiteral("--config"),
                                       QStringLiteral("GDAL_PDF_DPI"), QStringLiteral("300"), QStringLiteral("--config"),
                                       QStringLiteral("GDAL_PDF_MASK"), QStringLiteral("NO"), absolute, extracted});
        extraction.timeout = preview_extract_timeout;
        extraction.stdin_from_null = true;
        const ToolResult result = run_gdal_tool(extraction);
        if (result.exit_status != 0 || QFileInfo(extracted).size() == 0)
            throw Failure(QStringLiteral("Extraction échouée (code %1)").arg(result.exit_status));
        _log(QStringLiteral("✅ Vignette générée"), LogLevel::SUCCESS);

        make_preview_png(extracted, preview_png, min_zoom.get(), max_zoom.get(), find_stamp_font(_get_script_dir()));
        preview_image_path = preview_png;
        _display_preview(preview_png);
        _log(QStringLiteral("Vignette sauvegardée: ") + file_name_of(preview_png));
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        _log(QStringLiteral("❌ Erreur: ") + first_characters(message, 300), LogLevel::ERROR);
        dialogs::show_box(root, dialogs::BoxKind::Error, QStringLiteral("Erreur"),
                          QStringLiteral("Impossible de générer la vignette:\n\n") + message);
    }

    if (!extracted.isEmpty())
        QFile::remove(extracted);
    if (side_file.remove_leftover())
        _log(QStringLiteral("  Supprimé: ") + file_name_of(side_file.path()));
    _set_busy_state(false);
    status_var.set(QStringLiteral("Prêt"));
    progress_bar->stop();
}

void GeoPDFTileConverterGUI::_display_preview(const QString& image_path) {
    try {
        const QImage image = plain_rgb_image(image_path, canvas_preview->area());
        preview_image_ref = QPixmap::fromImage(image);
        canvas_preview->clear_items();
        const QSize area = canvas_preview->area();
        canvas_preview->add_image(QPoint((area.width() - image.width()) / 2, (area.height() - image.height()) / 2),
                                  *preview_image_ref);
    } catch (const std::exception& e) {
        _log(QStringLiteral("Erreur affichage: ") + QString::fromUtf8(e.what()), LogLevel::ERROR);
    }
}

void GeoPDFTileConverterGUI::_open_preview_folder() {
    if (!preview_image_path || !QFileInfo::exists(*preview_image_path)) {
        dialogs::show_box(root, dialogs::BoxKind::Information, QStringLiteral("Info"),
                          QStringLiteral("Aucune vignette générée pour le moment."));
        return;
    }
    const QString folder = QFileInfo(*preview_image_path).absolutePath();
#ifdef _WIN32
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        throw Failure(QStringLiteral("Impossible d'ouvrir le dossier « %1 ».").arg(QDir::toNativeSeparators(folder)));
#else
    // The desktop's file manager, through xdg-open; the action waits for it to return.
    QProcess opener;
    opener.start(QStringLiteral("xdg-open"), {folder});
    if (!opener.waitForStarted() || !opener.waitForFinished(-1) || opener.exitCode() != 0)
        throw Failure(QStringLiteral("Impossible d'ouvrir le dossier « %1 » avec xdg-open.").arg(folder));
#endif
    _log(QStringLiteral("Dossier ouvert: ") + QDir::toNativeSeparators(folder));
}

} // namespace morvelan
