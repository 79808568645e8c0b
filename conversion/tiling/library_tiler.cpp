#include "conversion/tiling/library_tiler.h"

#include "conversion/mbtiles/mbtiles_sink.h"
#include "conversion/source/collar_crop.h"
#include "conversion/source/source_page.h"
#include "conversion/tiling/warp_tiler.h"

#include <QFileInfo>
#include <algorithm>

namespace morvelan {
namespace {

// The band along a joined sheet's frame that its neighbour shows where it can: half a
// millimetre of the page at the render's 300 dpi, the inner half of a thick frame line.
constexpr double FRAME_EDGE_RENDER_PIXELS = 6;

} // namespace

std::vector<std::optional<Neatline>> sheet_cuts(const std::vector<TiledSheet>& sheets) {
    if (sheets.size() == 1)
        return {sheets.front().page->neatline};
    // Sheets side by side: a sheet's first pixels inside its frame often carry the
    // frame's line or its collar (a line drawn on the neatline, a sheet its exporter
    // reprojected); wherever its neighbour's map covers them, the neighbour's shows.
    std::vector<JoinedFrame> frames;
    for (const TiledSheet& sheet : sheets)
        frames.push_back({sheet.page->neatline ? &*sheet.page->neatline : nullptr,
                          FRAME_EDGE_RENDER_PIXELS * (sheet.page->extent ? sheet.page->extent->resolution : 0)});
    return joined_cuts(frames);
}

void LibraryTiler::tile(const std::vector<TiledSheet>& sheets, MbtilesSink& sink) {
    job_.log(QStringLiteral("Étape 2/3 - Génération des tuiles"), LogLevel::STEP);
    job_.log(QStringLiteral("  Moteur : GDAL (bibliothèque), %1 threads").arg(job_.threads));
    // A range given upside down is the same range.
    const int lowest = std::min(job_.min_zoom, job_.max_zoom), highest = std::max(job_.min_zoom, job_.max_zoom);
    sink.open(lowest, highest);
    WarpTiling tiling;
    const std::vector<std::optional<Neatline>> cuts = sheet_cuts(sheets);
    for (size_t i = 0; i < sheets.size(); ++i) {
        const TiledSheet& sheet = sheets[i];
        WarpSource source{sheet.raster, {}, std::nullopt, sheet.drawing};
        // Each page's cut beside its raster: the pages of one map each have theirs.
        if (cuts[i]) {
            source.cutline = neatline_file(*cuts[i], QFileInfo(sheet.raster).absolutePath());
            source.extent = sheet.page->cut_extent;
        }
        tiling.sources.push_back(std::move(source));
    }
    tiling.min_zoom = lowest;
    tiling.max_zoom = highest;
    tiling.threads = job_.threads;
    tiling.compact = job_.compact;
    tiling.work_folder = job_.work_folder;
    tiling.stop = job_.stop;
    tiling.progress = [this](long long done, long long total) {
        if (total > 0)
            job_.report_progress(ProgressPhase::BaseTiles,
                                 std::min(99.0, 100.0 * static_cast<double>(done) / static_cast<double>(total)));
    };
    tiling.store = [&sink](EncodedTile&& tile) {
        sink.add(tile.zoom, tile.x, tile.y,
                 std::span<const char>(reinterpret_cast<const char*>(tile.png.data()), tile.png.size()));
    };
    const WarpTilingResult result = warp_tiles(tiling);
    job_.log(QStringLiteral("  Rééchantillonnage : %1").arg(result.resampling == QLatin1String("bilinear")
                                                               ? QStringLiteral("bilinéaire")
                                                               : QStringLiteral("moyenne")));
    job_.log(QStringLiteral("  ✅ %1 tuiles générées").arg(result.written), LogLevel::SUCCESS);
    job_.check_stop();
    job_.log(QStringLiteral("Étape 3/3 - Création MBTiles"), LogLevel::STEP);
    sink.close();
}

} // namespace morvelan
