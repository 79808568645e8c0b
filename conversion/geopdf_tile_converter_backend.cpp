/*
 * Converts the pages of one or several georeferenced PDFs into a single MBTiles map. run() drives
 * the stages in a fixed order: refusals that need no drawing, reading of the sheets, choice of
 * zoom, estimates and disk space, rendering, tiling, then publishing. The sheets are read on first
 * need by source() and kept in sheets_; the estimates, the bounds, the rasters and the fine
 * drawings are all derived from that list and follow its order. context() hands the current
 * settings, the stop flag and the progress reporter to the renderers, the tilers and the sink.
 * Failures and stops travel as exceptions to run(), which drops the unfinished output, cleans up
 * and throws them on.
 */
#include "conversion/geopdf_tile_converter_backend.h"

#include "conversion/common/failure_trace.h"
#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"
#include "conversion/source/disk_space.h"
#include "conversion/files/output_files.h"
#include "conversion/files/side_file.h"
#include "conversion/files/work_folder.h"
#include "conversion/gdal2tiles/gdal2tiles_tiler.h"
#include "conversion/job/job_context.h"
#include "conversion/mbtiles/mbtiles_sink.h"
#include "conversion/mbtiles/mbtiles_verification.h"
#include "conversion/render/control_point_warp.h"
#include "conversion/render/mutool_page_renderer.h"
#include "conversion/render/placement_check.h"
#include "conversion/tiling/library_tiler.h"
#include "conversion/tiling/size_sample.h"
#include "conversion/tools/mutool.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <algorithm>
#include <filesystem>

