// Conversions with the real GDAL tools on GeoPDFs that GDAL itself made.
#include "conversion/common/failure_trace.h"
#include "conversion/common/failures.h"
#include "support/job_fixtures.h"

#include <QDirIterator>
#include <QFile>
#include <QThread>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace morvelan;
using namespace morvelan::fixtures;

namespace {

// Runs one statement on a database opened read-only and returns a string per row, its cells joined
// by '|': zoom 12 with 4 tiles comes back as "12|4". A NULL cell becomes an empty string. When the
// statement cannot be prepared, the stepping loop ends at once and the list is empty, with the
// failure already recorded by the expectation.
QStringList query(const QString& db_path, const char* sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db_path.toUtf8(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    QStringList rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList cells;
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            cells << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
        rows << cells.join(u'|');
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// Hidden files are included and the names are sorted, so a test can compare the list with a
// literal one and notice a temporary file of any name.
QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The WGS84 extent that gdalinfo reports for the source, as MBTiles bounds text.
QString wgs84_bounds_text(const QString& pdf) {
    const auto report = nlohmann::json::parse(fixtures::run_program("gdalinfo", {"-json", pdf}).toStdString());
    // The extremes start reversed, so the first point of the ring replaces all four. For a rotated
    // sheet the result is the box around its corners. Six decimals are what the job writes in its
    // metadata, which lets tests compare the two as text.
    double w = 1e9, s = 1e9, e = -1e9, n = -1e9;
    for (const auto& point : report["wgs84Extent"]["coordinates"][0]) {
        w = std::min(w, point[0].get<double>());
        e = std::max(e, point[0].get<double>());
        s = std::min(s, point[1].get<double>());
        n = std::max(n, point[1].get<double>());
    }
    return QString::asprintf("%.6f,%.6f,%.6f,%.6f", w, s, e, n);
}

// The tiles show the source's colours where the source puts them: pixel centres of the
// synthetic map, placed in WGS84 by GDAL from the PDF, then read back from the MBTiles.
void expect_tiles_where_the_source_says(const QString& pdf, const QString& mbtiles) {
    // These are pixel and line numbers of the PDF as GDAL opens it, the same 400 x 300 grid that
    // fixture_colour is asked about below. A PDF that GDAL opens at another size or orientation
    // cannot be passed here as the source; tests that alter a page pass the unaltered one instead.
    const std::pair<int, int> pixels[] = {{60, 60}, {220, 140}, {340, 260}, {100, 220}};
    for (const auto& [x, y] : pixels) {
        QProcess transform;
        transform.start("gdaltransform", {"-t_srs", "EPSG:4326", pdf});
        // Half a pixel is added to aim at the centre: pixel (60, 60) is sent as "60.5 60.5". At a
        // corner, resampling could mix in the colours of the neighbouring pixels.
        transform.write(QString("%1 %2\n").arg(x + 0.5).arg(y + 0.5).toLatin1());
        // gdaltransform reads points until its input ends. Without this close it would go on
        // waiting, and the wait below would run to its 30 seconds and fail.
        transform.closeWriteChannel();
        ASSERT_TRUE(transform.waitForFinished(30000));
        const QStringList lonlat = QString(transform.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
        ASSERT_GE(lonlat.size(), 2);
        const QStringList values =
            QString(fixtures::run_program("gdallocationinfo", {"-wgs84", "-valonly", mbtiles, lonlat[0], lonlat[1]}))
                .split(u'\n', Qt::SkipEmptyParts);
        // One value is printed per band, so fewer than three lines mean that no colour was read at
        // that place. A failed ASSERT here leaves this helper, not the test that called it.
        ASSERT_GE(values.size(), 3) << x << "," << y;
        const fixtures::Rgb expected = fixtures::fixture_colour(x, y, 400, 300);
        // The tolerances absorb the resampling from the PDF to the tile grid; blue is allowed a
        // wider one, 40 against 24.
        EXPECT_NEAR(values[0].toInt(), expected.r, 24) << "red at " << x << "," << y;
        EXPECT_NEAR(values[1].toInt(), expected.g, 24) << "green at " << x << "," << y;
        EXPECT_NEAR(values[2].toInt(), expected.b, 40) << "blue at " << x << "," << y;
    }
}

// The estimate made before the run, level by level, against the tiles the run wrote.
void expect_estimate_matches_the_tiles(const MapEstimate& estimate, const QString& mbtiles) {
    // Both sides become "zoom|count" strings in order of zoom, so one comparison covers the set of
    // levels and the count of each. A level estimated at zero tiles would also fail, since GROUP
    // BY gives no row for a level that has none.
    QStringList estimated;
    for (const LevelEstimate& level : estimate.levels)
        estimated << QString("%1|%2").arg(level.zoom).arg(level.tiles);
    EXPECT_EQ(estimated, query(mbtiles, "SELECT zoom_level, count(*) FROM tiles GROUP BY zoom_level ORDER BY 1"));
}


// Points of UTM 31N in WGS84 degrees, through gdaltransform.
std::vector<std::pair<double, double>> utm_to_degrees(const std::vector<std::pair<double, double>>& points) {
    // All the points go through one run of the tool, a line each, and come back in the same order.
    // The coordinates are written with fixed decimals, never with an exponent. If a line is lost
    // the size check fails without stopping the test, so a caller that indexes the result must
    // look at its size first.
    QProcess transform;
    transform.start("gdaltransform", {"-s_srs", "EPSG:32631", "-t_srs", "EPSG:4326"});
    for (const auto& [x, y] : points)
        transform.write(QString::asprintf("%.6f %.6f\n", x, y).toLatin1());
    transform.closeWriteChannel();
    EXPECT_TRUE(transform.waitForFinished(30000));
    std::vector<std::pair<double, double>> degrees;
    for (const QString& line : QString(transform.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList lonlat = line.split(u' ', Qt::SkipEmptyParts);
        if (lonlat.size() >= 2)
            degrees.emplace_back(lonlat[0].toDouble(), lonlat[1].toDouble());
    }
    EXPECT_EQ(degrees.size(), points.size());
    return degrees;
}

// The converted map at a point of UTM 31N, as GDAL reads it at the deepest level: red,
// green, blue and alpha; nothing where no tile holds the point.
std::array<int, 4> map_value_at(const QString& mbtiles, double x, double y) {
    // The result is all zeros both for a transparent pixel and for a place without a tile, so an
    // alpha of 0 reads as "nothing is shown here" and a test need not know which of the two the
    // tiler produced. Tests pair it with points where the alpha must be 255.
    const auto degrees = utm_to_degrees({{x, y}});
    if (degrees.empty())
        return {};
    QProcess locate;
    // BAND_COUNT=4 makes GDAL open the tiles as red, green, blue and alpha, so the fourth value
    // exists whatever the tiles hold. Nine decimals of a degree keep the point well within a
    // millimetre of the one asked for.
    locate.start("gdallocationinfo", {"-oo", "BAND_COUNT=4", "-wgs84", "-valonly", mbtiles,
                                      QString::number(degrees[0].first, 'f', 9),
                                      QString::number(degrees[0].second, 'f', 9)});
    EXPECT_TRUE(locate.waitForFinished(30000));
    const QStringList values = QString(locate.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    if (locate.exitCode() != 0 || values.size() < 4)
        return {}; // off the map's tiles
    return {values[0].toInt(), values[1].toInt(), values[2].toInt(), values[3].toInt()};
}

} // namespace

// The reference run: it pins the order and wording of the log by index, the progress, the metadata
// and the cleaning. A line added to or removed from the job's log shifts the indexes used below,
// and has to be followed here.
TEST(JobWithGdal, GeographicGeoPdfEndToEnd) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "zone nord.pdf", Georef::Geographic);
    const QString out = dir.filePath("zone nord.mbtiles");
    LogLines log;
    GeoPDFTileConverterBackend job(pdf, out, 12, 16, 2, true, log.sink());
    job.tiler = TilingEngine::Gdal2tiles;
    std::vector<ProgressReport> reports;
    job.progress_fn = [&](const ProgressReport& report) { reports.push_back(report); };
    // The path is kept aside to be looked up again once the job has finished. The folder must
    // exist already, before the run, because the constructor makes it.
    const QString temp = job.temp_dir;
    ASSERT_TRUE(QFileInfo(temp).isDir());
    EXPECT_TRUE(QFileInfo(temp).fileName().startsWith("morvelan_conv_"));
    const std::exception_ptr failure = run_job(job);
    ASSERT_FALSE(failure) << failure_trace(failure).toStdString() << "\n" << log.lines.join('\n').toStdString();

    const QString rule(60, u'=');
    EXPECT_EQ(log.lines.mid(0, 7),
              QStringList({"INFO|" + rule, "STEP|  MORVELAN - GeoPDF → MBTiles Backend", "INFO|" + rule,
                           "INFO|  Source : zone nord.pdf", "INFO|  Sortie : zone nord.mbtiles",
                           "INFO|  Zoom   : 12 - 16", "INFO|" + rule}));
    // The estimate: a summary, a line per level, the total, the size and the native zoom.
    ASSERT_TRUE(job.estimate());
    EXPECT_EQ(log.lines.value(7), "INFO|Estimation : " + estimate_summary(*job.estimate()));
    QStringList estimate_lines = estimate_report_lines(*job.estimate());
    // Replacing the empty match at the start of each string puts the level in front of it, as the
    // log records it.
    estimate_lines.replaceInStrings(QRegularExpression("^"), "INFO|");
    EXPECT_EQ(estimate_lines.size(), 5 + 4)
        << "a line per level of 12 to 16, the total, the size, the native zoom, the temporary disk";
    // The indexes add up: seven header lines (0 to 6), the summary at 7, nine estimate lines (five
    // levels and four others) at 8 to 16, then four extraction lines at 17 to 20. What follows,
    // from 21, is taken as the rest.
    EXPECT_EQ(log.lines.mid(8, 9), estimate_lines);
    EXPECT_EQ(estimate_lines.value(0).left(16), "INFO|  Zoom 12 :");
    EXPECT_EQ(log.lines.mid(17, 4),
              QStringList({"STEP|Étape 1/3 - Extraction du raster", "INFO|  Bounds: 2.3,48.84,2.34,48.87",
                           "INFO|  Rendu MuPDF (mutool)...", "SUCCESS|  ✅ Raster extrait"}));
    expect_estimate_matches_the_tiles(*job.estimate(), out);
    // Progress through the phases in order, the whole never going back, up to 100 %.
    ASSERT_GE(reports.size(), 4u);
    // Reports are compared in pairs: neither the phase number nor the overall percentage may go
    // down. This relies on the values of ProgressPhase being declared in the order the phases run.
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(int(reports[i].phase), int(reports[i - 1].phase)) << i;
        EXPECT_GE(reports[i].total_percent, reports[i - 1].total_percent) << i;
    }
    // The check on pairs alone would let a phase be skipped, so each of the four is looked for by
    // itself.
    for (const ProgressPhase phase : {ProgressPhase::Extraction, ProgressPhase::BaseTiles,
                                      ProgressPhase::OverviewTiles, ProgressPhase::Writer})
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const auto& r) { return r.phase == phase; }))
            << phase_name(phase).toStdString();
    EXPECT_EQ(reports.back().total_percent, 100);
    // The rest is checked from both ends, the first lines by index and the last four counted back
    // from the end, since the number of lines the tiler logs in between is not fixed.
    const QStringList rest = log.lines.mid(21);
    ASSERT_GE(rest.size(), 9) << log.lines.join('\n').toStdString();
    EXPECT_EQ(rest[0], "STEP|Étape 2/3 - Génération des tuiles");
    EXPECT_TRUE(rest[1].startsWith("INFO|  Python : ")) << rest[1].toStdString();
    EXPECT_EQ(rest[2], "INFO|  Tentative 1 : gdal2tiles (-p mercator)");
    EXPECT_TRUE(rest[3].startsWith("INFO|  Sortie : "));
    EXPECT_FALSE(log.contains("INFO|  Tentative 2 : sans --processes"));
    EXPECT_EQ(rest.last(1), QStringList({"SUCCESS|  ✅ Tempory cleaned"}));
    EXPECT_EQ(rest[rest.size() - 2], "INFO|Nettoyage...");
    EXPECT_TRUE(rest[rest.size() - 3].startsWith("SUCCESS|  ✅ MBTiles créé: "));
    EXPECT_EQ(rest[rest.size() - 4], "STEP|Étape 3/3 - Création MBTiles");

    // Ordering by rowid checks the order of insertion as well as the values. The name has the
    // space of the file name turned into an underscore. The centre is the middle of the bounds,
    // (2.30 + 2.34) / 2 = 2.32 and (48.84 + 48.87) / 2 = 48.855, followed by the lowest zoom.
    EXPECT_EQ(query(out, "SELECT name, value FROM metadata ORDER BY rowid"),
              QStringList({"name|Morvelan_zone_nord", "description|Carte mission DJI Matrice 4T",
                           "type|baselayer", "version|1.0", "format|png", "scheme|tms",
                           "bounds|2.300000,48.840000,2.340000,48.870000", "center|2.320000,48.855000,12",
                           "minzoom|12", "maxzoom|16", "generator|Morvelan_GeoPDF_Converter"}));
    // The same bounds once more, this time against what GDAL reads from the PDF itself rather than
    // against a literal.
    EXPECT_EQ(query(out, "SELECT value FROM metadata WHERE name = 'bounds'"), QStringList{wgs84_bounds_text(pdf)});
    EXPECT_EQ(query(out, "SELECT min(zoom_level), max(zoom_level) FROM tiles"), QStringList{"12|16"});
    // A PNG file starts with one byte that is not text, then the letters PNG. SQLite counts from
    // 1, so three bytes from position 2 are those letters. The count is of tiles that lack them.
    EXPECT_EQ(query(out, "SELECT count(*) FROM tiles WHERE CAST(substr(tile_data, 2, 3) AS TEXT) <> 'PNG'"), QStringList{"0"});

    EXPECT_TRUE(QString(fixtures::run_program("gdalinfo", {out})).startsWith("Driver: MBTiles/MBTiles"));
    expect_tiles_where_the_source_says(pdf, out);

    EXPECT_FALSE(QFileInfo::exists(temp));
    // The listing takes in hidden files, so a database journal or a temporary file left beside the
    // map would fail this.
    EXPECT_EQ(files_in(dir.path()), QStringList({"zone nord.mbtiles", "zone nord.pdf"}));
}

