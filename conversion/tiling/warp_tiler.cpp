#include "conversion/tiling/warp_tiler.h"

#include "conversion/common/failures.h"
#include "conversion/tiling/png_tile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <latch>

namespace morvelan {
namespace {

constexpr int TILE = 256;
constexpr size_t TILE_BYTES = size_t(TILE) * TILE * 4;
// Tiles waiting for the store at most: the workers wait rather than fill the memory.
constexpr size_t QUEUE_LIMIT = 256;
// GDAL's block cache for the source while the blocks are warped, and each warp's own
// working memory: enough for a block's source window, so that memory does not grow
// with the thread count more than it must.
constexpr GIntBig SOURCE_CACHE_BYTES = 64LL * 1024 * 1024;
constexpr const char* WARP_MEMORY_MB = "8";
// The conversion's memory while it tiles: some 150 MB of its own (the source's cache,
// the queue, the libraries), then some 17 MB a worker (its block of 4 x 4 tiles, the
// block's half, the warp's buffers; measured on a 6,000 x 4,200 page). As many workers
// as the threads asked for, as far as they fit.
constexpr long long MEMORY_BUDGET_MB = 400;
constexpr long long BASE_MEMORY_MB = 150;
constexpr long long WORKER_MEMORY_MB = 17;
// And some 12 MB more a worker for each further system of the pages (four sheets in two
// systems, measured against one sheet at 2, 8 and 15 threads).
constexpr long long SYSTEM_WORKER_MEMORY_MB = 12;
// And for each page drawn a window at a time, its MuPDF (the page's display list, some
// 12 MB for an A1 vector sheet of 60,000 segments) and a window twice over (drawn, then
// as GDAL's dataset): some 30 MB.
constexpr long long DRAWN_WORKER_MEMORY_MB = 30;
// Points followed along each edge of a block to find the page's window under it: its
// edges bend once reprojected.
constexpr int EDGE_POINTS = 16;
// Pixels of the page's drawing kept round the block's outline, for the average's footprint.
constexpr int WINDOW_MARGIN = 2;

[[noreturn]] void gdal_failure(const QString& what) {
    const QString detail = QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
    throw ConversionError(detail.isEmpty() ? what : what + QStringLiteral(" : ") + detail);
}

// GDAL's messages come back as failures rather than on the terminal; the handler is
// the thread's own.
struct QuietThread {
    QuietThread() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietThread() { CPLPopErrorHandler(); }
};

// While it lives, this thread reads the page's raster a window at a time straight from
// its file. Through GDAL's block cache, a row a block under one lock for the whole
// process, fourteen workers spent a fifth of their time waiting for each other and
// copying rows (2.7 s instead of 3.2 s for the benchmark map on 15 cores; the same on two).
struct DirectReads {
    DirectReads() { CPLSetThreadLocalConfigOption("GDAL_ONE_BIG_READ", "YES"); }
    ~DirectReads() { CPLSetThreadLocalConfigOption("GDAL_ONE_BIG_READ", nullptr); }
};

struct Dataset {
    GDALDatasetH handle = nullptr;
    explicit Dataset(GDALDatasetH h) : handle(h) {}
    ~Dataset() {
        if (handle)
            GDALClose(handle);
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
};

QByteArray mercator_wkt() {
    OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(reference, 3857);
    char* text = nullptr;
    OSRExportToWkt(reference, &text);
    QByteArray wkt(text ? text : "");
    CPLFree(text);
    OSRDestroySpatialReference(reference);
    return wkt;
}

// The encoded tiles between the workers and the store, bounded.
class TileQueue {
public:
    // False when the tiling is being abandoned.
    bool push(EncodedTile&& tile) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return tiles_.size() < QUEUE_LIMIT || abandoned_; });
        if (abandoned_)
            return false;
        tiles_.push_back(std::move(tile));
        ready_.notify_one();
        return true;
    }
    // False once every worker has finished and nothing is left.
    bool pop(EncodedTile& tile) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !tiles_.empty() || workers_ == 0 || abandoned_; });
        if (abandoned_ || tiles_.empty())
            return false;
        tile = std::move(tiles_.front());
        tiles_.pop_front();
        room_.notify_one();
        return true;
    }
    void worker_started() {
        std::lock_guard lock(mutex_);
        ++workers_;
    }
    void worker_done() {
        std::lock_guard lock(mutex_);
        --workers_;
        ready_.notify_all();
    }
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        room_.notify_all();
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::deque<EncodedTile> tiles_;
    int workers_ = 0;
    bool abandoned_ = false;
};

