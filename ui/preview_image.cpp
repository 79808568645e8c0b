/*
 * Turns raster files into small images by two routes and stamps thumbnails with text. The
 * thumbnail route opens a raster through RgbRows, averages it strip by strip in box_shrunk,
 * finishes with gdal_lanczos, then measures, places and paints the stamps before the PNG is
 * written. lanczos_resized instead reads the image whole as RGBA and resizes it in one step.
 * Errors travel inside as Failure, which lanczos_resized turns into an empty result. The cache of
 * registered font families is shared between calls and guarded by a mutex.
 */
#include "ui/preview_image.h"

#include "conversion/common/failures.h"
#include "conversion/tools/quiet_gdal.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gdal.h>

namespace morvelan {
namespace {

// The family name a TrueType file declares, or none when it is not a font. The file is
// added to the application's fonts once, whichever thread asks.
std::optional<QString> font_family(const QString& file) {
    // The lock covers both the lookup and the registration, so two threads asking for the same
    // file cannot both add it.
    static std::mutex mutex;
    static QHash<QString, QString> families;
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto known = families.constFind(file); known != families.cend())
        return known->isEmpty() ? std::nullopt : std::optional<QString>(*known);
    const int id = QFontDatabase::addApplicationFont(file);
    const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    // A file that gives no family is stored too, under an empty name, so it is not tried again on
    // the next call.
    families.insert(file, names.value(0));
    return names.isEmpty() ? std::nullopt : std::optional<QString>(names.first());
}

QStringList system_font_folders() {
#ifdef _WIN32
    return {QDir(qEnvironmentVariable("WINDIR", QStringLiteral("C:/Windows"))).filePath(QStringLiteral("Fonts"))};
#else
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::FontsLocation);
    folders << QStringLiteral("/usr/share/fonts") << QStringLiteral("/usr/local/share/fonts");
    return folders;
#endif
}