namespace morvelan {
namespace {

// MuPDF's trace of a page: long only for a page of millions of lines.
constexpr auto PAGE_TRACE_TIMEOUT = std::chrono::minutes(5);

} // namespace
namespace {

namespace fs = std::filesystem;

// Both conversions go through UTF-16, so an accented file name does not depend on the system's
// narrow character set.
fs::path to_fs(const QString& path) { return fs::path(path.toStdU16String()); }
QString from_fs(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

// Absolute, links followed, dot segments removed; the file need not exist.
QString resolve(const QString& path) {
    // The path is made absolute first because weakly_canonical leaves a relative path relative
    // when not even its first part exists.
    return from_fs(fs::weakly_canonical(fs::absolute(to_fs(path))));
}

const QString RULE = QString(60, u'=');

// A page that GDAL could not read or that has no place on the map.
void refuse_unplaced(const SourcePage& page) {
    // The exit status is looked at before the report: after a failed run, the tool's own error
    // text tells more than an absent report.
    if (page.report_run.exit_status != 0)
        throw ConversionError(QStringLiteral("gdalinfo échoué: ") +
                              first_characters(page.report_run.stderr_text, 300));
    // Whatever is thrown in this block, a stored reading error included, leaves with the same
    // opening words and with its cause nested inside.
    try {
        if (page.report_error)
            std::rethrow_exception(page.report_error);
        // The two precise causes about control points come before the general "no georeferencing"
        // one, which would otherwise hide them.
        if (page.report && page.report->gcps_unusable)
            throw ConversionError(QStringLiteral("ce PDF n'est placé que par des points de calage, trop peu nombreux, "
                                                 "alignés ou trop loin de toute carte plane pour la placer"));
        // Control points that bend the map are accepted only on an unrotated page: with a rotation
        // of 90, the page is refused here.
        if (page.report && page.report->gcp_warp && page.rotation() != 0)
            throw ConversionError(QStringLiteral("ce PDF tourné n'est placé que par des points de calage qui "
                                                 "déforment la carte : ce cas n'est pas pris en charge"));
        if (!page.georeferenced())
            throw ConversionError(QStringLiteral("PDF sans géoréférencement"));
    } catch (...) {
        std::throw_with_nested(ConversionError(QStringLiteral("Impossible d'extraire les coordonnées: ") +
                                               failure_message(std::current_exception())));
    }
    // Outside the block above, so the message about the area is told as it stands, without the
    // words about coordinates.
    if (!page.area_error.isEmpty())
        throw ConversionError(page.area_error);
}

} // namespace

// Both paths are resolved here, so a later change of current directory does not move them. Without
// a QCoreApplication, program_path stays empty.
GeoPDFTileConverterBackend::GeoPDFTileConverterBackend(const QString& input_path,
                                                       const QString& output_path, int min_zoom_,
                                                       int max_zoom_, int nb_processes_,
                                                       bool preview_enabled_, LogSink log_callback)
    : input_pdf(resolve(input_path))
    , mbtiles_path(resolve(output_path))
    , min_zoom(min_zoom_)
    , max_zoom(max_zoom_)
    , nb_processes(nb_processes_)
    , preview_enabled(preview_enabled_)
    , log_fn(std::move(log_callback))
    , stop_flag(std::make_shared<std::atomic<bool>>(false))
    , program_path(QCoreApplication::instance() ? QCoreApplication::arguments().value(0) : QString()) {
    // An empty callback is replaced by one that does nothing, so log() and the jobs given log_fn
    // can call it without a test.
    if (!log_fn)
        log_fn = [](const QString&, const QString&) {};
    // Before any tool reads the source: a side file there now is the user's own.
    source_side_file_ = std::make_unique<SideFileWatch>(input_pdf);
    // The work folder exists from construction on, not from run(): source() and estimate() can
    // therefore be used before a conversion, as the tools that read the PDF are given temp_dir.
    work_folder_ = std::make_unique<WorkFolder>(create_work_folder());
    temp_dir = work_folder_->path;
}

// Defined here, where the types held by the unique_ptr members are complete, as their deletion
// requires.
GeoPDFTileConverterBackend::~GeoPDFTileConverterBackend() = default;

void GeoPDFTileConverterBackend::log(const QString& message, const QString& level) {
    log_fn(message, level);
}

// Carries out the whole conversion, or throws after cleaning up. The order of the stages matters:
// each one relies on members filled by those before it, such as sheets_, then max_zoom, then the
// estimates, then the rasters.
void GeoPDFTileConverterBackend::run() {
    // Before any tool reads them: side files beside them now are the user's own.
    for (QString& pdf : joined_pdfs) {
        // Resolved in place, because later steps recognise a document by comparing path strings:
        // two spellings of one path must become one.
        pdf = resolve(pdf);
        joined_side_files_.push_back(std::make_unique<SideFileWatch>(pdf));
    }
    log(RULE);
    log(QStringLiteral("  MORVELAN - GeoPDF → MBTiles Backend"), LogLevel::STEP);
    log(RULE);
    if (joins_files()) {
        QStringList names;
        for (const QString& pdf : map_pdfs())
            names << file_name_of(pdf);
        log(QStringLiteral("  Sources : ") + names.join(QStringLiteral(" + ")));
    } else {
        log(QStringLiteral("  Source : ") + file_name_of(input_pdf));
    }
    log(QStringLiteral("  Sortie : ") + file_name_of(mbtiles_path));
    log(max_zoom_follows_native ? QStringLiteral("  Zoom   : %1 - zoom natif de la carte").arg(min_zoom)
                                : QStringLiteral("  Zoom   : %1 - %2").arg(min_zoom).arg(max_zoom));
    log(RULE);
    // The engine is settled before the phase shares are planned, since they depend on it, as do
    // the source request, the estimates and page_tiler() further on. A missing gdal2tiles costs a
    // warning, not the conversion.
    if (tiler == TilingEngine::Gdal2tiles) {
        if (const std::optional<QString> missing = gdal2tiles_missing(program_path)) {
            log(QStringLiteral("⚠️ %1 : les tuiles sont découpées par le moteur intégré (GDAL).").arg(*missing),
                LogLevel::WARNING);
            tiler = TilingEngine::Gdal;
        }
    }
    progress_ = std::make_unique<ProgressReporter>(progress_fn, phase_shares(renderer, tiler));
    try {
        // Comes before the output is locked or swept of leftovers, so nothing is touched beside a
        // source named as output by mistake.
        refuse_output_naming_source();
        if (compact && tiler == TilingEngine::Gdal2tiles)
            throw ConversionError(QStringLiteral("Le fichier compact (256 couleurs) est fait par le moteur intégré : "
                                                 "choisissez-le, ou décochez « Fichier compact (256 couleurs) »"));
        if (compact)
            log(QStringLiteral("Fichier compact : tuiles de 256 couleurs au plus"));
        // Neither GDAL nor MuPDF would say so in French.
        for (const QString& pdf : map_pdfs())
            if (!looks_like_pdf(pdf))
                throw ConversionError(QStringLiteral("Ce fichier n'est pas un PDF lisible : « %1 » est vide, endommagé "
                                                     "ou d'un autre format.")
                                          .arg(file_name_of(pdf)));
        // The lock is taken before leftover part files are removed and is held until the map is
        // published, so both the sweep and the writing happen under it.
        output_lock_ = lock_output(mbtiles_path);
        if (replace_only_maps)
            refuse_output_of_another_kind();
        remove_leftover_part_files(mbtiles_path);
        refuse_what_the_document_lacks();
        // Possible only now, as the call above has read the sheets through source(). It must also
        // precede the weighing and the estimates, which go by max_zoom.
        if (max_zoom_follows_native)
            follow_native_zoom();
        weigh_tiles();
        _estimate_map();
        plan_progress();
        refuse_without_disk_space();
        const std::vector<QString> rasters = render_sheets();
        // A stop asked for during the last rendering is caught here, before any tiling starts.
        check_stop();
        std::vector<TiledSheet> tiled;
        // Sheet, raster and fine drawing share one index. The entries point into sheets_, which
        // must not grow or be reordered until the tiler is done; it stays still because source()
        // reads sheets only into an empty list.
        for (size_t i = 0; i < rasters.size(); ++i)
            tiled.push_back({&sheets_[i], rasters[i], i < fine_drawings_.size() ? fine_drawings_[i] : std::nullopt});
        page_tiler()->tile(tiled, sink());
        check_stop();
        // Publishing comes last, after a final look at the stop flag, so a stopped job never
        // reaches it.
        sink().publish();
    } catch (...) {
        // The sink goes before the lock, so its unfinished file is dropped while the output is
        // still held by this job.
        sink_.reset(); // its unfinished file goes with it
        output_lock_.reset();
        // The stage's failure is the one to report, whatever the cleanup meets.
        try {
            _cleanup();
        } catch (...) {
        }
        throw;
    }
    output_lock_.reset();
    _cleanup();
}

// Built anew at each call, so a job made after follow_native_zoom() carries the new max_zoom while
// an earlier copy keeps the old one. The stop flag is shared with the backend; the progress
// reporter is a bare pointer owned by progress_, null until run() has created it.
JobContext GeoPDFTileConverterBackend::context() const {
    JobContext job;
    job.input_pdf = input_pdf;
    job.page = page;
    job.password = password;
    job.work_folder = temp_dir;
    job.min_zoom = min_zoom;
    job.max_zoom = max_zoom;
    job.threads = nb_processes;
    job.compact = compact;
    job.log_sink = log_fn;
    job.stop = stop_flag;
    job.progress = progress_.get();
    return job;
}

// The main PDF comes first, then the joined ones as given; this order becomes that of sheets_ and
// of the rasters.
QStringList GeoPDFTileConverterBackend::map_pdfs() const { return QStringList{input_pdf} + joined_pdfs; }

// Names a sheet in messages. One PDF gives "Page 3"; joined files give "« nord.pdf »", or "«
// nord.pdf » page 3" when all pages are converted, since the file name alone would no longer tell
// the sheets apart.
QString GeoPDFTileConverterBackend::sheet_label(const SourcePage& sheet) const {
    if (!joins_files())
        return QStringLiteral("Page %1").arg(sheet.page_number);
    const QString file = QStringLiteral("« %1 »").arg(file_name_of(sheet.pdf));
    return page == ALL_PAGES ? QStringLiteral("%1 page %2").arg(file).arg(sheet.page_number) : file;
}

// Reads every document at the first call and answers from sheets_ afterwards, so gdalinfo and
// MuPDF are not run again. front() is valid because read_sheets_of() adds at least one sheet for
// each PDF, even for a locked or unplaced one.
const SourcePage& GeoPDFTileConverterBackend::source() {
    if (!sheets_.empty())
        return sheets_.front();
    for (const QString& pdf : map_pdfs()) {
        check_stop();
        read_sheets_of(pdf);
    }
    // The pages' own estimates came with their reading; this pass adds the sharpness and, for
    // several sheets, the estimate of the whole.
    plan_estimates(false);
    return sheets_.front();
}

// Adds the sheets of one PDF to sheets_. MuPDF's survey, when it can be had, says whether the
// document is locked and which pages are georeferenced; gdalinfo is then run once for each page
// wanted. Without a survey the page list comes from GDAL. Nothing is refused here: unusable pages
// are kept so that later checks can say why.
void GeoPDFTileConverterBackend::read_sheets_of(const QString& pdf) {
    JobContext job = context();
    job.input_pdf = pdf;
    std::vector<SourcePage> sheets;
    // What GDAL does not say of the document: MuPDF reads it first, when it is there.
    std::optional<PdfSurvey> survey;
    const QString mutool = mutool_program(program_path);
    // For joined files "%1" is filled with "%1" itself, which keeps a place free for the reason
    // while the file name takes "%2". For "nord.pdf" the text still holds one "%1", filled when
    // the warning is logged.
    const QString unchecked = joins_files() ? QStringLiteral("⚠️ %1 : pages, rotation et calques de « %2 » non vérifiés")
                                                  .arg(QStringLiteral("%1"), file_name_of(pdf))
                                            : QStringLiteral("⚠️ %1 : pages, rotation et calques du PDF non vérifiés");
    if (!mutool.isEmpty()) {
        ToolRun reading = pdf_survey_run(mutool, pdf, password, temp_dir);
        reading.cancel = stop_flag;
        const ToolResult read = run_gdal_tool(reading);
        // A survey that cannot be read leaves the optional empty: the conversion goes on with GDAL
        // alone and the user is warned.
        try {
            survey = read_pdf_survey(read.stdout_text);
        } catch (const Failure& failure) {
            // Fills the place kept free above with the reason of the failure.
            log(unchecked.arg(failure.message()), LogLevel::WARNING);
        }
    } else if (pdf == input_pdf) {
        // Told for the main PDF only, so joining five files does not repeat the same warning five
        // times.
        log(QStringLiteral("⚠️ MuPDF (mutool) introuvable : pages, rotation et calques du PDF non vérifiés"),
            LogLevel::WARNING);
    }
    // Joined sheets are each cut to their frame: a collar would cover its neighbour.
    SourceRequest request{min_zoom,   max_zoom, tiler, crop_collar || joins_files(), page == ALL_PAGES ? 1 : page,
                          layers_off, area};
    // What each page draws, when our engine may draw it finer than its picture.
    const bool traced = fine_drawing && tiler == TilingEngine::Gdal && renderer == PageRendering::Mutool;
    // Each sheet passes through here to learn which PDF it comes from. The trace is made only for
    // a page with both a raster size and survey data, as it needs the page's user unit.
    auto add = [&](SourcePage sheet) {
        sheet.pdf = pdf;
        if (traced && sheet.raster && sheet.surveyed())
            sheet.content = trace_page_content(mutool, pdf, sheet.page_number, sheet.surveyed()->boxes.user_unit,
                                               password, temp_dir, stop_flag, PAGE_TRACE_TIMEOUT);
        sheets.push_back(std::move(sheet));
    };
    // A locked document is not given to GDAL, which would only say so in English.
    if (survey && survey->needs_password && !survey->password_accepted) {
        // Exit status 1 with no text stands for a gdalinfo run that failed. The sheet is still
        // added because it carries the survey, from which refuse_what_a_document_lacks() tells
        // that the password is wrong or absent.
        add(read_source_page(ToolResult{1, {}, {}}, request, std::move(survey)));
    } else {
        // Reads one page with gdalinfo. The request and the job are copied so that each page gets
        // its own number and the shared ones stay unchanged.
        auto read_page = [&](int number) {
            SourceRequest asked = request;
            asked.page = number;
            JobContext of_page = job;
            of_page.page = number;
            return read_source_page(
                run_gdal_tool(of_page.tool_run(QStringLiteral("gdalinfo"),
                                               source_report_arguments(of_page.gdal_source()))),
                asked, survey);
        };
        if (page != ALL_PAGES) {
            add(read_page(page));
        } else if (survey) {
            // Pages without georeferencing, such as a cover or a legend, are left out when all
            // pages are asked for.
            std::vector<int> pages = georeferenced_pages(*survey);
            if (pages.empty())
                pages.push_back(1); // the first stage says why nothing can be converted
            for (const int number : pages) {
                check_stop();
                add(read_page(number));
            }
        } else {
            // Without MuPDF, the pages as GDAL lists them, those it finds georeferenced.
            add(read_page(1));
            // The page count is taken from the report on page 1, which is why that page is read
            // and added first, whether it is georeferenced or not.
            const int listed = report_page_count(sheets.front().report_run.stdout_text);
            for (int number = 2; number <= listed; ++number) {
                check_stop();
                SourcePage next = read_page(number);
                if (next.georeferenced())
                    add(std::move(next));
            }
            // Page 1 is dropped only if another page can stand for the document. With three pages
            // of which 2 and 3 are georeferenced, 1, 2, 3 becomes 2, 3; if none is, page 1 stays
            // so that its refusal can be explained.
            if (sheets.size() > 1 && !sheets.front().georeferenced())
                sheets.erase(sheets.begin());
        }
    }
    // The sheets were gathered in a local list so that front() and erase() above concern this PDF
    // only, not those read before it.
    for (SourcePage& sheet : sheets)
        sheets_.push_back(std::move(sheet));
}

// Skipping on the previous sheet's path is enough, because read_sheets_of() adds all the sheets of
// a PDF side by side.
void GeoPDFTileConverterBackend::refuse_what_the_document_lacks() {
    source();
    for (size_t i = 0; i < sheets_.size(); ++i) {
        // Each document once, by its first sheet.
        if (i > 0 && sheets_[i].pdf == sheets_[i - 1].pdf)
            continue;
        naming(QStringLiteral("« %1 »").arg(file_name_of(sheets_[i].pdf)),
               [&] { refuse_what_a_document_lacks(sheets_[i]); });
    }
}

// Runs a check and, when files are joined, puts the sheet's name before its message, as the user
// could not tell which file failed. The first error stays nested. Only ConversionError is renamed;
// a StopError passes through untouched.
void GeoPDFTileConverterBackend::naming(const QString& sheet, const std::function<void()>& check) const {
    if (!joins_files()) {
        check();
        return;
    }
    try {
        check();
    } catch (const ConversionError& e) {
        std::throw_with_nested(ConversionError(QStringLiteral("%1 : %2").arg(sheet, e.message())));
    }
}

// Holds the request against MuPDF's survey: password, page number, then layers. Without a survey
// there is nothing to compare with, and the check passes silently.
void GeoPDFTileConverterBackend::refuse_what_a_document_lacks(const SourcePage& page_read) {
    if (!page_read.survey)
        return;
    const PdfSurvey& survey = *page_read.survey;
    // First, since the page and layer lists of a document that stays locked could not be relied on
    // to judge the rest of the request.
    refuse_if_locked(survey, password);
    const int pages = static_cast<int>(survey.pages.size());
    // Page numbers start at 1: for a PDF of 4 pages, 0 and 5 are refused, and ALL_PAGES is exempt.
    if (page != ALL_PAGES && (page < 1 || page > pages))
        throw ConversionError(QStringLiteral("Ce PDF n'a que %1 page%2 : la page %3 n'existe pas")
                                  .arg(pages)
                                  .arg(pages > 1 ? QStringLiteral("s") : QString())
                                  .arg(page));
    // Layers are matched by key, not by name. A name is looked up only once no key fits, to offer
    // the keys of the layers that bear it.
    if (layers_off) {
        QStringList keys;
        for (const PdfLayer& layer : survey.layers)
            keys << layer.key;
        for (const QString& asked : *layers_off) {
            if (keys.contains(asked))
                continue;
            QStringList same_name;
            for (const PdfLayer& layer : survey.layers)
                if (layer.name == asked)
                    same_name << layer.key;
            if (!same_name.isEmpty())
                throw ConversionError(QStringLiteral("Calque ambigu : plusieurs calques s'appellent « %1 » ; précisez "
                                                     "lequel : « %2 »")
                                          .arg(asked, same_name.join(QStringLiteral(" » ou « "))));
            throw ConversionError(
                keys.isEmpty() ? QStringLiteral("Calque inconnu : « %1 » ; ce PDF n'a pas de calques").arg(asked)
                               : QStringLiteral("Calque inconnu : « %1 » ; les calques de ce PDF sont « %2 »")
                                     .arg(asked, keys.join(QStringLiteral(" », « "))));
        }
    }
}

// Called after rendering, when the engine and max_zoom no longer change, since the tiler takes its
// context at construction.
std::unique_ptr<Tiler> GeoPDFTileConverterBackend::page_tiler() {
    if (tiler == TilingEngine::Gdal2tiles)
        return std::make_unique<Gdal2tilesTiler>(context(), source(), program_path, tiler_timeout);
    return std::make_unique<LibraryTiler>(context());
}

// Made at the first call and shared by the tiler and the final publish(). It must not be called
// before the sheets are read and the zoom is settled: the bounds and the context are taken once,
// at creation.
MbtilesSink& GeoPDFTileConverterBackend::sink() {
    if (!sink_)
        // A map joined from several files is named after itself.
        sink_ = std::make_unique<MbtilesSink>(mbtiles_path, joins_files() ? mbtiles_path : input_pdf, pdf_bounds(),
                                              context());
    return *sink_;
}

// One sheet answers with its own estimate, several with that of the whole map. The static empty
// value gives the returned reference something to refer to before any sheet is read. As it refers
// to a member, the reference shows later changes by plan_estimates() and weigh_tiles().
const std::optional<MapEstimate>& GeoPDFTileConverterBackend::estimate() const {
    static const std::optional<MapEstimate> none;
    if (sheets_.size() > 1)
        return sheets_estimate_;
    return sheets_.empty() ? none : sheets_.front().estimate;
}

// The smallest box around all sheets: longitudes 2.0 to 2.5 and 2.4 to 3.0 give 2.0 to 3.0. A
// single sheet without bounds makes the whole unknown, rather than a box that leaves part of the
// map out.
std::optional<Bounds> GeoPDFTileConverterBackend::pdf_bounds() const {
    std::optional<Bounds> whole;
    for (const SourcePage& sheet : sheets_) {
        const std::optional<Bounds> bounds = sheet.wgs84_bounds();
        if (!bounds)
            return std::nullopt;
        if (!whole) {
            whole = bounds;
            continue;
        }
        whole->west = std::min(whole->west, bounds->west);
        whole->south = std::min(whole->south, bounds->south);
        whole->east = std::max(whole->east, bounds->east);
        whole->north = std::max(whole->north, bounds->north);
    }
    return whole;
}

// The map and the scratch files are weighed against their disks before anything is
// drawn: a disk too small is told now, not after minutes of work.
void GeoPDFTileConverterBackend::refuse_without_disk_space() {
    // Without an estimate there is no size to compare with the disks, and the conversion goes on.
    const std::optional<MapEstimate>& planned = estimate();
    if (!planned)
        return;
    const std::optional<QString> shortfall = disk_space_shortfall(mbtiles_path, temp_dir, told_estimate());
    if (!shortfall)
        return;
    // The same shortfall is a refusal or a warning, depending on whether the user accepted to run
    // short.
    if (!allow_low_space)
        throw ConversionError(*shortfall);
    log(QStringLiteral("⚠️ %1 : conversion lancée quand même").arg(*shortfall), LogLevel::WARNING);
}

// Replaces the estimates' tile weights by measured ones. Only the first sheet is sampled, and its
// weights serve for all the sheets. Relies on sheets_ being filled.
void GeoPDFTileConverterBackend::weigh_tiles() {
    const SourcePage& first = sheets_.front();
    if (!first.extent)
        return;
    // The window's measure, when it is of this job's deepest level, spares the job its
    // own (some half a second before the page is drawn).
    if (!known_tile_bytes.empty() && known_tile_bytes.rbegin()->first == max_zoom && joined_pdfs.isEmpty()) {
        tile_bytes_ = known_tile_bytes;
    } else {
        // Without survey data, the user unit is taken as 1.0 and no layer choice is passed.
        const std::optional<TileWeights> weights = sampled_tile_bytes(
            mutool_program(program_path), first.pdf, first.page_number, password, *first.extent, first.neatline,
            first.surveyed() ? first.surveyed()->boxes.user_unit : 1.0, min_zoom, max_zoom,
            compact ? TileKinds::Compact : TileKinds::Lossless,
            first.survey ? std::optional(layer_places(first.layers_off, *first.survey)) : std::nullopt);
        // The sampling gave nothing: the estimates keep the weights they had, and tile_bytes_
        // stays as it was, which told_estimate() takes into account.
        if (!weights)
            return;
        tile_bytes_ = compact ? weights->compact : weights->lossless;
    }
    // The sheets and the whole are updated apart, as each estimate is a separate value; estimate()
    // may answer with either kind.
    for (SourcePage& sheet : sheets_)
        if (sheet.estimate)
            sheet.estimate = with_tile_bytes(*sheet.estimate, tile_bytes_);
    if (sheets_estimate_)
        sheets_estimate_ = with_tile_bytes(*sheets_estimate_, tile_bytes_);
}

// The caller must have checked that estimate() holds a value, as it is dereferenced here without a
// test.
MapEstimate GeoPDFTileConverterBackend::told_estimate() const {
    // Weighed tiles are already those of the file chosen; else the compact file is told
    // as its usual share of the lossless one.
    return compact && tile_bytes_.empty() ? compacted(*estimate()) : *estimate();
}

// Shares the progress bar out again now that the amount of work is known. Without an estimate, the
// shares set at the start of run() stay.
void GeoPDFTileConverterBackend::plan_progress() {
    const std::optional<MapEstimate>& planned = estimate();
    if (!planned || planned->levels.empty())
        return;
    ConversionWork work;
    for (const SourcePage& sheet : sheets_)
        if (sheet.raster)
            work.page_megapixels += static_cast<double>(sheet.raster->width) * sheet.raster->height / 1e6;
    // Our engine cuts the three deepest levels from the page; gdal2tiles the deepest.
    const size_t cut = tiler == TilingEngine::Gdal ? std::min<size_t>(3, planned->levels.size()) : 1;
    // The last "cut" levels count as deep. With six levels and a cut of 3, indexes 0 to 2 go to
    // upper_tiles and 3 to 5 to deep_tiles; with a cut of 1, only index 5 is deep.
    for (size_t i = 0; i < planned->levels.size(); ++i)
        (i + cut >= planned->levels.size() ? work.deep_tiles : work.upper_tiles) += planned->levels[i].tiles;
    // The page is counted once for each level cut from it: 50 megapixels and three levels make
    // 150.
    work.warped_megapixels = work.page_megapixels * static_cast<double>(cut);
    // Asking for 16 processes on a machine with 8 processors is counted as 8, as more would not go
    // faster.
    work.threads = std::min(nb_processes, processor_count());
    progress_->replan(phase_shares(renderer, tiler, work));
}

// Sets max_zoom from the map's own resolution. When it is unknown, the value already held is kept
// and told to the user.
void GeoPDFTileConverterBackend::follow_native_zoom() {
    const std::optional<MapEstimate>& planned = estimate();
    if (!planned) {
        log(QStringLiteral("Zoom natif inconnu : zoom max %1").arg(max_zoom));
        return;
    }
    const int chosen = native_max_zoom(planned->native_zoom, min_zoom);
    log(native_zoom_line(chosen, planned->native_zoom) + QStringLiteral(" (--max-zoom N pour un autre)"));
    // With the same zoom, the estimates made when the sheets were read are still right and need no
    // second computation.
    if (chosen == max_zoom)
        return;
    // The estimates were made for the old max_zoom, so those of the pages have to be redone along
    // with that of the whole.
    max_zoom = chosen;
    plan_estimates(true);
}

// Computes the estimate of a map of several sheets, and those of the single pages too when
// pages_too is set, that is after max_zoom changed. On the first pass, the pages already carry
// theirs.
void GeoPDFTileConverterBackend::plan_estimates(bool pages_too) {
    std::vector<MercatorExtent> extents;
    long long pixels = 0;
    bool placed = true;
    double sharp_dpi = 0;
    for (SourcePage& sheet : sheets_) {
        if (!sheet.extent || !sheet.raster) {
            placed = false;
            continue;
        }
        // Widened before the multiplication: 50000 by 50000 pixels is 2.5 billion, more than a
        // 32-bit int can hold.
        const long long sheet_pixels = static_cast<long long>(sheet.raster->width) * sheet.raster->height;
        if (pages_too)
            sheet.estimate = estimate_with_scratch({*sheet.extent}, sheet_pixels, min_zoom, max_zoom, tiler);
        if (sheet.estimate) {
            // Set after the estimate, because a recomputed estimate replaces the whole value and
            // this field with it. Zero means that the sheet has no traced content.
            sheet.estimate->sharp_dpi =
                sheet.content ? fine_drawing_dpi(*sheet.content, sheet.extent->resolution, max_zoom) : 0;
            // The whole map is told with the sharpness of its finest sheet.
            sharp_dpi = std::max(sharp_dpi, sheet.estimate->sharp_dpi);
        }
        extents.push_back(*sheet.extent);
        pixels += sheet_pixels;
    }
    // A page GDAL cannot place leaves a map of several pages without an estimate.
    if (sheets_.size() > 1 && placed) {
        // Computed from all the extents together rather than by adding up the pages' estimates, so
        // the function sees where the sheets lie relative to each other.
        sheets_estimate_ = estimate_with_scratch(extents, pixels, min_zoom, max_zoom, tiler);
        sheets_estimate_->sharp_dpi = sharp_dpi;
    }
}

// Refuses the sheets that cannot be placed, then tells the user what will be converted and how
// large it should be. The report has three forms: joined files, a single page, several pages of
// one PDF.
void GeoPDFTileConverterBackend::_estimate_map() {
    const SourcePage& first = source();
    // Refused before any line says what will be converted.
    for (const SourcePage& sheet : sheets_)
        naming(sheet_label(sheet), [&] { refuse_unplaced(sheet); });
    std::vector<int> converted;
    // Left empty for a single sheet; otherwise it gives the report the page numbers that are
    // converted.
    if (sheets_.size() > 1) {
        for (const SourcePage& sheet : sheets_)
            converted.push_back(sheet.page_number);
    }
    if (joins_files()) {
        QStringList names;
        for (const SourcePage& sheet : sheets_)
            names << sheet_label(sheet);
        log(QStringLiteral("Feuilles assemblées en une seule carte : ") + names.join(QStringLiteral(", ")));
        for (const SourcePage& sheet : sheets_) {
            for (const QString& line : page_report_lines(sheet))
                log(QStringLiteral("%1 : %2").arg(sheet_label(sheet), line));
            // Its whole page then lies over its neighbours where they overlap.
            if (sheet.neatline_missing || sheet.neatline_is_page())
                log(QStringLiteral("⚠️ %1 n'a pas de cadre de carte à rogner (NEATLINE) : feuille assemblée avec sa "
                                   "page entière")
                        .arg(sheet_label(sheet)),
                    LogLevel::WARNING);
        }
        log(QStringLiteral("Cadre de la carte : chaque feuille est coupée à son cadre (NEATLINE)"));
    } else if (sheets_.size() == 1) {
        for (const QString& line : document_report_lines(first, converted))
            log(line);
        // The three cases exclude each other: no frame, a frame equal to the page, and a real
        // frame, which is mentioned only if cropping is on.
        if (first.neatline_missing)
            log(QStringLiteral("⚠️ Ce PDF n'a pas de cadre de carte à rogner (NEATLINE) : "
                               "conversion sans rognage"),
                LogLevel::WARNING);
        else if (first.neatline_is_page())
            log(whole_page_neatline_warning(), LogLevel::WARNING);
        else if (first.neatline && crop_collar)
            log(QStringLiteral("Cadre de la carte : les tuiles sont coupées au cadre (NEATLINE)"));
    } else {
        for (const QString& line : document_report_lines(first, converted))
            log(line);
        for (const SourcePage& sheet : sheets_) {
            for (const QString& line : page_report_lines(sheet))
                log(QStringLiteral("Page %1 : %2").arg(sheet.page_number).arg(line));
            if (sheet.neatline_missing)
                log(QStringLiteral("⚠️ La page %1 n'a pas de cadre de carte à rogner (NEATLINE) : page "
                                   "convertie sans rognage")
                        .arg(sheet.page_number),
                    LogLevel::WARNING);
            else if (sheet.neatline_is_page())
                log(QStringLiteral("⚠️ Le cadre de la carte (NEATLINE) de la page %1 est la page entière : rien "
                                   "à rogner, la page est convertie entière")
                        .arg(sheet.page_number),
                    LogLevel::WARNING);
        }
        // Said only if at least one page has a frame smaller than itself; otherwise it would
        // contradict the warnings just given page by page.
        if (crop_collar && std::any_of(sheets_.begin(), sheets_.end(), [](const SourcePage& sheet) {
                return !sheet.neatline_missing && !sheet.neatline_is_page();
            }))
            log(QStringLiteral("Cadre de la carte : les tuiles de chaque page sont coupées à son "
                               "cadre (NEATLINE)"));
    }
    const std::optional<MapEstimate>& planned = estimate();
    if (!planned)
        return;
    // Logged after weigh_tiles() has run, so the figures rest on measured weights whenever a
    // measure was had.
    const MapEstimate told = told_estimate();
    log(QStringLiteral("Estimation : ") + estimate_summary(told));
    for (const QString& line : estimate_report_lines(told))
        log(line);
}

QString GeoPDFTileConverterBackend::_extract_raster() {
    log(QStringLiteral("Étape 1/3 - Extraction du raster"), LogLevel::STEP);
    const QString raster = render_page(source(), context());
    log(QStringLiteral("  ✅ Raster extrait"), LogLevel::SUCCESS);
    return raster;
}

// Renders the sheets in the order of sheets_ and returns one raster path for each, which run()
// pairs with them by index. A single sheet works directly in temp_dir; several get a sub-folder
// each.
std::vector<QString> GeoPDFTileConverterBackend::render_sheets() {
    source();
    if (sheets_.size() == 1)
        return {_extract_raster()};
    log(QStringLiteral("Étape 1/3 - Extraction du raster"), LogLevel::STEP);
    std::vector<QString> rasters;
    for (size_t i = 0; i < sheets_.size(); ++i) {
        const SourcePage& sheet = sheets_[i];
        // A fresh context for each sheet, pointed at its own PDF and page: the backend's page may
        // be ALL_PAGES, which names no page to draw.
        JobContext job = context();
        job.input_pdf = sheet.pdf;
        job.page = sheet.page_number;
        // Counted from 0 here, unlike in the folder name and the log line: the second sheet of
        // three has index 1 and is shown as "2/3".
        job.sheet = static_cast<int>(i);
        job.sheets = static_cast<int>(sheets_.size());
        // Each page's files under their own names: the renderers name them after the source.
        job.work_folder = QDir(temp_dir).filePath(joins_files() ? QStringLiteral("feuille_%1").arg(i + 1)
                                                                : QStringLiteral("page_%1").arg(sheet.page_number));
        if (!QDir().mkpath(job.work_folder))
            throw ConversionError(
                QStringLiteral("Impossible de créer « %1 »").arg(job.work_folder));
        log(QStringLiteral("  %1 (%2/%3)").arg(sheet_label(sheet)).arg(i + 1).arg(sheets_.size()));
        rasters.push_back(render_page(sheet, job));
        check_stop();
    }
    log((joins_files() ? QStringLiteral("  ✅ Raster extrait (%1 feuilles)") : QStringLiteral("  ✅ Raster extrait (%1 pages)"))
            .arg(rasters.size()),
        LogLevel::SUCCESS);
    return rasters;
}

// Draws one sheet, checks the picture against GDAL's and bends it if control points ask for it.
// Inside this method "page" is the sheet received, not the member that holds the requested page
// number.
QString GeoPDFTileConverterBackend::render_page(const SourcePage& page, const JobContext& job) {
    // Must come first: the report is dereferenced just below, and a page without a place on the
    // map has none to offer.
    refuse_unplaced(page);
    const GdalinfoReport& report = *page.report;
    log(QStringLiteral("  Bounds: %1,%2,%3,%4").arg(report.ulx, report.lry, report.lrx, report.uly));
    // GDAL draws a small picture of the page meanwhile, which the render must match
    // before any tile is cut from it.
    PlacementCheck check(page, job);
    QString raster;
    bool by_mutool = false;
    if (renderer == PageRendering::Gdal) {
        raster = GdalPageRenderer(gdal_render_limits).render(page, job);
    } else {
        // The MuPDF renderer is given a GDAL renderer to fall back on. by_mutool therefore follows
        // what really drew the page, not what was asked for.
        MutoolPageRenderer mutool(mutool_program(program_path), std::make_unique<GdalPageRenderer>(gdal_render_limits));
        raster = mutool.render(page, job);
        by_mutool = !mutool.fell_back();
    }
    PlacementVerdict verdict = check.verdict(raster, by_mutool);
    // Taken from the first verdict on purpose: if GDAL redraws the page below, this stays false
    // and no fine drawing by MuPDF is planned on a grid that did not match.
    bool mutool_drew = by_mutool && verdict.agrees;
    if (!verdict.agrees && by_mutool) {
        log(QStringLiteral("  ⚠️ Le rendu MuPDF ne correspond pas à la page dessinée par GDAL (%1) : rendu par GDAL")
                .arg(verdict.why),
            LogLevel::WARNING);
        // One second try, by GDAL, judged by the same check; if that picture disagrees too, the
        // conversion ends below.
        raster = GdalPageRenderer(gdal_render_limits).render(page, job);
        verdict = check.verdict(raster, false);
    }
    if (!verdict.agrees)
        throw ConversionError(QStringLiteral("La page rendue ne correspond pas à la page du PDF (%1) : aucune carte "
                                             "n'est faite d'un rendu faux")
                                  .arg(verdict.why));
    // A verdict that agrees yet gives a reason means that no comparison could be made: the raster
    // is kept, with a warning.
    if (!verdict.why.isEmpty())
        log(QStringLiteral("  ⚠️ Contrôle du rendu impossible (%1) : rendu non vérifié").arg(verdict.why),
            LogLevel::WARNING);
    if (report.gcp_warp) {
        log(QStringLiteral("  Points de calage : la page est déformée pour passer par chacun (à %1 pixels d'une "
                           "transformation plane)")
                .arg(QLocale(QLocale::French).toString(report.gcp_residual_pixels, 'f', 1)));
        // Bending comes after the check, which compares the page as drawn; a bent raster would no
        // longer line up with it.
        raster = warp_by_control_points(raster, page, job);
    }
    // MuPDF's grid checked against GDAL's: the same MuPDF may draw the page finer.
    fine_drawings_.push_back(fine_drawing && tiler == TilingEngine::Gdal && mutool_drew && !report.gcp_warp
                                 ? plan_fine_drawing(page, job, mutool_program(program_path))
                                 : std::nullopt);
    // By now exactly one entry, possibly empty, has been added to fine_drawings_ for this raster,
    // which keeps the two lists in step for run().
    return raster;
}

// Cuts a raster with gdal2tiles outside run()'s own path. The empty page is declared before the
// tiler so that it outlives it.
QString GeoPDFTileConverterBackend::_generate_tiles(const QString& input_tiff) {
    // Called alone, before the source is read, the tiles are judged without an estimate.
    const SourcePage unread;
    return Gdal2tilesTiler(context(), sheets_.empty() ? unread : sheets_.front(), program_path,
                           tiler_timeout)
        .generate_tiles(input_tiff);
}

// Fills the shared sink from tile folders already on disk, without publishing it.
void GeoPDFTileConverterBackend::_create_mbtiles(const QString& tiles_dir) {
    import_tile_folders(tiles_dir, sink(), context());
}

QString GeoPDFTileConverterBackend::_get_osgeo_base() const { return osgeo_base(program_path); }

QString GeoPDFTileConverterBackend::_get_bundle_python() const { return bundle_python(program_path); }

// Called between steps, where it turns the flag into a StopError that unwinds to run(). Tools
// already running are given the same flag, so they need not wait for the next call.
void GeoPDFTileConverterBackend::check_stop() const {
    if (stop_flag->load())
        throw StopError();
}

// Writing the output over the source would destroy the map being converted.
void GeoPDFTileConverterBackend::refuse_output_naming_source() const {
    const QStringList pdfs = map_pdfs();
    for (qsizetype i = 0; i < pdfs.size(); ++i) {
        std::error_code error;
        // The strings are compared first, then the files themselves, which also catches a hard
        // link. With an error code, equivalent() returns false instead of throwing when the output
        // does not exist yet.
        if (pdfs[i] == mbtiles_path || fs::equivalent(to_fs(pdfs[i]), to_fs(mbtiles_path), error))
            throw ConversionError(
                QStringLiteral("Le fichier de sortie doit être différent du fichier source."));
        // One sheet twice would only be drawn over itself.
        for (qsizetype j = 0; j < i; ++j)
            if (pdfs[i] == pdfs[j] || fs::equivalent(to_fs(pdfs[i]), to_fs(pdfs[j]), error))
                throw ConversionError(QStringLiteral("« %1 » est donné deux fois : chaque feuille une seule fois")
                                          .arg(file_name_of(pdfs[i])));
    }
}

// A mistyped output name must not cost the user a file: only a map is written over.
void GeoPDFTileConverterBackend::refuse_output_of_another_kind() const {
    const QFileInfo output(mbtiles_path);
    // A missing or zero-length file passes, as there is nothing in it to lose.
    if (output.exists() && output.isFile() && output.size() > 0 && !is_mbtiles_file(mbtiles_path))
        throw ConversionError(QStringLiteral("« %1 » existe déjà et n'est pas un fichier MBTiles : il n'est pas remplacé.")
                                  .arg(file_name_of(mbtiles_path)));
}

// Runs after success and after failure alike. In the second case run() ignores what it throws, so
// the stage's own error is the one reported.
void GeoPDFTileConverterBackend::_cleanup() {
    log(QStringLiteral("Nettoyage..."));
    // GDAL's leftover from this run goes; the user's own side file (fixes, statistics,
    // metadata written by another program) stays.
    source_side_file_->remove_leftover();
    for (const auto& side_file : joined_side_files_)
        side_file->remove_leftover();
    // Nothing is left to remove if the folder has already gone, so a second call does no harm.
    if (!QFileInfo::exists(temp_dir))
        return;
#ifdef _WIN32
    // On Windows names match whatever their letter case; elsewhere the filter must ask for exact
    // case, since QDir ignores case by default.
    constexpr QDir::Filters name_case = QDir::NoFilter;
#else
    constexpr QDir::Filters name_case = QDir::CaseSensitive;
#endif
    // Hidden and system files are asked for explicitly because the listing would otherwise pass
    // over them.
    QDirIterator side_files(temp_dir, {QStringLiteral("*.aux.xml")},
                            QDir::Files | QDir::Hidden | QDir::System | name_case,
                            QDirIterator::Subdirectories);
    while (side_files.hasNext())
        QFile::remove(side_files.next());
    if (work_folder_)
        remove_work_folder(*work_folder_);
    else
        QDir(temp_dir).removeRecursively();
    log(QStringLiteral("  ✅ Tempory cleaned"), LogLevel::SUCCESS);
}

} // namespace morvelan