// One level's tiles kept raw for the levels above it, in a scratch file: a missing tile
// reads as transparent.
class LevelStore {
public:
    LevelStore(const QString& path, const TileRange& range)
        : file_(path), range_(range), present_(static_cast<size_t>(range.count()), false) {
        if (!file_.open(QIODevice::ReadWrite | QIODevice::Truncate))
            throw ConversionError(QStringLiteral("Dossier temporaire plein ou fermé : impossible de créer « %1 » (%2)")
                                      .arg(path, file_.errorString()));
    }
    ~LevelStore() { file_.remove(); }

    void put(long long x, long long y, const uint8_t* rgba, int stride) {
        std::vector<uint8_t> packed(TILE_BYTES);
        for (int row = 0; row < TILE; ++row)
            std::memcpy(&packed[size_t(row) * TILE * 4], rgba + size_t(row) * stride, size_t(TILE) * 4);
        const size_t index = slot(x, y);
        std::lock_guard lock(mutex_);
        // A short write is a full disk: the file's size was never set beforehand.
        if (!file_.seek(static_cast<qint64>(index * TILE_BYTES)) ||
            file_.write(reinterpret_cast<const char*>(packed.data()), TILE_BYTES) != qint64(TILE_BYTES) ||
            !file_.flush())
            throw ConversionError(QStringLiteral("Dossier temporaire plein : écriture impossible dans « %1 »")
                                      .arg(file_.fileName()));
        present_[index] = true;
    }

    // The tile into `rgba` (TILE × TILE, packed); false, and nothing written, when the
    // level has none there.
    bool get(long long x, long long y, uint8_t* rgba) {
        if (!range_.contains(x, y))
            return false;
        const size_t index = slot(x, y);
        std::lock_guard lock(mutex_);
        if (!present_[index])
            return false;
        if (!file_.seek(static_cast<qint64>(index * TILE_BYTES)) ||
            file_.read(reinterpret_cast<char*>(rgba), TILE_BYTES) != qint64(TILE_BYTES))
            throw ConversionError(QStringLiteral("Lecture impossible dans « %1 » : %2")
                                      .arg(file_.fileName(), file_.errorString()));
        return true;
    }

private:
    size_t slot(long long x, long long y) const {
        return static_cast<size_t>((y - range_.min_y) * (range_.max_x - range_.min_x + 1) + (x - range_.min_x));
    }
    QFile file_;
    TileRange range_;
    std::vector<bool> present_;
    std::mutex mutex_;
};

// Each pixel of `out` (width × height) the average of 2 × 2 pixels of `in`, weighted by
// their alpha: a half-covered edge keeps its colour instead of darkening.
void halve(const uint8_t* in, int in_stride, uint8_t* out, int out_stride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* top = in + size_t(2 * y) * in_stride;
        const uint8_t* bottom = top + in_stride;
        uint8_t* target = out + size_t(y) * out_stride;
        for (int x = 0; x < width; ++x) {
            const uint8_t* p[4] = {top + 8 * x, top + 8 * x + 4, bottom + 8 * x, bottom + 8 * x + 4};
            const unsigned alpha = p[0][3] + p[1][3] + p[2][3] + p[3][3];
            uint8_t* q = target + 4 * x;
            if (alpha == 0) {
                std::memset(q, 0, 4);
                continue;
            }
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<uint8_t>(
                    (p[0][c] * p[0][3] + p[1][c] * p[1][3] + p[2][c] * p[2][3] + p[3][c] * p[3][3] + alpha / 2) /
                    alpha);
            q[3] = static_cast<uint8_t>((alpha + 2) / 4);
        }
    }
}

int warp_progress(double, const char*, void* stop) {
    return static_cast<std::atomic<bool>*>(stop)->load() ? FALSE : TRUE;
}

struct Plan {
    MercatorExtent extent;
    std::vector<QByteArray> drawn_systems; // by source: the WKT of a drawn page's system
    std::vector<MercatorExtent> source_extents; // by source
    std::vector<QByteArray> source_paths;
    int min_zoom = 0, max_zoom = 0;
    int block_zoom = 0; // the level at which a block is one tile
    std::vector<TileRange> ranges; // by zoom - min_zoom
    QString resampling;
    QByteArray mercator;
    const TileRange& range(int zoom) const { return ranges[static_cast<size_t>(zoom - min_zoom)]; }
};

