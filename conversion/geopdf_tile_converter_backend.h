#pragma once

#include "conversion/common/log_line.h"
#include "conversion/common/page_rendering.h"
#include "conversion/common/progress.h"
#include "conversion/common/tiling_engine.h"
#include "conversion/render/fine_drawing.h"
#include "conversion/render/gdal_page_renderer.h"
#include "conversion/source/source_page.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QLockFile;

namespace morvelan {

class MbtilesSink;
class PageRenderer;
class ProgressReporter;
class SideFileWatch;
class Tiler;
struct JobContext;
struct WorkFolder;

// One conversion of one GeoPDF into one MBTiles file. The source page is read once;
// a renderer draws it into a raster, a tiler cuts the raster into tiles that go into an
// MBTiles sink, and the finished file is published, with a stop check after each stage.
// The job owns a temporary folder from its construction to its cleanup and speaks only
// through its log sink.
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
    // Stage 1: the source's corners checked, then the page rendered at 300 dpi. Returns
    // the raster for the tiler.
    QString _extract_raster();
    // Stage 2 with gdal2tiles: the raster cut into a folder of PNG tiles, returned.
    QString _generate_tiles(const QString& input_tiff);
    // Stage 3 with gdal2tiles: such a folder into the database beside the output.
    void _create_mbtiles(const QString& tiles_dir);
    void _cleanup();

    // Tiler look-ups: the OSGeo4W tree beside the executable or in the working folder.
    QString _get_osgeo_base() const; // empty when there is no tree
    QString _get_bundle_python() const;

    // What the conversion will make, once the source has been read.
    const std::optional<MapEstimate>& estimate() const;
    // The map's extent in degrees, once the source has been read and found
    // georeferenced.
    std::optional<Bounds> pdf_bounds() const;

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
    TilingEngine tiler = TilingEngine::Gdal;
    // Who draws the page in stage 1.
    PageRendering renderer = PageRendering::Mutool;
    // Cut the sheet's collar away: outside its neatline the tiles are transparent.
    bool crop_collar = false;
    // Tiles of 256 colours at most (our engine only): a smaller file.
    bool compact = false;
    // Our engine draws the deepest levels from the page itself, a window a block, where
    // the page holds detail finer than its 300-dpi picture; false: always cut from it.
    bool fine_drawing = true;
    // The page converted, from 1; ALL_PAGES: every georeferenced page, side by side in
    // one map.
    int page = 1;
    // The layers hidden, by their names in the PDF; unset: as the document shows them.
    std::optional<QStringList> layers_off;
    // The page's georeferenced area converted, from 1 among those on the page; 0: the
    // one the PDF's georeferencing describes, else the largest.
    int area = 0;
    // Without a maximum zoom asked for, the map's native zoom is the maximum.
    bool max_zoom_follows_native = false;
    // A disk that seems too small for the map is told as a warning, not refused: the
    // user chose to go on.
    bool allow_low_space = false;
    // An existing output is replaced only when it is an MBTiles (or empty): anything else
    // there stays, and the job is refused. The command line sets it; the window asks
    // before it replaces a file.
    bool replace_only_maps = false;
    // Further GeoPDFs joined after the source into one map, each sheet cut to its frame;
    // empty: the source alone.
    QStringList joined_pdfs;
    // Opens a protected PDF; never logged, never written.
    QString password;
    // What a tile of each level of this source weighs, as the window measured it for this
    // job's choices (its deepest level last); empty: the job measures them itself.
    std::map<int, long long> known_tile_bytes;
    // How far GDAL's renderers of the page may go.
    GdalRenderLimits gdal_render_limits;
    // How long one gdal2tiles attempt may run before it is ended.
    std::chrono::milliseconds tiler_timeout = std::chrono::hours(1);
    // The program's first command-line argument, whose folder holds the OSGeo4W tree.
    QString program_path;

private:
    // The source, then the PDFs joined to it.
    QStringList map_pdfs() const;
    bool joins_files() const { return !joined_pdfs.isEmpty(); }
    // A sheet as the log names it among the map's: its page, or its file.
    QString sheet_label(const SourcePage& sheet) const;
    // The pages of one PDF that the map takes, read and added to the map's.
    void read_sheets_of(const QString& pdf);
    // Runs a check of one sheet; joining files, its refusal names the sheet.
    void naming(const QString& sheet, const std::function<void()>& check) const;
    void check_stop() const;
    void refuse_output_naming_source() const;
    void refuse_output_of_another_kind() const;
    // The map and the scratch files against their disks' free space.
    void refuse_without_disk_space();
    // The progress weighed by what this map will make.
    void plan_progress();
    // The estimate's size from a few tiles of the page drawn and written.
    void weigh_tiles();
    // The estimate as the log and the disks' check tell it, of the file chosen.
    MapEstimate told_estimate() const;
    // The maximum zoom made the map's native one, and the estimates with it.
    void follow_native_zoom();
    // What the map of several pages, and with `pages_too` each page, will make over the
    // zoom range now.
    void plan_estimates(bool pages_too);
    // A protected PDF without its password, a page it lacks, a layer it does not have.
    void refuse_what_the_document_lacks();
    void refuse_what_a_document_lacks(const SourcePage& page_read);
    // What the stages share, as the options stand now.
    JobContext context() const;
    // The source page, read on first use: the first of the map's pages.
    const SourcePage& source();
    // Stage 1 for every page of the map, each into a folder of its own when there are
    // several.
    std::vector<QString> render_sheets();
    // A page's corners checked, then the page rendered and its render checked against
    // a small picture of the page that GDAL draws.
    QString render_page(const SourcePage& page, const JobContext& job);
    std::unique_ptr<Tiler> page_tiler();
    // The database beside the output, made on first use.
    MbtilesSink& sink();

    // The map's pages, read once: one, or every georeferenced page.
    std::vector<SourcePage> sheets_;
    // How each page's deepest levels are drawn, as its render decided.
    std::vector<std::optional<FineDrawing>> fine_drawings_;
    // What a map of several pages makes.
    std::optional<MapEstimate> sheets_estimate_;
    // What a tile of each level weighs, as sampled; empty when it could not be.
    std::map<int, long long> tile_bytes_;
    std::unique_ptr<ProgressReporter> progress_;
    std::unique_ptr<MbtilesSink> sink_;
    // The source's GDAL side file, as it was before this job's tools ran.
    std::unique_ptr<SideFileWatch> source_side_file_;
    std::vector<std::unique_ptr<SideFileWatch>> joined_side_files_;
    std::unique_ptr<WorkFolder> work_folder_;
    // Held from the check before stage 1 until the map is published or abandoned.
    std::unique_ptr<QLockFile> output_lock_;
};

} // namespace morvelan
