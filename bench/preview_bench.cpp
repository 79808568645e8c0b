// Times the preview thumbnail on a large raster against the vipsthumbnail command, and
// measures the peak memory of a process that makes it.
//   preview_bench                 generates the raster, runs both, prints the figures
//   preview_bench --make RASTER   makes one thumbnail; prints its seconds and peak MB
#include "ui/preview_image.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>
#include <vips/vips8>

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

// An RGB raster of SIDE × SIDE with some detail, made by libvips without holding it,
// then written by gdal_translate as the preview's extraction writes it (LZW, stripped).
bool generate(const QString& folder, const QString& raster) {
    vips_init("preview_bench");
    const QString plain = QDir(folder).filePath("plain.tif");
    const vips::VImage xy = vips::VImage::xyz(SIDE, SIDE);
    const vips::VImage x = xy.extract_band(0);
    const vips::VImage y = xy.extract_band(1);
    const vips::VImage rgb = vips::VImage::bandjoin({x % 251, y % 241, (x * 3 + y * 7) % 256}).cast(VIPS_FORMAT_UCHAR);
    rgb.tiffsave(plain.toUtf8().constData());
    const bool ok = run("gdal_translate", {"-q", "-of", "GTiff", "-co", "COMPRESS=LZW", plain, raster});
    QFile::remove(plain);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments[1] == "--make") {
        QTemporaryDir out;
        QElapsedTimer timer;
        timer.start();
        make_preview_png(arguments[2], out.filePath("vignette.png"), 12, 18, find_stamp_font(app.applicationDirPath()));
        std::printf("%.3f %.1f\n", timer.nsecsElapsed() / 1e9, peak_mb());
        return 0;
    }

    QTemporaryDir work(QDir::tempPath() + "/morvelan_preview_bench_XXXXXX");
    const QString raster = work.filePath("carte_extracted.tif");
    std::fprintf(stderr, "Génération d'un raster de %d × %d...\n", SIDE, SIDE);
    if (!generate(work.path(), raster))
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
        if (!run("vipsthumbnail", {raster, "--size", "500x350", "-o", work.filePath("reference.png")}))
            return 1;
        reference.push_back(timer.nsecsElapsed() / 1e9);
        std::fprintf(stderr, "essai %d : vignette %.2f s (%.0f Mo), vipsthumbnail %.2f s\n", i + 1, seconds, peak,
                     reference.back());
    }
    std::printf("preview_seconds %.3f\n", median(preview));
    std::printf("vipsthumbnail_seconds %.3f\n", median(reference));
    std::printf("preview_vs_vipsthumbnail_ratio %.3f\n", median(preview) / median(reference));
    std::printf("preview_peak_rss_mb %.1f\n", *std::max_element(peaks.begin(), peaks.end()));
    return 0;
}