// The log keeps the bounds in the source's own metres while the metadata must hold degrees. The
// sheet is 450800 - 448000 = 2800 m by 5411000 - 5408900 = 2100 m, that is 400 x 300 pixels of 7
// m, the figures from which later tests work out their sample points.
TEST(JobWithGdal, ProjectedGeoPdfIsReprojectedWithBoundsInDegrees) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "utm.pdf", Georef::Projected);
    const QString out = dir.filePath("utm.mbtiles");
    LogLines log;
    GeoPDFTileConverterBackend job(pdf, out, 12, 16, 2, true, log.sink());
    const std::exception_ptr failure = run_job(job);
    ASSERT_FALSE(failure) << failure_trace(failure).toStdString() << "\n" << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.contains("INFO|  Bounds: 448000.0,5408900.0,450800.0,5411000.0"));
    EXPECT_EQ(query(out, "SELECT value FROM metadata WHERE name = 'bounds'"), QStringList{wgs84_bounds_text(pdf)});
    EXPECT_TRUE(QString(fixtures::run_program("gdalinfo", {out})).startsWith("Driver: MBTiles/MBTiles"));
    expect_tiles_where_the_source_says(pdf, out);
    ASSERT_TRUE(job.estimate());
    expect_estimate_matches_the_tiles(*job.estimate(), out);
}

// A sheet small for its zoom range makes few tiles, and that is a whole map.
// Every kind of sheet lands where its map says, whichever renderer draws the page.
TEST(JobWithGdal, EveryFixtureLandsRightWithEitherRenderer) {
    // Eight conversions, two renderers by four kinds of georeferencing. Each has a temporary
    // folder of its own, so one case cannot be passed by the map another one left.
    for (const PageRendering renderer : {PageRendering::Mutool, PageRendering::Gdal}) {
        for (const Georef georef : {Georef::Geographic, Georef::Projected, Georef::Lambert, Georef::Rotated}) {
            SCOPED_TRACE(QString("%1, georef %2").arg(page_rendering_name(renderer)).arg(int(georef)).toStdString());
            QTemporaryDir dir;
            const QString pdf = make_geopdf(dir.path(), "carte.pdf", georef);
            const QString out = dir.filePath("carte.mbtiles");
            LogLines log;
            GeoPDFTileConverterBackend job(pdf, out, 12, 15, 2, true, log.sink());
            job.renderer = renderer;
            const std::exception_ptr failure = run_job(job);
            ASSERT_FALSE(failure) << failure_trace(failure).toStdString();
            // The line logged at the start of the render shows that the renderer asked for was the
            // one started.
            EXPECT_TRUE(log.contains(renderer == PageRendering::Mutool ? "INFO|  Rendu MuPDF (mutool)..."
                                                                       : "INFO|  Extraction GDAL..."));
            expect_tiles_where_the_source_says(pdf, out);
            ASSERT_TRUE(job.estimate());
            expect_estimate_matches_the_tiles(*job.estimate(), out);
        }
    }
}

TEST(JobWithGdal, SmallSheetWithFewTilesConverts) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "petite.pdf", Georef::Projected);
    const QString out = dir.filePath("petite.mbtiles");
    LogLines log;
    GeoPDFTileConverterBackend job(pdf, out, 12, 13, 2, true, log.sink());
    const std::exception_ptr failure = run_job(job);
    ASSERT_FALSE(failure) << failure_trace(failure).toStdString() << "\n" << log.lines.join('\n').toStdString();
    ASSERT_TRUE(job.estimate());
    // This guards the fixture as much as the job: with more than ten tiles the sheet would no
    // longer be a small one, and the test would pass without showing anything.
    EXPECT_LE(job.estimate()->tiles, 10) << "a sheet the old threshold of eleven tiles refused";
    expect_estimate_matches_the_tiles(*job.estimate(), out);
}

// The raster keeps the source's own geotransform at 300 dpi, rotation included, and a
// rotated map's tiles land where the map says.
TEST(JobWithGdal, RasterKeepsTheSourcesGeotransformAndRotatedMapsLandRight) {
    for (const Georef georef : {Georef::Geographic, Georef::Projected, Georef::Rotated}) {
        QTemporaryDir dir;
        const QString pdf = make_geopdf(dir.path(), "carte.pdf", georef);
        // The source is read at 300 dpi because the size and the geotransform of a PDF depend on
        // the resolution GDAL opens it at; at another one neither could equal the raster's.
        const auto source = nlohmann::json::parse(
            fixtures::run_program("gdalinfo", {"-json", "--config", "GDAL_PDF_DPI", "300", pdf}).toStdString());
        LogLines log;
        GeoPDFTileConverterBackend job(pdf, dir.filePath("carte.mbtiles"), 12, 16, 2, true, log.sink());
        // GDAL's route, in small bands, so that the page is rendered in several rounds of two.
        job.renderer = PageRendering::Gdal;
        // A page of 400 x 300 points is about 1667 x 1250 pixels at 300 dpi, some 2.1 million, so
        // a limit of 300000 pixels a strip makes several strips where a larger limit could let the
        // page through in one.
        job.gdal_render_limits.max_strip_pixels = 300000;
        // The extraction is called directly, without run_job, so that its raster can be examined
        // before it is deleted. The cleaning that run_job would bring about is therefore done by
        // hand at the end of each round.
        const QString tiff = job._extract_raster();
        const auto raster =
            nlohmann::json::parse(fixtures::run_program("gdalinfo", {"-json", "-checksum", tiff}).toStdString());
        ASSERT_EQ(raster["geoTransform"].size(), 6u);
        // All six elements are compared: the origin, the pixel size and the two rotation terms, at
        // indexes 2 and 4. An error in the last two would show on the rotated sheet.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(raster["geoTransform"][i].get<double>(), source["geoTransform"][i].get<double>(), 1e-9)
                << int(georef) << " element " << i;
        EXPECT_EQ(raster["size"], source["size"]) << int(georef);
        // The same system, however each format writes it out: the same EPSG code.
        auto code = [](const nlohmann::json& report) {
            // In WKT2 the identifier of the whole system comes last, after those of its parts, so
            // the text from the last "ID[" on is its code. The full texts may differ between a PDF
            // and a TIFF that describe the same system.
            const QString wkt = QString::fromStdString(report["coordinateSystem"]["wkt"].get<std::string>());
            return wkt.mid(wkt.lastIndexOf("ID["));
        };
        EXPECT_EQ(code(raster), code(source)) << int(georef);
        // The bands put together are the page rendered whole, pixel for pixel.
        const QString whole = dir.filePath("entier.tif");
        // The reference is a single render of the whole page by the same tool at the same
        // resolution. Any seam, gap or shift between the strips would change a band's checksum.
        fixtures::run_program("gdal_translate", {"-q", "--config", "GDAL_PDF_DPI", "300", pdf, whole});
        const auto reference =
            nlohmann::json::parse(fixtures::run_program("gdalinfo", {"-json", "-checksum", whole}).toStdString());
        for (int band = 0; band < 3; ++band)
            EXPECT_EQ(raster["bands"][band]["checksum"], reference["bands"][band]["checksum"])
                << int(georef) << " band " << band;
        // The strips of an upright page are joined by a VRT file; a rotated page must come back as
        // a file of another kind.
        EXPECT_EQ(tiff.endsWith(".vrt"), georef != Georef::Rotated) << tiff.toStdString();
        if (georef == Georef::Rotated) {
            EXPECT_GT(std::abs(raster["geoTransform"][2].get<double>()), 0.01) << "the rotation is kept";
            // The first job is done with, and a second one with the default renderer and limits
            // makes the complete map. From here to the end of the block, the name "whole" is that
            // job and hides the path of the reference raster.
            job._cleanup();
            GeoPDFTileConverterBackend whole(pdf, dir.filePath("carte.mbtiles"), 12, 16, 2, true, log.sink());
            // gdal2tiles writes the rotated map's transparent corners too: every tile
            // the estimate counts.
            whole.tiler = TilingEngine::Gdal2tiles;
            const std::exception_ptr failure = run_job(whole);
            ASSERT_FALSE(failure) << failure_trace(failure).toStdString();
            expect_tiles_where_the_source_says(pdf, dir.filePath("carte.mbtiles"));
            ASSERT_TRUE(whole.estimate());
            expect_estimate_matches_the_tiles(*whole.estimate(), dir.filePath("carte.mbtiles"));
        } else {
            job._cleanup();
        }
    }
}

