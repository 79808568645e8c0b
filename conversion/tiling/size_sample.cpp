#include "conversion/tiling/size_sample.h"

#include "conversion/common/app_constants.h"
#include "conversion/source/collar_crop.h"
#include "conversion/source/map_estimate.h"
#include "conversion/tiling/png_tile.h"
#include "conversion/common/failures.h"
#include "conversion/tools/gdal_tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cpl_error.h>
#include <gdal.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace morvelan {
namespace {

constexpr int TILE = 256;
// MuPDFs drawing the windows at once: past four, each saves less than it takes to start.
constexpr int MAX_DRAWERS = 4;
constexpr double LEVEL0_METRES = 2 * 20037508.342789244 / TILE; // a level-0 pixel

// Draws each window asked for on its own pixmap: MuPDF runs the page once a window and
// rasterises only what falls in it. A line of standard input a window, after the
// password's: its centre in fractions of the page, its side in pixels, its scale (pixels
// a point), the PNG to write.
constexpr char SAMPLE_SCRIPT[] = R"JS(
var password = readline();
var doc = new PDFDocument(scriptArgs[0]);
if (doc.needsPassword() && !doc.authenticatePassword(password || "")) throw new Error("mot de passe refusé");
var page = doc.loadPage(parseInt(scriptArgs[1]) - 1);
var b = page.bound();
var line;
while ((line = readline()) != null && line.length > 0) {
  var f = line.split(" ");
  var side = parseInt(f[2]), s = parseFloat(f[3]);
  var x = Math.floor(b[0] * s + (b[2] - b[0]) * s * parseFloat(f[0]) - side / 2);
  var y = Math.floor(b[1] * s + (b[3] - b[1]) * s * parseFloat(f[1]) - side / 2);
  var pix = new Pixmap(DeviceRGB, [x, y, x + side, y + side], false);
  pix.clear(255);
  var dev = new DrawDevice([s, 0, 0, s, 0, 0], pix);
  page.run(dev, [1, 0, 0, 1, 0, 0]);
  dev.close();
  pix.saveAsPNG(f[4]);
}
print("ok");
)JS";

// Where the samples of one level are taken, in fractions of the map's area.
constexpr std::pair<double, double> PLACES[] = {{0.25, 0.3}, {0.75, 0.7}, {0.3, 0.75}, {0.7, 0.25},
                                                {0.5, 0.5}, {0.15, 0.5}, {0.85, 0.5}, {0.5, 0.15}};

// The sample as a tile: read by GDAL, enlarged to the tile's size (bilinear, as the
// tiler enlarges) when it was drawn smaller, as RGBA rows.
std::optional<std::vector<uint8_t>> tile_pixels(const QString& png) {
    // A window MuPDF could not draw (a full disk, a page it cannot read) is no sample;
    // GDAL is not to say so on the standard error.
    if (!QFileInfo(png).isFile())
        return std::nullopt;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetH image = GDALOpen(png.toUtf8().constData(), GA_ReadOnly);
    CPLPopErrorHandler();
    if (!image)
        return std::nullopt;
    std::vector<uint8_t> rgba(size_t(TILE) * TILE * 4, 255);
    const int bands = std::min(3, GDALGetRasterCount(image));
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = GRIORA_Bilinear;
    int band_list[3] = {1, bands > 1 ? 2 : 1, bands > 2 ? 3 : 1};
    const CPLErr read = GDALDatasetRasterIOEx(image, GF_Read, 0, 0, GDALGetRasterXSize(image), GDALGetRasterYSize(image),
                                              rgba.data(), TILE, TILE, GDT_Byte, 3, band_list, 4, TILE * 4, 1, &extra);
    GDALClose(image);
    if (read != CE_None)
        return std::nullopt;
    return rgba;
}

} // namespace

