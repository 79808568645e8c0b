// Sheets of a series joined into one map: each cut to its frame, each placed by its
// own system, later sheets over earlier ones, no seam where they meet.
#include "conversion/common/failure_trace.h"
#include "conversion/common/failures.h"
#include "conversion/map_batch.h"
#include "support/job_fixtures.h"

#include <QImage>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>
#include <sqlite3.h>

#include <cmath>
#include <memory>

using namespace morvelan;
using namespace morvelan::fixtures;

namespace {

constexpr double WORLD_HALF = 20037508.342789244; // Web Mercator's half width

// Points between UTM 31N and Web Mercator.
class Projection {
public:
    Projection() {
        utm_ = OSRNewSpatialReference(nullptr);
        mercator_ = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(utm_, 32631);
        OSRImportFromEPSG(mercator_, 3857);
        OSRSetAxisMappingStrategy(utm_, OAMS_TRADITIONAL_GIS_ORDER);
        OSRSetAxisMappingStrategy(mercator_, OAMS_TRADITIONAL_GIS_ORDER);
        forward_ = OCTNewCoordinateTransformation(utm_, mercator_);
        back_ = OCTNewCoordinateTransformation(mercator_, utm_);
    }
    ~Projection() {
        OCTDestroyCoordinateTransformation(forward_);
        OCTDestroyCoordinateTransformation(back_);
        OSRDestroySpatialReference(utm_);
        OSRDestroySpatialReference(mercator_);
    }
    std::pair<double, double> to_mercator(double x, double y) const { return apply(forward_, x, y); }
    std::pair<double, double> to_utm(double x, double y) const { return apply(back_, x, y); }

private:
    static std::pair<double, double> apply(OGRCoordinateTransformationH how, double x, double y) {
        EXPECT_TRUE(OCTTransform(how, 1, &x, &y, nullptr));
        return {x, y};
    }
    OGRSpatialReferenceH utm_, mercator_;
    OGRCoordinateTransformationH forward_, back_;
};

// The map's deepest level as GDAL's MBTiles driver reads it.
class MapPixels {
public:
    explicit MapPixels(const QString& mbtiles) {
        const char* options[] = {"BAND_COUNT=4", nullptr};
        dataset_ = GDALOpenEx(mbtiles.toUtf8().constData(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, options, nullptr);
        EXPECT_TRUE(dataset_);
        if (dataset_)
            GDALGetGeoTransform(dataset_, transform_);
    }
    ~MapPixels() {
        if (dataset_)
            GDALClose(dataset_);
    }
    bool open() const { return dataset_ != nullptr; }

    // Where the dark pixels within `half` metres of a point of UTM 31N are, in UTM 31N,
    // and how many; none when there are none.
    struct Blot {
        double east = 0, north = 0;
        long long pixels = 0;
    };
    Blot dark_around(const Projection& projection, double east, double north, double half) const {
        const auto [mx, my] = projection.to_mercator(east, north);
        const double scale = 1 / std::cos(48.8 * M_PI / 180); // Mercator metres a ground metre here
        const int reach = static_cast<int>(std::ceil(half * scale / transform_[1]));
        const int px = static_cast<int>((mx - transform_[0]) / transform_[1]);
        const int py = static_cast<int>((my - transform_[3]) / transform_[5]);
        const int side = 2 * reach + 1;
        std::vector<uint8_t> rgba(size_t(side) * side * 4);
        int bands[] = {1, 2, 3, 4};
        EXPECT_EQ(GDALDatasetRasterIO(dataset_, GF_Read, px - reach, py - reach, side, side, rgba.data(), side, side,
                                      GDT_Byte, 4, bands, 4, side * 4, 1),
                  CE_None);
        double sum_x = 0, sum_y = 0;
        Blot blot;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const uint8_t* p = &rgba[(size_t(y) * side + x) * 4];
                if (p[3] < 200 || p[0] + p[1] + p[2] > 90)
                    continue;
                sum_x += px - reach + x + 0.5;
                sum_y += py - reach + y + 0.5;
                ++blot.pixels;
            }
        }
        if (blot.pixels == 0)
            return blot;
        const auto [ux, uy] = projection.to_utm(transform_[0] + sum_x / blot.pixels * transform_[1],
                                                transform_[3] + sum_y / blot.pixels * transform_[5]);
        blot.east = ux;
        blot.north = uy;
        return blot;
    }
    // Ground metres a pixel of the deepest level measures here.
    double ground_pixel() const { return transform_[1] * std::cos(48.8 * M_PI / 180); }

private:
    GDALDatasetH dataset_ = nullptr;
    double transform_[6] = {};
};