// On a page whose sizes in points are not whole (230.4 x 172.8), where Poppler puts a
// picture one pixel aside in some requests, GDAL's bands are still the page rendered
// whole, pixel for pixel.
TEST(JobWithGdal, GdalBandsAreThePageRenderedWholeOnAnyPageSize) {
    QTemporaryDir dir;
    // The sizes follow from the resolution: 400 pixels at 125 dpi are 400 / 125 x 72 = 230.4
    // points, and 300 are 172.8. At 300 dpi the page is 960 x 720 pixels, which is twenty bands of
    // 48 columns.
    const QString pdf = fixtures::make_geopdf_at_dpi(dir.path(), "carte.pdf", 125);
    LogLines log;
    GeoPDFTileConverterBackend job(pdf, dir.filePath("carte.mbtiles"), 12, 16, 2, true, log.sink());
    job.renderer = PageRendering::Gdal;
    job.gdal_render_limits.max_strip_pixels = 720 * 40; // some twenty bands of 48 columns
    const QString mosaic = job._extract_raster();
    ASSERT_TRUE(mosaic.endsWith(".vrt")) << mosaic.toStdString();
    // The band files are counted in the job's temporary folder, so this has to come before the
    // cleaning. The floor of 16 proves that the page was cut into many bands without fixing their
    // exact width.
    EXPECT_GE(QDir(job.temp_dir).entryList({"carte_raster_*.tif"}, QDir::Files).size(), 16);
    const QString whole = dir.filePath("entier.tif");
    fixtures::run_program("gdal_translate", {"-q", "--config", "GDAL_PDF_DPI", "300", pdf, whole});
    // The three colour bands are compared as one vector. The mosaic and the single render must
    // agree on each.
    auto checksums = [](const QString& raster) {
        const auto report =
            nlohmann::json::parse(fixtures::run_program("gdalinfo", {"-json", "-checksum", raster}).toStdString());
        return std::vector<int>{report["bands"][0]["checksum"], report["bands"][1]["checksum"],
                                report["bands"][2]["checksum"]};
    };
    EXPECT_EQ(checksums(mosaic), checksums(whole));
    job._cleanup();
}

// The refusal must come with its cause in the trace, leave pdf_bounds empty, clean up as after any
// failure and spare the earlier map. A sheet without georeferencing has no place on the map, so
// there would be nothing to cut into tiles.
TEST(JobWithGdal, UngeoreferencedPdfIsRefusedBeforeRendering) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "scan.pdf", Georef::None);
    const QString out = dir.filePath("scan.mbtiles");
    fixtures::write_file(out, "carte précédente");
    LogLines log;
    GeoPDFTileConverterBackend job(pdf, out, 12, 18, 4, true, log.sink());
    const std::exception_ptr failure = run_job(job);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure_message(failure), "Impossible d'extraire les coordonnées: PDF sans géoréférencement");
    EXPECT_TRUE(failure_trace(failure).contains("causée par")) << failure_trace(failure).toStdString();
    EXPECT_FALSE(log.contains("INFO|  Extraction GDAL..."));
    EXPECT_EQ(log.lines.last(2), QStringList({"INFO|Nettoyage...", "SUCCESS|  ✅ Tempory cleaned"}));
    EXPECT_EQ(fixtures::read_file(out), QByteArray("carte précédente"));
    EXPECT_FALSE(job.pdf_bounds());

    // A document of several pages, none georeferenced: refused before any line says which
    // page is converted.
    const QString atlas = dir.filePath("atlas.pdf");
    // Merging the same scan three times gives a document of three pages, none of them
    // georeferenced.
    run_program("mutool", {"merge", "-o", atlas, pdf, pdf, pdf});
    LogLines atlas_log;
    GeoPDFTileConverterBackend atlas_job(atlas, dir.filePath("atlas.mbtiles"), 12, 18, 4, true, atlas_log.sink());
    const std::exception_ptr refused = run_job(atlas_job);
    ASSERT_TRUE(refused);
    EXPECT_EQ(failure_message(refused), "Impossible d'extraire les coordonnées: PDF sans géoréférencement");
    // With no page fit for conversion, a line naming the one converted would contradict the
    // refusal that follows.
    EXPECT_FALSE(atlas_log.lines.join('\n').contains("convertie")) << atlas_log.lines.join('\n').toStdString();
}

TEST(JobWithGdal, OutputNamingTheSourceIsRefused) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
    const QByteArray before = fixtures::read_file(pdf);
    // The second path names the source by a detour through "sous", a folder this test does not
    // create. The two are therefore different as text, and the file system could not follow the
    // detour either: the path has to be simplified before it is compared.
    for (const QString& output : {pdf, dir.filePath("./sous/../carte.pdf")}) {
        LogLines log;
        GeoPDFTileConverterBackend job(pdf, output, 12, 14, 4, true, log.sink());
        const std::exception_ptr failure = run_job(job);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure_message(failure), "Le fichier de sortie doit être différent du fichier source.");
        EXPECT_FALSE(log.contains("STEP|Étape 1/3 - Extraction du raster"));
        // The bytes are compared, not just the existence of the file: writing a database over the
        // PDF would destroy the user's source.
        EXPECT_EQ(fixtures::read_file(pdf), before);
    }
}

// A stop ends the running tool at once, then the job cleans up as for any failure;
// with either renderer.
TEST(JobWithGdal, StopRequestedDuringExtractionEndsTheRender) {
    // Each renderer is paired with the line it logs as it starts, which is the signal used below
    // to ask for the stop.
    for (const auto& [renderer, started] : {std::pair(PageRendering::Mutool, "  Rendu MuPDF (mutool)..."),
                                            std::pair(PageRendering::Gdal, "  Extraction GDAL...")}) {
        SCOPED_TRACE(started);
        QTemporaryDir dir;
        const QString pdf = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
        const QString out = dir.filePath("carte.mbtiles");
        fixtures::write_file(out, "ancienne carte");
        LogLines log;
        GeoPDFTileConverterBackend job(pdf, out, 12, 14, 4, true, log.sink());
        job.renderer = renderer;
        // The flag is raised from within the logging of the start line, so the stop is already
        // requested when the render is about to run or has just begun. The absence of the success
        // line then shows that the raster was not finished first.
        log.on_line = [&, started = QString(started)](const QString& message) {
            if (message == started)
                job.stop_flag->store(true);
        };
        const std::exception_ptr failure = run_job(job);
        ASSERT_TRUE(failure);
        // Only a StopError is accepted: another exception passes through the inner catch and fails
        // the check. This is how a stop asked for by the user is told apart from a real failure.
        EXPECT_NO_THROW(try { std::rethrow_exception(failure); } catch (const StopError&) {});
        EXPECT_EQ(failure_message(failure), "Conversion arrêtée");
        EXPECT_FALSE(log.contains("SUCCESS|  ✅ Raster extrait"));
        EXPECT_FALSE(log.contains("STEP|Étape 2/3 - Génération des tuiles"));
        EXPECT_EQ(log.lines.last(2), QStringList({"INFO|Nettoyage...", "SUCCESS|  ✅ Tempory cleaned"}));
        EXPECT_EQ(fixtures::read_file(out), QByteArray("ancienne carte"));
    }
}

// The processes still running whose command line names `text`.
QStringList processes_naming(const QString& text) {
    QStringList found;
    // Linux gives each process a folder named by its number in /proc, among others such as "sys";
    // toInt sorts them out. A process that ends during the walk has no cmdline to open any more
    // and is passed over.
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toInt(&number);
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!number || !cmdline.open(QIODevice::ReadOnly))
            continue;
        QByteArray command = cmdline.readAll();
        // The arguments in cmdline are separated by null bytes. Spaces in their place make the
        // line readable in a failure message.
        command.replace('\0', ' ');
        QFile stat("/proc/" + pid + "/stat");
        const QByteArray state = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        // The stat line reads like "4312 (python3) S 1 ...". The name in parentheses may itself
        // hold spaces or a parenthesis, so the state is found from the last ")": two characters
        // further on. Z is a process that has ended and waits to be collected by its parent; a
        // stat that could not be read counts as ended too.
        const qsizetype name_end = state.lastIndexOf(')');
        const bool ended = name_end < 0 || state.mid(name_end + 2, 1) == "Z";
        if (command.contains(text.toUtf8()) && !ended)
            found << pid + ": " + QString::fromUtf8(command);
    }
    return found;
}

bool holds_a_png(const QString& folder) {
    // The search stops at the first match, which keeps the repeated calls cheap while the tiler
    // fills the folder. A folder that does not exist yet gives false.
    QDirIterator it(folder, {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext();
}

// A stop while gdal2tiles works ends it and its worker processes, without waiting for the
// tiles to be done.
TEST(JobWithGdal, StopDuringTheTilerEndsItAndItsWorkers) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
    const QString out = dir.filePath("carte.mbtiles");
    fixtures::write_file(out, "ancienne carte");
    LogLines log;
    // Zoom 19 gives the tiler enough work to be still running when the stop comes. With a shallow
    // range it could finish first, and the test would then say nothing about ending it.
    GeoPDFTileConverterBackend job(pdf, out, 12, 19, 2, true, log.sink());
    job.tiler = TilingEngine::Gdal2tiles;
    const QString temp = job.temp_dir;
    std::thread stopper;
    // The wait happens in a thread of its own, because the handler runs inside the job's logging
    // call: waiting here would hold back the very tiles that are waited for. The line must come
    // just once, as assigning to a std::thread that is still joinable terminates the program.
    log.on_line = [&](const QString& message) {
        if (!message.startsWith("  Tentative 1 : gdal2tiles"))
            return;
        stopper = std::thread([&] {
            // Once the first tiles are written, the tiler's workers are at work.
            for (int i = 0; i < 1200 && !holds_a_png(temp + "/tiles"); ++i)
                QThread::msleep(25);
            job.stop_flag->store(true);
        });
    };
    const std::exception_ptr failure = run_job(job);
    // The thread is joined before any assertion that could leave the test, since destroying a
    // joinable std::thread terminates the program and this one uses local variables. If the job
    // failed before the tiler started, there is no thread to join.
    if (stopper.joinable())
        stopper.join();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure_message(failure), "Conversion arrêtée") << log.lines.join('\n').toStdString();
    EXPECT_FALSE(log.lines.join('\n').contains("tuiles générées")) << "the tiler did not run to its end";
    // The tiler is given paths inside the temporary folder, whose name belongs to this job alone,
    // so a command line that holds it points to a process of this run.
    EXPECT_EQ(processes_naming(temp), QStringList());
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(fixtures::read_file(out), QByteArray("ancienne carte"));
}

