// The preview thumbnail: rasterised by gdal_translate, made by the image work, saved
// beside the source and shown in the form.
#include "ui/geopdf_tile_converter_gui.h"

#include "conversion/common/app_constants.h"
#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"
#include "conversion/tools/gdal_tool.h"
#include "conversion/source/gdalinfo_report.h"
#include "conversion/source/source_page.h"
#include "conversion/files/output_files.h"
#include "conversion/files/side_file.h"
#include "ui/bouncing_progress_bar.h"
#include "ui/dialogs.h"
#include "ui/guarded.h"
#include "ui/preview_canvas.h"
#include "ui/preview_image.h"
#include "ui/preview_render.h"
#include "ui/ui_fonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#ifdef _WIN32
#include <QDesktopServices>
#include <QUrl>
#endif

namespace morvelan {

void GeoPDFTileConverterGUI::_generate_preview() {
    if (preview_running) {
        dialogs::show_box(root, dialogs::BoxKind::Warning, QStringLiteral("Attention"),
                          QStringLiteral("Une vignette est déjà en cours de génération."));
        return;
    }
    if (!source_is_usable())
        return;
    const bool sheets = several_sources();
    if (sheets && (!joins_sheets() || !source_map_ || checked_source_ != input_path.get())) {
        dialogs::show_box(root, dialogs::BoxKind::Warning, QStringLiteral("Attention"),
                          QStringLiteral("La vignette montre une carte : choisissez « Une seule carte (feuilles "
                                         "assemblées) » avec des feuilles toutes valides, ou un seul GeoPDF."));
        return;
    }
    // Joined sheets are saved under the joined map's name, beside the first.
    const QString source = sheets ? replace_extension(several_sources_output(), QStringLiteral(".pdf")) : input_path.get();
    // This one is saved and shown instead of an automatic one still being made.
    if (auto_preview_running)
        clear_preview();
    preview_source_ = input_path.get();

    _set_busy_state(true);
    status_var.set(QStringLiteral("🖼️ Génération de la vignette..."));
    progress_bar->start(PROGRESS_STEP_MS);

    // Absolute, so that no name can pass for an option of the tool.
    const QFileInfo source_file(source);
    const QDir folder = source_file.absoluteDir();
    const QString stem = file_stem(source_file.fileName());
    PreviewRender work;
    if (sheets) {
        show_sheets_in(work);
    } else {
        work.source = source_file.absoluteFilePath();
        show_document_in(work);
    }
    work.preview_png = folder.filePath(stem + QStringLiteral("_preview.png"));
    work.min_zoom = min_zoom.get();
    work.max_zoom = max_zoom.get();
    work.timeout = preview_extract_timeout;
    work.cancel = std::make_shared<std::atomic<bool>>(false);
    const auto side_file = std::make_shared<SideFileWatch>(work.source);
    try {
        _log(QStringLiteral("Extraction GDAL..."));
        // A file of that name that is already there is the user's: the raster then
        // takes a name of its own, which this preview alone created.
        work.extracted = claim_new_file(folder.filePath(stem + QStringLiteral("_extracted.tif")));
        work.font = find_stamp_font(_get_script_dir());
    } catch (...) {
        _finish_preview({work.extracted, work.preview_png, side_file, std::current_exception()});
        return;
    }
    work.on_extracted = [poster = poster_, this] {
        poster->post([this] { _log(QStringLiteral("✅ Vignette générée"), LogLevel::SUCCESS); });
    };

    preview_running = true;
    preview_cancel_ = work.cancel;
    preview_extracted_ = work.extracted;
    // The tool and the image work run off the GUI thread, which keeps drawing the window
    // and answering Escape; the outcome comes back to it through the watcher.
    auto* watcher = new QFutureWatcher<std::exception_ptr>(lifetime_);
    const PreviewFinish finish{work.extracted, work.preview_png, side_file, nullptr};
    QObject::connect(watcher, &QFutureWatcherBase::finished, lifetime_, [this, watcher, finish] {
        PreviewFinish outcome = finish;
        outcome.failure = watcher->result();
        watcher->deleteLater();
        run_guarded([&] { _finish_preview(outcome); });
    });
    watcher->setFuture(QtConcurrent::run([work]() -> std::exception_ptr {
        try {
            render_preview(work);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }));
}

void GeoPDFTileConverterGUI::_finish_preview(const PreviewFinish& finish) {
    preview_running = false;
    preview_cancel_.reset();
    preview_extracted_.clear();
    if (!finish.failure) {
        preview_image_path = finish.preview_png;
        // Saved either way; shown only while its source is still the one chosen.
        if (!preview_source_.isEmpty() && preview_source_ == input_path.get())
            _display_preview(finish.preview_png);
        _log(QStringLiteral("Vignette sauvegardée: ") + file_name_of(finish.preview_png));
    } else {
        try {
            std::rethrow_exception(finish.failure);
        } catch (const StopError&) {
            _log(QStringLiteral("Vignette annulée"), LogLevel::WARNING);
        } catch (const std::exception& e) {
            const QString message = QString::fromUtf8(e.what());
            _log(QStringLiteral("❌ Erreur: ") + first_characters(message, 300), LogLevel::ERROR);
            dialogs::show_box(root, dialogs::BoxKind::Error, QStringLiteral("Erreur"),
                              QStringLiteral("Impossible de générer la vignette:\n\n") + message);
        }
    }

    if (!finish.extracted.isEmpty())
        QFile::remove(finish.extracted);
    if (finish.side_file && finish.side_file->remove_leftover())
        _log(QStringLiteral("  Supprimé: ") + file_name_of(finish.side_file->path()));
    if (conversion_running) {
        // The conversion goes on: its busy look, its status and ARRÊTER stay.
        _log(QStringLiteral("--- FIN TRAITEMENT ---"), LogLevel::STEP);
        status_var.set(stop_flag->load() ? QStringLiteral("Arrêt en cours...")
                                         : QStringLiteral("⏳ Traitement en cours..."));
        return;
    }
    _set_busy_state(false);
    status_var.set(idle_status());
    progress_bar->stop();
}

void GeoPDFTileConverterGUI::show_canvas_text(const QString& text) {
    canvas_preview->clear_items();
    preview_image_ref.reset();
    auto_thumbnail_.reset();
    canvas_preview->add_text(QPoint(canvas_preview->area().width() / 2, canvas_preview->area().height() / 2), text,
                             ui_font(11), QColor(QString::fromLatin1(QUIET_COLOR)));
}

void GeoPDFTileConverterGUI::restamp_preview() {
    if (!auto_thumbnail_ || !preview_image_ref || auto_thumbnail_->first.isNull())
        return;
    preview_image_ref = QPixmap::fromImage(
        stamped_preview(auto_thumbnail_->first, min_zoom.get(), max_zoom.get(), auto_thumbnail_->second));
    draw_neatline();
}

void GeoPDFTileConverterGUI::clear_preview() {
    if (auto_preview_cancel_)
        auto_preview_cancel_->store(true);
    auto_preview_cancel_.reset();
    ++auto_preview_request_; // whatever is still being made is dropped
    auto_preview_running = false;
    preview_source_.clear();
    show_canvas_text(QStringLiteral("Aucune prévisualisation"));
}

void GeoPDFTileConverterGUI::show_sheets_in(PreviewRender& work) const {
    for (const SheetCheck& sheet : sheet_checks)
        work.sheets.push_back({QFileInfo(sheet.path).absoluteFilePath(), sheet.map ? sheet.map->neatline : std::nullopt});
    work.source = work.sheets.front().source;
}

void GeoPDFTileConverterGUI::show_document_in(PreviewRender& work) const {
    const DocumentChoice choice = document_choice();
    work.page = shown_page(choice);
    work.password = choice.password;
    if (source_map_ && survey_ && checked_source_ == input_path.get()) {
        work.layers_off = gdal_layer_names(layers_hidden(choice.layers_off, *survey_), source_map_->gdal_layers);
    }
}

void GeoPDFTileConverterGUI::_start_auto_preview() {
    const QString source = input_path.get();
    // Joined sheets show together; sheets made one file each have no one picture.
    const bool sheets = several_sources();
    if (!show_preview.get() || conversion_running || preview_running || source.isEmpty() ||
        (sheets ? !joins_sheets() || !source_map_ : !QFileInfo(source).isFile()))
        return;
    if (preview_source_ == source && (auto_preview_running || preview_image_ref))
        return; // already shown, or on its way
    clear_preview();
    // Made in a folder of its own that goes with it: nothing is written beside the source.
    auto folder = std::make_shared<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("morvelan_apercu_XXXXXX")));
    if (!folder->isValid())
        return;
    PreviewRender work;
    if (sheets) {
        show_sheets_in(work);
    } else {
        work.source = QFileInfo(source).absoluteFilePath();
        show_document_in(work);
    }
    work.extracted = folder->filePath(QStringLiteral("page.tif"));
    work.preview_png = folder->filePath(QStringLiteral("apercu.png"));
    work.min_zoom = min_zoom.get();
    work.max_zoom = max_zoom.get();
    work.timeout = preview_extract_timeout;
    work.font = find_stamp_font(_get_script_dir());
    work.unstamped = std::make_shared<QImage>();
    auto_preview_cancel_ = work.cancel;
    auto_preview_folder_ = folder->path();
    const int request = ++auto_preview_request_;
    preview_source_ = source;
    auto_preview_running = true;
    show_canvas_text(QStringLiteral("Aperçu en cours..."));

