// The tiling engine on GDAL's library against gdal2tiles and against GDAL's own warp of
// each tile: the same tiles, in the right places, with clean edges; and its stops.
#include "conversion/common/failure_trace.h"
#include "conversion/common/failures.h"
#include "conversion/tiling/warp_tiler.h"
#include "support/job_fixtures.h"

#include <QDirIterator>
#include <cmath>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <map>
#include <thread>
#include <tuple>

#include <cpl_vsi.h>
#include <gdal.h>

using namespace morvelan;
using namespace morvelan::fixtures;

namespace {

using TileKey = std::tuple<int, long long, long long>; // zoom, column, TMS row

// A decoded tile: 256 × 256 RGBA, opaque where the image has no alpha.
struct Pixels {
    std::vector<uint8_t> rgba;
    bool opaque = true; // every pixel's alpha 255
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * 256 + x) * 4]; }
};

// The tile in RGBA whatever its kind: a palette's entries, a grey band as all three.
Pixels read_rgba(GDALDatasetH dataset) {
    Pixels pixels;
    pixels.rgba.assign(256 * 256 * 4, 255);
    const int bands = GDALGetRasterCount(dataset);
    EXPECT_EQ(GDALGetRasterXSize(dataset), 256);
    std::vector<uint8_t> plane(256 * 256);
    GDALColorTableH table = GDALGetRasterColorTable(GDALGetRasterBand(dataset, 1));
    for (int band = 1; band <= std::min(bands, 4); ++band) {
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, band), GF_Read, 0, 0, 256, 256, plane.data(), 256, 256,
                               GDT_Byte, 0, 0),
                  CE_None);
        for (size_t i = 0; i < plane.size(); ++i) {
            uint8_t* pixel = &pixels.rgba[i * 4];
            if (table) {
                const GDALColorEntry* entry = GDALGetColorEntry(table, plane[i]);
                pixel[0] = uint8_t(entry->c1), pixel[1] = uint8_t(entry->c2), pixel[2] = uint8_t(entry->c3),
                pixel[3] = uint8_t(entry->c4);
            } else if (bands <= 2) {
                if (band == 1)
                    pixel[0] = pixel[1] = pixel[2] = plane[i];
                else
                    pixel[3] = plane[i];
            } else {
                pixel[band - 1] = plane[i];
            }
        }
    }
    for (size_t i = 3; i < pixels.rgba.size(); i += 4)
        pixels.opaque = pixels.opaque && pixels.rgba[i] == 255;
    return pixels;
}

Pixels decode(const std::vector<uint8_t>& png) {
    static int serial = 0;
    const std::string name = "/vsimem/tuile" + std::to_string(++serial) + ".png";
    VSIFCloseL(VSIFileFromMemBuffer(name.c_str(), const_cast<GByte*>(png.data()), png.size(), FALSE));
    GDALDatasetH dataset = GDALOpen(name.c_str(), GA_ReadOnly);
    EXPECT_TRUE(dataset);
    Pixels pixels = dataset ? read_rgba(dataset) : Pixels{};
    if (dataset)
        GDALClose(dataset);
    VSIUnlink(name.c_str());
    return pixels;
}

