#include "conversion/render/mutool_page_renderer.h"

#include "conversion/common/app_constants.h"
#include "conversion/common/failure_trace.h"
#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"
#include "conversion/job/job_context.h"
#include "conversion/source/source_page.h"
#include "conversion/tools/quiet_gdal.h"
#include "conversion/source/pdf_survey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <gdal_vrt.h>

namespace morvelan {
namespace {

constexpr double RENDER_DPI = 300;
// Rows drawn at a time by each of mutool's threads: some 18 MB a thread on a
// 12,000-pixel-wide page; fewer rows are slower, the page's pictures being scaled again
// for each band.
constexpr int BAND_ROWS = 512;
// mutool holds the page's pictures (some 175 MB on a 17,000 x 12,000 page) and a band a
// thread, some 1.5 KB a pixel of its width (26 MB there): the bands are given 150 MB,
// which keeps the whole conversion under 400 MB, on up to eight threads (more gain
// little).
constexpr int MAX_THREADS = 8;
constexpr double BAND_BYTES_PER_PIXEL_OF_WIDTH = 1536;
constexpr double BANDS_BUDGET_BYTES = 150e6;

// mutool cannot draw this page as GDAL places it; the message says why.
class MutoolFailure : public Failure {
public:
    using Failure::Failure;
};

} // namespace

QString last_error_line(const QString& stderr_text) {
    QString found;
    for (const QString& line : stderr_text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("warning:")) && trimmed.contains(QLatin1String("repair")))
            found.clear();
        else if (trimmed.startsWith(QLatin1String("error:")) &&
                 (found.isEmpty() || !trimmed.contains(QLatin1String("cannot draw"))))
            found = trimmed;
    }
    return found;
}

namespace {

struct PpmHeader {
    int width = 0, height = 0;
    qint64 header_bytes = 0;
};

// A binary PPM's header: "P6", width, height, 255, each after white space.
std::optional<PpmHeader> read_ppm_header(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(64);
    const QRegularExpression pattern(QStringLiteral("^P6\\s+(\\d+)\\s+(\\d+)\\s+255\\s"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(head));
    if (!match.hasMatch())
        return std::nullopt;
    return PpmHeader{match.captured(1).toInt(), match.captured(2).toInt(), match.capturedEnd(0)};
}

// Tells the render's progress from the bytes of the picture written, until it is told
// to stop.
class PictureProgress {
public:
    PictureProgress(const JobContext& job, QString path, qint64 expected_bytes)
        : thread_([&job, path = std::move(path), expected_bytes](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
                  const qint64 written = QFileInfo(path).size();
                  if (expected_bytes > 0)
                      job.report_progress(ProgressPhase::Extraction,
                                          std::min(99.0, 100.0 * static_cast<double>(written) /
                                                             static_cast<double>(expected_bytes)));
              }
          }) {}

private:
    std::jthread thread_;
};

} // namespace

std::vector<ListedLayer> listed_layers(const QString& layers_output) {
    std::vector<ListedLayer> layers;
    const QRegularExpression pattern(QStringLiteral("^layer (\\d+) \\((on|off)\\): ?(.*)$"),
                                     QRegularExpression::MultilineOption);
    QRegularExpressionMatchIterator matches = pattern.globalMatch(layers_output);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        layers.push_back({match.captured(1).toInt(), match.captured(3), match.captured(2) == QLatin1String("on")});
    }
    return layers;
}

PagePlacement place_page(const PageBoxes& boxes, double dpi, int picture_width, int picture_height,
                         int raster_width, int raster_height) {
    // mutool draws the CropBox (within the MediaBox) from its top-left corner; GDAL's
    // pixel (0, 0) is the MediaBox's top-left corner, at the same scale.
    const double scale = dpi / 72;
    const QRectF crop = boxes.drawn();
    PagePlacement placement;
    placement.x = static_cast<int>(std::lround((crop.left() - boxes.media.left()) * scale));
    placement.y = static_cast<int>(std::lround((boxes.media.bottom() - crop.bottom()) * scale));
    // QRectF's bottom() is the larger y: the top of the box in PDF's coordinates.
    placement.width = std::clamp(raster_width - placement.x, 0, picture_width);
    placement.height = std::clamp(raster_height - placement.y, 0, picture_height);
    placement.margins = placement.x > 0 || placement.y > 0 || placement.width < raster_width ||
                        placement.height < raster_height;
    return placement;
}