TEST(JobWithGdal, FullDiskKeepsTheEarlierMapAndLeavesNoTemporaryFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
    const QString small = dir.filePath("petit disque");
    QDir().mkpath(small);
    if (::mount("tmpfs", small.toUtf8(), "tmpfs", 0, "size=96k") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    const QString out = QDir(small).filePath("carte.mbtiles");
    // Leaves about 32 KiB: less than the new database needs.
    const QByteArray earlier(64 * 1024, 'M');
    fixtures::write_file(out, earlier);

    LogLines log;
    GeoPDFTileConverterBackend job(pdf, out, 12, 16, 2, true, log.sink());
    job.allow_low_space = true; // past the check of the disk: the writer meets it full
    const std::exception_ptr failure = run_job(job);
    const QByteArray after = fixtures::read_file(out);
    const QStringList left = files_in(small);
    ::umount(small.toUtf8());

    ASSERT_TRUE(failure) << "the database should not fit in 96 KiB";
    EXPECT_TRUE(failure_message(failure).contains("SQLite")) << failure_message(failure).toStdString();
    EXPECT_EQ(after, earlier);
    EXPECT_EQ(left, QStringList{"carte.mbtiles"});
}

// A sheet cut to its neatline, with either engine: inside it the map keeps its colours
// and is opaque up to the edge, the collar (the image outside the neatline and the white
// margin) is transparent or has no tile, the bounds are the neatline's extent in degrees
// and the estimate counts the cut map's tiles.
TEST(JobWithGdal, CollarCroppedToTheNeatline) {
    struct Sheet {
        const char* what;
        // margin is the white paper around the image, inset the distance by which the neatline
        // lies inside the image. With an inset of 0 the neatline is the image's own edge.
        int margin, inset;
        std::vector<std::pair<double, double>> neatline; // corners in UTM 31N, in order
        bool injected;                                   // a neatline GDAL's writer cannot make
    };
    // The corners run north-west, north-east, south-east, south-west, that is clockwise. The check
    // on the edges below works out the direction for itself, so a sheet may list them either way
    // round.
    auto rectangle = [](int inset) {
        const auto [w, s, e, n] = collared_neatline(inset);
        return std::vector<std::pair<double, double>>{{w, n}, {e, n}, {e, s}, {w, s}};
    };
    const Sheet sheets[] = {
        {"a white margin", 60, 0, rectangle(0), false},
        {"a neatline inside the image", 30, 60, rectangle(60), false},
        {"a skewed neatline", 30, 0, {{448300, 5410700}, {450500, 5410800}, {450400, 5409200}, {448400, 5409150}}, true},
    };
    for (const Sheet& sheet : sheets) {
        for (const TilingEngine engine : {TilingEngine::Gdal, TilingEngine::Gdal2tiles}) {
            const std::string label = std::string(sheet.what) + (engine == TilingEngine::Gdal ? ", gdal" : ", gdal2tiles");
            QTemporaryDir dir;
            const QString pdf = make_collared_geopdf(dir.path(), "feuille.pdf", sheet.margin, sheet.inset);
            FakeTools tools;
            if (sheet.injected) {
                // A WKT ring has to end on its first corner. The loop writes each corner with a
                // comma after it, and the line that follows repeats corner 0 and closes the
                // polygon.
                QString wkt = "POLYGON ((";
                for (const auto& [x, y] : sheet.neatline)
                    wkt += QString::asprintf("%.0f %.0f,", x, y);
                wkt += QString::asprintf("%.0f %.0f))", sheet.neatline[0].first, sheet.neatline[0].second);
                fake_neatline(tools, QStringLiteral("\"NEATLINE\": \"%1\"").arg(wkt));
            }
            const QString out = dir.filePath("feuille.mbtiles");
            LogLines log;
            GeoPDFTileConverterBackend job(pdf, out, 12, 16, 2, true, log.sink());
            job.tiler = engine;
            job.crop_collar = true;
            const std::exception_ptr failure = run_job(job);
            ASSERT_FALSE(failure) << label << ": " << failure_trace(failure).toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("INFO|Cadre de la carte : les tuiles sont coupées au cadre (NEATLINE)")))
                << label;

            // The map's colours inside.
            const std::array<int, 4> centre = map_value_at(out, 448000 + 220.5 * 7, 5411000 - 140.5 * 7);
            const Rgb expected = fixture_colour(220, 140, 400, 300);
            EXPECT_EQ(centre[3], 255) << label;
            EXPECT_NEAR(centre[0], expected.r, 24) << label;
            EXPECT_NEAR(centre[1], expected.g, 24) << label;
            EXPECT_NEAR(centre[2], expected.b, 40) << label;
            // 40 m either side of each edge's middle: opaque inside, transparent outside.
            double area = 0;
            // The shoelace sum gives twice the signed area, negative for a ring that runs
            // clockwise with north up. Only its sign is used, to tell which side of an edge is the
            // inside.
            for (size_t i = 0; i < sheet.neatline.size(); ++i) {
                const auto& [ax, ay] = sheet.neatline[i];
                const auto& [bx, by] = sheet.neatline[(i + 1) % sheet.neatline.size()];
                area += ax * by - bx * ay;
            }
            for (size_t i = 0; i < sheet.neatline.size(); ++i) {
                const auto& [ax, ay] = sheet.neatline[i];
                const auto& [bx, by] = sheet.neatline[(i + 1) % sheet.neatline.size()];
                const double length = std::hypot(bx - ax, by - ay);
                // Inward: to the right of a clockwise ring, to the left of the other.
                const double side = area < 0 ? 1 : -1;
                // The edge turned by a quarter and brought to a length of 1. On a clockwise ring
                // the northern edge runs east, so by - ay = 0 and bx - ax = length: the result is
                // (0, -1), south, into the sheet.
                const double nx = side * (by - ay) / length, ny = -side * (bx - ax) / length;
                const double mx = (ax + bx) / 2, my = (ay + by) / 2;
                // 40 m are nearly six source pixels of 7 m, enough for the blur of resampling
                // along the cut not to reach the points tested. The middle of each edge is used so
                // that the neighbouring edges stay far away, also on the skewed sheet.
                EXPECT_EQ(map_value_at(out, mx + 40 * nx, my + 40 * ny)[3], 255) << label << ", inside edge " << i;
                EXPECT_EQ(map_value_at(out, mx - 40 * nx, my - 40 * ny)[3], 0) << label << ", outside edge " << i;
            }
            // 100 m west and 100 m north of the image's corner.
            EXPECT_EQ(map_value_at(out, 447900, 5411100)[3], 0) << label << ", in the margin";

            // The bounds: the neatline's extent in degrees, to the sixth decimal.
            const auto corners = utm_to_degrees(sheet.neatline);
            double w = 1e9, s = 1e9, e = -1e9, n = -1e9;
            for (const auto& [lon, lat] : corners) {
                w = std::min(w, lon), e = std::max(e, lon), s = std::min(s, lat), n = std::max(n, lat);
            }
            // A missing row becomes an empty string, which splits into one part, so the size check
            // reports it before the four numbers are read.
            const QStringList bounds = query(out, "SELECT value FROM metadata WHERE name = 'bounds'").value(0).split(u',');
            ASSERT_EQ(bounds.size(), 4) << label;
            // West, south, east, north, the order of MBTiles bounds. The tolerance is one unit of
            // the sixth decimal, the last one written, and a little more for the rounding.
            const double want[] = {w, s, e, n};
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(bounds[i].toDouble(), want[i], 1.01e-6) << label << ", bound " << i;
            ASSERT_TRUE(job.estimate()) << label;
            expect_estimate_matches_the_tiles(*job.estimate(), out);
        }
    }
}

namespace {

// How a test converts a source.
struct Conversion {
    PageRendering renderer = PageRendering::Mutool;
    TilingEngine engine = TilingEngine::Gdal;
    bool crop = false;
    int max_zoom = 15;
    std::optional<QStringList> layers_off = std::nullopt;
    int min_zoom = 12;
    bool compact = false;
};

// The log of a conversion of `pdf` to `out`; a failure fails the test.
LogLines conversion_log(const QString& pdf, const QString& out, const Conversion& how = {}) {
    LogLines log;
    GeoPDFTileConverterBackend job(pdf, out, how.min_zoom, how.max_zoom, 2, true, log.sink());
    job.renderer = how.renderer;
    job.tiler = how.engine;
    job.crop_collar = how.crop;
    job.layers_off = how.layers_off;
    job.compact = how.compact;
    const std::exception_ptr failure = run_job(job);
    EXPECT_FALSE(failure) << failure_trace(failure).toStdString();
    return log;
}

// The same, cut to its collar.
LogLines cropped_conversion(const QString& pdf, const QString& out, PageRendering renderer = PageRendering::Mutool,
                            TilingEngine engine = TilingEngine::Gdal) {
    return conversion_log(pdf, out, {.renderer = renderer, .engine = engine, .crop = true});
}

} // namespace

// A layout exporter's page: its frame's corners crosswise (a NEATLINE that crosses
// itself), an inset on the map. Cropped to the frame, with the inset left out, whichever
// renderer draws it and whichever engine cuts it.
TEST(JobWithGdal, LayoutPageCroppedToItsCrossedFrameWithTheInsetLeftOut) {
    QTemporaryDir dir;
    const QString pdf = make_layout_geopdf(dir.path(), "mise en page.pdf");
    const struct {
        const char* what;
        PageRendering renderer;
        TilingEngine engine;
    } cases[] = {
        {"MuPDF", PageRendering::Mutool, TilingEngine::Gdal},
        {"GDAL", PageRendering::Gdal, TilingEngine::Gdal},
        {"MuPDF, gdal2tiles", PageRendering::Mutool, TilingEngine::Gdal2tiles},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The position of the case in the array names its file, so each conversion writes a new
        // map and none is read in place of another.
        const QString out = dir.filePath(QString("%1.mbtiles").arg(&c - cases));
        const LogLines log = cropped_conversion(pdf, out, c.renderer, c.engine);
        EXPECT_TRUE(log.contains(QStringLiteral("INFO|Cadre de la carte : les tuiles sont coupées au cadre (NEATLINE)")))
            << log.lines.join('\n').toStdString();
        // The fixture is painted in flat colours, so the values are compared exactly, without the
        // tolerances used for the picture of many colours. The second and third points share an
        // easting and are 450 m apart: one lies on the map just above the inset, the other in the
        // inset.
        EXPECT_EQ(map_value_at(out, 449400, 5409950), (std::array<int, 4>{200, 0, 0, 255})) << "the map";
        EXPECT_EQ(map_value_at(out, 448420, 5409700), (std::array<int, 4>{200, 0, 0, 255})) << "above the inset";
        EXPECT_EQ(map_value_at(out, 448420, 5409250)[3], 0) << "the inset";
        EXPECT_EQ(map_value_at(out, 447900, 5411100)[3], 0) << "the collar";
        EXPECT_EQ(map_value_at(out, 450900, 5408800)[3], 0) << "the collar";
    }

    // A frame that cannot be made an area: the page is kept whole, said at WARNING, and
    // the inset is still left out.
    FakeTools tools;
    // All the corners lie on the northing 5411000, so the ring is a flat line and encloses
    // nothing. Cropping to it would leave no map at all.
    fake_neatline(tools, QStringLiteral("\"NEATLINE\": \"POLYGON ((448000 5411000,449000 5411000,450000 5411000,448000 5411000))\""));
    const QString out = dir.filePath("plat.mbtiles");
    const LogLines log = cropped_conversion(pdf, out);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "WARNING|⚠️ Ce PDF n'a pas de cadre de carte à rogner (NEATLINE) : conversion sans rognage")));
    EXPECT_EQ(map_value_at(out, 448420, 5409250)[3], 0) << "the inset";
    // The same point that the crop made transparent above is now opaque paper, which tells a page
    // kept whole from one that was cropped in silence.
    EXPECT_EQ(map_value_at(out, 447900, 5411100)[3], 255) << "the collar kept";
}

// A sheet cut to its collar lands on the map to the pixel with either engine: at zoom 18
// (a tile pixel is 0.39 m, a pixel of the page at 300 dpi 1.68 m), a metre inside each
// edge of the frame is the map and a metre outside is transparent, along the whole edge
// (gdal2tiles reads each tile's window in whole pixels of its raster, another shift in
// each column and row of tiles).
TEST(JobWithGdal, CollarCutLandsToThePixel) {
    QTemporaryDir dir;
    const QString sheets[] = {make_layout_geopdf(dir.path(), "mise en page.pdf"),
                              make_collared_geopdf(dir.path(), "feuille.pdf", 30, 0)};
    const double west = 448000, south = 5408900, east = 450800, north = 5411000;
    for (const QString& pdf : sheets) {
        for (const TilingEngine engine : {TilingEngine::Gdal, TilingEngine::Gdal2tiles}) {
            SCOPED_TRACE(QFileInfo(pdf).fileName().toStdString() + (engine == TilingEngine::Gdal ? ", gdal" : ", gdal2tiles"));
            const QString out = dir.filePath(QString("%1-%2.mbtiles").arg(QFileInfo(pdf).baseName()).arg(int(engine)));
            conversion_log(pdf, out, {.engine = engine, .crop = true, .max_zoom = 18, .min_zoom = 18});
            for (const double along : {0.2, 0.5, 0.8}) {
                const double x = west + along * (east - west), y = south + along * (north - south);
                for (const double step : {-1.0, 1.0}) {
                    const int inside = step > 0 ? 255 : 0;
                    EXPECT_EQ(map_value_at(out, west + step, y)[3], inside) << "west edge, " << step << " m in, at " << along;
                    EXPECT_EQ(map_value_at(out, east - step, y)[3], inside) << "east edge, " << step << " m in, at " << along;
                    EXPECT_EQ(map_value_at(out, x, north - step)[3], inside) << "north edge, " << step << " m in, at " << along;
                    EXPECT_EQ(map_value_at(out, x, south + step)[3], inside) << "south edge, " << step << " m in, at " << along;
                }
            }
        }
    }
}

