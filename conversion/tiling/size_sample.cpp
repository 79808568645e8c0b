#include "conversion/tiling/size_sample.h"

#include "conversion/common/app_constants.h"
#include "conversion/source/collar_crop.h"
#include "conversion/source/map_estimate.h"
#include "conversion/tiling/png_tile.h"
#include "conversion/common/failures.h"
#include "conversion/tools/gdal_tool.h"
#include "conversion/tools/mutool.h"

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
// MuPDFs drawing the rows at once: one a row (eight), as each decodes the page's picture
// down to its row; some 25 MB each.
constexpr int MAX_DRAWERS = 8;
// The sample: rows of windows on the deepest level, on the next, and one row on each of
// the two above, those with half as many windows.
constexpr int DEEPEST_ROWS = 3, NEXT_ROWS = 2, ROW_WINDOWS = 6;
constexpr double LEVEL0_METRES = 2 * 20037508.342789244 / TILE; // a level-0 pixel

// Draws the windows a row at a time: one pixmap a row, clipped to its windows, so that
// MuPDF rasterises only them and decodes the page's picture once a row (down to the row),
// not once a window. After the page's opening lines of input, a line a row: its centre's
// height in fractions of the page, the windows' side in pixels, the scale (pixels a
// point), the row's left and right ends in fractions of the page, its number, which names
// the PNG written in the folder given, and where its windows start, each in fractions of
// the row's width less a window's.
constexpr char SAMPLE_SCRIPT[] = R"JS(
var folder = scriptArgs[2];
var b = page.bound();
var line;
while ((line = readline()) != null && line.length > 0) {
  var f = line.split(" ");
  var side = parseInt(f[1]), s = parseFloat(f[2]), places = f[6].split(",");
  var y = Math.floor(b[1] * s + (b[3] - b[1]) * s * parseFloat(f[0]) - side / 2);
  var left = Math.floor(b[0] * s + (b[2] - b[0]) * s * parseFloat(f[3]));
  var right = Math.max(left + side, Math.ceil(b[0] * s + (b[2] - b[0]) * s * parseFloat(f[4])));
  var pix = new Pixmap(DeviceRGB, [left, y, right, y + side], false);
  pix.clear(255);
  var dev = new DrawDevice([s, 0, 0, s, 0, 0], pix);
  var windows = new Path();
  for (var i = 0; i < places.length; i++) {
    var x = left + Math.round((right - left - side) * parseFloat(places[i]));
    windows.rect(x, y, x + side, y + side);
  }
  dev.clipPath(windows, false, [1 / s, 0, 0, 1 / s, 0, 0]);
  page.run(dev, [1, 0, 0, 1, 0, 0]);
  dev.popClip();
  dev.close();
  pix.saveAsPNG(folder + "/r" + f[5] + ".png");
}
print("ok");
)JS";

// Where a window lies in its row: as the script places it, from the row's width.
int window_left(int row_width, int side, double place) {
    return static_cast<int>(std::lround((row_width - side) * place));
}

// Spread over the map and off any regular grid (a map's pattern, its ridges or its
// streets, would line up with one): the golden ratio's sequence, from 0.15 to 0.85 of
// a window's or a row's share.
double jitter(int k) {
    const double u = std::fmod(0.5 + k * 0.6180339887498949, 1.0);
    return 0.15 + 0.7 * u;
}