// Every tile of a level: column, row (TMS) and its PNG.
struct StoredTile {
    long long x, y;
    QByteArray png;
};
std::vector<StoredTile> tiles_of_level(const QString& mbtiles, int zoom) {
    std::vector<StoredTile> tiles;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(mbtiles.toUtf8(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT tile_column, tile_row, tile_data FROM tiles WHERE zoom_level = ?", -1, &st, nullptr);
    sqlite3_bind_int(st, 1, zoom);
    while (sqlite3_step(st) == SQLITE_ROW)
        tiles.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1),
                         QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 2)), sqlite3_column_bytes(st, 2))});
    sqlite3_finalize(st);
    sqlite3_close(db);
    return tiles;
}

QString metadata(const QString& mbtiles, const char* name) {
    return sqlite_answer(mbtiles, QStringLiteral("SELECT value FROM metadata WHERE name = '%1'").arg(name).toUtf8());
}

} // namespace

// Four sheets of a series, two of them in Lambert-93, joined: every marker lands where
// the map puts it, within a few metres, whole, on every sheet and along every edge they
// share; no tile inside the joined frames has a transparent, collar or white pixel; the
// metadata are the union's.
TEST(JoinedSheets, FourSheetsInTwoSystemsMakeOneSeamlessMap) {
    QTemporaryDir dir;
    const std::vector<JoinedSheet> sheets = make_joined_sheets(dir.path());
    ASSERT_EQ(sheets.size(), 4u);
    // Either engine: gdal2tiles reads the sheets as one mosaic.
    for (const TilingEngine engine : {TilingEngine::Gdal, TilingEngine::Gdal2tiles}) {
        SCOPED_TRACE(tiling_engine_name(engine).toStdString());
        QDir(dir.path()).mkpath(tiling_engine_name(engine));
        const QString out = QDir(dir.filePath(tiling_engine_name(engine))).filePath("assemblée.mbtiles");
        constexpr int deepest = 17;
        LogLines log;
        GeoPDFTileConverterBackend job(sheets[0].pdf, out, 13, deepest, 4, true, log.sink());
        job.tiler = engine;
        for (size_t i = 1; i < sheets.size(); ++i)
            job.joined_pdfs << sheets[i].pdf;
        const std::exception_ptr failure = run_job(job);
        ASSERT_FALSE(failure) << failure_trace(failure).toStdString();
        const QString lines = log.lines.join('\n');
        EXPECT_TRUE(log.contains("INFO|  Sources : nord-ouest.pdf + nord-est.pdf + sud-ouest.pdf + sud-est.pdf")) << lines.toStdString();
        EXPECT_TRUE(log.contains("INFO|Feuilles assemblées en une seule carte : « nord-ouest.pdf », « nord-est.pdf », "
                                 "« sud-ouest.pdf », « sud-est.pdf »"))
            << lines.toStdString();
        EXPECT_FALSE(lines.contains("WARNING|")) << lines.toStdString();

        const Projection projection;
        {
            const MapPixels map(out);
            ASSERT_TRUE(map.open());
            const double marker_pixels = std::pow(2 * JOINED_MARKER_HALF / map.ground_pixel(), 2);
            for (const auto& [east, north] : joined_map_markers()) {
                SCOPED_TRACE(QString::asprintf("marker at %.0f, %.0f", east, north).toStdString());
                const MapPixels::Blot blot = map.dark_around(projection, east, north, 3 * JOINED_MARKER_HALF);
                EXPECT_NEAR(blot.east, east, 3);
                EXPECT_NEAR(blot.north, north, 3);
                EXPECT_NEAR(static_cast<double>(blot.pixels), marker_pixels, 0.25 * marker_pixels) << "the marker whole, once";
            }
        }

        // The tiles wholly inside the joined frames, those along the shared edges among them.
        const double tile_metres = 2 * WORLD_HALF / std::pow(2.0, deepest);
        int inside = 0, on_edges = 0;
        for (const StoredTile& tile : tiles_of_level(out, deepest)) {
            bool within = true, on_edge = false;
            std::pair<double, double> corner[2][2]; // [column][row from the south] in UTM 31N
            for (int cx = 0; cx < 2; ++cx) {
                for (int cy = 0; cy < 2; ++cy) {
                    const auto [e, n] = projection.to_utm(-WORLD_HALF + (tile.x + cx) * tile_metres,
                                                          -WORLD_HALF + (tile.y + cy) * tile_metres);
                    corner[cx][cy] = {e, n};
                    within = within && e > 448010 && e < 451990 && n > 5407010 && n < 5409990;
                    on_edge = on_edge || std::abs(e - 450000) < 250 || std::abs(n - 5408500) < 250;
                }
            }
            if (!within)
                continue;
            ++inside;
            on_edges += on_edge;
            QImage image = QImage::fromData(tile.png, "PNG").convertToFormat(QImage::Format_ARGB32);
            ASSERT_FALSE(image.isNull());
            // Where a pixel lies, from the tile's corners (a tile is flat enough).
            auto place = [&](int x, int y) {
                const double u = (x + 0.5) / image.width(), v = 1 - (y + 0.5) / image.height();
                auto mix = [&](auto part) {
                    return (1 - u) * (1 - v) * part(corner[0][0]) + u * (1 - v) * part(corner[1][0]) +
                           (1 - u) * v * part(corner[0][1]) + u * v * part(corner[1][1]);
                };
                return std::pair{mix([](const auto& c) { return c.first; }), mix([](const auto& c) { return c.second; })};
            };
            auto near_a_marker = [&](int x, int y) {
                const auto [e, n] = place(x, y);
                for (const auto& [mx, my] : joined_map_markers())
                    if (std::abs(e - mx) < JOINED_MARKER_HALF + 4 && std::abs(n - my) < JOINED_MARKER_HALF + 4)
                        return true;
                return false;
            };
            int transparent = 0, collar = 0, white = 0, line = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    transparent += qAlpha(p) < 255;
                    // The map's blue is 60 (0 on the markers), the collar's 255: a tenth of
                    // collar mixed into a pixel shows.
                    collar += qBlue(p) > 80;
                    white += qRed(p) > 220 && qGreen(p) > 220 && qBlue(p) > 220;
                    // The frame's line, grey 30, darkens the ramps (40 at their darkest).
                    line += qRed(p) + qGreen(p) < 70 && !near_a_marker(x, y);
                }
            }
            EXPECT_EQ(transparent + collar + white + line, 0)
                << "tile " << tile.x << "," << tile.y << ": " << transparent << " transparent, " << collar << " collar, "
                << white << " white, " << line << " of a frame's line";
        }
        EXPECT_GT(inside, 100);
        EXPECT_GT(on_edges, 30);

        // The union's metadata, named after the map itself.
        EXPECT_EQ(metadata(out, "name"), "Morvelan_assemblée");
        EXPECT_EQ(metadata(out, "minzoom"), "13");
        EXPECT_EQ(metadata(out, "maxzoom"), QString::number(deepest));
        const QStringList bounds = metadata(out, "bounds").split(u',');
        ASSERT_EQ(bounds.size(), 4);
        OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr), degrees = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(utm, 32631);
        OSRImportFromEPSG(degrees, 4326);
        OSRSetAxisMappingStrategy(degrees, OAMS_TRADITIONAL_GIS_ORDER);
        OGRCoordinateTransformationH to_degrees = OCTNewCoordinateTransformation(utm, degrees);
        double xs[] = {448000, 452000, 448000, 452000}, ys[] = {5407000, 5407000, 5410000, 5410000};
        ASSERT_TRUE(OCTTransform(to_degrees, 4, xs, ys, nullptr));
        OCTDestroyCoordinateTransformation(to_degrees);
        OSRDestroySpatialReference(utm);
        OSRDestroySpatialReference(degrees);
        EXPECT_NEAR(bounds[0].toDouble(), std::min(xs[0], xs[2]), 3e-4);
        EXPECT_NEAR(bounds[1].toDouble(), std::min(ys[0], ys[1]), 3e-4);
        EXPECT_NEAR(bounds[2].toDouble(), std::max(xs[1], xs[3]), 3e-4);
        EXPECT_NEAR(bounds[3].toDouble(), std::max(ys[2], ys[3]), 3e-4);
        const QStringList center = metadata(out, "center").split(u',');
        ASSERT_EQ(center.size(), 3);
        EXPECT_NEAR(center[0].toDouble(), (bounds[0].toDouble() + bounds[2].toDouble()) / 2, 1e-6);
    }
}