    // GDAL's leftover beside the source from this reading goes too.
    auto side_files = std::make_shared<std::vector<std::unique_ptr<SideFileWatch>>>();
    if (work.sheets.empty())
        side_files->push_back(std::make_unique<SideFileWatch>(work.source));
    for (const PreviewRender::Sheet& sheet : work.sheets)
        side_files->push_back(std::make_unique<SideFileWatch>(sheet.source));
    auto* watcher = new QFutureWatcher<std::exception_ptr>(lifetime_);
    QObject::connect(watcher, &QFutureWatcherBase::finished, lifetime_, [this, watcher, request, folder, work, side_files] {
        const std::exception_ptr failure = watcher->result();
        watcher->deleteLater();
        for (const auto& side_file : *side_files)
            side_file->remove_leftover();
        if (request != auto_preview_request_)
            return; // the source changed meanwhile
        auto_preview_running = false;
        auto_preview_cancel_.reset();
        auto_preview_folder_.clear();
        if (!failure) {
            _display_preview(work.preview_png);
            // Kept to stamp the range again as the sliders move: the thumbnail on screen
            // never shows another range than the form's.
            auto_thumbnail_ = std::make_pair(*work.unstamped, work.font);
            if (work.min_zoom != min_zoom.get() || work.max_zoom != max_zoom.get())
                restamp_preview(); // the range moved while it was made
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const StopError&) {
        } catch (const std::exception& e) {
            show_canvas_text(QStringLiteral("Aperçu indisponible"));
            _log(QStringLiteral("Aperçu impossible: ") + first_characters(QString::fromUtf8(e.what()), 300),
                 LogLevel::WARNING);
        }
    });
    watcher->setFuture(QtConcurrent::run([work, folder]() -> std::exception_ptr {
        try {
            render_preview(work);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }));
}

void GeoPDFTileConverterGUI::abandon_background_work() {
    if (preview_cancel_)
        preview_cancel_->store(true);
    if (auto_preview_cancel_)
        auto_preview_cancel_->store(true);
    end_running_tools_now();
    // The half-written raster beside the source is this preview's own.
    if (!preview_extracted_.isEmpty())
        QFile::remove(preview_extracted_);
    if (!auto_preview_folder_.isEmpty())
        QDir(auto_preview_folder_).removeRecursively();
}

void GeoPDFTileConverterGUI::_display_preview(const QString& image_path) {
    try {
        preview_image_ref = QPixmap::fromImage(plain_rgb_image(image_path, canvas_preview->area()));
        draw_neatline();
    } catch (const std::exception& e) {
        _log(QStringLiteral("Erreur affichage: ") + QString::fromUtf8(e.what()), LogLevel::ERROR);
    }
}

void GeoPDFTileConverterGUI::draw_neatline() {
    if (!preview_image_ref)
        return;
    const QSize area = canvas_preview->area();
    const QSize size = preview_image_ref->size();
    const QPoint corner((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
    canvas_preview->clear_items();
    canvas_preview->add_image(corner, *preview_image_ref);
    // The thumbnail is the whole page: the neatline's page fractions scale onto it.
    // Joined sheets are each cut to theirs already, in a picture of the map.
    if (!source_map_ || !source_map_->neatline || checked_source_ != preview_source_ || several_sources())
        return;
    for (const std::vector<QPointF>& ring : source_map_->neatline->page_rings) {
        QPolygonF outline;
        for (const QPointF& point : ring)
            outline << QPointF(corner.x() + point.x() * size.width(), corner.y() + point.y() * size.height());
        canvas_preview->add_outline(outline, QColor(QLatin1String(NEATLINE_COLOR)));
    }
}

void GeoPDFTileConverterGUI::_open_preview_folder() {
    // After a restart the thumbnail saved beside the source is still there to open.
    if (!preview_image_path && !input_path.get().isEmpty()) {
        const QFileInfo source(input_path.get());
        const QString saved =
            source.dir().filePath(file_stem(source.fileName()) + QStringLiteral("_preview.png"));
        if (QFileInfo(saved).isFile())
            preview_image_path = saved;
    }
    if (!preview_image_path || !QFileInfo::exists(*preview_image_path)) {
        // The automatic thumbnail on screen lives in a temporary folder: nothing to open.
        dialogs::show_box(root, dialogs::BoxKind::Information, QStringLiteral("Info"),
                          preview_image_ref ? QStringLiteral("La vignette affichée n'est pas enregistrée. « Générer "
                                                             "Vignette » l'enregistre à côté du GeoPDF ; ce bouton "
                                                             "ouvre alors son dossier.")
                                            : QStringLiteral("Aucune vignette générée pour le moment."));
        return;
    }
    open_folder(QFileInfo(*preview_image_path).absolutePath());
}

void GeoPDFTileConverterGUI::open_folder(const QString& folder) {
    const QString shown = QDir::toNativeSeparators(folder);
    // Said in French, with the path, so that the pilot can find the folder by hand.
    auto cannot = [this, shown] {
        dialogs::show_box(root, dialogs::BoxKind::Warning, QStringLiteral("Attention"),
                          QStringLiteral("Le dossier n'a pas pu être ouvert : aucun gestionnaire de fichiers n'a "
                                         "répondu.\n\nIl se trouve ici :\n%1")
                              .arg(shown));
    };
#ifdef _WIN32
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        cannot();
        return;
    }
    _log(QStringLiteral("Dossier ouvert: ") + shown);
#else
    // The desktop's file manager, through xdg-open, whose answer comes without holding
    // the window: it fails when no file manager is set.
    auto* opener = new QProcess(lifetime_);
    QObject::connect(opener, &QProcess::finished, lifetime_,
                     [this, opener, shown, cannot](int code, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         if (status != QProcess::NormalExit || code != 0)
                             cannot();
                         else
                             _log(QStringLiteral("Dossier ouvert: ") + shown);
                     });
    QObject::connect(opener, &QProcess::errorOccurred, lifetime_, [opener, cannot](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        opener->deleteLater();
        cannot();
    });
    opener->start(QStringLiteral("xdg-open"), {folder});
#endif
}

} // namespace morvelan
