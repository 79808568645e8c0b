// The source, the output and the zoom settings.
#include "ui/geopdf_tile_converter_gui.h"

#include "conversion/common/app_constants.h"
#include "conversion/common/file_names.h"
#include "conversion/tools/gdal_tool.h"
#include "conversion/files/side_file.h"
#include "ui/dialogs.h"
#include "ui/guarded.h"
#include "ui/window_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QFutureWatcher>
#include <QMainWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>

namespace morvelan {
namespace {

// Where a dialog opens when nothing better is known: the home folder's Documents when it
// exists, else the home folder itself (a folder that does not exist would be taken for
// a file name by the dialog).
QString documents_folder() {
    const QString documents = QDir(QDir::homePath()).filePath(QStringLiteral("Documents"));
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString kept_folder(const char* key) { return window_settings::existing_folder(*window_settings::open(), key); }

// The folder holding a path, when it exists.
std::optional<QString> existing_parent(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir())
        return folder;
    return std::nullopt;
}

} // namespace

void GeoPDFTileConverterGUI::show_verdict(const QString& text, const char* colour) {
    validation_label->setText(text);
    QPalette palette = validation_label->palette();
    palette.setColor(QPalette::WindowText, QColor(QString::fromLatin1(colour)));
    validation_label->setPalette(palette);
}

void GeoPDFTileConverterGUI::_browse_input() {
    // The current source's folder, else the last one a source was taken from.
    QString folder = kept_folder(window_settings::SOURCE_FOLDER);
    if (folder.isEmpty())
        folder = documents_folder();
    const QString current = input_path.get();
    if (!current.isEmpty())
        folder = existing_parent(current).value_or(folder);
    const QString chosen = dialogs::choose_file(
        root, {false, QStringLiteral("Sélectionner un GeoPDF"), folder, QString(),
               {{QStringLiteral("GeoPDF Files"), QStringLiteral("*.pdf")}, {QStringLiteral("All Files"), QStringLiteral("*.*")}},
               QString()});
    if (chosen.isEmpty())
        return;
    input_path.set(chosen);
    remember_folder(window_settings::SOURCE_FOLDER, chosen);
    if (auto_name.get())
        follow_source(true);
    else if (output_path.get().isEmpty())
        output_path.set(default_output_path(chosen));
    _validate_input();
}

void GeoPDFTileConverterGUI::_browse_output() {
    // The current output's folder, else the last one an output went to, else the source's.
    const QString source = input_path.get();
    const QString current = output_path.get();
    std::optional<QString> folder;
    if (!current.isEmpty())
        folder = existing_parent(current);
    if (const QString kept = kept_folder(window_settings::OUTPUT_FOLDER); !folder && !kept.isEmpty())
        folder = kept;
    if (!folder && !source.isEmpty())
        folder = existing_parent(source);
    QString name;
    if (!source.isEmpty())
        name = file_stem(file_name_of(source)) + QStringLiteral(".mbtiles");
    const QString chosen = dialogs::choose_file(
        root, {true, QStringLiteral("Sauvegarder MBTiles"), folder.value_or(documents_folder()), name,
               {{QStringLiteral("MBTiles Files"), QStringLiteral("*.mbtiles")}, {QStringLiteral("All Files"), QStringLiteral("*.*")}},
               QStringLiteral("mbtiles")});
    if (chosen.isEmpty())
        return;
    output_path.set(with_mbtiles_extension(chosen));
    remember_folder(window_settings::OUTPUT_FOLDER, chosen);
}

void GeoPDFTileConverterGUI::_validate_input() {
    const QString path = input_path.get();
    if (path.isEmpty()) {
        show_verdict(QStringLiteral("⚠️ Aucun fichier sélectionné"), ERROR_COLOR);
        return;
    }
    // A typed source is followed by the output too.
    if (auto_name.get() && !conversion_running)
        follow_source();
    if (!path_exists(path)) {
        show_verdict(QStringLiteral("⚠️ Fichier introuvable"), ERROR_COLOR);
        return;
    }

    if (check_running) {
        recheck_ = true; // the path may have changed since that check began
        return;
    }
    root->setCursor(Qt::WaitCursor);
    // A conversion or a preview keeps its own status line.
    if (!conversion_running && !preview_running)
        status_var.set(QStringLiteral("🔍 Analyse du GeoPDF..."));
    // An absolute path, so that a name such as "-co.pdf" reaches gdalinfo as a file.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const auto side_file = std::make_shared<SideFileWatch>(absolute);
    ToolRun check = tool_run(QStringLiteral("gdalinfo"), {absolute});
    check.timeout = source_check_timeout;
    check.stdin_from_null = true;

    // gdalinfo runs off the GUI thread, which keeps drawing the window meanwhile.
    struct Outcome {
        QString report, failure;
        std::optional<SourceMap> map;
    };
    check_running = true;
    auto* watcher = new QFutureWatcher<Outcome>(lifetime_);
    QObject::connect(watcher, &QFutureWatcherBase::finished, lifetime_, [this, watcher, side_file, path] {
        const Outcome outcome = watcher->result();
        watcher->deleteLater();
        run_guarded([&] { finish_source_check(path, outcome.report, outcome.failure, *side_file, outcome.map); });
    });
    watcher->setFuture(QtConcurrent::run([check, absolute]() -> Outcome {
        Outcome outcome;
        try {
            outcome.report = run_gdal_tool(check).stdout_text;
        } catch (const std::exception& e) {
            outcome.failure = QString::fromUtf8(e.what());
            return outcome;
        }
        // What the source will make: only a georeferenced PDF has an estimate.
        try {
            outcome.map = source_map(absolute, {}, std::nullopt, {}, check.timeout);
        } catch (const std::exception&) {
        }
        return outcome;
    }));
}

void GeoPDFTileConverterGUI::finish_source_check(const QString& source, const QString& report,
                                                 const QString& failure, const SideFileWatch& side_file,
                                                 const std::optional<SourceMap>& map) {
    check_running = false;
    source_map_ = failure.isEmpty() ? map : std::nullopt;
    checked_source_ = source;
    _update_estimate();
    draw_neatline();
    if (!failure.isEmpty())
        show_verdict(QStringLiteral("⚠️ Erreur: ") + failure, ERROR_COLOR);
    else if (report.contains(QStringLiteral("PROJCRS")) || report.contains(QStringLiteral("GEOGCS")) ||
             report.contains(QStringLiteral("Origin"))) {
        show_verdict(QStringLiteral("✅ GeoPDF valide détecté"), SUCCESS_COLOR);
        if (show_preview.get())
            _start_auto_preview();
    }
    else
        show_verdict(QStringLiteral("⚠️ PDF sans géoréférencement"), "#ffaa00");
    root->unsetCursor();
    if (!conversion_running && !preview_running)
        status_var.set(QStringLiteral("Prêt"));
    // GDAL's leftover from this check only; one that cannot go stays, silently.
    side_file.remove_leftover();
    if (recheck_) {
        recheck_ = false;
        _validate_input();
    }
}

void GeoPDFTileConverterGUI::_update_zoom_labels(double) {
    const int minimum = min_zoom.get();
    const int maximum = max_zoom.get();
    lbl_zoom_min->setText(QString::number(minimum));
    lbl_zoom_max->setText(QString::number(maximum));
    if (minimum >= maximum) {
        max_zoom.set(minimum + 1);
        lbl_zoom_max->setText(QString::number(minimum + 1));
    }
    _update_estimate();
}

void GeoPDFTileConverterGUI::_update_estimate() {
    if (!source_map_) {
        estimate_label->clear();
        estimate_label->hide();
        return;
    }
    // Cropped, the map makes the tiles of its neatline only.
    const MercatorExtent& extent =
        crop_collar.get() && source_map_->cut_extent ? *source_map_->cut_extent : source_map_->extent;
    MapEstimate estimate = estimate_tiles(extent, min_zoom.get(), max_zoom.get(), tiling_engine());
    estimate.scratch_bytes = scratch_bytes(source_map_->raster_pixels, estimate, tiling_engine());
    QString text = estimate_summary(estimate).toHtmlEscaped();
    QStringList warnings{estimate_warning(estimate)};
    // Told before the conversion, not only in its log.
    if (crop_collar.get() && !source_map_->cut_extent)
        warnings << QStringLiteral("⚠️ Ce PDF n'a pas de cadre de carte à rogner (NEATLINE) : conversion sans rognage");
    for (const QString& warning : warnings)
        if (!warning.isEmpty())
            text += QStringLiteral("<br><span style=\"color: %1;\">%2</span>")
                        .arg(QLatin1String(WARNING_COLOR), warning.toHtmlEscaped());
    estimate_label->setText(text);
    estimate_label->show();
}

} // namespace morvelan