std::optional<TileWeights> sampled_tile_bytes(const QString& mutool, const QString& pdf, int page,
                                              const QString& password, double page_resolution, int min_zoom,
                                              int max_zoom, SampleArea area, TileKinds kinds) {
    if (mutool.isEmpty() || page_resolution <= 0 || min_zoom > max_zoom)
        return std::nullopt;
    const QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("morvelan_mesure_XXXXXX")));
    if (!folder.isValid())
        return std::nullopt;
    const QString script = folder.filePath(QStringLiteral("mesure.js"));
    {
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly) || file.write(SAMPLE_SCRIPT) < 0)
            return std::nullopt;
    }
    // The deepest level, which holds most of the tiles, has six windows, the next two,
    // the two above it one each; the levels above those (a few per cent of the tiles) weigh as
    // the nearest weighed.
    std::vector<std::pair<int, QString>> windows; // level, file
    std::vector<QByteArray> lines;
    int index = 0;
    for (int zoom = max_zoom; zoom >= std::max(min_zoom, max_zoom - 3); --zoom) {
        // The 300-dpi page pixels one tile spans.
        const double span = TILE * (LEVEL0_METRES / std::ldexp(1.0, zoom)) / page_resolution;
        // Coarser than the page: drawn at the tile's own scale. Finer: at 300 dpi, then
        // enlarged as the tiler enlarges it.
        const double scale = 300.0 / 72 * (span >= TILE ? TILE / span : 1);
        const int side = span >= TILE ? TILE : std::max(2, static_cast<int>(std::lround(span)));
        const int samples = zoom == max_zoom ? 6 : zoom == max_zoom - 1 ? 2 : 1;
        for (int i = 0; i < samples; ++i, ++index) {
            const auto [fx, fy] = PLACES[size_t(index) % std::size(PLACES)];
            const QString file = folder.filePath(QStringLiteral("t%1.png").arg(index));
            windows.emplace_back(zoom, file);
            lines.push_back(QStringLiteral("%1 %2 %3 %4 %5\n")
                         .arg(area.left + (area.right - area.left) * fx, 0, 'f', 6)
                         .arg(area.top + (area.bottom - area.top) * fy, 0, 'f', 6)
                         .arg(side)
                         .arg(scale, 0, 'f', 6)
                         .arg(file)
                         .toUtf8());
        }
    }
    // A few MuPDFs draw them side by side, each its share in turn: each window costs the
    // decoding of the page's picture down to it. Started from this thread, so that no
    // thread is made here while the job's or the window's other threads start their tools.
    const int drawers = std::clamp(processor_count(), 1,
                                   std::min(MAX_DRAWERS, static_cast<int>(lines.size())));
    std::vector<ToolRun> runs;
    for (int d = 0; d < drawers; ++d) {
        QByteArray input = password.toUtf8() + '\n';
        for (size_t i = static_cast<size_t>(d); i < lines.size(); i += static_cast<size_t>(drawers))
            input += lines[i];
        input += '\n'; // the end of the list: MuPDF's readline throws at the end of its input
        ToolRun run = tool_run(mutool, {QStringLiteral("run"), script, pdf, QString::number(page)});
        run.stdin_bytes = input;
        run.timeout = std::chrono::seconds(60);
        runs.push_back(std::move(run));
    }
    try {
        run_gdal_tools_at_once(runs); // a window not drawn is a sample fewer
    } catch (const Failure&) {
    }
    PngTileEncoder lossless(PngTileEncoder::DEFAULT_LEVEL, false), compact(PngTileEncoder::DEFAULT_LEVEL, true);
    struct Sum {
        long long lossless = 0, compact = 0;
        int tiles = 0;
    };
    std::map<int, Sum> sums;
    std::vector<uint8_t> png;
    for (const auto& [zoom, file] : windows) {
        const std::optional<std::vector<uint8_t>> rgba = tile_pixels(file);
        if (!rgba)
            continue;
        long long lossless_bytes = 0, compact_bytes = 0;
        bool written = true;
        if (kinds != TileKinds::Compact) {
            png.clear();
            written = lossless.encode(rgba->data(), TILE, TILE, TILE * 4, TileCover::Opaque, png);
            lossless_bytes = static_cast<long long>(png.size());
        }
        if (written && kinds != TileKinds::Lossless) {
            png.clear();
            written = compact.encode(rgba->data(), TILE, TILE, TILE * 4, TileCover::Opaque, png);
            compact_bytes = static_cast<long long>(png.size());
        }
        if (!written)
            continue;
        Sum& sum = sums[zoom];
        sum.lossless += lossless_bytes;
        sum.compact += compact_bytes;
        ++sum.tiles;
    }
    if (sums.empty())
        return std::nullopt;
    TileWeights weights;
    for (const auto& [zoom, sum] : sums) {
        if (kinds != TileKinds::Compact)
            weights.lossless[zoom] = sum.lossless / sum.tiles;
        if (kinds != TileKinds::Lossless)
            weights.compact[zoom] = sum.compact / sum.tiles;
    }
    return weights;
}

std::optional<TileWeights> sampled_tile_bytes(const QString& mutool, const QString& pdf, int page,
                                              const QString& password, const MercatorExtent& extent,
                                              const std::optional<Neatline>& neatline, int min_zoom, int max_zoom,
                                              TileKinds kinds) {
    SampleArea area{0.1, 0.1, 0.9, 0.9};
    if (neatline && !neatline->whole_page && !neatline->page_rings.empty()) {
        area = {1, 1, 0, 0};
        for (const auto& ring : neatline->page_rings)
            for (const QPointF& point : ring) {
                area.left = std::min(area.left, point.x());
                area.top = std::min(area.top, point.y());
                area.right = std::max(area.right, point.x());
                area.bottom = std::max(area.bottom, point.y());
            }
        if (area.right <= area.left || area.bottom <= area.top)
            area = {0.1, 0.1, 0.9, 0.9};
    }
    return sampled_tile_bytes(mutool, pdf, page, password, extent.resolution, min_zoom, max_zoom, area, kinds);
}

MapEstimate with_tile_bytes(MapEstimate estimate, const std::map<int, long long>& bytes) {
    if (bytes.empty())
        return estimate;
    long long total = 0;
    for (const LevelEstimate& level : estimate.levels) {
        auto found = bytes.lower_bound(level.zoom);
        if (found == bytes.end())
            found = std::prev(bytes.end());
        else if (found->first != level.zoom && found != bytes.begin() &&
                 level.zoom - std::prev(found)->first < found->first - level.zoom)
            found = std::prev(found);
        total += level.tiles * found->second;
    }
    estimate.bytes = total;
    return estimate;
}

} // namespace morvelan