Pixels decode_file(const QString& path) {
    const QByteArray bytes = read_file(path);
    return decode(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::map<TileKey, std::vector<uint8_t>> our_tiles(const QString& raster, int min_zoom, int max_zoom,
                                                  const QString& work_folder, WarpTilingResult* result = nullptr) {
    std::map<TileKey, std::vector<uint8_t>> tiles;
    WarpTiling tiling;
    tiling.sources = {{raster, {}, std::nullopt}};
    tiling.min_zoom = min_zoom;
    tiling.max_zoom = max_zoom;
    tiling.threads = 2;
    tiling.work_folder = work_folder;
    tiling.store = [&](EncodedTile&& tile) {
        EXPECT_TRUE(tiles.emplace(TileKey{tile.zoom, tile.x, tile.y}, std::move(tile.png)).second) << "stored twice";
    };
    const WarpTilingResult made = warp_tiles(tiling);
    EXPECT_EQ(made.written, static_cast<long long>(tiles.size()));
    if (result)
        *result = made;
    return tiles;
}

// Mercator bounds of a tile: west, south, east, north.
std::array<double, 4> tile_bounds(int zoom, long long x, long long y) {
    const double size = 256 * level_resolution(zoom), shift = mercator_origin_shift();
    return {x * size - shift, y * size - shift, (x + 1) * size - shift, (y + 1) * size - shift};
}

double grey(const Pixels& p, int x, int y) { return (p.at(x, y)[0] + p.at(x, y)[1] + p.at(x, y)[2]) / 3.0; }

// How far `image` lies from `reference`, in pixels, where both are opaque.
std::pair<double, double> shift_between(const Pixels& image, const Pixels& reference) {
    return fixtures::shift_between(
        QRect(1, 1, 254, 254), [&](int x, int y) { return grey(reference, x, y); },
        [&](int x, int y) { return grey(image, x, y); },
        [&](int x, int y) { return reference.at(x, y)[3] == 255 && image.at(x, y)[3] == 255; });
}

} // namespace

// On every fixture our tiles are gdal2tiles' tiles less the fully transparent ones, look
// the same (a few grey levels apart where both are opaque), and sit where GDAL's own
// warp of each tile's bounds puts the map, to a quarter of a pixel.
TEST(WarpTiler, SameTilesAsGdal2tilesInTheirPlaces) {
    GDALAllRegister();
    for (const Georef georef : {Georef::Geographic, Georef::Projected, Georef::Lambert, Georef::Rotated}) {
        SCOPED_TRACE(int(georef));
        QTemporaryDir dir;
        const QString pdf = make_geopdf(dir.path(), "carte.pdf", georef);
        LogLines log;
        GeoPDFTileConverterBackend job(pdf, dir.filePath("carte.mbtiles"), 12, 16, 2, true, log.sink());
        job.tiler = TilingEngine::Gdal2tiles;
        const QString raster = job._extract_raster();
        const QString pyramid = job._generate_tiles(raster);
        WarpTilingResult result;
        const auto ours = our_tiles(raster, 12, 16, job.temp_dir, &result);
        EXPECT_EQ(result.resampling, "bilinear") << "zoom 16 is finer than the fixtures' render";

        std::map<TileKey, QString> theirs;
        QDirIterator files(pyramid, {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QStringList parts = QDir(pyramid).relativeFilePath(files.next()).split(u'/');
            theirs[{parts[0].toInt(), parts[1].toLongLong(), QString(parts[2]).remove(".png").toLongLong()}] =
                files.filePath();
        }
        double difference = 0;
        long long compared = 0;
        for (const auto& [key, path] : theirs) {
            const Pixels them = decode_file(path);
            const auto found = ours.find(key);
            if (found == ours.end()) {
                bool clear = true;
                for (size_t i = 3; i < them.rgba.size() && clear; i += 4)
                    clear = them.rgba[i] == 0;
                EXPECT_TRUE(clear) << "missing tile " << std::get<0>(key) << "/" << std::get<1>(key) << "/"
                                   << std::get<2>(key);
                continue;
            }
            const Pixels us = decode(found->second);
            for (size_t i = 0; i < us.rgba.size(); i += 4) {
                if (us.rgba[i + 3] < 255 || them.rgba[i + 3] < 255)
                    continue;
                for (int c = 0; c < 3; ++c)
                    difference += std::abs(int(us.rgba[i + c]) - int(them.rgba[i + c]));
                compared += 3;
            }
        }
        for (const auto& [key, png] : ours)
            EXPECT_TRUE(theirs.count(key)) << "a tile gdal2tiles has not: " << std::get<0>(key);
        ASSERT_GT(compared, 100000);
        EXPECT_LE(difference / compared, 4.0) << "mean absolute difference";

        // Placement, on the deepest level's opaque tiles: against gdalwarp run on each
        // tile's own bounds, exactly.
        int placed = 0;
        for (const auto& [key, png] : ours) {
            const auto [zoom, x, y] = key;
            const Pixels us = decode(png);
            if (zoom != 16 || !us.opaque || placed >= 4)
                continue;
            const auto b = tile_bounds(zoom, x, y);
            const QString reference = dir.filePath(QString("ref_%1_%2.tif").arg(x).arg(y));
            run_program("gdalwarp", {"-q", "-t_srs", "EPSG:3857", "-te", QString::number(b[0], 'f', 6),
                                     QString::number(b[1], 'f', 6), QString::number(b[2], 'f', 6),
                                     QString::number(b[3], 'f', 6), "-ts", "256", "256", "-r", "bilinear", "-et", "0",
                                     "-dstalpha", raster, reference});
            GDALDatasetH opened = GDALOpen(reference.toUtf8().constData(), GA_ReadOnly);
            ASSERT_TRUE(opened);
            const Pixels truth = read_rgba(opened);
            GDALClose(opened);
            const auto [dx, dy] = shift_between(us, truth);
            EXPECT_LE(std::abs(dx), 0.25) << "tile " << x << "/" << y;
            EXPECT_LE(std::abs(dy), 0.25) << "tile " << x << "/" << y;
            const auto [gx, gy] = shift_between(decode_file(theirs.at(key)), truth);
            std::printf("tile 16/%lld/%lld: ours %.3f, %.3f px; gdal2tiles %.3f, %.3f px\n", x, y, dx, dy, gx, gy);
            ++placed;
        }
        EXPECT_GT(placed, 0);
        job._cleanup();
    }
}

// A map of one colour in Web Mercator, set across tile edges: every pixel drawn, at every
// level, keeps the colour (the alpha-weighted average leaves no dark fringe), partial
// tiles keep an alpha channel and whole ones are RGB; on one level it is a single tile.
TEST(WarpTiler, EdgesKeepTheirColourAndASmallMapIsOneTile) {
    GDALAllRegister();
    QTemporaryDir dir;
    const QString raster = dir.filePath("aplat.tif");
    {
        GDALDatasetH dataset =
            GDALCreate(GDALGetDriverByName("GTiff"), raster.toUtf8().constData(), 300, 200, 3, GDT_Byte, nullptr);
        ASSERT_TRUE(dataset);
        // Near Annecy, 9 metres a pixel: a little over a zoom-14 tile.
        const double origin_x = 681000.5, origin_y = 5757000.25;
        double geotransform[6] = {origin_x, 9.0, 0, origin_y, 0, -9.0};
        GDALSetGeoTransform(dataset, geotransform);
        GDALSetProjection(dataset, "EPSG:3857");
        const uint8_t colour[3] = {200, 120, 40};
        for (int band = 0; band < 3; ++band)
            GDALFillRaster(GDALGetRasterBand(dataset, band + 1), colour[band], 0);
        GDALClose(dataset);
    }
    const auto tiles = our_tiles(raster, 10, 16, dir.path());
    int partial = 0, whole = 0;
    for (const auto& [key, png] : tiles) {
        const Pixels pixels = decode(png);
        (pixels.opaque ? whole : partial) += 1;
        for (size_t i = 0; i < pixels.rgba.size(); i += 4) {
            if (pixels.rgba[i + 3] == 0)
                continue;
            ASSERT_NEAR(pixels.rgba[i], 200, 2) << std::get<0>(key);
            ASSERT_NEAR(pixels.rgba[i + 1], 120, 2) << std::get<0>(key);
            ASSERT_NEAR(pixels.rgba[i + 2], 40, 2) << std::get<0>(key);
        }
    }
    EXPECT_GT(partial, 0);
    EXPECT_GT(whole, 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"aplat.tif"}) << "no scratch file is left";

    WarpTilingResult result;
    const auto single = our_tiles(raster, 10, 10, dir.path(), &result);
    EXPECT_EQ(single.size(), 1u);
    EXPECT_EQ(result.resampling, "average") << "zoom 10 is coarser than the raster";
}

// A stop, or a store that fails (a full disk), at any point ends the tiling with that
// failure: the workers are joined and nothing is left in the work folder.
TEST(WarpTiler, StopOrFailedStoreEndsItCleanly) {
    GDALAllRegister();
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "carte.pdf", Georef::Projected);
    LogLines log;
    GeoPDFTileConverterBackend job(pdf, dir.filePath("carte.mbtiles"), 12, 16, 2, true, log.sink());
    const QString raster = job._extract_raster();
    const QStringList before = QDir(job.temp_dir).entryList(QDir::Files);

    for (const int after : {0, 1, 40}) {
        for (const bool stop : {true, false}) {
            WarpTiling tiling;
            tiling.sources = {{raster, {}, std::nullopt}};
            tiling.min_zoom = 12;
            tiling.max_zoom = 16;
            tiling.threads = 2;
            tiling.work_folder = job.temp_dir;
            int stored = 0;
            tiling.store = [&](EncodedTile&&) {
                if (++stored <= after)
                    return;
                if (!stop)
                    throw ConversionError("Écriture du MBTiles impossible : disque plein");
                tiling.stop->store(true);
            };
            if (after == 0 && stop)
                tiling.stop->store(true); // before anything is warped
            try {
                warp_tiles(tiling);
                ADD_FAILURE() << "no failure after " << after;
            } catch (const StopError&) {
                EXPECT_TRUE(stop) << after;
            } catch (const ConversionError& e) {
                EXPECT_FALSE(stop) << after;
                EXPECT_STREQ(e.what(), "Écriture du MBTiles impossible : disque plein");
            }
            EXPECT_EQ(QDir(job.temp_dir).entryList(QDir::Files), before) << after << stop;
        }
    }
    job._cleanup();
}