// The compact file: as many tiles, none larger than lossless (this sheet's smooth ramps
// compress well as they are); the map opaque and its colours near, the collar cut away
// still transparent.
TEST(JobWithGdal, CompactFileIsSmallerAndKeepsItsTransparency) {
    QTemporaryDir dir;
    const QString pdf = make_collared_geopdf(dir.path(), "feuille.pdf", 30, 60);
    const QString whole = dir.filePath("entiere.mbtiles"), small = dir.filePath("compacte.mbtiles");
    conversion_log(pdf, whole, {.crop = true, .max_zoom = 16, .min_zoom = 13});
    const LogLines log = conversion_log(pdf, small, {.crop = true, .max_zoom = 16, .min_zoom = 13, .compact = true});
    EXPECT_TRUE(log.contains(QStringLiteral("INFO|Fichier compact : tuiles de 256 couleurs au plus")));
    const char* bytes = "SELECT sum(length(tile_data)) FROM tiles";
    EXPECT_LT(query(small, bytes).value(0).toLongLong(), query(whole, bytes).value(0).toLongLong());
    EXPECT_EQ(query(small, "SELECT count(*) FROM tiles"), query(whole, "SELECT count(*) FROM tiles"));
    const auto [w, s, e, n] = collared_neatline(60);
    for (const auto& [x, y] : {std::pair{(w + e) / 2, (s + n) / 2}, std::pair{w + 30, n - 30}, std::pair{w - 30, (s + n) / 2},
                               std::pair{(w + e) / 2, n + 30}, std::pair{e + 30, s - 30}}) {
        const std::array<int, 4> lossless = map_value_at(whole, x, y), compact = map_value_at(small, x, y);
        EXPECT_EQ(compact[3], lossless[3]) << x << " " << y;
        for (int band = 0; band < 3; ++band)
            EXPECT_NEAR(compact[band], lossless[band], 12) << x << " " << y;
    }
}

// A sheet georeferenced by control points alone (the OGC best-practice encoding): placed
// where its map says by either renderer and either engine, and cut to its frame; points
// that no affine transform fits place it through a warp.
TEST(JobWithGdal, SheetPlacedByControlPointsAlone) {
    QTemporaryDir dir;
    const QString pdf = fixtures::make_control_point_geopdf(dir.path(), "bonnes pratiques.pdf");
    const struct {
        PageRendering renderer;
        TilingEngine engine;
        bool crop;
    } cases[] = {{PageRendering::Mutool, TilingEngine::Gdal, false},
                 {PageRendering::Gdal, TilingEngine::Gdal, true},
                 {PageRendering::Mutool, TilingEngine::Gdal2tiles, true},
                 {PageRendering::Gdal, TilingEngine::Gdal2tiles, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1, %2, %3").arg(page_rendering_name(c.renderer)).arg(int(c.engine)).arg(c.crop).toStdString());
        const QString out = dir.filePath(QString("%1.mbtiles").arg(&c - cases));
        const LogLines log = conversion_log(pdf, out, {.renderer = c.renderer, .engine = c.engine, .crop = c.crop});
        EXPECT_FALSE(log.contains("Rendu MuPDF impossible")) << log.lines.join('\n').toStdString();
        for (const auto& [x, y] : {std::pair{60, 60}, {220, 140}, {340, 260}}) {
            // Pixels of 7 m from the corner at 448000, 5411000: pixel (60, 60) is at 448423.5,
            // 5410576.5. The place is computed here rather than asked of GDAL, so the check does
            // not depend on how GDAL places the source.
            const std::array<int, 4> value = map_value_at(out, 448000 + (x + 0.5) * 7, 5411000 - (y + 0.5) * 7);
            const fixtures::Rgb expected = fixtures::fixture_colour(x, y, 400, 300);
            EXPECT_EQ(value[3], 255) << x << "," << y;
            EXPECT_NEAR(value[0], expected.r, 24) << x << "," << y;
            EXPECT_NEAR(value[1], expected.g, 24) << x << "," << y;
            EXPECT_NEAR(value[2], expected.b, 40) << x << "," << y;
        }
        // Outside the frame the sheet is opaque paper unless it was cut away, so this one point
        // shows whether the crop was applied or left alone as asked.
        EXPECT_EQ(map_value_at(out, 447900, 5411100)[3], c.crop ? 0 : 255) << "the collar";
        const QStringList bounds = query(out, "SELECT value FROM metadata WHERE name = 'bounds'").value(0).split(u',');
        ASSERT_EQ(bounds.size(), 4);
        // The west and the north bound, to a hundredth of a degree: enough to show that the map is
        // in the right place and in degrees. The sample points above do the fine check.
        EXPECT_NEAR(bounds[0].toDouble(), 2.29, 0.01);
        EXPECT_NEAR(bounds[3].toDouble(), 48.85, 0.01);
    }

    // Points that no affine transform fits: the page is warped through each of them.
    const QString warped = fixtures::make_control_point_geopdf(dir.path(), "gauchi.pdf", false);
    // The file name below holds the engine and the crop alone, and these differ among the three
    // cases: 0 and 0, 1 and 0, 0 and 1 as the enum is numbered. A case that differed in nothing
    // but its renderer would write over another's map.
    for (const Conversion& how : {Conversion{.renderer = PageRendering::Mutool},
                                  Conversion{.renderer = PageRendering::Gdal, .engine = TilingEngine::Gdal2tiles},
                                  Conversion{.crop = true}}) {
        SCOPED_TRACE(QString("%1, %2, %3").arg(page_rendering_name(how.renderer)).arg(int(how.engine)).arg(how.crop).toStdString());
        const QString out = dir.filePath(QString("gauchi%1%2.mbtiles").arg(int(how.engine)).arg(how.crop));
        const LogLines log = conversion_log(warped, out, how);
        EXPECT_TRUE(log.lines.join('\n').contains("INFO|  Points de calage : la page est déformée pour passer par "
                                                  "chacun (à "))
            << log.lines.join('\n').toStdString();
        const std::array<int, 4> value = map_value_at(out, 448000 + 60.5 * 7, 5411000 - 60.5 * 7);
        EXPECT_EQ(value[3], 255);
        EXPECT_NEAR(value[0], fixtures::fixture_colour(60, 60, 400, 300).r, 24);
        // The lower right corner where its own point puts it, 300 m east of the sheet's;
        // the collar's paper beyond it.
        const std::array<int, 4> corner = map_value_at(out, 451088, 5408911);
        const fixtures::Rgb expected = fixtures::fixture_colour(398, 298, 400, 300);
        EXPECT_NEAR(corner[0], expected.r, 24) << "inside the moved corner";
        EXPECT_NEAR(corner[1], expected.g, 24) << "inside the moved corner";
        EXPECT_NEAR(corner[2], expected.b, 40) << "inside the moved corner";
        const std::array<int, 4> paper{255, 255, 255, 255}, cut{0, 0, 0, 0};
        // 40 m east of the moved corner: white paper when the page is whole, and nothing when it
        // is cut to its frame.
        EXPECT_EQ(map_value_at(out, 451140, 5408911), how.crop ? cut : paper) << "the collar";
    }
}

// Layers of the same name under two groups: each shown or hidden on its own, as a reader
// shows them, with either renderer; a name that two layers share is refused as ambiguous.
TEST(JobWithGdal, NestedLayersOfTheSameNameSwitchedOneByOne) {
    QTemporaryDir dir;
    const QString pdf = fixtures::make_nested_layers_geopdf(dir.path(), "calques.pdf");
    const std::array<int, 4> red{200, 0, 0, 255}, blue{0, 0, 200, 255}, white{255, 255, 255, 255};
    const struct {
        const char* what;
        PageRendering renderer;
        std::optional<QStringList> off;
        std::array<int, 4> hiking, cycling;
        const char* hidden;
    } cases[] = {
        {"default view, MuPDF", PageRendering::Mutool, std::nullopt, red, white, "« Vélo/Points »"},
        {"default view, GDAL", PageRendering::Gdal, std::nullopt, red, white, "« Vélo/Points »"},
        {"hiking hidden, MuPDF", PageRendering::Mutool, QStringList{"Randonnée/Points"}, white, blue,
         "« Randonnée/Points »"},
        {"hiking hidden, GDAL", PageRendering::Gdal, QStringList{"Randonnée/Points"}, white, blue,
         "« Randonnée/Points »"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = dir.filePath(QString("%1.mbtiles").arg(&c - cases));
        const LogLines log = conversion_log(pdf, out, {.renderer = c.renderer, .max_zoom = 14, .layers_off = c.off});
        EXPECT_TRUE(log.contains(QString("INFO|Calques : « Fond », « Randonnée », « Randonnée/Points », « Vélo », "
                                         "« Vélo/Points » ; masqués : %1")
                                     .arg(c.hidden)))
            << log.lines.join('\n').toStdString();
        EXPECT_FALSE(log.contains("Rendu MuPDF impossible"));
        EXPECT_FALSE(log.lines.join('\n').contains("ne correspond pas"));
        EXPECT_EQ(map_value_at(out, 448350, 5410650), c.hiking) << "the hiking points";
        EXPECT_EQ(map_value_at(out, 450450, 5409250), c.cycling) << "the cycling points";
        // A point that belongs to neither layer stays white in each case, which shows that hiding
        // a layer leaves the paper and does not make a hole in the map.
        EXPECT_EQ(map_value_at(out, 449400, 5409950), white) << "the paper";
    }
    // The log is of no interest here, so the sink drops its lines. The bare name fits a layer in
    // both groups, and the message has to offer the full path of each so that the user can choose.
    GeoPDFTileConverterBackend ambiguous(pdf, dir.filePath("ambigu.mbtiles"), 12, 13, 2, true, [](const QString&, const QString&) {});
    ambiguous.layers_off = QStringList{"Points"};
    const std::exception_ptr refused = run_job(ambiguous);
    ASSERT_TRUE(refused);
    EXPECT_EQ(failure_message(refused), QStringLiteral("Calque ambigu : plusieurs calques s'appellent « Points » ; "
                                                       "précisez lequel : « Randonnée/Points » ou « Vélo/Points »"));
}

// A sheet whose neatline is its whole page (no collar): nothing to crop, said so.
TEST(JobWithGdal, CropToANeatlineThatIsThePageSaysSo) {
    QTemporaryDir dir;
    // With no margin and no inset, the neatline, the image and the page are the same rectangle.
    const QString pdf = make_collared_geopdf(dir.path(), "sans marge.pdf", 0, 0);
    const LogLines log = cropped_conversion(pdf, dir.filePath("sans marge.mbtiles"));
    EXPECT_TRUE(log.contains(QStringLiteral("WARNING|⚠️ Le cadre de la carte (NEATLINE) est la page entière : rien "
                                            "à rogner, la page est convertie entière")))
        << log.lines.join('\n').toStdString();
    // The line that announces a cut must be absent, as the log would otherwise say both that there
    // was nothing to crop and that the tiles were cropped.
    EXPECT_FALSE(log.contains(QStringLiteral("les tuiles sont coupées au cadre")));
}

// Asked to crop a sheet without a neatline, the job says so and converts it whole.
TEST(JobWithGdal, CropWithoutANeatlineWarnsAndConvertsTheWholeSheet) {
    QTemporaryDir dir;
    const QString pdf = make_collared_geopdf(dir.path(), "sans cadre.pdf", 30, 0);
    // The expected bounds are taken before the fake report is put in place, so they come from the
    // sheet as it really is.
    const QString bounds = wgs84_bounds_text(pdf);
    FakeTools tools;
    // Another key takes the place of the neatline's in the report, so GDAL's answer stays well
    // formed and simply has no NEATLINE in it.
    fake_neatline(tools, QStringLiteral("\"AUTRE\": \"\""));
    const QString out = dir.filePath("sans cadre.mbtiles");
    const LogLines log = cropped_conversion(pdf, out);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "WARNING|⚠️ Ce PDF n'a pas de cadre de carte à rogner (NEATLINE) : conversion sans rognage")));
    EXPECT_EQ(query(out, "SELECT value FROM metadata WHERE name = 'bounds'"), QStringList{bounds});
    EXPECT_EQ(map_value_at(out, 447900, 5411100)[3], 255) << "the margin stays";
}