// What cannot be joined is told by its file's name before anything is drawn; a sheet
// without a frame to cut is joined with its whole page, and said so.
TEST(JoinedSheets, SheetsThatCannotBeCutOrReadAreNamed) {
    QTemporaryDir dir;
    const std::vector<JoinedSheet> sheets = make_joined_sheets(dir.path());
    const QString unframed = make_geopdf(dir.path(), "sans cadre.pdf", Georef::Projected);
    const QString flat = make_geopdf(dir.path(), "plan.pdf", Georef::None);
    {
        LogLines log;
        GeoPDFTileConverterBackend job(sheets[0].pdf, dir.filePath("a.mbtiles"), 12, 13, 2, true, log.sink());
        job.joined_pdfs << unframed;
        const std::exception_ptr failure = run_job(job);
        ASSERT_FALSE(failure) << failure_trace(failure).toStdString();
        EXPECT_TRUE(log.contains("WARNING|⚠️ « sans cadre.pdf » n'a pas de cadre de carte à rogner (NEATLINE) : feuille "
                                 "assemblée avec sa page entière"))
            << log.lines.join('\n').toStdString();
    }
    struct Case {
        QStringList joined;
        QString message;
    };
    const Case cases[] = {
        {{flat}, "« plan.pdf » : Impossible d'extraire les coordonnées: PDF sans géoréférencement"},
        {{sheets[1].pdf, sheets[1].pdf}, "« nord-est.pdf » est donné deux fois : chaque feuille une seule fois"},
    };
    for (const Case& c : cases) {
        LogLines log;
        GeoPDFTileConverterBackend job(sheets[0].pdf, dir.filePath("b.mbtiles"), 12, 13, 2, true, log.sink());
        job.joined_pdfs = c.joined;
        const std::exception_ptr failure = run_job(job);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure_message(failure), c.message);
        EXPECT_EQ(log.lines.filter("Étape 1/3").size(), 0) << "refused before the render";
        EXPECT_FALSE(QFile::exists(dir.filePath("b.mbtiles")));
    }
}

