// Times the preview thumbnail on a large raster against GDAL's own gdal_translate making
// a thumbnail of the same size, and measures the peak memory of a process that makes it.
//   preview_bench                 generates the raster, runs both, prints the figures
//   preview_bench --make RASTER [PNG]  makes one thumbnail (kept as PNG when given);
//                                 prints its seconds and peak MB
//   preview_bench --map MAP.pdf   the whole preview of a map-sized GeoPDF, at the DPI it
//                                 picks and at 300 dpi: the times and how alike they are
#include "ui/preview_image.h"
#include "ui/preview_render.h"

#include <QFile>
#include <QImage>
#include <cmath>

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>
#include <gdal.h>

using namespace morvelan;

namespace {

constexpr int SIDE = 12000;

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s a échoué : %s\n", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// An RGB raster of SIDE × SIDE with some detail, written by GDAL a strip at a time as
// the preview's extraction writes it (LZW, stripped).
bool generate(const QString& raster) {
    GDALAllRegister();
    // Written blocks leave GDAL's cache soon: the thumbnails' processes are forked from
    // this one, and a child's peak memory starts from its parent's.
    GDALSetCacheMax64(64 << 20);
    const char* options[] = {"COMPRESS=LZW", nullptr};
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), raster.toUtf8().constData(), SIDE, SIDE, 3, GDT_Byte,
                                 const_cast<char**>(options));
    if (!ds)
        return false;
    constexpr int ROWS = 64;
    std::vector<unsigned char> strip(static_cast<size_t>(SIDE) * ROWS * 3);
    bool ok = true;
    for (int y0 = 0; y0 < SIDE && ok; y0 += ROWS) {
        const int rows = std::min(ROWS, SIDE - y0);
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < SIDE; ++x) {
                unsigned char* p = &strip[(static_cast<size_t>(r) * SIDE + x) * 3];
                const int y = y0 + r;
                p[0] = static_cast<unsigned char>(x % 251);
                p[1] = static_cast<unsigned char>(y % 241);
                p[2] = static_cast<unsigned char>((x * 3 + y * 7) % 256);
            }
        ok = GDALDatasetRasterIO(ds, GF_Write, 0, y0, SIDE, rows, strip.data(), SIDE, rows, GDT_Byte, 3, nullptr, 3,
                                 SIDE * 3, 1) == CE_None;
    }
    GDALClose(ds);
    return ok;
}

// The whole preview of `map` (both tools and the image work), timed.
double time_preview(const QString& map, const QString& folder, const QString& png, std::optional<int> dpi) {
    PreviewRender work;
    work.source = map;
    work.extracted = QDir(folder).filePath("carte_extracted.tif");
    work.preview_png = png;
    work.min_zoom = 12;
    work.max_zoom = 16;
    work.timeout = std::chrono::minutes(10);
    work.dpi = dpi;
    work.font = find_stamp_font(QCoreApplication::applicationDirPath());
    QFile(work.extracted).open(QIODevice::WriteOnly);
    QElapsedTimer timer;
    timer.start();
    render_preview(work);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(work.extracted);
    return seconds;
}

// Peak signal-to-noise ratio of two images of one size, over their RGB samples.
double psnr_db(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    if (x.size() != y.size())
        return 0;
    double squares = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i)
            squares += double(p[i] - q[i]) * (p[i] - q[i]);
    }
    const double mse = squares / (double(x.width()) * x.height() * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

int preview_of_map(const QString& map) {
    QTemporaryDir work(QDir::tempPath() + "/morvelan_preview_bench_XXXXXX");
    const double fast = time_preview(map, work.path(), work.filePath("rapide.png"), std::nullopt);
    std::fprintf(stderr, "vignette de la carte : %.2f s ; à 300 dpi...\n", fast);
    const double full = time_preview(map, work.path(), work.filePath("300dpi.png"), 300);
    std::printf("preview_big_map_seconds %.2f\n", fast);
    std::printf("preview_300dpi_seconds %.2f\n", full);
    std::printf("preview_vs_300dpi_ratio %.3f\n", fast / full);
    std::printf("preview_vs_300dpi_psnr_db %.1f\n",
                psnr_db(QImage(work.filePath("rapide.png")), QImage(work.filePath("300dpi.png"))));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Drawing the stamps' texts needs Qt's fonts, not a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments[1] == "--map")
        return preview_of_map(arguments[2]);
    if ((arguments.size() == 3 || arguments.size() == 4) && arguments[1] == "--make") {
        QTemporaryDir out;
        const QString png = arguments.size() == 4 ? arguments[3] : out.filePath("vignette.png");
        QElapsedTimer timer;
        timer.start();
        make_preview_png(arguments[2], png, 12, 18, find_stamp_font(app.applicationDirPath()));
        std::printf("%.3f %.1f\n", timer.nsecsElapsed() / 1e9, peak_mb());
        return 0;
    }

    QTemporaryDir work(QDir::tempPath() + "/morvelan_preview_bench_XXXXXX");
    const QString raster = work.filePath("carte_extracted.tif");
    std::fprintf(stderr, "Génération d'un raster de %d × %d...\n", SIDE, SIDE);
    if (!generate(raster))
        return 1;

    std::vector<double> preview, reference, peaks;
    for (int i = 0; i < 3; ++i) {
        QByteArray figures;
        if (!run(app.applicationFilePath(), {"--make", raster}, &figures))
            return 1;
        double seconds = 0, peak = 0;
        std::sscanf(figures.constData(), "%lf %lf", &seconds, &peak);
        preview.push_back(seconds);
        peaks.push_back(peak);

        QElapsedTimer timer;
        timer.start();
        // The bare tool: the same fitted size, GDAL's fast average resampling.
        if (!run("gdal_translate", {"-q", "-of", "PNG", "-r", "average", "-outsize", "350", "350", raster,
                                    work.filePath("reference.png")}))
            return 1;
        reference.push_back(timer.nsecsElapsed() / 1e9);
        std::fprintf(stderr, "essai %d : vignette %.2f s (%.0f Mo), gdal_translate %.2f s\n", i + 1, seconds, peak,
                     reference.back());
    }
    std::printf("preview_seconds %.3f\n", median(preview));
    std::printf("gdal_translate_thumbnail_seconds %.3f\n", median(reference));
    std::printf("preview_vs_gdal_translate_ratio %.3f\n", median(preview) / median(reference));
    std::printf("preview_peak_rss_mb %.1f\n", *std::max_element(peaks.begin(), peaks.end()));
    return 0;
}
