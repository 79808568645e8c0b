// The page drawn by mutool: read from its boxes and layers, placed on GDAL's grid, and
// handed to GDAL's route when mutool cannot draw it.
#include "conversion/common/failure_trace.h"
#include "conversion/common/failures.h"
#include "conversion/render/mutool_page_renderer.h"
#include "support/job_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QRect>
#include <QStandardPaths>
#include <chrono>
#include <optional>
#include <thread>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <gdal.h>

namespace morvelan {
namespace {

using fixtures::LogLines;
using fixtures::run_job;
using fixtures::Georef;

nlohmann::json report_of(const QString& raster) {
    return nlohmann::json::parse(fixtures::run_program("gdalinfo", {"-json", raster}).toStdString());
}

// Grey levels of a raster's three bands, row by row.
std::vector<uint8_t> pixels_of(const QString& raster, int& width, int& height) {
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(raster.toUtf8().constData(), GA_ReadOnly);
    EXPECT_TRUE(dataset) << raster.toStdString();
    if (!dataset)
        return {};
    width = GDALGetRasterXSize(dataset);
    height = GDALGetRasterYSize(dataset);
    std::vector<uint8_t> values(static_cast<size_t>(width) * height * 3);
    int bands[] = {1, 2, 3};
    EXPECT_EQ(GDALDatasetRasterIO(dataset, GF_Read, 0, 0, width, height, values.data(), width, height, GDT_Byte, 3,
                                  bands, 3, width * 3, 1),
              CE_None);
    GDALClose(dataset);
    return values;
}

// The page rendered whole by GDAL at 300 dpi.
QString gdal_render(const QString& pdf, const QString& folder) {
    const QString tiff = QDir(folder).filePath("gdal_entier.tif");
    fixtures::run_program("gdal_translate", {"-q", "--config", "GDAL_PDF_DPI", "300", pdf, tiff});
    return tiff;
}

} // namespace

TEST(MutoolPage, LayersAndPlacement) {
    const std::vector<ListedLayer> listed =
        listed_layers("warning: ICC support is not available\nlayer 1 (on): Fond\nlayer 2 (off): Routes\n"
                      "layer 13 (off): Noms (é)\n");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(std::tuple(listed[2].number, listed[2].name, listed[2].on), std::tuple(13, QString("Noms (é)"), false));
    EXPECT_TRUE(listed[0].on);

    const PageBoxes plain{QRectF(0, 0, 600, 400.5), std::nullopt, 0};
    const PageBoxes boxed{QRectF(-10, 0, 610, 400), QRectF(30, 20, 530, 370), 0};
    // mutool rounds the picture up: a whole page covers GDAL's raster, its last row cut.
    const PagePlacement whole = place_page(plain, 300, 2500, 1669, 2500, 1669 - 1);
    EXPECT_EQ(std::tuple(whole.x, whole.y, whole.width, whole.height, whole.margins),
              std::tuple(0, 0, 2500, 1668, false));
    // A CropBox 30 pt from the left and 10 pt from the top of the MediaBox.
    const PagePlacement cropped = place_page(boxed, 300, 2209, 1542, 2542, 1667);
    EXPECT_EQ(std::tuple(cropped.x, cropped.y, cropped.width, cropped.height, cropped.margins),
              std::tuple(167, 42, 2209, 1542, true));
}

// On every kind of page the picture has GDAL's size, geotransform and system, and GDAL's
// pixels to within the two renderers' drawing of the same picture.
TEST(MutoolRender, SameGridAsGdalOnEveryFixture) {
    struct Case {
        const char* what;
        std::function<QString(const QString&)> make;
        QRect compared = {}; // compared there; everywhere when empty
        int source_dpi = 72; // of the synthetic raster on the page
        double offset = 0.3; // pixels the picture may lie from where the page puts it
        // The synthetic raster spread over GDAL's whole grid, as GDAL spreads a page that
        // is not a whole number of pixels: its own pixels are then not quite the DPI's.
        bool spread = false;
    };
    const Case cases[] = {
        {"geographic", [](const QString& d) { return fixtures::make_geopdf(d, "carte.pdf", Georef::Geographic); }},
        {"UTM", [](const QString& d) { return fixtures::make_geopdf(d, "carte.pdf", Georef::Projected); }},
        {"Lambert-93", [](const QString& d) { return fixtures::make_geopdf(d, "carte.pdf", Georef::Lambert); }},
        {"rotated map", [](const QString& d) { return fixtures::make_geopdf(d, "carte.pdf", Georef::Rotated); }},
        {"page of 230.4 x 172.8 pt", [](const QString& d) { return fixtures::make_geopdf_at_dpi(d, "carte.pdf", 125); },
         {}, 125},
        // 937.5 x 703.125 px at 300 dpi, as A3 is 4962.5 px wide: GDAL spreads it over 937
        // x 703, MuPDF draws 938 x 704, fitting the picture's edges to whole pixels. Cut to
        // GDAL's grid, not stretched: within a pixel (0.55 and 0.71 px seen).
        {"page of a fraction of a pixel", [](const QString& d) { return fixtures::make_geopdf_at_dpi(d, "carte.pdf", 128); },
         {}, 128, 1.0, true},
        {"CropBox inside the MediaBox",
         [](const QString& d) {
             return fixtures::edit_first_page(fixtures::make_geopdf(d, "plein.pdf", Georef::Projected), "carte.pdf",
                                              "page.put(\"CropBox\", [30, 20, 370, 290])");
         },
         // GDAL draws the page outside the CropBox too, where a reader shows nothing.
         QRect(QPoint(126, 42), QPoint(1540, 1166)), 72,
         // Its top edge falls at row 41.67 of GDAL's grid: the picture goes to the nearest row.
         0.3 + 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString pdf = c.make(dir.path());
        LogLines log;
        GeoPDFTileConverterBackend job(pdf, dir.filePath("carte.mbtiles"), 12, 16, 2, true, log.sink());
        const QString raster = job._extract_raster();
        EXPECT_TRUE(log.contains("INFO|  Rendu MuPDF (mutool)...")) << log.lines.join('\n').toStdString();
        EXPECT_TRUE(raster.endsWith("carte_raster.vrt")) << raster.toStdString();
        for (const QString& line : log.lines)
            EXPECT_FALSE(line.startsWith("WARNING")) << line.toStdString();

        const auto source = nlohmann::json::parse(
            fixtures::run_program("gdalinfo", {"-json", "--config", "GDAL_PDF_DPI", "300", pdf}).toStdString());
        const auto ours = report_of(raster);
        EXPECT_EQ(ours["size"], source["size"]);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(ours["geoTransform"][i].get<double>(), source["geoTransform"][i].get<double>(), 1e-9) << i;
        auto code = [](const nlohmann::json& report) {
            const std::string wkt = report["coordinateSystem"]["wkt"].get<std::string>();
            return wkt.substr(wkt.rfind("ID["));
        };
        EXPECT_EQ(code(ours), code(source));

        int width = 0, height = 0, gdal_width = 0, gdal_height = 0;
        const std::vector<uint8_t> mine = pixels_of(raster, width, height);
        const std::vector<uint8_t> theirs = pixels_of(gdal_render(pdf, dir.path()), gdal_width, gdal_height);
        ASSERT_EQ(std::pair(width, height), std::pair(gdal_width, gdal_height));
        const QRect compared = c.compared.isEmpty() ? QRect(0, 0, width, height) : c.compared;
        double difference = 0;
        for (int y = compared.top(); y <= compared.bottom(); ++y)
            for (int x = compared.left(); x <= compared.right(); ++x)
                for (int band = 0; band < 3; ++band) {
                    const size_t i = (static_cast<size_t>(y) * width + x) * 3 + band;
                    difference += std::abs(int(mine[i]) - int(theirs[i]));
                }
        EXPECT_LT(difference / (3.0 * compared.width() * compared.height()), 1.5) << "mean difference in grey levels";
        // Where the picture sits: against the synthetic raster itself, each of its pixels
        // drawn over its own square of the page. Against GDAL's pixels it would read half
        // a pixel to the left: Poppler draws pictures about 0.3 px right of that square,
        // MuPDF about 0.2 px left of it.
        auto ideal = [&c, width, height](int x, int y) {
            const double to_x = c.spread ? 400.0 / width : c.source_dpi / 300.0;
            const double to_y = c.spread ? 300.0 / height : c.source_dpi / 300.0;
            const fixtures::Rgb colour = fixtures::fixture_colour(std::min(399, int((x + 0.5) * to_x)),
                                                                  std::min(299, int((y + 0.5) * to_y)), 400, 300);
            return (colour.r + colour.g + colour.b) / 3.0;
        };
        auto drawn = [&mine, width](int x, int y) {
            const size_t i = (static_cast<size_t>(y) * width + x) * 3;
            return (mine[i] + mine[i + 1] + mine[i + 2]) / 3.0;
        };
        const auto [dx, dy] = fixtures::shift_between(compared, ideal, drawn, [](int, int) { return true; });
        EXPECT_LT(std::hypot(dx, dy), c.offset) << "offset " << dx << ", " << dy << " px";
        if (!c.compared.isEmpty()) {
            for (const QPoint margin : {QPoint(60, 600), QPoint(800, 10), QPoint(1600, 600), QPoint(800, 1220)}) {
                for (int band = 0; band < 3; ++band)
                    EXPECT_EQ(mine[(static_cast<size_t>(margin.y()) * width + margin.x()) * 3 + band], 255)
                        << "white outside the CropBox at " << margin.x() << "," << margin.y();
            }
        }
        job._cleanup();
    }
}

} // namespace morvelan

namespace morvelan {
namespace {

// A mutool that answers `pages`, `run` and `-Y` as the real one does and then, asked to draw,
// runs `drawing` (a shell script).
QString mutool_drawing(const QString& drawing) {
    const QString real = QStandardPaths::findExecutable("mutool");
    EXPECT_FALSE(real.isEmpty());
    return QStringLiteral(R"(case "$1" in pages|run) exec '%1' "$@";; esac
for a in "$@"; do [ "$a" = -Y ] && exec '%1' "$@"; prev=$a; done
%2
)")
        .arg(real, drawing);
}

} // namespace

TEST(MutoolPage, ErrorLines) {
    EXPECT_EQ(last_error_line("warning: ICC support is not available\nerror: cannot find page tree\n"
                              "error: cannot draw 'p.pdf'\n"),
              "error: cannot find page tree");
    EXPECT_EQ(last_error_line("error: cannot draw 'p.pdf'\n"), "error: cannot draw 'p.pdf'");
    // Errors MuPDF mends by repairing the file, as Poppler does, are no failure.
    EXPECT_EQ(last_error_line("error: xref stream missing Size entry (12 0 R)\nwarning: trying to repair broken "
                              "xref\nwarning: repairing PDF document\n"),
              "");
    EXPECT_EQ(last_error_line("warning: repairing PDF document\nerror: zlib error: invalid distance\n"),
              "error: zlib error: invalid distance");
}

// When mutool is missing, fails, or cannot place the page on GDAL's grid, GDAL draws the
// page and the log says why; nothing of mutool's is left.
TEST(MutoolRender, GdalDrawsThePageWhenMutoolCannot) {
    struct Case {
        const char* what;
        QString mutool; // a fake mutool's script; the real one when empty
        const char* page_edit;
        QString warning;
        bool without_mutool = false;
    };
    const QString failing = mutool_drawing("echo 'error: unsupported colour space' >&2; exit 1");
    const Case cases[] = {
        {"fails", failing, nullptr,
         "WARNING|  ⚠️ Rendu MuPDF impossible (mutool : error: unsupported colour space) : rendu par GDAL"},
        {"error, status 0", mutool_drawing("echo 'error: cannot load image' >&2; exit 0"), nullptr,
         "WARNING|  ⚠️ Rendu MuPDF impossible (mutool : error: cannot load image) : rendu par GDAL"},
        {"cut short", mutool_drawing(R"(printf 'P6\n1667 1250\n255\n' > "$out"; exit 0)").replace("prev=$a", "[ \"$prev\" = -o ] && out=$a; prev=$a"),
         nullptr, "WARNING|  ⚠️ Rendu MuPDF impossible (image de la page incomplète) : rendu par GDAL"},
        {"missing", {}, nullptr, "WARNING|  ⚠️ MuPDF (mutool) introuvable : rendu par GDAL", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QString pdf = fixtures::make_geopdf(dir.path(), "plein.pdf", Georef::Projected);
        pdf = fixtures::edit_first_page(pdf, "carte.pdf", c.page_edit ? c.page_edit : "page");
        fixtures::FakeTools tools;
        std::optional<QByteArray> saved_path;
        if (!c.mutool.isEmpty()) {
            tools.add("mutool", c.mutool);
            tools.activate();
        }
        if (c.without_mutool) {
            // Only GDAL's tools on the search path.
            for (const char* tool : {"gdalinfo", "gdal_translate", "gdalbuildvrt", "gdal_edit.py"})
                tools.add(tool, QStringLiteral("exec '%1' \"$@\"").arg(QStandardPaths::findExecutable(tool)));
            saved_path = qgetenv("PATH");
            qputenv("PATH", tools.path().toUtf8());
        }
        LogLines log;
        GeoPDFTileConverterBackend job(pdf, dir.filePath("carte.mbtiles"), 12, 16, 2, true, log.sink());
        QString raster;
        EXPECT_NO_THROW(raster = job._extract_raster());
        if (saved_path)
            qputenv("PATH", *saved_path);
        EXPECT_TRUE(log.contains(c.warning)) << log.lines.join('\n').toStdString();
        EXPECT_TRUE(log.contains("INFO|  Extraction GDAL..."));
        EXPECT_EQ(QFileInfo(raster).fileName(), "carte_raster.tif");
        EXPECT_TRUE(QDir(job.temp_dir).entryList({"*.ppm"}, QDir::Files).isEmpty());
        job._cleanup();
    }
}

// A stop while mutool draws ends it at once and takes its picture away.
TEST(MutoolRender, StopEndsMutoolAndRemovesItsPicture) {
    QTemporaryDir dir;
    const QString pdf = fixtures::make_geopdf(dir.path(), "carte.pdf", Georef::Projected);
    const QString pid = dir.filePath("mutool.pid");
    fixtures::FakeTools tools;
    tools.add("mutool", mutool_drawing(QStringLiteral(R"(echo $$ > '%1'; printf 'P6\n1667 1250\n255\nabc' > "$out"; sleep 60)")
                                           .arg(pid))
                            .replace("prev=$a", "[ \"$prev\" = -o ] && out=$a; prev=$a"));
    tools.activate();
    LogLines log;
    GeoPDFTileConverterBackend job(pdf, dir.filePath("carte.mbtiles"), 12, 16, 2, true, log.sink());
    std::thread stopper([&] {
        // Stopped once mutool has begun its picture.
        for (int i = 0; i < 600 && (!QFileInfo::exists(pid) ||
                                    QDir(job.temp_dir).entryList({"*_page.ppm"}, QDir::Files).isEmpty());
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        job.stop_flag->store(true);
    });
    EXPECT_THROW(job._extract_raster(), StopError);
    stopper.join();
    EXPECT_TRUE(QDir(job.temp_dir).entryList({"*.ppm"}, QDir::Files).isEmpty());
    EXPECT_FALSE(QFileInfo::exists("/proc/" + QString(fixtures::read_file(pid)).trimmed()))
        << "mutool still runs";
    EXPECT_FALSE(log.contains("INFO|  Extraction GDAL...")) << "a stop is no failure to draw";
    job._cleanup();
}

} // namespace morvelan
