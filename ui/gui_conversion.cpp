// Starting, stopping and reporting a conversion, which runs on a worker thread.
#include "ui/geopdf_tile_converter_gui.h"

#include "conversion/map_batch.h"

#include "conversion/common/failure_trace.h"
#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"
#include "conversion/geopdf_tile_converter_backend.h"
#include "conversion/source/disk_space.h"
#include "conversion/source/pdf_survey.h"
#include "ui/dialogs.h"
#include "ui/guarded.h"
#include "ui/page_canvas.h"
#include "ui/progress_label.h"
#include "ui/thread_spin_box.h"
#include "ui/window_settings.h"

#include <QDesktopServices>
#include <QLabel>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QTimer>
#include <QUrl>
#include <system_error>
#include <thread>

namespace morvelan {
namespace {

// The diagnostic part of the error report: what the user can do, the stage the job had
// reached, then the failure's kind and message and each nested cause.
QString diagnostic_trace(std::exception_ptr failure, const QString& stage) {
    // The advice, when there is one, must stay the first line and keep its "Que faire : " prefix:
    // _conversion_error looks for it there to move it into the box's text. Without advice the
    // report starts at the stage line.
    const QString advice = failure_advice(failure);
    return (advice.isEmpty() ? QString() : QStringLiteral("Que faire : ") + advice + u'\n') +
           QStringLiteral("Étape en cours : ") +
           (stage.isEmpty() ? QStringLiteral("avant le début de la conversion") : stage) + u'\n' +
           failure_trace(failure);
}

} // namespace

QString GeoPDFTileConverterGUI::not_a_pdf(const QString& source) {
    return QStringLiteral("Ce fichier n'est pas un PDF lisible : « %1 » est vide, endommagé ou d'un autre format")
        .arg(file_name_of(source));
}

bool GeoPDFTileConverterGUI::source_is_usable() {
    if (input_path.get().isEmpty()) {
        dialogs::show_box(root, dialogs::BoxKind::Warning, QStringLiteral("Attention"),
                          QStringLiteral("Veuillez sélectionner un GeoPDF d'abord."));
        return false;
    }
    const QStringList sources = source_list(input_path.get());
    for (const QString& source : sources) {
        if (!path_exists(source)) {
            dialogs::show_box(root, dialogs::BoxKind::Error, QStringLiteral("Erreur"),
                              sources.size() > 1
                                  ? QStringLiteral("Fichier source introuvable : « %1 ».").arg(file_name_of(source))
                                  : QStringLiteral("Fichier source introuvable."));
            return false;
        }
    }
    return true;
}

void GeoPDFTileConverterGUI::_start_conversion_thread() {
    if (conversion_running) {
        dialogs::show_box(root, dialogs::BoxKind::Warning, QStringLiteral("Attention"),
                          QStringLiteral("Une conversion est déjà en cours."));
        return;
    }
    if (!source_is_usable())
        return;
    // A count the form cannot hand on is told now, by its field, before any question.
    if (!spin_threads->holds_count(nb_processes.text())) {
        dialogs::show_box(root, dialogs::BoxKind::Warning, QStringLiteral("Attention"),
                          QStringLiteral("Threads : « %1 » n'est pas un nombre de threads. Saisissez un nombre "
                                         "entier de %2 à %3, par exemple 4.")
                              .arg(nb_processes.text())
                              .arg(spin_threads->minimum())
                              .arg(spin_threads->highest_count()));
        spin_threads->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QString source = input_path.get();
    // Return may come straight from the source field, which was never left: the source
    // as it stands is applied first, as leaving the field does (its check, and the
    // output named after it), so that no map goes into the previous source's file.
    if (source != checked_source_ && source != checking_source_)
        _validate_input();
    // The source is judged before anything is asked of the output: a "Oui" to the
    // replace question must not be followed by "this is no map".
    if (check_running) {
        start_after_check_ = true;
        status_var.set(QStringLiteral("🔍 Analyse du GeoPDF..."));
        return;
    }
    QString refusal = checked_source_ == source ? source_refusal_ : QString();
    const QString details = refusal.isEmpty() ? QString() : source_refusal_details_;
    const bool several = several_sources();
    if (refusal.isEmpty() && !several && !looks_like_pdf(QFileInfo(source).absoluteFilePath()))
        refusal = not_a_pdf(source);
    if (!refusal.isEmpty()) {
        const QString advice = failure_advice(std::make_exception_ptr(ConversionError(refusal)));
        dialogs::show_box(root, dialogs::BoxKind::Error, QStringLiteral("Erreur"),
                          QStringLiteral("La conversion ne peut pas commencer :\n\n%1.").arg(refusal) +
                              (advice.isEmpty() ? QString() : QStringLiteral("\n\nQue faire : ") + advice),
                          details);
        return;
    }
    ConversionRun sheets;
    QString output;
    if (several) {
        if (!prepare_several(sheets, output))
            return;
    } else {
        output = with_mbtiles_extension(output_path.get().isEmpty() ? default_output_path(source) : output_path.get());
    }
    // Asked here, at the moment of replacing: No leaves everything as it was.
    if (!sheets.batch && QFileInfo(output).isFile() &&
        !dialogs::show_box(root, dialogs::BoxKind::Confirm, QStringLiteral("Attention"),
                           QStringLiteral("Le fichier « %1 » existe déjà. Le remplacer ?").arg(file_name_of(output))))
        return;
    // A batch's maps all go into its folder.
    const QString map_file = sheets.batch ? QDir(output).filePath(QStringLiteral("carte.mbtiles")) : output;
    // A disk the estimate does not fit on is told now, and the pilot decides.
    bool allow_low_space = false;
    if (source_map_ && checked_source_ == source) {
        if (const std::optional<QString> shortfall = disk_space_shortfall(map_file, QDir::tempPath(), form_estimate())) {
            if (!dialogs::show_box(root, dialogs::BoxKind::Confirm, QStringLiteral("Attention"),
                                   *shortfall + QStringLiteral(".\n\nLa conversion risque d'échouer faute de "
                                                               "place. Convertir quand même ?")))
                return;
            allow_low_space = true;
        }
    }
    if (output_path.get().isEmpty()) {
        // Named here from the source: the next source may rename it.
        followed_source_ = source;
        given_output_ = output;
    }
    if (output != output_path.get())
        output_path.set(output);
    remember_folder(window_settings::SOURCE_FOLDER, several ? sheets.input_path : source);
    remember_folder(window_settings::OUTPUT_FOLDER, map_file);

    conversion_running = true;
    _set_busy_state(true);
    lock_for_conversion(true);
    _log(QStringLiteral("=== DÉBUT CONVERSION ==="), LogLevel::STEP);
    // The button that had the keyboard is now disabled; the page keeps it rather than
    // the first field, and shows how the work goes.
    canvas_wrapper->setFocus(Qt::OtherFocusReason);
    show_progress_area();

    ConversionRun run{several ? sheets.input_path : input_path.get(),
                      output_path.get(),
                      min_zoom.text(),
                      max_zoom.text(),
                      nb_processes.text(),
                      show_preview.get(),
                      tiling_engine(),
                      page_rendering(),
                      crop_collar.get(),
                      compact.get(),
                      several ? DocumentChoice{} : document_choice(),
                      stop_flag,
                      poster_,
                      false,
                      {},
                      false,
                      {},
                      {}};
    run.allow_low_space = allow_low_space;
    run.joined = sheets.joined;
    run.batch = sheets.batch;
    run.weights = sheets.weights;
    // The tiles weighed at the check, when they are this conversion's.
    if (!several && tile_weights_ && checked_source_ == input_path.get() && weighed_deepest_ == max_zoom.get() &&
        weighed_crop_ == crop_collar.get() && weighed_choice_.page == run.document.page &&
        weighed_choice_.area == run.document.area && weighed_choice_.password == run.document.password &&
        weighed_choice_.layers_off == run.document.layers_off)
        run.tile_bytes = compact.get() ? tile_weights_->compact : tile_weights_->lossless;
    try {
        // Nothing waits for the worker: closing the window ends the program at once.
        std::thread([this, run = std::move(run)] { _run_conversion(run); }).detach();
    } catch (const std::system_error& e) {
        conversion_running = false;
        lock_for_conversion(false);
        _set_busy_state(false);
        dialogs::show_box(root, dialogs::BoxKind::Error, QStringLiteral("Erreur"),
                          QStringLiteral("Impossible de démarrer la conversion : ") + QString::fromLocal8Bit(e.what()));
    }
}

void GeoPDFTileConverterGUI::_stop_conversion() {
    _log(QStringLiteral("Demande d'arrêt envoyée..."), LogLevel::WARNING);
    status_var.set(QStringLiteral("Arrêt en cours..."));
    // This only asks. The form stays busy and conversion_running stays true until the worker
    // leaves job.run() and its _reset_ui is handled.
    stop_flag->store(true);
    if (preview_cancel_)
        preview_cancel_->store(true); // ends the preview's tool at once
}

namespace {

// The job of one map as the form asked it, its lines posted to the window.
std::unique_ptr<GeoPDFTileConverterBackend> form_job(const GeoPDFTileConverterGUI::ConversionRun& run,
                                                     const QString& source, const QString& output, LogSink log) {
    auto job = std::make_unique<GeoPDFTileConverterBackend>(source, output, read_whole_number(run.min_zoom),
                                                            read_whole_number(run.max_zoom),
                                                            read_whole_number(run.nb_processes), run.show_preview,
                                                            std::move(log));
    job->stop_flag = run.stop_flag;
    job->tiler = run.tiler;
    job->renderer = run.renderer;
    job->crop_collar = run.crop_collar;
    job->compact = run.compact;
    job->allow_low_space = run.allow_low_space;
    job->page = run.document.page;
    job->area = run.document.area;
    job->layers_off = run.document.layers_off;
    job->password = run.document.password;
    job->known_tile_bytes = run.tile_bytes;
    return job;
}

} // namespace

void GeoPDFTileConverterGUI::_run_conversion(const ConversionRun& run) {
    run.stop_flag->store(false);
    const std::shared_ptr<GuiPoster>& poster = run.poster;
    // The stage heading last written by the job, for the diagnostic trace.
    QString stage;
    const LogSink log = [this, poster, &stage](const QString& message, const QString& level) {
        if (level == QLatin1String(LogLevel::STEP) && message.startsWith(QStringLiteral("Étape ")))
            stage = message;
        poster->post([this, message, level] { _log(message, level); });
    };
    const ProgressSink progress = [this, poster](const ProgressReport& report) {
        poster->post([this, text = morvelan::progress_label(report)] {
            if (conversion_running)
                this->progress_label->show_text(text);
        });
    };
    try {
        if (run.batch) {
            // Each map on its own: one that fails is told, and the next one goes on.
            const std::vector<BatchResult> results = run_batch(
                batch_maps(QStringList{run.input_path} + run.joined, run.output_path),
                [&](const BatchMap& map) { return form_job(run, map.source, map.output, log); }, log, progress,
                run.stop_flag, run.weights);
            poster->post([this, summary = batch_summary(results), lines = batch_summary_lines(results),
                          all_made = batch_succeeded(results), folder = run.output_path] {
                batch_completed(summary, lines, all_made, folder);
            });
        } else {
            std::unique_ptr<GeoPDFTileConverterBackend> job = form_job(run, run.input_path, run.output_path, log);
            job->joined_pdfs = run.joined;
            job->progress_fn = progress;
            job->run();
            poster->post([this, path = job->mbtiles_path] { _conversion_completed(path); });
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        bool stopped = false;
        try {
            std::rethrow_exception(failure);
        } catch (const StopError&) {
            stopped = true;
        } catch (...) {
        }
        poster->post([this, message = failure_message(failure), trace = diagnostic_trace(failure, stage), stopped,
                      meaning = failure_meaning(failure)] { _conversion_error(message, trace, stopped, meaning); });
    }
    poster->post([this] { _reset_ui(); });
}

void GeoPDFTileConverterGUI::_conversion_completed(const QString& mbtiles_path) {
    const QString shown = QDir::toNativeSeparators(mbtiles_path);
    _log(QStringLiteral("=== CONVERSION RÉUSSIE ==="), LogLevel::SUCCESS);
    _log(QStringLiteral("Fichier final: ") + shown);
    const QFileInfo file(mbtiles_path);
    if (!file.isFile())
        throw Failure(QStringLiteral("Taille illisible : « %1 » n'existe plus.").arg(shown));
    _log(QStringLiteral("Taille: %1 Mo").arg(format_size_mo(file.size())));
    status_var.set(QStringLiteral("Conversion terminée!"));
    remember_outcome();
    if (quit_requested)
        return;
    // The close question is open: its answer decides, this box would stack over it.
    if (asking_to_close_) {
        deferred_box_ = [this, shown] {
            dialogs::show_box(root, dialogs::BoxKind::Information, QStringLiteral("Terminé"),
                              QStringLiteral("Conversion réussie!\n\nSortie: %1").arg(shown));
        };
        return;
    }

    const bool open_it =
        dialogs::show_box(root, dialogs::BoxKind::Question, QStringLiteral("Terminé"),
                          QStringLiteral("Conversion réussie!\n\nSortie: %1\n\nOuvrir le dossier?").arg(shown));
    if (open_it)
        open_folder(file.absolutePath());
}

void GeoPDFTileConverterGUI::_conversion_error(const QString& message, const QString& trace, bool stopped,
                                               const QString& meaning) {
    // A stop the pilot asked for is no failure: one line. A failure's log keeps the
    // whole text, trace included.
    if (stopped)
        _log(QString::fromUtf8(STOP_MESSAGE));
    else
        _log(QStringLiteral("ERREUR: ") + message + QStringLiteral("\n\n") + trace, LogLevel::ERROR);
    status_var.set(stopped ? QStringLiteral("Conversion arrêtée") : QStringLiteral("Erreur pendant la conversion"));
    remember_outcome();
    if (quit_requested)
        return;
    std::function<void()> box;
    if (stopped) {
        box = [this] {
            dialogs::show_box(root, dialogs::BoxKind::Information, QStringLiteral("Info"),
                              QStringLiteral("Conversion arrêtée."));
        };
    } else {
        // What to do belongs in the box's own text; the trace waits under its details.
        QString advice, details = trace;
        if (trace.startsWith(QStringLiteral("Que faire : "))) {
            advice = QStringLiteral("\n\n") + trace.section(u'\n', 0, 0);
            details = trace.section(u'\n', 1);
        }
        // A tool's own words go under the details; the box says what they mean.
        if (!meaning.isEmpty())
            details = message + QStringLiteral("\n\n") + details;
        box = [this, text = QStringLiteral("La conversion a échoué:\n\n") + (meaning.isEmpty() ? message : meaning) + advice,
               details] {
            dialogs::show_box(root, dialogs::BoxKind::Error, QStringLiteral("Erreur"), text, details);
        };
    }
    if (asking_to_close_)
        deferred_box_ = std::move(box);
    else
        box();
}

void GeoPDFTileConverterGUI::remember_outcome() {
    // Takes the status as it stands, so callers must set the final one first.
    outcome_source_ = input_path.get();
    outcome_status_ = status_var.get();
}

QString GeoPDFTileConverterGUI::idle_status() const {
    // The empty test covers the time before a first conversion: with no source chosen both paths
    // are empty and would match, giving a blank status instead of "Prêt".
    return !outcome_source_.isEmpty() && outcome_source_ == input_path.get() ? outcome_status_
                                                                                 : QStringLiteral("Prêt");
}

void GeoPDFTileConverterGUI::_reset_ui() {
    // The close question open over the window now asks about a run that has ended.
    if (asking_to_close_)
        dialogs::retext_open_box(QStringLiteral("La conversion est terminée. Quitter ?"));
    conversion_running = false;
    progress_label->show_text({});
    lock_for_conversion(false);
    _set_busy_state(false);
    // The user asked to stop and quit: the job has stopped and cleaned up.
    if (quit_requested)
        QTimer::singleShot(0, root, [window = root] { window->close(); });
}

} // namespace morvelan