// The first file of that name (any case) among the system's fonts that is a font.
std::optional<StampFont> system_font(const QString& name) {
    for (const QString& folder : system_font_folders()) {
        QDirIterator files(folder, {name}, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (files.hasNext()) {
            const QString file = files.next();
            if (const std::optional<QString> family = font_family(file))
                return StampFont{file, *family};
        }
    }
    return std::nullopt;
}

// The stamp's font at `size` pixels to the em, as a TrueType size is given.
QFont stamp_qfont(const StampFont& font, int size) {
    // An empty family, as find_stamp_font returns when it finds nothing, selects Qt's default
    // font.
    QFont qfont = font.family.isEmpty() ? QFont() : QFont(font.family);
    // A pixel size, unlike a point size, does not depend on the screen's DPI, so the stamps come
    // out the same on every machine.
    qfont.setPixelSize(size);
    qfont.setStyleStrategy(QFont::PreferAntialias);
    return qfont;
}

QString gdal_message() {
    // GDAL can refuse a file without leaving a message, because open_raster does not ask for
    // verbose errors; the fallback text covers that case.
    const QString message = QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
    return message.isEmpty() ? QStringLiteral("format non reconnu") : message;
}

// unique_ptr does not call its deleter on null, so a failed open needs no special handling.
struct DatasetCloser {
    void operator()(void* dataset) const { GDALClose(static_cast<GDALDatasetH>(dataset)); }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

Dataset open_raster(const QString& path) {
    return Dataset(GDALOpenEx(path.toUtf8().constData(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
}

// How a raster's samples become RGB.
enum class Mode { Grey, Palette, Rgb, Rgba, Cmyk };

// A raster opened for reading rows as 8-bit RGB.
class RgbRows {
public:
    explicit RgbRows(const QString& path) {
        dataset_ = open_raster(path);
        // Throwing from the constructor still closes an opened dataset, since the member that owns
        // it is already built.
        if (!dataset_)
            throw Failure(QStringLiteral("Image illisible « %1 » : %2").arg(QDir::toNativeSeparators(path), gdal_message()));
        const auto ds = static_cast<GDALDatasetH>(dataset_.get());
        width_ = GDALGetRasterXSize(ds);
        height_ = GDALGetRasterYSize(ds);
        const int count = GDALGetRasterCount(ds);
        if (count < 1 || width_ < 1 || height_ < 1)
            throw Failure(QStringLiteral("Image illisible « %1 » : aucune bande").arg(QDir::toNativeSeparators(path)));
        GDALRasterBandH first = GDALGetRasterBand(ds, 1);
        // The first band's type decides how the samples of all the bands are read.
        const GDALDataType type = GDALGetRasterDataType(first);
        // 16-bit samples keep their high byte; other types are clipped to 0..255.
        sixteen_ = type == GDT_UInt16 || type == GDT_Int16;
        const GDALColorInterp colour = GDALGetRasterColorInterpretation(first);
        GDALColorTableH table = GDALGetRasterColorTable(first);
        // Only a single-band raster is taken as a palette image.
        if (count == 1 && colour == GCI_PaletteIndex && table) {
            mode_ = Mode::Palette;
            for (int i = 0; i < 256; ++i) {
                // Entries past the end of the table stay black, so with a 16-colour table index
                // 200 still finds a valid entry in the 256-entry palette.
                GDALColorEntry entry{0, 0, 0, 255};
                if (i < GDALGetColorEntryCount(table))
                    GDALGetColorEntryAsRGB(table, i, &entry);
                palette_[i] = {static_cast<uint8_t>(entry.c1), static_cast<uint8_t>(entry.c2), static_cast<uint8_t>(entry.c3)};
            }
            bands_ = {1};
        } else if (count >= 4 && colour == GCI_CyanBand) {
            // This case has to come before the plain four-band one, which would take the black ink
            // for alpha.
            mode_ = Mode::Cmyk;
            bands_ = {1, 2, 3, 4};
        } else if (count <= 2) {
            // Grey, or grey with alpha: the alpha is dropped, not blended.
            mode_ = Mode::Grey;
            bands_ = {1};
        } else if (count == 4) {
            mode_ = Mode::Rgba;
            bands_ = {1, 2, 3, 4};
        } else {
            // Three bands, or five and more that do not start with cyan: only the first three are
            // used.
            mode_ = Mode::Rgb;
            bands_ = {1, 2, 3};
        }
    }

    int width() const { return width_; }
    int height() const { return height_; }

    // Rows [y, y + rows) as RGB, three bytes a pixel, into `out`.
    void read(int y, int rows, uint8_t* out) {
        const auto ds = static_cast<GDALDatasetH>(dataset_.get());
        const int n = static_cast<int>(bands_.size());
        // The cast comes first so that the whole product is computed in size_t and not in int.
        const size_t samples = static_cast<size_t>(width_) * rows * n;
        samples_.resize(samples);
        CPLErr error = CE_None;
        if (sixteen_) {
            wide_.resize(samples);
            // The spacings interleave the bands by pixel, counted in bytes. With three bands and a
            // width of 100, a pixel takes 6 bytes, a row 600, and the next band's sample lies 2
            // bytes further. The high byte is then kept: 51200 becomes 200.
            error = GDALDatasetRasterIO(ds, GF_Read, 0, y, width_, rows, wide_.data(), width_, rows, GDT_UInt16, n,
                                        bands_.data(), 2 * n, 2 * n * width_, 2);
            for (size_t i = 0; i < samples; ++i)
                samples_[i] = static_cast<uint8_t>(wide_[i] >> 8);
        } else {
            error = GDALDatasetRasterIO(ds, GF_Read, 0, y, width_, rows, samples_.data(), width_, rows, GDT_Byte, n,
                                        bands_.data(), n, n * width_, 1);
        }
        if (error != CE_None)
            throw Failure(QStringLiteral("Image illisible : %1").arg(gdal_message()));
        // The rows are used once: GDAL's block cache lets them go, so memory stays at a
        // few rows whatever the raster's size.
        GDALFlushCache(ds);
        const size_t pixels = static_cast<size_t>(width_) * rows;
        const uint8_t* p = samples_.data();
        // The source advances by the number of bands read and the output by three, so the bands
        // chosen in the constructor must match the mode: one for grey and palette, three for RGB,
        // four for RGBA and CMYK.
        for (size_t i = 0; i < pixels; ++i, p += n, out += 3) {
            switch (mode_) {
            case Mode::Grey:
                out[0] = out[1] = out[2] = p[0];
                break;
            case Mode::Palette:
                std::copy(palette_[p[0]].begin(), palette_[p[0]].end(), out);
                break;
            case Mode::Rgb:
                std::copy(p, p + 3, out);
                break;
            // Adding 127 before dividing by 255 rounds to the nearest value. A sample of 100 with
            // alpha 128 gives (12800 + 32385 + 127) / 255, that is 177.
            case Mode::Rgba:
                // Over opaque white.
                for (int c = 0; c < 3; ++c)
                    out[c] = static_cast<uint8_t>((p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255);
                break;
            // Ink values count up towards dark, so both are inverted and multiplied. Cyan 55 with
            // black 155 gives (200 * 100 + 127) / 255, that is 78 for red.
            case Mode::Cmyk:
                for (int c = 0; c < 3; ++c)
                    out[c] = static_cast<uint8_t>(((255 - p[c]) * (255 - p[3]) + 127) / 255);
                break;
            }
        }
    }

private:
    Dataset dataset_;
    int width_ = 0, height_ = 0;
    bool sixteen_ = false;
    Mode mode_ = Mode::Rgb;
    // GDAL band numbers, counted from 1; their count is also the number of samples per pixel in
    // the buffers.
    std::vector<int> bands_;
    std::array<std::array<uint8_t, 3>, 256> palette_{};
    // Both buffers are members so that successive strips reuse their memory; the 16-bit one is
    // filled only for 16-bit rasters.
    std::vector<uint8_t> samples_;
    std::vector<uint16_t> wide_;
};

// The raster averaged over blocks of `shrink` × `shrink` pixels (partial blocks at the
// right and bottom edges averaged over what they hold), read in strips of rows.
QImage box_shrunk(RgbRows& rows, int shrink) {
    const int width = rows.width(), height = rows.height();
    // Rounded up so that a partial block gets its own pixel: a width of 1003 with a shrink of 4
    // gives 251 columns, the last averaging 3 source pixels.
    const int out_width = (width + shrink - 1) / shrink, out_height = (height + shrink - 1) / shrink;
    QImage result(out_width, out_height, QImage::Format_RGB888);
    // About 8 MB of source pixels a read.
    const int blocks_per_read = std::max(1, static_cast<int>((8 << 20) / (static_cast<qint64>(width) * 3 * shrink)));
    std::vector<uint8_t> strip;
    std::vector<uint32_t> sums(static_cast<size_t>(out_width) * 3);
    for (int block_row = 0; block_row < out_height; block_row += blocks_per_read) {
        // A strip starts on a block boundary, so no block is split between two reads and the sums
        // need not survive from one strip to the next.
        const int y0 = block_row * shrink;
        const int count = std::min(blocks_per_read * shrink, height - y0);
        strip.resize(static_cast<size_t>(width) * count * 3);
        rows.read(y0, count, strip.data());
        for (int r = 0; r < count; r += shrink) {
            // Only the raster's last row of blocks can be shorter, because the strips before the
            // last hold whole blocks.
            const int block_height = std::min(shrink, count - r);
            std::fill(sums.begin(), sums.end(), 0);
            for (int dy = 0; dy < block_height; ++dy) {
                const uint8_t* p = strip.data() + static_cast<size_t>(r + dy) * width * 3;
                for (int bx = 0; bx < out_width; ++bx) {
                    uint32_t red = 0, green = 0, blue = 0;
                    // The pointer is not reset between blocks: it runs once along the source row,
                    // and the last block stops at the row's end.
                    for (const uint8_t* end = p + 3 * std::min(shrink, width - bx * shrink); p < end; p += 3) {
                        red += p[0];
                        green += p[1];
                        blue += p[2];
                    }
                    uint32_t* sum = &sums[static_cast<size_t>(bx) * 3];
                    sum[0] += red;
                    sum[1] += green;
                    sum[2] += blue;
                }
            }
            // The strip is tightly packed but QImage may pad its rows, so each output row is
            // addressed through scanLine.
            uchar* out = result.scanLine(block_row + r / shrink);
            for (int bx = 0; bx < out_width; ++bx) {
                // The real number of pixels in the block, so that edge blocks are not darkened.
                // Adding half of it rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4,
                // that is 3.
                const uint32_t area = static_cast<uint32_t>(std::min(shrink, width - bx * shrink) * block_height);
                for (int c = 0; c < 3; ++c)
                    out[bx * 3 + c] = static_cast<uchar>((sums[static_cast<size_t>(bx) * 3 + c] + area / 2) / area);
            }
        }
    }
    return result;
}

// An RGB or RGBA image resized to exactly `size` with GDAL's Lanczos resampling.
QImage gdal_lanczos(const QImage& image, QSize size) {
    const int bands = image.format() == QImage::Format_RGBA8888 ? 4 : 3;
    GDALDriverH mem = GDALGetDriverByName("MEM");
    // The pixels are copied into an in-memory dataset because GDAL resamples while reading from a
    // dataset into a buffer of another size.
    Dataset dataset(mem ? GDALCreate(mem, "", image.width(), image.height(), bands, GDT_Byte, nullptr) : nullptr);
    if (!dataset)
        throw Failure(QStringLiteral("Redimensionnement impossible : %1").arg(gdal_message()));
    const auto ds = static_cast<GDALDatasetH>(dataset.get());
    std::vector<int> band_list(bands);
    for (int b = 0; b < bands; ++b)
        band_list[b] = b + 1;
    QImage result(size, image.format());
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = GRIORA_Lanczos;
    // The write is one to one; only the read changes the size, so only it gets the Lanczos option.
    // The write does not modify the source buffer, which makes the const_cast acceptable. The line
    // spacing is Qt's own, since rows are padded to 4 bytes: 501 RGB pixels take 1503 bytes but
    // occupy 1504.
    if (GDALDatasetRasterIOEx(ds, GF_Write, 0, 0, image.width(), image.height(), const_cast<uchar*>(image.constBits()),
                              image.width(), image.height(), GDT_Byte, bands, band_list.data(), bands,
                              image.bytesPerLine(), 1, nullptr) != CE_None ||
        GDALDatasetRasterIOEx(ds, GF_Read, 0, 0, image.width(), image.height(), result.bits(), size.width(),
                              size.height(), GDT_Byte, bands, band_list.data(), bands, result.bytesPerLine(), 1,
                              &extra) != CE_None)
        throw Failure(QStringLiteral("Redimensionnement impossible : %1").arg(gdal_message()));
    return result;
}

// Decoded in strips and averaged on the way down to about twice the size that fits
// `box`, then the last step with the Lanczos filter: the full raster is never in memory.
QImage load_plain_rgb(const QString& path, QSize box) {
    const QuietGdal quiet;
    RgbRows rows(path);
    const QSize size(rows.width(), rows.height());
    const QSize target = fit_within(size, box);
    // A raster that already fits is copied as it is, with no filter. The rows go through a packed
    // buffer because read() leaves no padding between them.
    if (target == size) {
        QImage whole(size, QImage::Format_RGB888);
        std::vector<uint8_t> pixels(static_cast<size_t>(size.width()) * size.height() * 3);
        rows.read(0, size.height(), pixels.data());
        for (int y = 0; y < size.height(); ++y)
            std::copy_n(pixels.data() + static_cast<size_t>(y) * size.width() * 3, size.width() * 3, whole.scanLine(y));
        return whole;
    }
    // The smaller of the two ratios is used so that neither side is averaged below what the last
    // step needs.
    const double factor = std::min(static_cast<double>(size.width()) / target.width(),
                                   static_cast<double>(size.height()) / target.height());
    // A raster of 8000 by 4000 has the target 500 by 250, a factor of 16 and a shrink of 8, so
    // Lanczos receives 1000 by 500. A factor under 4 gives a shrink of 1, and the averaging
    // changes nothing.
    const int shrink = std::max(1, static_cast<int>(factor / 2));
    return gdal_lanczos(box_shrunk(rows, shrink), target);
}

} // namespace

std::optional<QImage> lanczos_resized(const QString& path, int width, int height) {
    const QuietGdal quiet;
    const Dataset dataset = open_raster(path);
    if (!dataset || width < 1 || height < 1)
        return std::nullopt;
    const auto ds = static_cast<GDALDatasetH>(dataset.get());
    const int count = GDALGetRasterCount(ds);
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    if (count < 1)
        return std::nullopt;
    // Grey and palette images through GDAL's RGBA expansion of the first band.
    QImage rgba(w, h, QImage::Format_RGBA8888);
    // The white fill also sets alpha to 255. A three-band read writes three bytes of every four,
    // so this is what leaves such an image opaque.
    rgba.fill(Qt::white);
    GDALRasterBandH first = GDALGetRasterBand(ds, 1);
    GDALColorTableH table = GDALGetRasterColorTable(first);
    if (count >= 3) {
        const int bands = count >= 4 ? 4 : 3;
        int band_list[4] = {1, 2, 3, 4};
        if (GDALDatasetRasterIO(ds, GF_Read, 0, 0, w, h, rgba.bits(), w, h, GDT_Byte, bands, band_list, 4,
                                rgba.bytesPerLine(), 1) != CE_None)
            return std::nullopt;
    } else {
        std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
        if (GDALRasterIO(first, GF_Read, 0, 0, w, h, grey.data(), w, h, GDT_Byte, 0, 0) != CE_None)
            return std::nullopt;
        // Stays empty for a single band, which the loop below reads as fully opaque.
        std::vector<uint8_t> alpha;
        if (count == 2) {
            alpha.resize(grey.size());
            if (GDALRasterIO(GDALGetRasterBand(ds, 2), GF_Read, 0, 0, w, h, alpha.data(), w, h, GDT_Byte, 0, 0) != CE_None)
                return std::nullopt;
        }
        for (int y = 0; y < h; ++y) {
            uchar* line = rgba.scanLine(y);
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                // Starts as grey with the pixel's alpha; a palette colour replaces it when the
                // table has that index, and a sample beyond the table stays grey.
                GDALColorEntry entry{static_cast<short>(grey[i]), static_cast<short>(grey[i]), static_cast<short>(grey[i]),
                                     static_cast<short>(alpha.empty() ? 255 : alpha[i])};
                if (table && grey[i] < GDALGetColorEntryCount(table))
                    GDALGetColorEntryAsRGB(table, grey[i], &entry);
                line[x * 4] = static_cast<uchar>(entry.c1);
                line[x * 4 + 1] = static_cast<uchar>(entry.c2);
                line[x * 4 + 2] = static_cast<uchar>(entry.c3);
                line[x * 4 + 3] = static_cast<uchar>(entry.c4);
            }
        }
    }
    // The resize reports trouble by throwing, while this function promises an empty result.
    try {
        return gdal_lanczos(rgba, {width, height});
    } catch (const Failure&) {
        return std::nullopt;
    }
}

int preview_dpi(QSizeF page_points, QSize box) {
    // The side that constrains the fit is the one with the smaller box-to-page ratio.
    const bool width_constrains = box.width() * page_points.height() <= box.height() * page_points.width();
    // For a page of 595 by 842 points in a box of 500 by 350 the height constrains: 700 pixels
    // over 11.69 inches is 59.9, so 60 dpi. A page one inch square would ask for 700 and is held
    // to 300.
    const double wanted = 2.0 * (width_constrains ? box.width() : box.height());
    const double inches = (width_constrains ? page_points.width() : page_points.height()) / 72.0;
    return std::clamp(static_cast<int>(std::ceil(wanted / inches)), 1, 300);
}

QSize fit_within(QSize size, QSize box) {
    if (size.width() <= box.width() && size.height() <= box.height())
        return size;
    const double aspect = static_cast<double>(size.width()) / size.height();
    // The nearer of the two whole numbers around `value` by `error`, the lower on a tie.
    auto closest = [](double value, auto error) {
        const int low = static_cast<int>(std::floor(value));
        const int high = static_cast<int>(std::ceil(value));
        return std::max(error(high) < error(low) ? high : low, 1);
    };
    int width = box.width();
    int height = box.height();
    // If the box is wider in shape than the image, the height is kept: 1000 by 1300 in 500 by 350
    // wants a width of 269.23 and gets 269. Otherwise the width is kept: 10000 by 5 wants a height
    // of 0.25. The candidate 0 is given no error there, to avoid dividing by zero, so it wins and
    // is raised to 1.
    if (static_cast<double>(width) / height >= aspect)
        width = closest(height * aspect, [&](int n) { return std::abs(aspect - static_cast<double>(n) / height); });
    else
        height = closest(width / aspect,
                         [&](int n) { return n == 0 ? 0.0 : std::abs(aspect - static_cast<double>(width) / n); });
    return {width, height};
}

StampFont find_stamp_font(const QString& program_dir) {
    const QString beside = QDir(program_dir).filePath(QStringLiteral("arial.ttf"));
    // A file of that name that does not load as a font is passed over, and the search goes on
    // among the system's fonts.
    if (QFileInfo(beside).isFile())
        if (const std::optional<QString> family = font_family(beside))
            return {beside, *family};
    if (std::optional<StampFont> arial = system_font(QStringLiteral("arial.ttf")))
        return *arial;
    if (std::optional<StampFont> liberation = system_font(QStringLiteral("LiberationSans-Regular.ttf")))
        return *liberation;
    return {};
}

TextBox measure_text(const QString& text, const StampFont& font, int size) {
    const QFont qfont = stamp_qfont(font, size);
    // The ink of the text whose layout box's top-left corner (left, ascender) is at (0, 0).
    QPainterPath path;
    // addText takes the baseline, so the ascent is added to put the layout box's top at 0.
    // stamped_preview does the same when drawing, and the two must stay alike.
    path.addText(0, QFontMetricsF(qfont).ascent(), qfont, text);
    const QRectF ink = path.boundingRect();
    // Text without ink, such as an empty string, gets a box of zeros.
    if (ink.isEmpty())
        return {};
    // Rounded outwards so that the box holds all the ink: 0.6 to 41.2 becomes 0 to 42.
    return {static_cast<int>(std::floor(ink.left())), static_cast<int>(std::floor(ink.top())),
            static_cast<int>(std::ceil(ink.right())), static_cast<int>(std::ceil(ink.bottom()))};
}

StampLayout stamp_layout(QSize image, const TextBox& watermark, const TextBox& zoom) {
    const int w = image.width();
    const int h = image.height();
    // Worked out from the bottom edge upwards, the zoom text standing above the watermark. On 500
    // by 350 with texts of 150 by 14 and 100 by 10, the watermark starts at (340, 326) and the
    // zoom text at (390, 281), each with a black box reaching 5 pixels beyond it.
    const int watermark_y = h - watermark.height() - 10;
    const int zoom_y = watermark_y - zoom.height() - 35;
    return {
        QRect(QPoint(w - watermark.width() - 15, watermark_y - 5), QPoint(w - 5, watermark_y + watermark.height() + 5)),
        QPoint(w - watermark.width() - 10, watermark_y),
        QRect(QPoint(w - zoom.width() - 15, zoom_y - 5), QPoint(w - 5, zoom_y + zoom.height() + 5)),
        QPoint(w - zoom.width() - 10, zoom_y),
    };
}

QImage plain_rgb_image(const QString& path, QSize box) { return load_plain_rgb(path, box); }

QImage stamped_preview(QImage canvas, int min_zoom, int max_zoom, const StampFont& font) {
    const QString watermark_text = QStringLiteral("Morvelan Preview");
    const QString zoom_text = QStringLiteral("Zoom: %1 - %2").arg(min_zoom).arg(max_zoom);
    // The sizes 18 and 14 are used again when drawing below; changing one in a single place would
    // make the boxes miss their texts.
    const TextBox watermark = measure_text(watermark_text, font, 18);
    const TextBox zoom = measure_text(zoom_text, font, 14);
    const StampLayout layout = stamp_layout(canvas.size(), watermark, zoom);
    {
        // The painter lives in its own block so that it has finished with the canvas before the
        // image is returned. The canvas came by value, so painting detaches it from the caller's
        // image.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Each text is drawn from its layout box's corner: the ink box measured from
        // there lands where the layout puts it.
        auto stamp = [&](const QRect& box, QPoint at, const QString& text, int size, const QColor& colour) {
            painter.fillRect(box, Qt::black);
            const QFont qfont = stamp_qfont(font, size);
            painter.setFont(qfont);
            painter.setPen(colour);
            painter.drawText(QPointF(at.x(), at.y() + QFontMetricsF(qfont).ascent()), text);
        };
        stamp(layout.watermark_box, layout.watermark_at, watermark_text, 18, QColor(255, 255, 255));
        stamp(layout.zoom_box, layout.zoom_at, zoom_text, 14, QColor(161, 204, 119));
    }
    return canvas;
}

void make_preview_png(const QString& raster, const QString& png, int min_zoom, int max_zoom, const StampFont& font,
                      QImage* unstamped) {
    const QImage thumbnail = load_plain_rgb(raster, {500, 350});
    // Handed over before stamping, so the caller has the clean thumbnail even if writing the PNG
    // then fails.
    if (unstamped)
        *unstamped = thumbnail;
    const QImage canvas = stamped_preview(thumbnail, min_zoom, max_zoom, font);
    // The format is named here, so the file's extension does not decide it.
    QImageWriter writer(png, "png");
    if (!writer.write(canvas))
        throw Failure(QStringLiteral("Vignette impossible à créer : %1").arg(writer.errorString()));
}

} // namespace morvelan