// With the default engine a whole conversion logs its engine, writes exactly what the
// estimate counted, and tells its progress.
TEST(WarpTiler, DefaultEngineConvertsEveryFixture) {
    for (const Georef georef : {Georef::Geographic, Georef::Projected, Georef::Lambert, Georef::Rotated}) {
        SCOPED_TRACE(int(georef));
        QTemporaryDir dir;
        const QString pdf = make_geopdf(dir.path(), "carte.pdf", georef);
        const QString out = dir.filePath("carte.mbtiles");
        LogLines log;
        GeoPDFTileConverterBackend job(pdf, out, 12, 16, 2, true, log.sink());
        std::vector<ProgressReport> reports;
        job.progress_fn = [&](const ProgressReport& report) { reports.push_back(report); };
        const std::exception_ptr failure = run_job(job);
        ASSERT_FALSE(failure) << failure_message(failure).toStdString() << "\n"
                              << log.lines.join('\n').toStdString();
        // Progress counts the tiles, never going back, to the end.
        ASSERT_GE(reports.size(), 3u);
        for (size_t i = 1; i < reports.size(); ++i)
            EXPECT_GE(reports[i].total_percent, reports[i - 1].total_percent) << i;
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                                [](const ProgressReport& r) { return r.phase == ProgressPhase::BaseTiles; }));
        EXPECT_EQ(reports.back().total_percent, 100);
        EXPECT_TRUE(log.contains("INFO|  Moteur : GDAL (bibliothèque), 2 threads"));
        EXPECT_TRUE(log.contains("STEP|Étape 3/3 - Création MBTiles"));
        // The estimate made before the run counts exactly the tiles written, level by level.
        ASSERT_TRUE(job.estimate());
        std::map<int, long long> written;
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(out.toUtf8(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT zoom_level, count(*) FROM tiles GROUP BY 1", -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW)
                written[sqlite3_column_int(st, 0)] = sqlite3_column_int64(st, 1);
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
        for (const LevelEstimate& level : job.estimate()->levels)
            EXPECT_EQ(level.tiles, written[level.zoom]) << "zoom " << level.zoom;
        GDALDatasetH opened = GDALOpen(out.toUtf8().constData(), GA_ReadOnly);
        ASSERT_TRUE(opened) << "GDAL reads the MBTiles";
        GDALClose(opened);
        EXPECT_FALSE(QFileInfo::exists(job.temp_dir));
    }
}
