// The command-line converter: the same conversion job as the window, its lines on
// standard output.
#include "conversion/common/app_constants.h"
#include "conversion/common/crash_report.h"
#include "conversion/common/thread_exit.h"
#include "conversion/job/converter_options.h"
#include "conversion/common/failure_trace.h"
#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"
#include "conversion/tools/gdal_library.h"
#include "conversion/tools/gdal_tool.h"
#include "conversion/geopdf_tile_converter_backend.h"
#include "conversion/map_batch.h"
#include "conversion/gdal2tiles/gdal2tiles_tiler.h"
#include "conversion/common/log_line.h"
#include "conversion/source/source_reading.h"
#include "conversion/source/collar_crop.h"
#include "conversion/common/progress.h"
#include "conversion/files/work_folder.h"
#include "conversion/tiling/size_sample.h"
#include "conversion/tools/mutool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The interrupt handler sets this flag, and the jobs and the batch read it through pointers that
// do not own it. It sits at namespace scope because the handler receives no context, and nothing
// in this program's main sets it back to false.
std::atomic<bool> stop_requested{false};

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

// The length passed is that of the UTF-8 bytes, not of the characters, since an accented letter
// takes more than one byte. The flush makes a progress line with no newline appear at once and
// keeps the two streams in order. It takes no lock.
void write_text(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Progress goes to standard error: on a terminal one line redrawn in place (cleared
// before each log line, which goes to standard output), otherwise a line per phase
// per tenth.
struct ProgressOutput {
    // Guards the progress state and the writing that goes with it. print_line takes it too, so
    // that a log line and a redraw cannot mix.
    std::mutex mutex;
    bool terminal = false;
    qsizetype shown = 0; // characters of the progress line on the terminal now
    // The phase and tenth last written when standard error is not a terminal; empty until the
    // first report, which is therefore always written.
    std::optional<std::pair<morvelan::ProgressPhase, int>> last_step;

    // The caller must already hold the mutex: print_line calls this while holding it, and a
    // std::mutex cannot be locked twice by one thread.
    void clear_line() {
        // The spaces overwrite the old text and the second carriage return puts the cursor back at
        // the start. With nothing shown, as off a terminal, nothing is written.
        if (shown > 0)
            write_text(stderr, u'\r' + QString(shown, u' ') + u'\r');
        shown = 0;
    }
    void show(const morvelan::ProgressReport& report) {
        const std::lock_guard<std::mutex> lock(mutex);
        const QString line = morvelan::progress_line(report);
        if (terminal) {
            const qsizetype length = line.size();
            // Spaces cover the tail of a longer previous line: 34 characters after 40 get 6
            // spaces. A line that grew gets none, since the count is held at zero.
            write_text(stderr, u'\r' + line + QString(std::max<qsizetype>(0, shown - length), u' '));
            shown = length;
            return;
        }
        // Both divisions cut down: 37.9 becomes 37, then step 3, and 100 is a step of its own, 10.
        // The phase is part of the step, so a new phase is told even at the same tenth.
        const std::pair<morvelan::ProgressPhase, int> step{report.phase, static_cast<int>(report.phase_percent) / 10};
        if (last_step == step)
            return;
        last_step = step;
        write_text(stderr, line + u'\n');
    }
};
ProgressOutput progress_output;

// Handed to the jobs as their log function. One lock covers both the clearing and the writing; the
// progress line comes back with the next report.
void print_line(const QString& message, const QString& level) {
    const std::lock_guard<std::mutex> lock(progress_output.mutex);
    if (progress_output.terminal)
        progress_output.clear_line();
    write_text(stdout, morvelan::format_log_line(message, level, QTime::currentTime()));
}

// First Ctrl+C: stop at the next check point, cleaning up. Second: quit at once.
#ifdef _WIN32
BOOL WINAPI on_console_control(DWORD kind) {
    // FALSE passes other events, such as the console being closed, on to the next handler.
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT)
        return FALSE;
    // Windows calls this on a thread of its own. The exchange sets the flag and returns its old
    // value in one step, so false means the first request and true a repeated one. 130 is the
    // usual status for an interrupt, 128 + 2.
    if (stop_requested.exchange(true))
        ExitProcess(130);
    // TRUE marks the event as handled; otherwise the default handler would end the process before
    // any cleaning up.
    return TRUE;
}
#else
// Serves SIGINT and SIGTERM alike, so one of each also counts as two requests.
void on_interrupt(int) {
    if (stop_requested.exchange(true)) {
        // This has to come before _exit, which runs no destructors and no exit handlers: nothing
        // later in this process could end the tools.
        morvelan::end_running_tools_now();
        ::_exit(130);
    }
    // A constant array sent with write(), because a signal handler may interrupt code that holds
    // the locks of stdio or of the allocator. The length leaves out the closing zero byte.
    static const char notice[] =
        "\nArrêt demandé : la conversion arrête l'outil en cours et fait le ménage "
        "(Ctrl+C encore pour quitter immédiatement).\n";
    const ssize_t written = ::write(STDERR_FILENO, notice, sizeof notice - 1);
    (void)written;
}
#endif

// The failure and its advice on standard error; the exit status.
int report_failure(const std::exception_ptr& failure) {
    // Rethrowing is how the type held by the pointer is found out. Any failure but a stop falls
    // through the empty handler to the messages below.
    try {
        std::rethrow_exception(failure);
    } catch (const morvelan::StopError&) {
        // Asked for, not a failure: told as it is, with the status of a run that did not
        // finish.
        write_text(stderr, QString::fromUtf8(morvelan::STOP_MESSAGE) + QStringLiteral(".\n"));
        return 1;
    } catch (...) {
    }
    QString message = morvelan::failure_message(failure);
    // The template adds its own newline, so those at the end of the message would leave blank
    // lines.
    while (message.endsWith(u'\n'))
        message.chop(1);
    write_text(stderr, QStringLiteral("Erreur : %1\n").arg(message));
    if (const QString meaning = morvelan::failure_meaning(failure); !meaning.isEmpty())
        write_text(stderr, QStringLiteral("Ce que cela veut dire : %1\n").arg(meaning));
    const QString advice = morvelan::failure_advice(failure);
    if (!advice.isEmpty())
        write_text(stderr, QStringLiteral("Que faire : %1\n").arg(advice));
    return 1;
}

// The PDF's password: the first line of the file, or of standard input for "-".
QString read_password(const QString& path) {
    QFile file;
    // The file gets a name only on the second branch, where the comma operator sets it before
    // opening. Standard input is opened from its existing handle.
    const bool opened = path == QStringLiteral("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                     : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        throw morvelan::ConversionError(
            QStringLiteral("Fichier du mot de passe illisible : « %1 » (%2)").arg(path, file.errorString()));
    QByteArray line = file.readLine();
    // readLine keeps the line's ending, so "abc\r\n" becomes "abc". Spaces are kept as part of the
    // password, and an empty file gives an empty password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

void install_interrupt_handler() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_control, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are restarted where the system allows it, so a first
    // Ctrl+C is less likely to surface as a read or write error in the middle of the cleaning up.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

} // namespace

int main(int argc, char** argv) {
    morvelan::order_thread_exit_cleanups();
    morvelan::report_crashes_in_french();
#ifdef _WIN32
    // write_text sends UTF-8; in another code page the console would garble the accents.
    SetConsoleOutputCP(CP_UTF8);
#endif
    QCoreApplication app(argc, argv);
    // The list comes from Qt, which needs the application object built just before; mid(1) drops
    // the program's name.
    const morvelan::ConverterRequest request =
        morvelan::parse_converter_arguments(QCoreApplication::arguments().mid(1));

    // Help, version and usage errors are answered before GDAL is looked for, so they work on a
    // machine without it.
    if (std::holds_alternative<morvelan::ShowHelp>(request)) {
        write_text(stdout, morvelan::converter_usage());
        return 0;
    }
    if (std::holds_alternative<morvelan::ShowVersion>(request)) {
        write_text(stdout, QString::fromUtf8(morvelan::APP_VERSION) + u'\n');
        return 0;
    }
    if (const auto* usage = std::get_if<morvelan::UsageError>(&request)) {
        write_text(stderr, QStringLiteral("Erreur : %1\n%2Aide : morvelan-convert --help\n")
                               .arg(usage->message, morvelan::converter_usage().section(u'\n', 0, 0) + u'\n'));
        // Status 2 sets a wrong command line apart from a run that failed, which gives 1.
        return 2;
    }
    const auto& options = std::get<morvelan::ConverterOptions>(request);

    if (const std::optional<QString> problem = morvelan::prepare_gdal_library()) {
        write_text(stderr, QStringLiteral("Erreur : GDAL non détecté. %1\n").arg(*problem));
        return 1;
    }

    // As the window does before it starts a job.
    for (const QString& source : options.sources) {
        // Every source is checked before any work starts, so one missing file among three stops a
        // batch too, with nothing converted.
        if (!morvelan::path_exists(source)) {
            write_text(stderr, QStringLiteral("Erreur : Fichier source introuvable : « %1 ».\n"
                                              "Que faire : vérifiez le chemin du GeoPDF.\n")
                                   .arg(source));
            return 1;
        }
    }

    // This branch returns before the interrupt handler is installed, so Ctrl+C ends an estimate in
    // the system's default way.
    if (options.estimate_only) {
        try {
            const QString source = QFileInfo(options.source).absoluteFilePath();
            morvelan::DocumentChoice choice{options.page, {}, options.layers_off, options.area};
            if (!options.password_file.isEmpty())
                choice.password = read_password(options.password_file);
            // Used for the first source and for each further sheet, so all are read with the same
            // page, area, layers and password. Without a survey the lock check is skipped and the
            // map is made from the empty survey.
            auto map_of = [&](const QString& pdf) {
                const QString mutool = morvelan::mutool_program(QCoreApplication::arguments().value(0));
                const std::optional<morvelan::PdfSurvey> survey = morvelan::survey_document(mutool, pdf, choice.password);
                if (survey)
                    morvelan::refuse_if_locked(*survey, choice.password);
                morvelan::SourceMap map = morvelan::source_map(pdf, choice, survey);
                // Drawn finer than 300 dpi by our engine and MuPDF only.
                if (options.renderer == morvelan::PageRendering::Mutool)
                    map.content = morvelan::traced_content(mutool, pdf, map, survey, choice, std::chrono::minutes(5));
                return map;
            };
            morvelan::SourceMap map = map_of(source);
            // Sheets joined: one map of them all, each cut to its frame.
            const bool joined = options.sources.size() > 1;
            // Starts at 1 because the first source is already in the map. Only the list of sheets
            // grows: the extent, neatline and hidden layers that the sampling reads below stay
            // those of the first source.
            for (qsizetype i = 1; i < options.sources.size(); ++i) {
                try {
                    const morvelan::SourceMap sheet = map_of(QFileInfo(options.sources[i]).absoluteFilePath());
                    map.sheets.insert(map.sheets.end(), sheet.sheets.begin(), sheet.sheets.end());
                } catch (const morvelan::ConversionError& e) {
                    // The file's name is put before the message, since the failure alone would not
                    // tell which of several sheets caused it.
                    throw morvelan::ConversionError(
                        QStringLiteral("« %1 » : %2").arg(morvelan::file_name_of(options.sources[i]), e.message()));
                }
            }
            // Joining sheets implies the crop, even when it was not asked for.
            const bool crop = options.crop_collar || joined;
            if (joined)
                write_text(stdout, QStringLiteral("%1 feuilles assemblées en une seule carte\n").arg(options.sources.size()));
            if (joined && map.lacks_neatline())
                write_text(stdout, QStringLiteral("⚠️ Une feuille n'a pas de cadre de carte à rogner (NEATLINE) : "
                                                  "estimée avec sa page entière\n"));
            else if (options.crop_collar && map.lacks_neatline())
                write_text(
                    stdout,
                    map.sheets.size() > 1
                        ? QStringLiteral(
                              "⚠️ Une page n'a pas de cadre de carte à rogner (NEATLINE) : "
                              "estimée sans rognage\n")
                        : QStringLiteral(
                              "⚠️ Ce PDF n'a pas de cadre de carte à rogner (NEATLINE) : "
                              "estimation sans rognage\n"));
            // For several pages of one PDF only: page numbers from different files would say
            // nothing in one list.
            if (map.sheets.size() > 1 && !joined) {
                QStringList pages;
                for (const morvelan::SheetMap& sheet : map.sheets)
                    pages << QString::number(sheet.page);
                write_text(stdout, QStringLiteral("Pages %1 en une seule carte\n")
                                       .arg(pages.join(QStringLiteral(", "))));
            }
            morvelan::TilingEngine tiler = options.tiler;
            if (tiler == morvelan::TilingEngine::Gdal2tiles) {
                if (const std::optional<QString> missing =
                        morvelan::gdal2tiles_missing(QCoreApplication::arguments().value(0))) {
                    write_text(stdout, QStringLiteral("⚠️ %1 : estimation pour le moteur intégré (GDAL)\n").arg(*missing));
                    tiler = morvelan::TilingEngine::Gdal;
                }
            }
            // This first estimate also supplies the native zoom used below, so it is needed even
            // when its upper zoom is then replaced.
            morvelan::MapEstimate estimate =
                map.estimate(crop, options.min_zoom, options.max_zoom, tiler);
            // As the window proposes it: the map's native zoom, unless one was asked for.
            if (!options.max_zoom_given) {
                const int native = morvelan::native_max_zoom(estimate.native_zoom, options.min_zoom);
                write_text(stdout, morvelan::native_zoom_line(native, estimate.native_zoom) +
                                       QStringLiteral(" (--max-zoom N pour un autre)\n"));
                // With an option of 16, a native zoom of 16 keeps the first estimate, while 17 has
                // it made again.
                if (native != options.max_zoom)
                    estimate = map.estimate(crop, options.min_zoom, native, tiler);
            }
            // The size from a few of its tiles drawn and written, as the conversion tells it.
            const int deepest = estimate.levels.empty() ? options.max_zoom : estimate.levels.back().zoom;
            // Only the first source is sampled, on its first sheet's page. With no sheets the page
            // option is used, raised to at least 1, so 0 becomes 1.
            const std::optional<morvelan::TileWeights> weights = morvelan::sampled_tile_bytes(
                morvelan::mutool_program(QCoreApplication::arguments().value(0)), source,
                map.sheets.empty() ? std::max(1, options.page) : map.sheets.front().page, choice.password, map.extent,
                crop ? map.neatline : std::nullopt, map.user_unit, options.min_zoom, deepest,
                options.compact ? morvelan::TileKinds::Compact : morvelan::TileKinds::Lossless, map.hidden_layers);
            // Without samples, a compact estimate is adjusted by compacted() and a lossless one
            // stays as it was.
            if (weights)
                estimate = morvelan::with_tile_bytes(estimate, options.compact ? weights->compact : weights->lossless);
            else if (options.compact)
                estimate = morvelan::compacted(estimate);
            write_text(stdout, QStringLiteral("Estimation : %1\n%2\n")
                                   .arg(morvelan::estimate_summary(estimate),
                                        morvelan::estimate_report_lines(estimate).join(u'\n')));
            return 0;
        } catch (...) {
            return report_failure(std::current_exception());
        }
    }

    // "-" means standard input, not a path, so it is left out of this check.
    if (!options.password_file.isEmpty() && options.password_file != QStringLiteral("-") &&
        !morvelan::path_exists(options.password_file)) {
        write_text(stderr, QStringLiteral("Erreur : Fichier du mot de passe introuvable : « %1 ».\n")
                               .arg(options.password_file));
        return 1;
    }

    // What earlier runs that were killed or crashed left behind.
    morvelan::remove_abandoned_work_folders();
    install_interrupt_handler();
    try {
        QString password;
        // Read once, ahead of the jobs, because a line taken from standard input cannot be read
        // again for the next map of a batch.
        if (!options.password_file.isEmpty())
            password = read_password(options.password_file);
        auto make_job = [&](const QString& source, const QString& output) {
            auto job = std::make_unique<morvelan::GeoPDFTileConverterBackend>(
                source, output, options.min_zoom, options.max_zoom, options.threads, true, print_line);
            // The empty deleter is essential: the flag is a global object, and the default deleter
            // would call delete on it when the last pointer goes.
            job->stop_flag = std::shared_ptr<std::atomic<bool>>(&stop_requested, [](auto*) {});
            job->tiler = options.tiler;
            job->renderer = options.renderer;
            job->crop_collar = options.crop_collar;
            job->compact = options.compact;
            job->max_zoom_follows_native = !options.max_zoom_given;
            job->allow_low_space = options.force;
            job->replace_only_maps = true;
            job->page = options.page;
            job->area = options.area;
            job->layers_off = options.layers_off;
            job->password = password;
            return job;
        };
        // Set without the lock, so it must come before any job can report progress or log a line.
        progress_output.terminal = stderr_is_terminal();
        const morvelan::ProgressSink show_progress = [](const morvelan::ProgressReport& report) {
            progress_output.show(report);
        };
        // Takes the lock itself, so it must not be called by code that holds it.
        auto end_progress_line = [] {
            const std::lock_guard<std::mutex> lock(progress_output.mutex);
            progress_output.clear_line();
        };
        if (options.batch) {
            // Each source its own map in the folder; one that fails does not stop the others.
            const std::vector<morvelan::BatchMap> maps =
                morvelan::batch_maps(options.sources, QFileInfo(options.output).absoluteFilePath());
            const std::vector<morvelan::BatchResult> results = morvelan::run_batch(
                maps, [&](const morvelan::BatchMap& map) { return make_job(map.source, map.output); },
                [&](const QString& message, const QString& level) {
                    // The two calls lock one after the other; nesting them would deadlock.
                    end_progress_line();
                    print_line(message, level);
                },
                show_progress, std::shared_ptr<std::atomic<bool>>(&stop_requested, [](auto*) {}));
            end_progress_line();
            // A stopped batch still returns its results here instead of going through
            // report_failure, so the stop is told separately.
            if (stop_requested.load())
                write_text(stderr, QString::fromUtf8(morvelan::STOP_MESSAGE) + QStringLiteral(".\n"));
            return morvelan::batch_succeeded(results) ? 0 : 1;
        }
        std::unique_ptr<morvelan::GeoPDFTileConverterBackend> job = make_job(options.source, options.output);
        // Empty for a single source, which makes an ordinary conversion.
        job->joined_pdfs = options.sources.mid(1);
        job->progress_fn = show_progress;
        try {
            job->run();
        } catch (...) {
            // report_failure writes straight to standard error without clearing, so its message
            // would otherwise start on the progress line.
            end_progress_line();
            throw;
        }
        end_progress_line();
        print_line(QStringLiteral("=== CONVERSION RÉUSSIE ==="), morvelan::LogLevel::SUCCESS);
        // The path is read from the job after the run, not from the output option, so the job's
        // own value is what gets shown and measured.
        print_line(QStringLiteral("Fichier final: ") + QDir::toNativeSeparators(job->mbtiles_path),
                   morvelan::LogLevel::INFO);
        print_line(QStringLiteral("Taille: %1 Mo").arg(morvelan::format_size_mo(QFileInfo(job->mbtiles_path).size())),
                   morvelan::LogLevel::INFO);
        return 0;
    } catch (...) {
        return report_failure(std::current_exception());
    }
}
