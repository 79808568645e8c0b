// The job: construction, logging, the run of the three stages and the cleanup.
#include "conversion/geopdf_tile_converter_backend.h"

#include "conversion/durable_file.h"
#include "conversion/failures.h"
#include "conversion/file_names.h"
#include "conversion/mbtiles_part.h"
#include "conversion/output_files.h"
#include "conversion/side_file.h"
#include "conversion/work_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <filesystem>

namespace morvelan {
namespace {

namespace fs = std::filesystem;

// Going through UTF-16 keeps accented names intact whatever the system's narrow encoding.
fs::path to_fs(const QString& path) { return fs::path(path.toStdU16String()); }
QString from_fs(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

// Absolute, links followed, dot segments removed; the file need not exist.
QString resolve(const QString& path) {
    // absolute comes first because weakly_canonical may leave a path relative when no part of it
    // exists. Both calls throw on a file system error, and so does the constructor that uses them.
    return from_fs(fs::weakly_canonical(fs::absolute(to_fs(path))));
}

const QString RULE = QString(60, u'=');

} // namespace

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
    // Calling an empty std::function throws, so a missing sink becomes one that does nothing and
    // log() needs no test.
    if (!log_fn)
        log_fn = [](const QString&, const QString&) {};
    // Before any tool reads the source: a side file there now is the user's own.
    source_side_file_ = std::make_unique<SideFileWatch>(input_pdf);
    work_folder_ = std::make_unique<WorkFolder>(create_work_folder());
    temp_dir = work_folder_->path;
}

GeoPDFTileConverterBackend::~GeoPDFTileConverterBackend() = default;

void GeoPDFTileConverterBackend::log(const QString& message, const QString& level) {
    log_fn(message, level);
}

// The order of the steps matters. The output is compared with the source before anything is locked
// or removed, and leftover part files go only once the lock is held, since before that they could
// belong to a conversion still running. The result is built under a pending name and replaces the
// output only at the end, so a failure or a stop in an earlier stage leaves an existing output as
// it was.
void GeoPDFTileConverterBackend::run() {
    log(RULE);
    log(QStringLiteral("  MORVELAN - GeoPDF → MBTiles Backend"), LogLevel::STEP);
    log(RULE);
    log(QStringLiteral("  Source : ") + file_name_of(input_pdf));
    log(QStringLiteral("  Sortie : ") + file_name_of(mbtiles_path));
    log(QStringLiteral("  Zoom   : %1 - %2").arg(min_zoom).arg(max_zoom));
    log(RULE);
    // Starts the clock from which the remaining time is worked out, before the source is read.
    progress_ = std::make_unique<ConversionProgress>();
    try {
        refuse_output_naming_source();
        output_lock_ = lock_output(mbtiles_path);
        remove_leftover_part_files(mbtiles_path);
        _estimate_map();
        const QString tiff = _extract_raster();
        check_stop();
        if (tiler == TilingEngine::Gdal2tiles) {
            // gdal2tiles gets a raster already cut to the map frame when there is one; the other
            // engine is handed the uncut raster.
            const QString tiles = _generate_tiles(neatline_ ? _cut_to_neatline(tiff) : tiff);
            check_stop();
            _create_mbtiles(tiles);
        } else {
            _tile_into_mbtiles(tiff);
        }
        // The last point at which a stop is honoured: the next call replaces the output.
        check_stop();
        publish_mbtiles();
    } catch (...) {
        // The pending file goes while the lock is still held, so that another job on the same
        // output cannot start beside it.
        discard_pending_mbtiles();
        output_lock_.reset();
        // The stage's failure is the one to report, whatever the cleanup meets.
        try {
            _cleanup();
        } catch (...) {
        }
        // Rethrows the stage's own exception, as the inner handler has finished with any cleanup
        // failure by now.
        throw;
    }
    output_lock_.reset();
    _cleanup();
}

// The lock lets several threads report in turn and guards last_progress_. The sink runs with the
// lock held, so it must not call back into this method: std::mutex is not recursive and the thread
// would wait for itself.
void GeoPDFTileConverterBackend::report_progress(ProgressPhase phase, double percent) {
    if (!progress_fn || !progress_)
        return;
    const std::lock_guard<std::mutex> lock(progress_mutex_);
    // Only whole percents count as steps: after 41.2, a report of 41.9 in the same phase is
    // dropped, and 42.0 goes through.
    const std::pair<ProgressPhase, int> step{phase, static_cast<int>(percent)};
    if (last_progress_ == step)
        return;
    last_progress_ = step;
    progress_fn(progress_->report(phase, percent));
}

ToolRun GeoPDFTileConverterBackend::job_tool_run(QString program, QStringList arguments) const {
    ToolRun run = tool_run(std::move(program), std::move(arguments));
    // The tool gets the same flag that check_stop reads, so one request reaches both.
    run.cancel = stop_flag;
    return run;
}

// gdalinfo runs once and its result is kept for later calls, a non-zero exit status included. The
// PDF driver sizes the raster by GDAL_PDF_DPI: at 300, a page 10 inches wide is reported as 3000
// pixels.
ToolResult GeoPDFTileConverterBackend::source_report() {
    if (!source_report_)
        source_report_ = run_gdal_tool(job_tool_run(
            QStringLiteral("gdalinfo"), {QStringLiteral("-json"), QStringLiteral("--config"),
                                         QStringLiteral("GDAL_PDF_DPI"), QStringLiteral("300"), input_pdf}));
    return *source_report_;
}

// Also sets the map frame that run() cuts to, so it must come before the tiling. A report that
// fails or has no usable geometry is no error here: the conversion goes on without estimate or
// frame.
void GeoPDFTileConverterBackend::_estimate_map() {
    const ToolResult report = source_report();
    if (report.exit_status != 0)
        return;
    const std::optional<RasterGeometry> raster = raster_geometry(report.stdout_text);
    if (!raster)
        return;
    if (crop_collar) {
        neatline_ = neatline_on_raster(report_neatline_wkt(report.stdout_text), *raster);
        if (neatline_)
            cut_extent_ = cut_mercator_extent(*raster, *neatline_);
        // The frame and its extent are kept together or not at all. A frame whose extent cannot be
        // worked out is dropped, and the whole page is then converted.
        if (!neatline_ || !cut_extent_) {
            neatline_.reset();
            cut_extent_.reset();
            log(QStringLiteral("⚠️ Ce PDF n'a pas de cadre de carte à rogner (NEATLINE) : conversion sans rognage"),
                LogLevel::WARNING);
        } else {
            log(QStringLiteral("Cadre de la carte : les tuiles sont coupées au cadre (NEATLINE)"));
        }
    }
    // With a frame, only the area inside it counts in the estimate.
    const std::optional<MercatorExtent> extent = cut_extent_ ? cut_extent_ : mercator_extent(*raster);
    if (!extent)
        return;
    estimate = estimate_tiles(*extent, min_zoom, max_zoom, tiler);
    log(QStringLiteral("Estimation : ") + estimate_summary(*estimate));
    for (const QString& line : estimate_report_lines(*estimate))
        log(line);
}

void GeoPDFTileConverterBackend::check_stop() const {
    if (stop_flag->load())
        throw StopError();
}

// Writing the output over the source would destroy the map being converted.
void GeoPDFTileConverterBackend::refuse_output_naming_source() const {
    // The text comparison works even when neither file exists; equivalent also finds one file
    // under two names, such as a hard link. It reports an error when the output does not exist
    // yet, which counts as different, so the error is not read.
    std::error_code error;
    if (input_pdf == mbtiles_path || fs::equivalent(to_fs(input_pdf), to_fs(mbtiles_path), error))
        throw ConversionError(
            QStringLiteral("Le fichier de sortie doit être différent du fichier source."));
}

void GeoPDFTileConverterBackend::publish_mbtiles() {
    // If this throws, the pending name is still set and run()'s handler removes the file. Clearing
    // it afterwards tells discard_pending_mbtiles that nothing is left to remove.
    replace_file(pending_mbtiles_, mbtiles_path);
    pending_mbtiles_.clear();
}

void GeoPDFTileConverterBackend::discard_pending_mbtiles() {
    part_.reset(); // closed before it goes: some systems refuse to remove an open file
    if (pending_mbtiles_.isEmpty())
        return;
    QFile::remove(pending_mbtiles_);
    // SQLite keeps its rollback journal beside the database under this suffix, and an interrupted
    // write can leave one behind.
    QFile::remove(pending_mbtiles_ + QStringLiteral("-journal"));
    pending_mbtiles_.clear();
}

void GeoPDFTileConverterBackend::_cleanup() {
    log(QStringLiteral("Nettoyage..."));
    // GDAL's leftover from this run goes; the user's own side file (fixes, statistics,
    // metadata written by another program) stays.
    source_side_file_->remove_leftover();
    if (work_folder_ && work_folder_->lock)
        work_folder_->lock->unlock(); // some systems refuse to remove a file held open
    if (!QFileInfo::exists(temp_dir))
        return;
#ifdef _WIN32
    constexpr QDir::Filters name_case = QDir::NoFilter;
#else
    constexpr QDir::Filters name_case = QDir::CaseSensitive;
#endif
    QDirIterator side_files(temp_dir, {QStringLiteral("*.aux.xml")},
                            QDir::Files | QDir::Hidden | QDir::System | name_case,
                            QDirIterator::Subdirectories);
    while (side_files.hasNext())
        QFile::remove(side_files.next());
    QDir(temp_dir).removeRecursively();
    log(QStringLiteral("  ✅ Tempory cleaned"), LogLevel::SUCCESS);
}

} // namespace morvelan