// A page that a reader turns lands where its map says, whichever renderer draws it and
// whichever engine cuts it: drawn as it lies before its turn, or given the transform
// that turns it back.
TEST(JobWithGdal, TurnedPagesLandWhereTheMapSays) {
    struct Case {
        int rotate;
        PageRendering renderer;
        TilingEngine engine;
    };
    std::vector<Case> cases;
    // Three turns by two renderers make six cases with the Gdal engine; two more below take the
    // turns of 90 and 270 through gdal2tiles, one with each renderer. That is eight conversions in
    // all.
    for (const int rotate : {90, 180, 270})
        for (const PageRendering renderer : {PageRendering::Mutool, PageRendering::Gdal})
            cases.push_back({rotate, renderer, TilingEngine::Gdal});
    cases.push_back({90, PageRendering::Mutool, TilingEngine::Gdal2tiles});
    cases.push_back({270, PageRendering::Gdal, TilingEngine::Gdal2tiles});
    QTemporaryDir dir;
    const QString upright = make_geopdf(dir.path(), "droite.pdf", Georef::Projected);
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1°, %2, %3").arg(c.rotate).arg(page_rendering_name(c.renderer)).arg(int(c.engine)).toStdString());
        // Only the page's Rotate entry is changed. The content and the georeferencing remain those
        // of the upright sheet, which is why the upright one can serve as the reference.
        const QString pdf = fixtures::edit_first_page(upright, QString("tournee%1.pdf").arg(c.rotate),
                                                      QString("page.put(\"Rotate\", %1)").arg(c.rotate));
        const QString out = dir.filePath(QString("carte%1.mbtiles").arg(&c - cases.data()));
        LogLines log;
        GeoPDFTileConverterBackend job(pdf, out, 12, 15, 2, true, log.sink());
        job.renderer = c.renderer;
        job.tiler = c.engine;
        const std::exception_ptr failure = run_job(job);
        ASSERT_FALSE(failure) << failure_trace(failure).toStdString();
        EXPECT_TRUE(log.contains(QString("INFO|Page tournée de %1° à l'affichage : rendue avant ce tour, à sa place sur "
                                         "la carte")
                                     .arg(c.rotate)))
            << log.lines.join('\n').toStdString();
        EXPECT_FALSE(log.contains("Rendu MuPDF impossible"));
        // The upright sheet is passed as the source because the sample pixels are counted on its
        // grid. On a page turned by 90 degrees, width and height change places and the same
        // numbers would mean other points.
        expect_tiles_where_the_source_says(upright, out);
        ASSERT_TRUE(job.estimate());
        if (c.engine == TilingEngine::Gdal)
            expect_estimate_matches_the_tiles(*job.estimate(), out);
    }
}

// A render that is not the page (here shifted by 40 pixels, as a renderer's quirk would
// shift it) is caught before any tile is cut: MuPDF's gives way to GDAL's, and when GDAL's
// too is wrong nothing is made.
TEST(JobWithGdal, ShiftedRenderIsCaughtBeforeAnyTile) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "carte.pdf", Georef::Projected);
    // The real tools are looked up before the fakes are active. Later the search could find the
    // fake itself, and the script would then call itself without end.
    const QString mutool = QStandardPaths::findExecutable("mutool");
    const QString gdal_translate = QStandardPaths::findExecutable("gdal_translate");
    ASSERT_FALSE(mutool.isEmpty());
    ASSERT_FALSE(gdal_translate.isEmpty());
    FakeTools tools;
    // MuPDF's picture moved 40 pixels right, white on its left.
    tools.add("mutool", QString(R"('%1' "$@" || exit $?
out=""; prev=""; drawing=""
for a in "$@"; do [ "$a" = draw ] && drawing=1; [ "$prev" = -o ] && out="$a"; prev="$a"; done
[ -n "$drawing" ] && [ -n "$out" ] || exit 0
exec /usr/bin/python3 -c "
import sys
p = sys.argv[1]; d = open(p, 'rb').read()
parts = d.split(b'\n', 3); w, h = map(int, parts[1].split())
head = sum(len(x) + 1 for x in parts[:3]); body = d[head:]; s = 40 * 3
open(p, 'wb').write(d[:head] + b''.join(b'\xff' * s + body[i * w * 3:(i + 1) * w * 3 - s] for i in range(h)))
" "$out"
)").arg(mutool));
    tools.activate();
    const QString out = dir.filePath("carte.mbtiles");
    const LogLines log = conversion_log(pdf, out);
    // The shift is reported in coarser pixels than the 40 put in: 40 pixels at 300 dpi make 9.6 at
    // 72 dpi. The sign tells the direction, right being positive, and the second dimension is 0
    // because the rows were not moved up or down.
    EXPECT_TRUE(log.lines.join('\n').contains("WARNING|  ⚠️ Le rendu MuPDF ne correspond pas à la page dessinée par "
                                              "GDAL (la page rendue est décalée de 9 × 0 pixels"))
        << log.lines.join('\n').toStdString();
    // The map must come out right in spite of the bad render, which shows that the warning was
    // followed by a new render and not by tiles cut from the shifted one.
    expect_tiles_where_the_source_says(pdf, out);

    // GDAL's render of the page at 300 dpi moved 40 pixels left as well.
    tools.add("gdal_translate", QString(R"(exec /usr/bin/python3 -c "
import os, sys
a = sys.argv[1:]
if 'GDAL_PDF_DPI' in a and a[a.index('GDAL_PDF_DPI') + 1] == '300' and '-srcwin' in a:
    i = a.index('-srcwin') + 1; a[i] = str(int(a[i]) + 40)
os.execv('%1', ['%1'] + a)
" "$@")").arg(gdal_translate));
    const QString refused = dir.filePath("refusée.mbtiles");
    LogLines second;
    // The fake mutool is still in place, so both renderers are wrong now and no good picture is
    // left to fall back on. The offset is negative this time, as GDAL's content went to the left.
    GeoPDFTileConverterBackend wrong(pdf, refused, 12, 15, 2, true, second.sink());
    const std::exception_ptr refusal = run_job(wrong);
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(failure_message(refusal).startsWith("La page rendue ne correspond pas à la page du PDF (la page rendue "
                                                    "est décalée de -10 × 0 pixels"))
        << failure_message(refusal).toStdString();
    // The check comes before the tiles, so even a partial map at the output path would be a fault.
    EXPECT_FALSE(QFileInfo::exists(refused));
}

// A contour map's hairlines, which a small picture of the page draws thicker than they
// are: the render is still found to be the page, and MuPDF's is kept.
TEST(JobWithGdal, HairlinesPassTheRenderCheck) {
    QTemporaryDir dir;
    const QString plain = make_geopdf(dir.path(), "simple.pdf", Georef::Projected);
    // White paper over the picture, then the contours alone.
    QString strokes = QStringLiteral("q 1 1 1 rg 0 0 400 300 re f 0.1 w 0 0 0 RG");
    // 110 waves, 2.6 points apart and 0.1 point wide. The baselines go from 2 to 2 + 109 x 2.6 =
    // 285.4, and the waves swing by 6 points, so the lines cover nearly the whole height of 300.
    // At 300 dpi such a line is about 0.4 pixel wide, which is what makes its darkness depend on
    // the scale of the picture.
    for (int k = 0; k < 110; ++k) {
        strokes += QString::asprintf(" 0 %.2f m", 2 + k * 2.6);
        for (int x = 6; x <= 400; x += 6)
            strokes += QString::asprintf(" %d %.2f l", x, 2 + k * 2.6 + 6 * std::sin(x / 37.0 + k * 0.3));
        strokes += QStringLiteral(" S");
    }
    strokes += QStringLiteral(" Q");
    // A page's Contents may be a single stream or an array of them. Both are brought to an array
    // and the new stream is added at the end, because later streams paint over earlier ones: the
    // white paper must cover the picture before the curves are drawn.
    const QString pdf = fixtures::edit_first_page(
        plain, "courbes.pdf",
        QString(R"(var old = page.get("Contents"), all = [];
if (old.isArray()) { for (var i = 0; i < old.length; ++i) all.push(old.get(i)); } else all.push(old);
all.push(doc.addStream("%1"));
page.put("Contents", all))")
            .arg(strokes));
    const LogLines log = conversion_log(pdf, dir.filePath("courbes.mbtiles"));
    // Neither a mismatch nor a failed MuPDF render may be logged. The map itself is not sampled;
    // this test is about the check not refusing a good render.
    EXPECT_FALSE(log.lines.join('\n').contains("ne correspond pas")) << log.lines.join('\n').toStdString();
    EXPECT_FALSE(log.lines.join('\n').contains("Rendu MuPDF impossible"));
}

// A page of a large unit (/UserUnit 2.78, as composition writers set on big sheets):
// MuPDF draws it larger than GDAL's grid, GDAL ignores the unit. Drawn to the one grid,
// it lands where its map says with either renderer and either engine, MuPDF kept.
TEST(JobWithGdal, PageOfALargeUserUnitLandsWhereTheMapSays) {
    QTemporaryDir dir;
    const QString plain = make_geopdf(dir.path(), "simple.pdf", Georef::Projected);
    // UserUnit multiplies the page's unit of 1/72 inch. A renderer that honours it sees a page 400
    // x 2.7777777, about 1111 points wide, while one that ignores it sees 400; without a common
    // grid their pictures would not have the same size.
    const QString pdf = fixtures::edit_first_page(plain, "unite.pdf", "page.put(\"UserUnit\", 2.7777777)");
    const struct {
        PageRendering renderer;
        TilingEngine engine;
    } cases[] = {{PageRendering::Mutool, TilingEngine::Gdal},
                 {PageRendering::Gdal, TilingEngine::Gdal},
                 {PageRendering::Mutool, TilingEngine::Gdal2tiles},
                 {PageRendering::Gdal, TilingEngine::Gdal2tiles}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1, %2").arg(page_rendering_name(c.renderer)).arg(int(c.engine)).toStdString());
        const QString out = dir.filePath(QString("carte%1.mbtiles").arg(&c - cases));
        const LogLines log = conversion_log(pdf, out, {.renderer = c.renderer, .engine = c.engine});
        EXPECT_FALSE(log.contains("Rendu MuPDF impossible")) << log.lines.join('\n').toStdString();
        // The sheet without the unit is the reference: the same content at the same place on the
        // map, on the grid of 400 x 300 pixels from which the samples are taken.
        expect_tiles_where_the_source_says(plain, out);
    }
}