// What a worker shares with the others and the calling thread.
struct Shared {
    const WarpTiling& tiling;
    const Plan& plan;
    TileQueue queue;
    std::atomic<long long> next_block{0};
    std::atomic<long long> done{0};
    std::atomic<long long> transparent{0};
    std::unique_ptr<LevelStore> block_level; // the blocks' own level, when levels lie above it
    std::mutex failure_mutex;
    std::exception_ptr failure;
    std::atomic<bool> abandon{false};
};

// Cuts the tiles of one level out of an image of the block and hands them on; false
// when the tiling is abandoned.
bool emit_level(Shared& shared, PngTileEncoder& encoder, const uint8_t* image, int side, int zoom, long long first_x, long long top_y) {
    const TileRange& range = shared.plan.range(zoom);
    const int count = side / TILE;
    const int stride = side * 4;
    for (int j = 0; j < count; ++j) {
        for (int i = 0; i < count; ++i) {
            const long long x = first_x + i, y = top_y - j;
            if (!range.contains(x, y))
                continue;
            const uint8_t* tile = image + size_t(j) * TILE * stride + size_t(i) * TILE * 4;
            const TileCover cover = tile_cover(tile, TILE, TILE, stride);
            ++shared.done;
            if (cover == TileCover::Transparent) {
                ++shared.transparent;
                continue;
            }
            EncodedTile encoded{zoom, x, y, {}};
            if (!encoder.encode(tile, TILE, TILE, stride, cover, encoded.png))
                throw ConversionError(QStringLiteral("Encodage PNG impossible (tuile %1/%2/%3)").arg(zoom).arg(x).arg(y));
            if (!shared.queue.push(std::move(encoded)))
                return false;
        }
    }
    return true;
}

// From Web Mercator to a drawn page's system, for one worker.
struct ToPage {
    OGRSpatialReferenceH mercator = nullptr, page = nullptr;
    OGRCoordinateTransformationH transform = nullptr;
    ToPage(const QByteArray& mercator_wkt, const QByteArray& page_wkt) {
        mercator = OSRNewSpatialReference(mercator_wkt.constData());
        page = OSRNewSpatialReference(page_wkt.constData());
        if (mercator && page) {
            OSRSetAxisMappingStrategy(mercator, OAMS_TRADITIONAL_GIS_ORDER);
            OSRSetAxisMappingStrategy(page, OAMS_TRADITIONAL_GIS_ORDER);
            transform = OCTNewCoordinateTransformation(mercator, page);
        }
    }
    ~ToPage() {
        if (transform)
            OCTDestroyCoordinateTransformation(transform);
        if (page)
            OSRDestroySpatialReference(page);
        if (mercator)
            OSRDestroySpatialReference(mercator);
    }
    ToPage(const ToPage&) = delete;
    ToPage& operator=(const ToPage&) = delete;
};