// A row as MuPDF drew it, its RGB pixels read once: PNG rows are read in turn, so each
// window read from the file would decode the row again.
struct DrawnRow {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

std::optional<DrawnRow> read_row(const QString& png) {
    // A row MuPDF could not draw (a full disk, a page it cannot read) is no sample; GDAL
    // is not to say so on the standard error.
    if (!QFileInfo(png).isFile())
        return std::nullopt;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetH image = GDALOpen(png.toUtf8().constData(), GA_ReadOnly);
    CPLPopErrorHandler();
    if (!image)
        return std::nullopt;
    DrawnRow row{GDALGetRasterXSize(image), GDALGetRasterYSize(image), {}};
    row.rgb.resize(size_t(row.width) * size_t(row.height) * 3);
    const int bands = std::min(3, GDALGetRasterCount(image));
    int band_list[3] = {1, bands > 1 ? 2 : 1, bands > 2 ? 3 : 1};
    const CPLErr read = GDALDatasetRasterIO(image, GF_Read, 0, 0, row.width, row.height, row.rgb.data(), row.width,
                                            row.height, GDT_Byte, 3, band_list, 3, row.width * 3, 1);
    GDALClose(image);
    if (read != CE_None)
        return std::nullopt;
    return row;
}

// One window of a drawn row as a tile: brought to the tile's size (enlarged bilinearly,
// as the tiler enlarges) when it was drawn smaller, as RGBA rows.
std::optional<std::vector<uint8_t>> tile_pixels(const DrawnRow& row, double place, int side) {
    if (row.height < side || row.width < side)
        return std::nullopt;
    // The window alone, so that the enlargement sees none of the white beside it.
    GDALDatasetH alone = GDALCreate(GDALGetDriverByName("MEM"), "", side, side, 3, GDT_Byte, nullptr);
    if (!alone)
        return std::nullopt;
    const uint8_t* corner = row.rgb.data() + size_t(window_left(row.width, side, place)) * 3;
    if (GDALDatasetRasterIO(alone, GF_Write, 0, 0, side, side, const_cast<uint8_t*>(corner), side, side, GDT_Byte, 3,
                            nullptr, 3, row.width * 3, 1) != CE_None) {
        GDALClose(alone);
        return std::nullopt;
    }
    std::vector<uint8_t> rgba(size_t(TILE) * TILE * 4, 255);
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = GRIORA_Bilinear;
    const CPLErr read = GDALDatasetRasterIOEx(alone, GF_Read, 0, 0, side, side, rgba.data(), TILE, TILE, GDT_Byte, 3,
                                              nullptr, 4, TILE * 4, 1, &extra);
    GDALClose(alone);
    if (read != CE_None)
        return std::nullopt;
    return rgba;
}

} // namespace

