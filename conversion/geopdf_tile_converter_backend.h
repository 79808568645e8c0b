#pragma once

#include "conversion/collar_crop.h"
#include "conversion/gdal_tool.h"
#include "conversion/gdalinfo_report.h"
#include "conversion/map_estimate.h"
#include "conversion/progress.h"
#include "conversion/log_line.h"
#include "conversion/raster_strips.h"
#include "conversion/tiling_engine.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

class QLockFile;

namespace morvelan {

class MbtilesPart;
class SideFileWatch;
struct WorkFolder;


// One conversion of one GeoPDF into one MBTiles file: raster extraction, tile
// generation, then the MBTiles writer, with a stop check after each stage. The job owns
// a temporary folder from its construction to its cleanup and speaks only through its
// log sink.
class GeoPDFTileConverterBackend {
public:
    GeoPDFTileConverterBackend(const QString& input_path, const QString& output_path,
                               int min_zoom = 12, int max_zoom = 18, int nb_processes = 4,
                               bool preview_enabled = true, LogSink log_callback = {});
    ~GeoPDFTileConverterBackend();
    GeoPDFTileConverterBackend(const GeoPDFTileConverterBackend&) = delete;
    GeoPDFTileConverterBackend& operator=(const GeoPDFTileConverterBackend&) = delete;

    void log(const QString& message, const QString& level = LogLevel::INFO);
    // Runs the conversion. On success the file is at mbtiles_path; otherwise the first
    // failure goes to the caller after the cleanup, and mbtiles_path is untouched.
    void run();

    // The source's report at the render's DPI, then the neatline when the collar is
    // cropped, and what the conversion will make, logged before the first stage; a report
    // that cannot be had or read leaves no estimate (the first stage then says why).
    void _estimate_map();
    QString _extract_raster();
    // The page rendered at 300 dpi: `tiff`, or a mosaic of bands beside it. Returns
    // the raster for the tiler.
    QString _render_page(const GdalinfoReport& report, const QString& tiff);
    QString _generate_tiles(const QString& input_tiff);
    void _create_mbtiles(const QString& tiles_dir);
    // Stages 2 and 3 in one pass with our engine: the tiles go into the database as
    // they are made.
    void _tile_into_mbtiles(const QString& raster);
    void _cleanup();

    // Tiler look-ups: the OSGeo4W tree beside the executable or in the working folder.
    QString _get_osgeo_base() const; // empty when there is no tree
    QString _get_bundle_python() const;

    QString input_pdf;
    QString mbtiles_path;
    int min_zoom;
    int max_zoom;
    int nb_processes;
    bool preview_enabled;
    LogSink log_fn;
    // Told of the conversion's progress as its tools and writer advance, from the
    // job's threads; unset, nothing is told.
    ProgressSink progress_fn;
    QString temp_dir;
    // Shared with whoever may ask the job to stop; read at the check points only.
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::optional<Bounds> pdf_bounds;
    std::optional<MapEstimate> estimate;
    TilingEngine tiler = TilingEngine::Gdal;
    // Cut the sheet's collar away: outside its neatline the tiles are transparent.
    bool crop_collar = false;

    // The most pixels rendered in one request to Poppler.
    qint64 max_strip_pixels = DEFAULT_MAX_STRIP_PIXELS;
    // What the page's renderers may hold together, in bytes.
    qint64 render_memory_budget = DEFAULT_RENDER_MEMORY_BUDGET;
    // How long one tiler attempt may run before it is ended.
    std::chrono::milliseconds tiler_timeout = std::chrono::hours(1);
    // The program's first command-line argument, whose folder holds the OSGeo4W tree.
    QString program_path;

private:
    void check_stop() const;
    void refuse_output_naming_source() const;
    void publish_mbtiles();
    // The database beside the output: created with its metadata, filled, then closed,
    // synced and read back.
    void open_mbtiles(qint64 minzoom, qint64 maxzoom);
    void add_tile(qint64 zoom, qint64 column, qint64 row, std::span<const char> data);
    void close_mbtiles();
    std::unique_ptr<MbtilesPart> part_;
    void discard_pending_mbtiles();

    // The `gdalinfo -json` run on the source at 300 dpi, made once for the estimate and
    // the first stage.
    ToolResult source_report();
    std::optional<ToolResult> source_report_;
    // The neatline the tiles are cut to, when the collar is cropped and the source has
    // one; and the cut map's extent in Web Mercator.
    std::optional<Neatline> neatline_;
    std::optional<MercatorExtent> cut_extent_;
    // The neatline as a file the warps read, in the temporary folder.
    QString write_neatline_file();
    // The raster cut to the neatline, as a virtual raster for gdal2tiles.
    QString _cut_to_neatline(const QString& raster);
    // Tells progress_fn, once per whole per cent of the phase; thread-safe.
    void report_progress(ProgressPhase phase, double percent);
    std::unique_ptr<ConversionProgress> progress_;
    std::mutex progress_mutex_;
    std::optional<std::pair<ProgressPhase, int>> last_progress_;
    // The tiles the tiler left, for the writer's share of the progress.
    qint64 tiles_made_ = 0;

    // The job's tool runs, ended at once when the job is asked to stop.
    ToolRun job_tool_run(QString program, QStringList arguments) const;

    // The source's GDAL side file, as it was before this job's tools ran.
    std::unique_ptr<SideFileWatch> source_side_file_;
    std::unique_ptr<WorkFolder> work_folder_;
    // Held from the check before stage 1 until the map is published or abandoned.
    std::unique_ptr<QLockFile> output_lock_;

    // The database being written, beside mbtiles_path; renamed over it when complete.
    QString pending_mbtiles_;
};

} // namespace morvelan