// The window of the page's drawing under a block: its outline, its edges followed, taken
// to the page's grid, with a margin; none when the block lies off the page.
std::optional<PageWindow> window_under(const ToPage& to_page, const FineDrawing& drawing, double west, double north,
                                       double east, double south) {
    double inverse[6];
    if (!to_page.transform || !GDALInvGeoTransform(const_cast<double*>(drawing.geotransform.data()), inverse))
        return std::nullopt;
    std::vector<double> xs, ys;
    for (int i = 0; i <= EDGE_POINTS; ++i) {
        const double t = static_cast<double>(i) / EDGE_POINTS;
        const double along_x = west + (east - west) * t, along_y = south + (north - south) * t;
        xs.insert(xs.end(), {along_x, along_x, west, east});
        ys.insert(ys.end(), {north, south, along_y, along_y});
    }
    std::vector<int> ok(xs.size());
    OCTTransformEx(to_page.transform, static_cast<int>(xs.size()), xs.data(), ys.data(), nullptr, ok.data());
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    for (size_t i = 0; i < xs.size(); ++i) {
        if (!ok[i])
            continue;
        const double px = inverse[0] + xs[i] * inverse[1] + ys[i] * inverse[2];
        const double py = inverse[3] + xs[i] * inverse[4] + ys[i] * inverse[5];
        left = std::min(left, px);
        right = std::max(right, px);
        top = std::min(top, py);
        bottom = std::max(bottom, py);
    }
    if (left > right)
        return std::nullopt;
    const long long x0 = std::max(0LL, static_cast<long long>(std::floor(left)) - WINDOW_MARGIN);
    const long long y0 = std::max(0LL, static_cast<long long>(std::floor(top)) - WINDOW_MARGIN);
    const long long x1 = std::min(drawing.width, static_cast<long long>(std::ceil(right)) + WINDOW_MARGIN);
    const long long y1 = std::min(drawing.height, static_cast<long long>(std::ceil(bottom)) + WINDOW_MARGIN);
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    return PageWindow{x0, y0, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

// A window drawn, as a dataset of GDAL's placed where it lies on the page.
std::unique_ptr<Dataset> window_dataset(const DrawnWindow& drawn, const PageWindow& window,
                                        const FineDrawing& drawing, const QByteArray& system) {
    auto picture = std::make_unique<Dataset>(
        GDALCreate(GDALGetDriverByName("MEM"), "", drawn.width, drawn.height, 3, GDT_Byte, nullptr));
    if (!picture->handle)
        gdal_failure(QStringLiteral("Mémoire insuffisante pour une fenêtre de %1 × %2 pixels de la page")
                         .arg(drawn.width)
                         .arg(drawn.height));
    const std::array<double, 6>& g = drawing.geotransform;
    double placed[6] = {g[0] + window.x * g[1] + window.y * g[2], g[1], g[2],
                        g[3] + window.x * g[4] + window.y * g[5], g[4], g[5]};
    GDALSetGeoTransform(picture->handle, placed);
    GDALSetProjection(picture->handle, system.constData());
    if (GDALDatasetRasterIO(picture->handle, GF_Write, 0, 0, drawn.width, drawn.height,
                            const_cast<uint8_t*>(drawn.rgb.data()), drawn.width, drawn.height, GDT_Byte, 3, nullptr,
                            3, drawn.width * 3, 1) != CE_None)
        gdal_failure(QStringLiteral("Écriture d'une fenêtre de la page impossible"));
    return picture;
}

void warp_blocks(Shared& shared) {
    const QuietThread quiet;
    const DirectReads direct;
    const Plan& plan = shared.plan;
    const WarpTiling& tiling = shared.tiling;
    // Each worker reads the pages through handles of its own: GDAL's datasets are not
    // shared between threads.
    std::vector<std::unique_ptr<Dataset>> sources;
    for (size_t i = 0; i < plan.source_paths.size(); ++i) {
        sources.push_back(std::make_unique<Dataset>(GDALOpenEx(plan.source_paths[i].constData(),
                                                               GDAL_OF_RASTER | GDAL_OF_READONLY,
                                                               nullptr, nullptr, nullptr)));
        if (!sources.back()->handle)
            gdal_failure(
                QStringLiteral("GDAL ne peut pas lire « %1 »").arg(tiling.sources[i].raster));
    }

    const int depth = plan.max_zoom - plan.block_zoom;
    const int side = TILE << depth;
    const double resolution = level_resolution(plan.max_zoom);
    const double shift = mercator_origin_shift();
    const TileRange& blocks = plan.range(plan.block_zoom);
    const long long columns = blocks.max_x - blocks.min_x + 1;
    std::vector<uint8_t> image(size_t(side) * side * 4);
    std::vector<uint8_t> half(image.size() / 4);
    PngTileEncoder encoder(PngTileEncoder::DEFAULT_LEVEL, tiling.compact);

    const QByteArray method = plan.resampling.toLatin1();
    using WarpOptions = std::unique_ptr<GDALWarpAppOptions, decltype(&GDALWarpAppOptionsFree)>;
    std::vector<WarpOptions> options;
    // A page drawn at the deepest level's own resolution: each pixel the average of the
    // drawing's under it.
    std::vector<std::unique_ptr<PageWindowDrawer>> drawers(tiling.sources.size());
    std::vector<std::unique_ptr<ToPage>> to_pages(tiling.sources.size());
    for (const WarpSource& source : tiling.sources) {
        const QByteArray cutline = source.cutline.toUtf8();
        std::vector<const char*> arguments = {"-r", source.drawing ? "average" : method.constData(), "-dstalpha",
                                              "-wm", WARP_MEMORY_MB};
        // Outside the neatline nothing is drawn: GDAL masks it in the warp itself.
        if (!source.cutline.isEmpty())
            arguments.insert(arguments.end(), {"-cutline", cutline.constData()});
        arguments.push_back(nullptr);
        options.emplace_back(GDALWarpAppOptionsNew(const_cast<char**>(arguments.data()), nullptr),
                             &GDALWarpAppOptionsFree);
        GDALWarpAppOptionsSetProgress(options.back().get(), warp_progress, tiling.stop.get());
    }

    for (long long index = shared.next_block++; index < blocks.count(); index = shared.next_block++) {
        if (tiling.stop->load() || shared.abandon.load())
            return;
        const long long bx = blocks.min_x + index % columns;
        const long long by = blocks.max_y - index / columns; // north first
        const long long first_x = bx << depth;
        const long long top_y = ((by + 1) << depth) - 1;

        Dataset block(GDALCreate(GDALGetDriverByName("MEM"), "", side, side, 4, GDT_Byte, nullptr));
        if (!block.handle)
            gdal_failure(QStringLiteral("Mémoire insuffisante pour un bloc de %1 × %1 pixels").arg(side));
        double geotransform[6] = {first_x * TILE * resolution - shift, resolution, 0,
                                  (top_y + 1) * TILE * resolution - shift, 0, -resolution};
        GDALSetGeoTransform(block.handle, geotransform);
        GDALSetProjection(block.handle, plan.mercator.constData());
        GDALSetRasterColorInterpretation(GDALGetRasterBand(block.handle, 4), GCI_AlphaBand);
        const double block_west = geotransform[0], block_north = geotransform[3];
        const double block_east = block_west + side * resolution,
                     block_south = block_north - side * resolution;
        // Page after page into the same block: the warp blends each over what is there.
        for (size_t i = 0; i < sources.size(); ++i) {
            const MercatorExtent& reach = plan.source_extents[i];
            if (sources.size() > 1 && (reach.east <= block_west || reach.west >= block_east ||
                                       reach.north <= block_south || reach.south >= block_north))
                continue;
            GDALDatasetH source[] = {sources[i]->handle};
            std::unique_ptr<Dataset> window_picture;
            if (const std::optional<FineDrawing>& drawing = tiling.sources[i].drawing) {
                if (!to_pages[i])
                    to_pages[i] = std::make_unique<ToPage>(plan.mercator, plan.drawn_systems[i]);
                const std::optional<PageWindow> window =
                    window_under(*to_pages[i], *drawing, block_west, block_north, block_east, block_south);
                if (!window)
                    continue;
                if (!drawers[i])
                    drawers[i] = std::make_unique<PageWindowDrawer>(drawing->page);
                window_picture = window_dataset(drawers[i]->draw(*window), *window, *drawing, plan.drawn_systems[i]);
                source[0] = window_picture->handle;
            }
            int usage_error = FALSE;
            if (!GDALWarp(nullptr, block.handle, 1, source, options[i].get(), &usage_error)) {
                if (tiling.stop->load())
                    throw StopError();
                gdal_failure(QStringLiteral("La reprojection de la carte a échoué"));
            }
        }
        if (GDALDatasetRasterIO(block.handle, GF_Read, 0, 0, side, side, image.data(), side, side, GDT_Byte, 4,
                                nullptr, 4, side * 4, 1) != CE_None)
            gdal_failure(QStringLiteral("Lecture du bloc reprojeté impossible"));

        // The deepest level, then each level above it from the one below.
        int size = side;
        uint8_t* current = image.data();
        for (int zoom = plan.max_zoom;; --zoom) {
            const int shift_levels = plan.max_zoom - zoom;
            if (!emit_level(shared, encoder, current, size, zoom, first_x >> shift_levels, top_y >> shift_levels))
                return;
            if (zoom == plan.block_zoom) {
                if (shared.block_level && plan.range(zoom).contains(bx, by) &&
                    tile_cover(current, TILE, TILE, TILE * 4) != TileCover::Transparent)
                    shared.block_level->put(bx, by, current, TILE * 4);
                break;
            }
            halve(current, size * 4, half.data(), size * 2, size / 2, size / 2);
            size /= 2;
            std::memcpy(image.data(), half.data(), size_t(size) * size * 4);
            current = image.data();
        }
    }
}

} // namespace

int warp_workers(int threads, int systems, int drawn) {
    const long long worker = WORKER_MEMORY_MB + SYSTEM_WORKER_MEMORY_MB * std::max(0, systems - 1) +
                             DRAWN_WORKER_MEMORY_MB * std::max(0, drawn);
    const int fit = static_cast<int>((MEMORY_BUDGET_MB - BASE_MEMORY_MB) / worker);
    return std::clamp(threads, 1, std::max(1, fit));
}

WarpTilingResult warp_tiles(const WarpTiling& tiling) {
    static std::once_flag registered;
    std::call_once(registered, [] { GDALAllRegister(); });
    const QuietThread quiet;
    if (GDALGetCacheMax64() > SOURCE_CACHE_BYTES)
        GDALSetCacheMax64(SOURCE_CACHE_BYTES);

    Plan plan;
    if (tiling.sources.empty())
        throw ConversionError(QStringLiteral("Aucune page à découper en tuiles"));
    std::vector<QByteArray> systems; // the pages' reference systems, each once
    for (const WarpSource& source : tiling.sources) {
        plan.source_paths.push_back(source.raster.toUtf8());
        const Dataset opened(GDALOpenEx(plan.source_paths.back().constData(),
                                        GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr,
                                        nullptr));
        if (!opened.handle)
            gdal_failure(QStringLiteral("GDAL ne peut pas lire « %1 »").arg(source.raster));
        const std::optional<MercatorExtent> extent =
            source.extent ? source.extent : dataset_mercator_extent(opened.handle);
        if (!extent)
            throw ConversionError(
                QStringLiteral("GDAL ne sait pas reprojeter la carte en Web Mercator."));
        plan.source_extents.push_back(*extent);
        const QByteArray system = GDALGetProjectionRef(opened.handle);
        if (std::find(systems.begin(), systems.end(), system) == systems.end())
            systems.push_back(system);
    }
    plan.extent = joined_extent(plan.source_extents);
    plan.min_zoom = tiling.min_zoom;
    plan.max_zoom = tiling.max_zoom;
    plan.block_zoom = std::max(tiling.min_zoom, tiling.max_zoom - WARP_BLOCK_LEVELS);
    for (int zoom = plan.min_zoom; zoom <= plan.max_zoom; ++zoom)
        plan.ranges.push_back(tile_range(plan.extent, zoom));
    // Finer than the render, bilinear draws smooth edges where nearest would show the
    // pixels; coarser, averaging keeps thin lines that sampling would drop.
    plan.resampling = level_resolution(plan.max_zoom) <= plan.extent.resolution * 1.0001 ? QStringLiteral("bilinear")
                                                                                        : QStringLiteral("average");
    plan.mercator = mercator_wkt();
    int drawn = 0;
    for (const WarpSource& source : tiling.sources) {
        QByteArray system;
        if (source.drawing) {
            ++drawn;
            OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
            char* text = nullptr;
            if (OSRSetFromUserInput(reference, source.drawing->srs.toUtf8().constData()) == OGRERR_NONE &&
                OSRExportToWkt(reference, &text) == OGRERR_NONE)
                system = text;
            CPLFree(text);
            OSRDestroySpatialReference(reference);
            if (system.isEmpty())
                throw ConversionError(QStringLiteral("Système de référence de la page illisible"));
        }
        plan.drawn_systems.push_back(system);
    }
    if (drawn > 0)
        plan.resampling = QStringLiteral("average");

    // The progress moves with the time spent: the levels above the blocks are made by
    // one thread, where the workers cut the blocks' tiles side by side, so a tile made
    // from the level below counts as half as many tiles cut as there are workers.
    const int workers = warp_workers(tiling.threads, static_cast<int>(systems.size()), drawn);
    const long long made_weight = std::max(1, workers / 2);
    long long total = 0;
    for (int zoom = plan.min_zoom; zoom <= plan.max_zoom; ++zoom)
        total += plan.range(zoom).count() * (zoom >= plan.block_zoom ? 1 : made_weight);

    Shared shared{tiling, plan, {}, {}, {}, {}, {}, {}, {}, {}};
    if (plan.block_zoom > plan.min_zoom)
        shared.block_level = std::make_unique<LevelStore>(
            QDir(tiling.work_folder).filePath(QStringLiteral("niveau_%1.raw").arg(plan.block_zoom)),
            plan.range(plan.block_zoom));

    WarpTilingResult result;
    result.extent = plan.extent;
    result.resampling = plan.resampling;
    auto tell = [&] {
        if (tiling.progress)
            tiling.progress(shared.done.load(), total);
    };

    std::vector<std::thread> threads;
    // Every worker is made before any starts its MuPDF: ThreadSanitizer's runtime cannot
    // follow a thread made while another forks.
    std::latch all_made(workers);
    for (int i = 0; i < workers; ++i) {
        shared.queue.worker_started();
        threads.emplace_back([&shared, &all_made] {
            all_made.arrive_and_wait();
            try {
                warp_blocks(shared);
            } catch (...) {
                std::lock_guard lock(shared.failure_mutex);
                if (!shared.failure)
                    shared.failure = std::current_exception();
                shared.abandon = true;
                shared.queue.abandon();
            }
            shared.queue.worker_done();
        });
    }
    // The store runs here, the tiles reaching it as the workers make them.
    std::exception_ptr failure;
    try {
        EncodedTile tile;
        long long stored = 0;
        while (shared.queue.pop(tile)) {
            tiling.store(std::move(tile));
            ++result.written;
            if (++stored % 32 == 0)
                tell();
        }
    } catch (...) {
        failure = std::current_exception();
        shared.abandon = true;
        shared.queue.abandon();
    }
    for (std::thread& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    if (shared.failure)
        std::rethrow_exception(shared.failure);
    if (tiling.stop->load())
        throw StopError();
    tell();

    // The levels above the blocks, each from the one below, kept until the next is made.
    std::unique_ptr<LevelStore> below = std::move(shared.block_level);
    std::vector<uint8_t> quad(TILE_BYTES * 4), child(TILE_BYTES), parent(TILE_BYTES);
    PngTileEncoder encoder(PngTileEncoder::DEFAULT_LEVEL, tiling.compact);
    for (int zoom = plan.block_zoom - 1; zoom >= plan.min_zoom; --zoom) {
        const TileRange& range = plan.range(zoom);
        std::unique_ptr<LevelStore> level;
        if (zoom > plan.min_zoom)
            level = std::make_unique<LevelStore>(
                QDir(tiling.work_folder).filePath(QStringLiteral("niveau_%1.raw").arg(zoom)), range);
        for (long long y = range.max_y; y >= range.min_y; --y) {
            if (tiling.stop->load())
                throw StopError();
            for (long long x = range.min_x; x <= range.max_x; ++x) {
                std::fill(quad.begin(), quad.end(), 0);
                // North up: the upper half holds the children's northern row.
                const long long children[4][2] = {{2 * x, 2 * y + 1}, {2 * x + 1, 2 * y + 1}, {2 * x, 2 * y}, {2 * x + 1, 2 * y}};
                for (int c = 0; c < 4; ++c) {
                    if (!below->get(children[c][0], children[c][1], child.data()))
                        continue;
                    uint8_t* corner = quad.data() + size_t(c / 2) * TILE * TILE * 8 + size_t(c % 2) * TILE * 4;
                    for (int row = 0; row < TILE; ++row)
                        std::memcpy(corner + size_t(row) * TILE * 8, &child[size_t(row) * TILE * 4], size_t(TILE) * 4);
                }
                halve(quad.data(), TILE * 8, parent.data(), TILE * 4, TILE, TILE);
                shared.done += made_weight;
                const TileCover cover = tile_cover(parent.data(), TILE, TILE, TILE * 4);
                if (cover == TileCover::Transparent) {
                    ++shared.transparent;
                    continue;
                }
                EncodedTile encoded{zoom, x, y, {}};
                if (!encoder.encode(parent.data(), TILE, TILE, TILE * 4, cover, encoded.png))
                    throw ConversionError(
                        QStringLiteral("Encodage PNG impossible (tuile %1/%2/%3)").arg(zoom).arg(x).arg(y));
                tiling.store(std::move(encoded));
                ++result.written;
                if (level)
                    level->put(x, y, parent.data(), TILE * 4);
            }
            tell();
        }
        below = std::move(level);
    }
    result.transparent = shared.transparent.load();
    tell();
    return result;
}

} // namespace morvelan