std::optional<TileWeights> sampled_tile_bytes(const QString& mutool, const QString& pdf, int page,
                                              const QString& password, double page_resolution, double user_unit,
                                              int min_zoom, int max_zoom, SampleArea area, TileKinds kinds,
                                              const std::optional<std::vector<int>>& hidden_layers) {
    if (mutool.isEmpty() || page_resolution <= 0 || user_unit <= 0 || min_zoom > max_zoom)
        return std::nullopt;
    const QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("morvelan_mesure_XXXXXX")));
    if (!folder.isValid())
        return std::nullopt;
    const QString script = folder.filePath(QStringLiteral("mesure.js"));
    {
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QByteArray(MUTOOL_OPEN_PAGE_SCRIPT) + SAMPLE_SCRIPT) < 0)
            return std::nullopt;
    }
    // Rows of windows spread over the map, most on the deepest level, which holds most of
    // the tiles: a map's tiles weigh from a few kilobytes (a lake) to ten times that (a
    // town), so a few windows would weigh the places they fall on. The levels above the
    // four deepest (a few per cent of the tiles) weigh as the nearest weighed.
    struct Row {
        int zoom, side;
        std::vector<double> places; // as the script reads them
    };
    std::vector<Row> rows;
    std::vector<QByteArray> lines;
    int placed = 0;
    for (int zoom = max_zoom; zoom >= std::max(min_zoom, max_zoom - 3); --zoom) {
        // The 300-dpi page pixels one tile spans.
        const double span = TILE * (LEVEL0_METRES / std::ldexp(1.0, zoom)) / page_resolution;
        // Coarser than the page: drawn at the tile's own scale. Finer: at 300 dpi, then
        // enlarged as the tiler enlarges it.
        const double scale = 300.0 / 72 / user_unit * (span >= TILE ? TILE / span : 1);
        const int side = span >= TILE ? TILE : std::max(2, static_cast<int>(std::lround(span)));
        const int count = zoom == max_zoom ? DEEPEST_ROWS : zoom == max_zoom - 1 ? NEXT_ROWS : 1;
        const int windows = zoom >= max_zoom - 1 ? ROW_WINDOWS : ROW_WINDOWS / 2;
        for (int r = 0; r < count; ++r) {
            const double fy = area.top + (area.bottom - area.top) * (r + jitter(placed++)) / count;
            Row row{zoom, side, {}};
            QStringList places;
            for (int w = 0; w < windows; ++w) {
                places << QString::number((w + jitter(placed++)) / windows, 'f', 6);
                row.places.push_back(places.back().toDouble());
            }
            lines.push_back(QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                                .arg(fy, 0, 'f', 6)
                                .arg(side)
                                .arg(scale, 0, 'g', 17) // the page's own scale to the bit
                                .arg(area.left, 0, 'f', 6)
                                .arg(area.right, 0, 'f', 6)
                                .arg(rows.size())
                                .arg(places.join(QLatin1Char(',')))
                                .toUtf8());
            rows.push_back(std::move(row));
        }
    }
    // A few MuPDFs draw them side by side, each its share in turn: each row costs the
    // decoding of the page's picture down to it. Started from this thread, so that no
    // thread is made here while the job's or the window's other threads start their tools.
    const int drawers = std::clamp(processor_count(), 1,
                                   std::min(MAX_DRAWERS, static_cast<int>(lines.size())));
    QByteArray hidden_line = "-";
    if (hidden_layers) {
        QStringList places;
        for (const int place : *hidden_layers)
            places << QString::number(place);
        hidden_line = places.join(QLatin1Char(',')).toUtf8();
    }
    std::vector<ToolRun> runs;
    for (int d = 0; d < drawers; ++d) {
        QByteArray input = password.toUtf8() + '\n' + hidden_line + '\n';
        for (size_t i = static_cast<size_t>(d); i < lines.size(); i += static_cast<size_t>(drawers))
            input += lines[i];
        input += '\n'; // the end of the list: MuPDF's readline throws at the end of its input
        ToolRun run = tool_run(mutool, {QStringLiteral("run"), script, pdf, QString::number(page), folder.path()});
        run.stdin_bytes = input;
        run.timeout = std::chrono::seconds(60);
        runs.push_back(std::move(run));
    }
    try {
        run_gdal_tools_at_once(runs); // a row not drawn is a few samples fewer
    } catch (const Failure&) {
    }
    PngTileEncoder lossless(PngTileEncoder::DEFAULT_LEVEL, false), compact(PngTileEncoder::DEFAULT_LEVEL, true);
    struct Sum {
        long long lossless = 0, compact = 0;
        int tiles = 0;
    };
    std::map<int, Sum> sums;
    std::vector<uint8_t> png;
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::optional<DrawnRow> drawn = read_row(folder.filePath(QStringLiteral("r%1.png").arg(r)));
        if (!drawn)
            continue;
        for (const double place : rows[r].places) {
            const std::optional<std::vector<uint8_t>> rgba = tile_pixels(*drawn, place, rows[r].side);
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
            Sum& sum = sums[rows[r].zoom];
            sum.lossless += lossless_bytes;
            sum.compact += compact_bytes;
            ++sum.tiles;
        }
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
                                              const std::optional<Neatline>& neatline, double user_unit, int min_zoom,
                                              int max_zoom, TileKinds kinds,
                                              const std::optional<std::vector<int>>& hidden_layers) {
    SampleArea area;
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
            area = {};
    }
    return sampled_tile_bytes(mutool, pdf, page, password, extent.resolution, user_unit, min_zoom, max_zoom, area,
                              kinds, hidden_layers);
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