// A batch that is stopped while its second map is drawn keeps the first, writes nothing
// of the second and does not start the third.
TEST(Batch, AStopEndsTheRunningMapAndLeavesTheRest) {
    QTemporaryDir dir;
    const std::vector<JoinedSheet> sheets = make_joined_sheets(dir.path());
    const QString folder = dir.filePath("lot");
    QDir().mkpath(folder);
    const std::vector<BatchMap> maps = batch_maps({sheets[0].pdf, sheets[1].pdf, sheets[2].pdf}, folder);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    QStringList lines;
    const LogSink log = [&](const QString& message, const QString&) {
        lines << message;
        if (message == "Étape 1/3 - Extraction du raster" && lines.filter("=== Carte 2 / 3").size() == 1)
            stop->store(true);
    };
    std::vector<ProgressReport> reports;
    const std::vector<BatchResult> results = run_batch(
        maps,
        [](const BatchMap& map) {
            return std::make_unique<GeoPDFTileConverterBackend>(map.source, map.output, 12, 13, 2, true);
        },
        log, [&](const ProgressReport& report) { reports.push_back(report); }, stop);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].outcome, BatchOutcome::Made);
    EXPECT_EQ(results[1].outcome, BatchOutcome::Stopped);
    EXPECT_EQ(results[2].outcome, BatchOutcome::NotStarted);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"nord-ouest.mbtiles"}));
    EXPECT_TRUE(lines.contains("=== LOT TERMINÉ : 1 carte faite sur 3 (1 arrêtée, 1 non commencée) ===")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("  ⏹ sud-ouest.pdf : non commencée"));
    // The whole batch's progress: the first map's reports within its third.
    ASSERT_FALSE(reports.empty());
    for (const ProgressReport& report : reports) {
        EXPECT_EQ(report.maps, 3);
        if (report.map == 1) {
            EXPECT_LE(report.total_percent, 100.0 / 3 + 1e-9);
        }
    }
    // Two sheets of one name would write one file.
    EXPECT_THROW(batch_maps({sheets[0].pdf, dir.filePath("autre/nord-ouest.pdf")}, folder), ConversionError);
}

// The whole batch's per cent and time left weigh each map by what it makes.
TEST(Batch, TheWholeBatchsPerCentAndTimeLeftWeighEachMap) {
    using std::chrono::seconds;
    const BatchProgress::Clock::time_point start{};
    BatchProgress progress(2, {1, 3}, start);
    ProgressReport half;
    half.total_percent = 50;
    half.remaining = seconds(10);
    ProgressReport report = progress.whole(0, half, start + seconds(10));
    EXPECT_EQ(report.map, 1);
    EXPECT_EQ(report.maps, 2);
    EXPECT_DOUBLE_EQ(report.total_percent, 12.5);
    EXPECT_EQ(report.remaining, seconds(70)) << "10 s of this map, then three times its 20 s";
    progress.map_ended(0, start + seconds(20));
    ProgressReport begun;
    begun.remaining = seconds(50);
    report = progress.whole(1, begun, start + seconds(20));
    EXPECT_DOUBLE_EQ(report.total_percent, 25);
    EXPECT_EQ(report.remaining, seconds(50)) << "the last map's own";
    // Weights that tell nothing: every map alike.
    BatchProgress alike(2, {0, 0}, start);
    EXPECT_DOUBLE_EQ(alike.whole(1, half, start).total_percent, 75);
}