void write_page_vrt(const QString& vrt, const QString& ppm, const PagePlacement& placement, int raster_width,
                    int raster_height, const std::array<double, 6>& geotransform, const QString& srs_wkt) {
    const QuietGdal quiet;
    auto fail = [&](const char* what) {
        throw ConversionError(QStringLiteral("Écriture de « %1 » impossible (%2) : %3")
                                  .arg(vrt, QLatin1String(what), QString::fromUtf8(CPLGetLastErrorMsg())));
    };
    GDALDatasetH picture = GDALOpen(ppm.toUtf8().constData(), GA_ReadOnly);
    if (!picture)
        fail("image de la page illisible");
    GDALDatasetH white = nullptr;
    if (placement.margins) {
        // One white pixel, stretched under the whole page: the paper outside the CropBox.
        const QString white_path = QFileInfo(vrt).dir().filePath(QStringLiteral("blanc.ppm"));
        QFile file(white_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(QByteArray("P6\n1 1\n255\n\xff\xff\xff", 14)) != 14 || !file.flush()) {
            GDALClose(picture);
            fail("page blanche");
        }
        file.close();
        white = GDALOpen(white_path.toUtf8().constData(), GA_ReadOnly);
    }
    GDALDatasetH dataset =
        GDALCreate(GDALGetDriverByName("VRT"), vrt.toUtf8().constData(), raster_width, raster_height, 0, GDT_Byte, nullptr);
    if (!dataset) {
        GDALClose(picture);
        if (white)
            GDALClose(white);
        fail("création");
    }
    std::array<double, 6> transform = geotransform;
    GDALSetGeoTransform(dataset, transform.data());
    GDALSetProjection(dataset, as_wkt(srs_wkt).constData());
    const GDALColorInterp colours[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    for (int band = 1; band <= 3; ++band) {
        GDALAddBand(dataset, GDT_Byte, nullptr);
        GDALRasterBandH target = GDALGetRasterBand(dataset, band);
        GDALSetRasterColorInterpretation(target, colours[band - 1]);
        if (white)
            VRTAddSimpleSource(target, GDALGetRasterBand(white, band), 0, 0, 1, 1, 0, 0, raster_width, raster_height,
                               "near", VRT_NODATA_UNSET);
        if (placement.width > 0 && placement.height > 0)
            VRTAddSimpleSource(target, GDALGetRasterBand(picture, band), 0, 0, placement.width, placement.height,
                               placement.x, placement.y, placement.width, placement.height, nullptr,
                               VRT_NODATA_UNSET);
    }
    CPLErrorReset();
    GDALClose(dataset); // writes the file
    const bool written = CPLGetLastErrorType() < CE_Failure && QFileInfo::exists(vrt);
    GDALClose(picture);
    if (white)
        GDALClose(white);
    if (!written)
        fail("écriture");
}

QString MutoolPageRenderer::render(const SourcePage& page, const JobContext& job) {
    fell_back_ = true;
    if (program_.isEmpty()) {
        job.log(QStringLiteral("  ⚠️ MuPDF (mutool) introuvable : rendu par GDAL"), LogLevel::WARNING);
        return fallback_->render(page, job);
    }
    try {
        const QString drawn = draw(page, job);
        fell_back_ = false;
        return drawn;
    } catch (const StopError&) {
        throw;
    } catch (const Failure& failure) {
        job.log(QStringLiteral("  ⚠️ Rendu MuPDF impossible (%1) : rendu par GDAL").arg(failure.message()),
                LogLevel::WARNING);
        return fallback_->render(page, job);
    }
}

QString MutoolPageRenderer::draw(const SourcePage& page, const JobContext& job) {
    job.log(QStringLiteral("  Rendu MuPDF (mutool)..."));
    if (!page.raster)
        throw MutoolFailure(QStringLiteral("GDAL ne donne ni la taille ni le géoréférencement de la page"));
    const RasterGeometry& raster = *page.raster;

    const SurveyedPage* surveyed = page.surveyed();
    if (!surveyed)
        throw MutoolFailure(QStringLiteral("MuPDF n'a pas pu lire le document"));
    const PageBoxes& boxes = surveyed->boxes;
    // GDAL's raster is the MediaBox at the render's DPI, to within a pixel (GDAL rounds a
    // page that is not a whole number of pixels, A3's 4962.5 among them, its own way, and
    // MuPDF rounds up): anything else (a page unit other than the point) and the picture
    // would not sit on GDAL's grid. The picture's pixels are GDAL's from the top-left
    // corner on, its last row and column cut to GDAL's size. MuPDF scales a page by its
    // /UserUnit and GDAL does not: the resolution asked is divided by it.
    const double scale = RENDER_DPI / 72;
    if (std::abs(boxes.media.width() * scale - raster.width) >= 1 ||
        std::abs(boxes.media.height() * scale - raster.height) >= 1)
        throw MutoolFailure(QStringLiteral("la page de GDAL (%1 × %2 pixels) n'est pas sa MediaBox")
                                .arg(raster.width)
                                .arg(raster.height));

    const QString stem = QDir(job.work_folder).filePath(file_stem(file_name_of(job.input_pdf)));
    const QString page_number = QString::number(page.page_number);
    // mutool takes a password only among its arguments, where any user of the machine
    // may read it: it draws an unlocked copy kept in the job's own folder instead.
    QString source = job.input_pdf;
    if (!job.password.isEmpty()) {
        source = stem + QStringLiteral("_ouvert.pdf");
        job.check_stop();
        ToolRun opening = decrypted_copy_run(program_, job.input_pdf, job.password, source, job.work_folder);
        opening.cancel = job.stop;
        const ToolResult opened = run_gdal_tool(opening);
        if (opened.exit_status != 0 || !QFileInfo::exists(source))
            throw MutoolFailure(QStringLiteral("ouverture du PDF protégé impossible"));
    }

    // The layers as the job shows them: mutool starts from the document's default view.
    QStringList layer_switches;
    if (page.survey && !page.survey->layers.empty()) {
        const QString listing = stem + QStringLiteral("_calques.ppm");
        job.check_stop();
        const ToolResult layers = run_gdal_tool(job.tool_run(
            program_, {QStringLiteral("draw"), QStringLiteral("-Y"), QStringLiteral("-r"), QStringLiteral("1"),
                       QStringLiteral("-F"), QStringLiteral("pnm"), QStringLiteral("-o"), listing, source, page_number}));
        QFile::remove(listing);
        // mutool lists the document's layers in its own order of them, which the survey
        // reads too: each is set by its place, every one of them, for mutool takes two of
        // the same name for one in its default view. Listed otherwise, by their names.
        const std::vector<ListedLayer> listed = listed_layers(layers.stderr_text);
        const std::vector<PdfLayer>& surveyed = page.survey->layers;
        const bool in_order =
            listed.size() == surveyed.size() &&
            std::equal(listed.begin(), listed.end(), surveyed.begin(),
                       [](const ListedLayer& a, const PdfLayer& b) { return a.name == b.name; });
        for (size_t i = 0; i < listed.size(); ++i) {
            const ListedLayer& layer = listed[i];
            const bool off = in_order ? page.layers_off.contains(surveyed[i].key) : page.layers_off.contains(layer.name);
            if (in_order || off == layer.on)
                layer_switches << (off ? QStringLiteral("-z") : QStringLiteral("-Z")) << QString::number(layer.number);
        }
    }
    // Drawn as the page lies before its turn, as the georeferencing places it.
    QStringList turn;
    if (boxes.rotate != 0)
        turn << QStringLiteral("-R") << QString::number((360 - boxes.rotate) % 360);

    const QString ppm = stem + QStringLiteral("_page.ppm");
    const QRectF crop = boxes.drawn();
    const double band_bytes = std::max(1.0, std::ceil(crop.width() * scale)) * BAND_BYTES_PER_PIXEL_OF_WIDTH;
    // The threads asked, as far as the cores and the bands' memory go.
    const int threads = std::clamp(std::min({job.threads, processor_count(),
                                             static_cast<int>(BANDS_BUDGET_BYTES / band_bytes)}),
                                   1, MAX_THREADS);
    const qint64 expected_bytes = static_cast<qint64>(std::ceil(crop.width() * scale)) *
                                  static_cast<qint64>(std::ceil(crop.height() * scale)) * 3;
    ToolResult drawn;
    job.check_stop();
    try {
        job.report_progress(ProgressPhase::Extraction, 0);
        const PictureProgress progress(job, ppm, expected_bytes);
        drawn = run_gdal_tool(job.tool_run(
            program_, QStringList{QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                  QString::number(RENDER_DPI / boxes.user_unit, 'g', 12), QStringLiteral("-B"), QString::number(BAND_ROWS),
                                  QStringLiteral("-T"), QString::number(threads), QStringLiteral("-c"),
                                  QStringLiteral("rgb"), QStringLiteral("-F"), QStringLiteral("pnm"),
                                  QStringLiteral("-o"), ppm} +
                          turn + layer_switches + QStringList{source, page_number}));
    } catch (...) {
        QFile::remove(ppm); // a stopped render leaves nothing behind
        if (source != job.input_pdf)
            QFile::remove(source);
        throw;
    }
    if (source != job.input_pdf)
        QFile::remove(source);
    const QString error = last_error_line(drawn.stderr_text);
    if (drawn.exit_status != 0 || !error.isEmpty()) {
        QFile::remove(ppm);
        throw MutoolFailure(error.isEmpty() ? QStringLiteral("mutool a échoué (code %1)").arg(drawn.exit_status)
                                            : QStringLiteral("mutool : %1").arg(error));
    }
    const std::optional<PpmHeader> header = read_ppm_header(ppm);
    if (!header || QFileInfo(ppm).size() != header->header_bytes + qint64(header->width) * header->height * 3) {
        QFile::remove(ppm);
        throw MutoolFailure(QStringLiteral("image de la page incomplète"));
    }

    const PagePlacement placement =
        place_page(boxes, RENDER_DPI, header->width, header->height, raster.width, raster.height);
    const QString vrt = stem + QStringLiteral("_raster.vrt");
    write_page_vrt(vrt, ppm, placement, raster.width, raster.height, raster.geotransform, raster.srs);
    job.report_progress(ProgressPhase::Extraction, 100);
    return vrt;
}

} // namespace morvelan