// A document of two sheets, a hidden layer and an inset: page 1 by default, as a reader
// shows it, the inset left transparent; the pilot's layers and page as asked.
TEST(JobWithGdal, AtlasPagesLayersAndInsets) {
    QTemporaryDir dir;
    const QString pdf = fixtures::make_atlas_geopdf(dir.path(), "atlas.pdf");
    struct Case {
        const char* what;
        PageRendering renderer;
        int page;
        std::optional<QStringList> layers_off;
        TilingEngine engine = TilingEngine::Gdal;
    };
    const Case cases[] = {
        {"default view, MuPDF", PageRendering::Mutool, 1, std::nullopt},
        {"default view, GDAL", PageRendering::Gdal, 1, std::nullopt},
        {"grid shown, MuPDF", PageRendering::Mutool, 1, QStringList()},
        {"grid shown, GDAL", PageRendering::Gdal, 1, QStringList()},
        {"second sheet", PageRendering::Mutool, 2, std::nullopt},
        {"second sheet, GDAL", PageRendering::Gdal, 2, std::nullopt},
        {"default view, MuPDF, gdal2tiles", PageRendering::Mutool, 1, std::nullopt, TilingEngine::Gdal2tiles},
        {"grid shown, GDAL, gdal2tiles", PageRendering::Gdal, 1, QStringList(), TilingEngine::Gdal2tiles},
        {"second sheet, gdal2tiles", PageRendering::Mutool, 2, std::nullopt, TilingEngine::Gdal2tiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = dir.filePath(QString("%1.mbtiles").arg(&c - cases));
        LogLines log;
        GeoPDFTileConverterBackend job(pdf, out, 12, 15, 2, true, log.sink());
        job.renderer = c.renderer;
        job.tiler = c.engine;
        job.page = c.page;
        job.layers_off = c.layers_off;
        const std::exception_ptr failure = run_job(job);
        ASSERT_FALSE(failure) << failure_trace(failure).toStdString();
        const QString lines = log.lines.join('\n');
        EXPECT_TRUE(log.contains(QString("INFO|Ce PDF contient 2 pages (géoréférencées : 1, 2) : page %1 convertie").arg(c.page)))
            << lines.toStdString();
        EXPECT_TRUE(log.contains(QString("INFO|Calques : « Carte », « Grille de l'été » ; masqués : %1")
                                     .arg(c.layers_off ? "aucun" : "« Grille de l'été »")))
            << lines.toStdString();
        // The second sheet is one flat green with a single area, so it has its own check and
        // leaves the round before those on the inset and the grid. The point at 452200 is east of
        // the first sheet, which ends at 450800.
        if (c.page == 2) {
            const std::array<int, 4> east = map_value_at(out, 452200, 5410000);
            EXPECT_EQ(east, (std::array<int, 4>{0, 200, 0, 255}));
            EXPECT_FALSE(log.contains("zones géoréférencées"));
            continue;
        }
        EXPECT_TRUE(log.contains("INFO|Cette page contient 2 zones géoréférencées : la zone 1 (la plus grande) est "
                                 "convertie, l'autre est laissée transparente (carton, carte de situation)"))
            << lines.toStdString();
        EXPECT_EQ(map_value_at(out, 448280, 5409110)[3], 0) << "the inset is left out";
        // With the grid shown, a point on one of its lines must be black. The comparison with the
        // source's colours is made for the other cases, because it expects the picture without the
        // grid drawn over it.
        if (c.layers_off) {
            const std::array<int, 4> grid = map_value_at(out, 449500, 5410000);
            EXPECT_EQ(grid, (std::array<int, 4>{0, 0, 0, 255})) << "the grid is drawn";
        } else {
            expect_tiles_where_the_source_says(pdf, out);
        }
    }
}

// A layout of three maps exported as one file: its page carries the frames of the two
// others, off the page and listed first, which GDAL places the page by. The map on the
// page is converted, placed by its own georeferencing, whichever renderer and engine,
// cut to its own frame when asked.
TEST(JobWithGdal, MapOfALayoutPlacedByItsOwnAreaNotByThoseOffThePage) {
    QTemporaryDir dir;
    const QString pdf = fixtures::make_three_maps_geopdf(dir.path(), "trois cartes.pdf");
    const struct {
        const char* what;
        PageRendering renderer;
        TilingEngine engine;
        bool crop;
    } cases[] = {
        {"MuPDF", PageRendering::Mutool, TilingEngine::Gdal, false},
        {"GDAL", PageRendering::Gdal, TilingEngine::Gdal, false},
        {"MuPDF, gdal2tiles", PageRendering::Mutool, TilingEngine::Gdal2tiles, false},
        {"GDAL, gdal2tiles, cropped", PageRendering::Gdal, TilingEngine::Gdal2tiles, true},
        {"MuPDF, cropped", PageRendering::Mutool, TilingEngine::Gdal, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = dir.filePath(QString("%1.mbtiles").arg(&c - cases));
        const LogLines log = conversion_log(pdf, out, {.renderer = c.renderer, .engine = c.engine, .crop = c.crop});
        EXPECT_TRUE(log.contains("INFO|2 zones géoréférencées sont hors de la page (les cartes d'autres pages) : "
                                 "ignorées"))
            << log.lines.join('\n').toStdString();
        EXPECT_FALSE(log.contains("Cette page contient"));
        // The centre and two points 100 m inside opposite corners of the sheet, the north-west and
        // the south-east. A map placed or scaled by one of the other frames would miss at least
        // one of the three.
        for (const auto& [x, y] : {std::pair{448100.0, 5410900.0}, {449400, 5409950}, {450700, 5409000}})
            EXPECT_EQ(map_value_at(out, x, y), (std::array<int, 4>{200, 0, 0, 255})) << x << ", " << y;
        EXPECT_EQ(map_value_at(out, 447900, 5411100)[3], c.crop ? 0 : 255) << "the collar";
        const QStringList bounds = query(out, "SELECT value FROM metadata WHERE name = 'bounds'").value(0).split(u',');
        ASSERT_EQ(bounds.size(), 4);
        // The west and the south bound, to a hundredth of a degree, show that the extent is that
        // of this map and does not take in the frames that lie off the page.
        EXPECT_NEAR(bounds[0].toDouble(), 2.29, 0.01);
        EXPECT_NEAR(bounds[1].toDouble(), 48.83, 0.01);
    }
}

// One map written both ways, a viewport and an LGIDict entry (as GDAL's GEO_ENCODING=BOTH
// writes it), is one area: nothing of it is left out.
TEST(JobWithGdal, OneMapWrittenBothWaysIsOneArea) {
    QTemporaryDir dir;
    const QString plain = make_geopdf(dir.path(), "simple.pdf", Georef::Projected);
    const QString raster = dir.filePath("simple.tif");
    // The sheet goes through a TIFF so that GDAL writes a new PDF from it, with both encodings.
    // DPI=72 gives one point per pixel, so the size of the page matches that of the raster.
    fixtures::run_program("gdal_translate", {"-q", plain, raster});
    const QString pdf = dir.filePath("deux fois.pdf");
    fixtures::run_program("gdal_translate", {"-q", "-of", "PDF", "-co", "GEO_ENCODING=BOTH", "-co", "DPI=72", raster, pdf});
    const QString out = dir.filePath("deux fois.mbtiles");
    const LogLines log = conversion_log(pdf, out);
    // Two encodings read as two areas would be announced in the log, and one of them would then be
    // left transparent on top of the other, which is the map itself.
    EXPECT_FALSE(log.lines.join('\n').contains("zones géoréférencées")) << log.lines.join('\n').toStdString();
    expect_tiles_where_the_source_says(plain, out);
}

// The pilot chooses the inset of a map: converted placed by its own georeferencing, the
// map around it left out; an area the page lacks is refused in French.
TEST(JobWithGdal, AreaChosenByThePilot) {
    QTemporaryDir dir;
    const QString pdf = fixtures::make_atlas_geopdf(dir.path(), "atlas.pdf");
    for (const PageRendering renderer : {PageRendering::Mutool, PageRendering::Gdal}) {
        SCOPED_TRACE(page_rendering_name(renderer).toStdString());
        const QString out = dir.filePath(QString("carton%1.mbtiles").arg(int(renderer)));
        LogLines log;
        GeoPDFTileConverterBackend job(pdf, out, 10, 12, 2, true, log.sink());
        job.renderer = renderer;
        // Areas are numbered from 1 as the log shows them: the first is the map, the second its
        // inset.
        job.area = 2;
        const std::exception_ptr failure = run_job(job);
        ASSERT_FALSE(failure) << failure_trace(failure).toStdString();
        EXPECT_TRUE(log.contains("INFO|Cette page contient 2 zones géoréférencées : la zone 2 (choisie) est convertie, "
                                 "l'autre est laissée transparente (carton, carte de situation)"))
            << log.lines.join('\n').toStdString();
        // The inset has its own scale and place, some 44 km west and 94 km north of the sheet's
        // corner, so placing it by the main map's georeferencing would leave this point empty. The
        // two others, 7 km north and 11 km east, are outside it and must be transparent.
        EXPECT_EQ(map_value_at(out, 404000, 5503000), (std::array<int, 4>{0, 0, 255, 255})) << "the inset";
        EXPECT_EQ(map_value_at(out, 404000, 5510000)[3], 0) << "the map around it";
        EXPECT_EQ(map_value_at(out, 415000, 5503000)[3], 0) << "the map around it";
    }
    LogLines log;
    GeoPDFTileConverterBackend job(pdf, dir.filePath("trois.mbtiles"), 10, 12, 2, true, log.sink());
    job.area = 3;
    const std::exception_ptr failure = run_job(job);
    ASSERT_TRUE(failure);
    // The page has two areas, so 3 is the first number refused, and the message says how many
    // there are.
    EXPECT_EQ(failure_message(failure), QStringLiteral("La page 1 n'a pas de zone géoréférencée 3 (elle en a 2)"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("trois.mbtiles")));
}

// Every georeferenced page in one map: the sheets side by side, each cut to its own
// neatline when the collar is cropped, the estimate and the bounds those of the whole.
TEST(JobWithGdal, AllPagesSideBySideInOneMap) {
    QTemporaryDir dir;
    const QString atlas = fixtures::make_atlas_geopdf(dir.path(), "atlas.pdf");
    const QString collared = fixtures::make_collared_atlas_geopdf(dir.path(), "planches.pdf", 20);
    struct Case {
        const char* what;
        QString pdf;
        PageRendering renderer;
        TilingEngine engine;
        bool crop;
    };
    const Case cases[] = {
        {"atlas, MuPDF", atlas, PageRendering::Mutool, TilingEngine::Gdal, false},
        {"atlas, GDAL", atlas, PageRendering::Gdal, TilingEngine::Gdal, false},
        {"atlas, MuPDF, gdal2tiles", atlas, PageRendering::Mutool, TilingEngine::Gdal2tiles, false},
        {"collars cropped, MuPDF", collared, PageRendering::Mutool, TilingEngine::Gdal, true},
        {"collars cropped, GDAL, gdal2tiles", collared, PageRendering::Gdal,
         TilingEngine::Gdal2tiles, true},
    };
    const std::array<int, 4> green{0, 200, 0, 255}, blue{0, 0, 200, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = dir.filePath(QString("%1.mbtiles").arg(&c - cases));
        LogLines log;
        GeoPDFTileConverterBackend job(c.pdf, out, 12, 15, 2, true, log.sink());
        job.renderer = c.renderer;
        job.tiler = c.engine;
        job.crop_collar = c.crop;
        job.page = ALL_PAGES;
        const std::exception_ptr failure = run_job(job);
        ASSERT_FALSE(failure) << failure_trace(failure).toStdString();
        const QString lines = log.lines.join('\n');
        EXPECT_TRUE(log.contains(
            "INFO|Ce PDF contient 2 pages (géoréférencées : 1, 2) : pages 1, 2 converties en une "
            "seule carte"))
            << lines.toStdString();
        // Both sheets, and no gap nor collar along the edge they share.
        EXPECT_EQ(map_value_at(out, 452200, 5410000), green);
        EXPECT_EQ(map_value_at(out, 450830, 5410000), green);
        if (c.pdf == atlas) {
            EXPECT_TRUE(log.contains(
                "INFO|Page 1 : Cette page contient 2 zones géoréférencées : la zone 1 (la plus "
                "grande) est convertie, l'autre est laissée transparente (carton, carte de situation)"))
                << lines.toStdString();
            expect_tiles_where_the_source_says(atlas, out);
            EXPECT_EQ(map_value_at(out, 448280, 5409110)[3], 0) << "the inset is left out";
            // Only the alpha is tested here, because the west sheet of this atlas holds the
            // picture of many colours, compared just above. In the other document both sheets are
            // flat, and the exact colour can be asked for.
            EXPECT_EQ(map_value_at(out, 450770, 5410000)[3], 255);
        } else {
            EXPECT_TRUE(log.contains(
                "INFO|Cadre de la carte : les tuiles de chaque page sont coupées à son cadre "
                "(NEATLINE)"))
                << lines.toStdString();
            // The collar of the east sheet, if kept, would lie over this strip of the west one and
            // hide its blue under white paper.
            EXPECT_EQ(map_value_at(out, 450770, 5410000), blue)
                << "the east sheet's collar is cut away";
            EXPECT_EQ(map_value_at(out, 448100, 5410000), blue);
            EXPECT_EQ(map_value_at(out, 447950, 5410000)[3], 0)
                << "the west sheet's collar is cut away";
        }
        ASSERT_TRUE(job.estimate());
        expect_estimate_matches_the_tiles(*job.estimate(), out);
        const QStringList bounds = query(out, "SELECT value FROM metadata WHERE name = 'bounds'");
        ASSERT_EQ(bounds.size(), 1);
        const QStringList edges = bounds[0].split(u',');
        ASSERT_EQ(edges.size(), 4);
        // The south-west corner of the west sheet and the north-east corner of the east one, 2 x
        // 2800 = 5600 m apart from west to east.
        const auto corners = utm_to_degrees({{448000, 5408900}, {453600, 5411000}});
        ASSERT_EQ(corners.size(), 2u);
        // 0.002 degree is about 146 m here. A sheet square to the UTM grid is slightly turned in
        // degrees, so its extreme longitude may be at another corner than the one converted.
        // Without the east sheet the bound would be some 0.038 degree short, far beyond the
        // tolerance.
        EXPECT_NEAR(edges[0].toDouble(), corners[0].first, 0.002);
        EXPECT_NEAR(edges[2].toDouble(), corners[1].first, 0.002)
            << "the bounds reach the east sheet";
    }
}

// What a document lacks is told before anything is drawn, in French, the earlier map
// kept: a page it does not have, a layer it does not have, its password.
TEST(JobWithGdal, DocumentsRefusedBeforeTheRender) {
    QTemporaryDir dir;
    const QString atlas = fixtures::make_atlas_geopdf(dir.path(), "atlas.pdf");
    const QString plain = make_geopdf(dir.path(), "plain.pdf", Georef::Projected);
    const QString locked = dir.filePath("protégée.pdf");
    // The tool encrypts the plain sheet with a password for opening it (-U) and another for its
    // owner (-O). The content is unchanged, so the plain file can be the reference for the map's
    // colours.
    fixtures::run_program("mutool", {"clean", "-E", "aes-128", "-U", "s3cret mot", "-O", "proprio", plain, locked});
    struct Case {
        const char* what;
        QString pdf;
        int page;
        std::optional<QStringList> layers_off;
        QString password;
        QString message; // empty: converts
    };
    const Case cases[] = {
        {"page 3", atlas, 3, std::nullopt, {}, "Ce PDF n'a que 2 pages : la page 3 n'existe pas"},
        {"unknown layer", atlas, 1, QStringList{"Routes"}, {},
         "Calque inconnu : « Routes » ; les calques de ce PDF sont « Carte », « Grille de l'été »"},
        {"no password", locked, 1, std::nullopt, {}, "Ce PDF est protégé par un mot de passe : donnez-le pour l'ouvrir"},
        {"wrong password", locked, 1, std::nullopt, "s3cret", "Mot de passe incorrect : ce PDF ne s'ouvre pas avec celui-ci"},
        {"password, MuPDF", locked, 1, std::nullopt, "s3cret mot", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = dir.filePath("carte.mbtiles");
        // The earlier map is written anew in each round, since all the cases share one output path
        // and a case that converts replaces it.
        fixtures::write_file(out, "carte précédente");
        LogLines log;
        GeoPDFTileConverterBackend job(c.pdf, out, 12, 14, 2, true, log.sink());
        job.page = c.page;
        job.layers_off = c.layers_off;
        job.password = c.password;
        const std::exception_ptr failure = run_job(job);
        const QString lines = log.lines.join('\n');
        // The wrong password is the beginning of the right one, so this one search covers both. It
        // is made before the outcome is looked at, and so for refusals and for the conversion
        // alike.
        EXPECT_FALSE(lines.contains("s3cret")) << "the password is never logged";
        if (c.message.isEmpty()) {
            ASSERT_FALSE(failure) << failure_trace(failure).toStdString();
            expect_tiles_where_the_source_says(plain, out);
            continue;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure_message(failure), c.message);
        // The refusal has to come before the first step is announced, when no time has been spent
        // on rendering and nothing has been written.
        EXPECT_FALSE(lines.contains("Étape 1/3"));
        EXPECT_EQ(fixtures::read_file(out), "carte précédente");
    }
    // GDAL's route reads it with the password in its environment.
    LogLines log;
    // A separate job, because the cases above use the default renderer. The map it makes is
    // compared with the unprotected sheet, which shows that the page was really decrypted and not
    // drawn blank.
    GeoPDFTileConverterBackend job(locked, dir.filePath("gdal.mbtiles"), 12, 14, 2, true, log.sink());
    job.renderer = PageRendering::Gdal;
    job.password = "s3cret mot";
    const std::exception_ptr failure = run_job(job);
    ASSERT_FALSE(failure) << failure_trace(failure).toStdString();
    expect_tiles_where_the_source_says(plain, dir.filePath("gdal.mbtiles"));
}

namespace {

// The map's darkness (255 less its mean grey) at points of UTM 31N, read from the deepest
// level by one gdaltransform and one gdallocationinfo.
std::vector<double> darkness_along(const QString& mbtiles, const std::vector<std::pair<double, double>>& points) {
    const auto degrees = utm_to_degrees(points);
    QProcess locate;
    locate.start("gdallocationinfo", {"-oo", "BAND_COUNT=4", "-wgs84", "-valonly", mbtiles});
    for (const auto& [lon, lat] : degrees)
        locate.write(QString::asprintf("%.9f %.9f\n", lon, lat).toLatin1());
    locate.closeWriteChannel();
    EXPECT_TRUE(locate.waitForFinished(60000));
    const QStringList values = QString(locate.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    std::vector<double> darkness;
    for (qsizetype i = 0; i + 3 < values.size(); i += 4)
        darkness.push_back(255 - (values[i].toInt() + values[i + 1].toInt() + values[i + 2].toInt()) / 3.0);
    EXPECT_EQ(darkness.size(), points.size());
    return darkness;
}

struct LineProfile {
    double centre = 0; // metres east, midway between the crossings of half the peak
    double peak = 0;
    double edge = 0; // metres from a tenth to nine tenths of the peak, the wider side
};

LineProfile profile_of(const std::vector<double>& darkness, double first, double step) {
    LineProfile profile;
    const auto top = std::max_element(darkness.begin(), darkness.end());
    profile.peak = *top;
    const qsizetype at = top - darkness.begin();
    // Where the darkness crosses a fraction of the peak, before and after it.
    auto crossing = [&](double fraction, int direction) {
        for (qsizetype i = at; i >= 0 && i < qsizetype(darkness.size()); i += direction)
            if (darkness[i] < profile.peak * fraction)
                return first + step * double(i);
        return first + step * double(direction < 0 ? 0 : darkness.size() - 1);
    };
    profile.centre = (crossing(0.5, -1) + crossing(0.5, 1)) / 2;
    profile.edge = std::max(crossing(0.9, -1) - crossing(0.1, -1), crossing(0.1, 1) - crossing(0.9, 1));
    return profile;
}

} // namespace

// A vector sheet asked to zoom 18, where its 300-dpi picture is 1.7 m a pixel and the
// level 0.4: the page is drawn at the deepest level's resolution, a window a block. Its
// hairline lands where the sheet draws it and keeps its edges; cut from the 300-dpi
// picture, the same line comes out a smear.
TEST(WarpTiler, VectorSheetDrawnFinelyForTheDeepestLevel) {
    QTemporaryDir dir;
    const QString pdf = make_vector_sheet_geopdf(dir.path(), "vecteurs.pdf");
    // Across the grid's first north-south line (448350 E), between two east-west lines.
    std::vector<std::pair<double, double>> across;
    constexpr double FIRST = 448344, STEP = 0.1;
    for (int i = 0; i <= 120; ++i)
        across.emplace_back(FIRST + STEP * i, 5410825);
    LineProfile profiles[2];
    for (const bool fine : {true, false}) {
        SCOPED_TRACE(fine ? "drawn finely" : "cut from the 300-dpi picture");
        const QString out = dir.filePath(fine ? "fine.mbtiles" : "300.mbtiles");
        LogLines log;
        GeoPDFTileConverterBackend job(pdf, out, 16, 18, 2, true, log.sink());
        job.fine_drawing = fine;
        const std::exception_ptr failure = run_job(job);
        ASSERT_FALSE(failure) << failure_trace(failure).toStdString();
        const QString said = log.lines.join('\n');
        EXPECT_EQ(said.contains("fenêtre par fenêtre, pour le zoom 18 : ses traits et ses textes restent nets"), fine)
            << said.toStdString();
        // Told with the estimate, before the page is drawn.
        EXPECT_EQ(said.contains(QString("la carte reste nette : la page est dessinée à 1") + QChar(0x00A0) +
                                "282 dpi pour le zoom 18."),
                  fine)
            << said.toStdString();
        const std::vector<double> darkness = darkness_along(out, across);
        ASSERT_EQ(darkness.size(), across.size());
        profiles[fine ? 0 : 1] = profile_of(darkness, FIRST, STEP);
    }
    const LineProfile& fine = profiles[0];
    const LineProfile& coarse = profiles[1];
    // Measured: the line's centre at 448350.0 E, its edges 0.4 m (a pixel of zoom 18) and
    // its peak 146 drawn finely; edges of 1.2 m and a peak of 60 from the picture.
    EXPECT_NEAR(fine.centre, 448350, 0.5);
    EXPECT_LE(fine.edge, 0.6);
    EXPECT_GE(coarse.edge, 2 * fine.edge);
    EXPECT_GE(fine.peak, 1.5 * coarse.peak);
}
