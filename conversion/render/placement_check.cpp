#include "conversion/render/placement_check.h"

#include "conversion/common/failures.h"
#include "conversion/job/job_context.h"
#include "conversion/source/source_page.h"
#include "conversion/tools/quiet_gdal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cmath>

#include <gdal.h>

namespace morvelan {
namespace {

// The reference's longer side, in pixels: enough for a shift of a few millimetres on the
// sheet to show, small enough for Poppler to draw it in a fraction of the render's time.
constexpr int REFERENCE_SIDE = 384;
// The render is read at this many samples a side for each pixel of the reference.
constexpr int SAMPLES = 4;
// How far a shift is looked for, in pixels of the reference: 3 % of its side.
constexpr int REACH = 12;

// `path` read as grey at `width` x `height` (0 x 0: its own size), each pixel the mean of
// `samples` x `samples` evenly spread samples of the raster; none when GDAL cannot read it.
std::optional<GreyPicture> read_grey(const QString& path, int width, int height, int samples) {
    const QuietGdal quiet;
    GDALDatasetH dataset = GDALOpen(path.toUtf8().constData(), GA_ReadOnly);
    if (!dataset)
        return std::nullopt;
    if (width == 0 && height == 0)
        width = GDALGetRasterXSize(dataset), height = GDALGetRasterYSize(dataset);
    const int bands = std::min(3, GDALGetRasterCount(dataset));
    const int sw = width * samples, sh = height * samples;
    // Read once, as bytes: some nine megabytes beside the render of a large sheet.
    std::vector<uint8_t> values(static_cast<size_t>(sw) * sh * 3);
    int band_map[3] = {1, std::min(2, bands), std::min(3, bands)};
    const bool read = bands > 0 && GDALDatasetRasterIO(dataset, GF_Read, 0, 0, GDALGetRasterXSize(dataset),
                                                       GDALGetRasterYSize(dataset), values.data(), sw, sh, GDT_Byte,
                                                       3, band_map, 3, 3 * sw, 1) == CE_None;
    GreyPicture grey{width, height, std::vector<float>(static_cast<size_t>(width) * height)};
    const float share = 1.f / float(samples * samples);
    for (int y = 0; read && y < sh; ++y) {
        float* row = grey.pixels.data() + static_cast<size_t>(y / samples) * width;
        const uint8_t* p = values.data() + static_cast<size_t>(y) * sw * 3;
        for (int x = 0; x < sw; ++x, p += 3)
            row[x / samples] += share * (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]);
    }
    GDALClose(dataset);
    if (!read)
        return std::nullopt;
    return grey;
}

// The picture of a page turned `rotation` degrees clockwise, turned back.
GreyPicture turned_back(const GreyPicture& turned, int rotation) {
    if (rotation == 0)
        return turned;
    const bool quarter = rotation == 90 || rotation == 270;
    GreyPicture page{quarter ? turned.height : turned.width, quarter ? turned.width : turned.height, {}};
    page.pixels.resize(turned.pixels.size());
    const int w = page.width, h = page.height;
    for (int v = 0; v < h; ++v) {
        for (int u = 0; u < w; ++u) {
            int c = u, r = v;
            if (rotation == 90)
                c = h - 1 - v, r = u;
            else if (rotation == 180)
                c = w - 1 - u, r = h - 1 - v;
            else if (rotation == 270)
                c = v, r = w - 1 - u;
            page.pixels[static_cast<size_t>(v) * w + u] = turned.pixels[static_cast<size_t>(r) * turned.width + c];
        }
    }
    return page;
}

GreyPicture part_of(const GreyPicture& picture, int left, int top, int width, int height) {
    GreyPicture part{width, height, std::vector<float>(static_cast<size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
        std::copy_n(picture.pixels.begin() + static_cast<ptrdiff_t>(y + top) * picture.width + left, width,
                    part.pixels.begin() + static_cast<ptrdiff_t>(y) * width);
    return part;
}

// Each pixel the mean of a 2 x 2 square of `picture`.
GreyPicture halved(const GreyPicture& picture) {
    GreyPicture half{picture.width / 2, picture.height / 2, {}};
    half.pixels.resize(static_cast<size_t>(half.width) * half.height);
    for (int y = 0; y < half.height; ++y)
        for (int x = 0; x < half.width; ++x) {
            const size_t i = static_cast<size_t>(2 * y) * picture.width + 2 * x;
            half.pixels[static_cast<size_t>(y) * half.width + x] =
                (picture.pixels[i] + picture.pixels[i + 1] + picture.pixels[i + picture.width] +
                 picture.pixels[i + picture.width + 1]) /
                4;
        }
    return half;
}

struct Spread {
    double mean = 0, deviation = 0;
};
Spread spread(const GreyPicture& picture) {
    double sum = 0, squares = 0;
    for (const float value : picture.pixels)
        sum += value, squares += double(value) * value;
    const double n = std::max<size_t>(1, picture.pixels.size());
    const double mean = sum / n;
    return {mean, std::sqrt(std::max(0.0, squares / n - mean * mean))};
}

// The correlation of `a` with `b` moved by (dx, dy), over the part both cover, away from
// the edges by the reach.
double correlation(const GreyPicture& a, const GreyPicture& b, int dx, int dy) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    long long n = 0;
    for (int y = REACH; y < a.height - REACH; ++y) {
        for (int x = REACH; x < a.width - REACH; ++x) {
            const double va = a.pixels[static_cast<size_t>(y) * a.width + x];
            const double vb = b.pixels[static_cast<size_t>(y + dy) * b.width + x + dx];
            sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
            ++n;
        }
    }
    if (n == 0)
        return 1;
    const double cov = sab / n - (sa / n) * (sb / n);
    const double va = saa / n - (sa / n) * (sa / n), vb = sbb / n - (sb / n) * (sb / n);
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

// The mean of each pixel's (2 r + 1)-wide square, the picture's edges repeated outside it.
std::vector<double> box_mean(const GreyPicture& picture, int r) {
    const int w = picture.width, h = picture.height;
    // A summed-area table of the picture: each square's sum in four reads.
    std::vector<double> sums(static_cast<size_t>(w + 1) * (h + 1), 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sums[static_cast<size_t>(y + 1) * (w + 1) + x + 1] = picture.pixels[static_cast<size_t>(y) * w + x] +
                                                                sums[static_cast<size_t>(y) * (w + 1) + x + 1] +
                                                                sums[static_cast<size_t>(y + 1) * (w + 1) + x] -
                                                                sums[static_cast<size_t>(y) * (w + 1) + x];
    std::vector<double> means(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const int top = std::max(0, y - r), bottom = std::min(h, y + r + 1);
        for (int x = 0; x < w; ++x) {
            const int left = std::max(0, x - r), right = std::min(w, x + r + 1);
            const double sum = sums[static_cast<size_t>(bottom) * (w + 1) + right] -
                               sums[static_cast<size_t>(top) * (w + 1) + right] -
                               sums[static_cast<size_t>(bottom) * (w + 1) + left] +
                               sums[static_cast<size_t>(top) * (w + 1) + left];
            means[static_cast<size_t>(y) * w + x] = sum / ((bottom - top) * (right - left));
        }
    }
    return means;
}

// The picture's lines and edges without its shading: its 5-pixel mean less its 11-pixel
// one, wide enough that two renders a pixel apart still match.
GreyPicture details(const GreyPicture& picture) {
    const std::vector<double> fine = box_mean(picture, 2), coarse = box_mean(picture, 5);
    GreyPicture edges{picture.width, picture.height, std::vector<float>(picture.pixels.size())};
    for (size_t i = 0; i < edges.pixels.size(); ++i)
        edges.pixels[i] = static_cast<float>(fine[i] - coarse[i]);
    return edges;
}

} // namespace

PlacementVerdict compare_pictures(const GreyPicture& reference, const GreyPicture& render) {
    const Spread expected = spread(reference), drawn = spread(render);
    // A page of one colour: only its colour can be compared.
    if (expected.deviation < 6) {
        if (std::abs(expected.mean - drawn.mean) > 24 || drawn.deviation > 30)
            return {false, QStringLiteral("la page rendue n'a pas les couleurs de la page")};
        return {};
    }
    if (drawn.deviation < 2)
        return {false, QStringLiteral("la page rendue est vide")};
    if (reference.width <= 2 * REACH + 2 || reference.height <= 2 * REACH + 2)
        return {};
    const double in_place = correlation(render, reference, 0, 0);
    // The shift looked for on pictures of half the size, then to the pixel around it: a
    // tenth of the work of every shift at full size.
    int hx = 0, hy = 0;
    const GreyPicture render_half = halved(render), reference_half = halved(reference);
    if (reference_half.width > 2 * REACH + 2 && reference_half.height > 2 * REACH + 2) {
        double half_best = correlation(render_half, reference_half, 0, 0);
        for (int dy = -REACH / 2; dy <= REACH / 2; ++dy) {
            for (int dx = -REACH / 2; dx <= REACH / 2; ++dx) {
                const double c = correlation(render_half, reference_half, dx, dy);
                if (c > half_best)
                    half_best = c, hx = dx, hy = dy;
            }
        }
    }
    double best = in_place;
    int bx = 0, by = 0;
    for (int dy = std::max(-REACH, 2 * hy - 1); dy <= std::min(REACH, 2 * hy + 1); ++dy) {
        for (int dx = std::max(-REACH, 2 * hx - 1); dx <= std::min(REACH, 2 * hx + 1); ++dx) {
            const double c = correlation(render, reference, dx, dy);
            if (c > best)
                best = c, bx = dx, by = dy;
        }
    }
    // Two renders of one page differ by half a pixel of the picture where their grids
    // round apart, and by their anti-aliasing; a small picture also draws hairlines
    // thicker than they are (a contour map comes out darker, correlating at about 0.57
    // with the render scaled down): only a clear shift (one that at least halves what
    // is left uncorrelated), or a picture that does not correlate at all (the top-left
    // part of a larger one does not), says the render is not the page.
    if (std::max(std::abs(bx), std::abs(by)) >= 2 && best > in_place + 0.005 && 1 - best < (1 - in_place) / 2)
        return {false, QStringLiteral("la page rendue est décalée %1 %2 × %3 pixels sur une vignette de %4 × %5")
                           .arg(std::max(std::abs(bx), std::abs(by)) == REACH ? QStringLiteral("d'au moins")
                                                                              : QStringLiteral("de"))
                           .arg(-bx)
                           .arg(-by)
                           .arg(reference.width)
                           .arg(reference.height)};
    if (in_place < 0.3)
        return {false, QStringLiteral("la page rendue ne ressemble pas à la page (corrélation %1)")
                           .arg(QLocale(QLocale::French).toString(in_place, 'f', 2))};
    // Its lines and edges where the page has them: a right render's correlate at 0.77 to
    // 0.94 (hairlines, flat squares a pixel apart, the benchmark map), a wrong one's at
    // none. A page of smooth shading has too few to tell.
    const GreyPicture expected_details = details(reference), drawn_details = details(render);
    if (spread(expected_details).deviation > 2) {
        const double edges = correlation(drawn_details, expected_details, 0, 0);
        if (edges < 0.3)
            return {false, QStringLiteral("les traits de la page rendue ne sont pas ceux de la page (corrélation %1)")
                               .arg(QLocale(QLocale::French).toString(edges, 'f', 2))};
    }
    return {};
}

PlacementCheck::PlacementCheck(const SourcePage& page, const JobContext& job) : page_(page), job_(job) {
    if (!page.raster)
        return;
    const int longest = std::max(page.raster->width, page.raster->height);
    // The raster is drawn at 300 dpi.
    const double dpi = std::min(75.0, 300.0 * REFERENCE_SIDE / std::max(1, longest));
    reference_path_ = QDir(job.work_folder).filePath(QStringLiteral("vignette_controle.tif"));
    // Compressed: it shares the work folder's room with the render.
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-of"), QStringLiteral("GTiff"),
                          QStringLiteral("-co"), QStringLiteral("COMPRESS=DEFLATE"), QStringLiteral("-co"),
                          QStringLiteral("PREDICTOR=2"),
                          QStringLiteral("--config"), QStringLiteral("GDAL_PDF_DPI"), QString::number(dpi, 'f', 4),
                          QStringLiteral("--config"), QStringLiteral("GDAL_PDF_MASK"), QStringLiteral("NO")};
    arguments << gdal_layer_options(page.gdal_layers_off);
    arguments << job.gdal_source() << reference_path_;
    ToolRun run = job.tool_run(QStringLiteral("gdal_translate"), arguments);
    // A page Poppler cannot draw small in this time leaves the render unchecked.
    run.timeout = std::chrono::minutes(3);
    reference_ = std::async(std::launch::async, [run] { return run_gdal_tool(run); });
}

PlacementCheck::~PlacementCheck() {
    if (reference_.valid()) {
        try {
            reference_.get();
        } catch (...) {
        }
    }
    if (!reference_path_.isEmpty())
        QFile::remove(reference_path_);
}

PlacementVerdict PlacementCheck::verdict(const QString& raster, bool unturned) {
    if (reference_.valid()) {
        ToolResult drawn;
        try {
            drawn = reference_.get();
        } catch (const StopError&) {
            throw;
        } catch (const std::exception& e) {
            reference_failure_ = QString::fromUtf8(e.what());
        }
        if (reference_failure_.isEmpty()) {
            if (drawn.exit_status == 0)
                reference_picture_ = read_grey(reference_path_, 0, 0, 1);
            if (!reference_picture_)
                reference_failure_ = QStringLiteral("vignette de contrôle illisible");
        }
        QFile::remove(reference_path_);
    }
    job_.check_stop();
    if (!reference_picture_)
        return {true, reference_failure_.isEmpty() ? QStringLiteral("taille de la page inconnue") : reference_failure_};

    // GDAL draws a turned page turned; MuPDF's render is the page before its turn.
    const int rotation = page_.rotation();
    GreyPicture reference = unturned ? turned_back(*reference_picture_, rotation) : *reference_picture_;
    std::optional<GreyPicture> render = read_grey(raster, reference.width, reference.height, SAMPLES);
    if (!render)
        return {false, QStringLiteral("la page rendue est illisible")};
    // Only what a reader shows is compared: MuPDF leaves the rest of the MediaBox white.
    if (const SurveyedPage* surveyed = page_.surveyed(); surveyed && (unturned || rotation == 0)) {
        const QRectF media = surveyed->boxes.media, drawn = surveyed->boxes.drawn();
        if (drawn != media && media.width() > 0 && media.height() > 0) {
            const int left = std::clamp(int(std::ceil((drawn.left() - media.left()) / media.width() * reference.width)), 0,
                                        reference.width);
            const int top = std::clamp(int(std::ceil((media.bottom() - drawn.bottom()) / media.height() * reference.height)),
                                       0, reference.height);
            const int right = std::clamp(int((drawn.right() - media.left()) / media.width() * reference.width), left,
                                         reference.width);
            const int bottom = std::clamp(int((media.bottom() - drawn.top()) / media.height() * reference.height), top,
                                          reference.height);
            reference = part_of(reference, left, top, right - left, bottom - top);
            render = part_of(*render, left, top, right - left, bottom - top);
        }
    }
    return compare_pictures(reference, *render);
}

} // namespace morvelan
