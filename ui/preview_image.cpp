#include "ui/preview_image.h"

#include "conversion/failures.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <fontconfig/fontconfig.h>
#include <mutex>
#include <optional>
#include <vips/vips8>

namespace morvelan {
namespace {

using vips::VImage;

void start_vips() {
    static std::once_flag started;
    std::call_once(started, [] { vips_init("morvelan"); });
}

QString vips_message(const vips::VError& error) {
    vips_error_clear();
    return QString::fromUtf8(error.what()).trimmed();
}

// The family name a TrueType file declares, or none when it is not a font.
std::optional<QString> font_family(const QString& file) {
    int count = 0;
    FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.toUtf8().constData()), 0, nullptr, &count);
    if (!pattern)
        return std::nullopt;
    FcChar8* family = nullptr;
    std::optional<QString> result;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch && family)
        result = QString::fromUtf8(reinterpret_cast<const char*>(family));
    FcPatternDestroy(pattern);
    return result;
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

VImage text_mask(const QString& text, const StampFont& font, int size, TextBox* box) {
    start_vips();
    const QString description = (font.family.isEmpty() ? QStringLiteral("sans") : font.family) + u' ' + QString::number(size);
    auto* options = VImage::option()->set("font", description.toUtf8().constData())->set("dpi", 72);
    if (!font.file.isEmpty())
        options->set("fontfile", font.file.toUtf8().constData());
    // The texts are plain: no markup may slip in.
    const QByteArray escaped = text.toHtmlEscaped().toUtf8();
    VImage mask = VImage::text(escaped.constData(), options);
    // The mask covers the ink; its offsets place it from the layout box's corner.
    *box = {mask.xoffset(), mask.yoffset(), mask.xoffset() + mask.width(), mask.yoffset() + mask.height()};
    return mask;
}

// Paints `colour` through a coverage mask whose top-left corner goes at (x, y), clipped
// to the image.
void draw_mask(VImage& canvas, const VImage& mask, int x, int y, const std::vector<double>& colour) {
    const QRect area = QRect(x, y, mask.width(), mask.height()).intersected(QRect(0, 0, canvas.width(), canvas.height()));
    if (area.isEmpty())
        return;
    const VImage coverage = mask.crop(area.x() - x, area.y() - y, area.width(), area.height());
    const VImage base = canvas.crop(area.x(), area.y(), area.width(), area.height());
    const VImage ink = base.new_from_image(colour);
    const VImage patch = coverage.ifthenelse(ink, base, VImage::option()->set("blend", true)).cast(VIPS_FORMAT_UCHAR);
    canvas.draw_image(patch, area.x(), area.y());
}

void fill_box(VImage& canvas, const QRect& box) {
    canvas.draw_rect({0, 0, 0}, box.x(), box.y(), box.width(), box.height(), VImage::option()->set("fill", true));
}

// Decoded in file order and shrunk on the way, so the full raster is never in memory.
VImage load_plain_rgb(const QString& path, QSize box) {
    start_vips();
    VImage image =
        VImage::new_from_file(path.toUtf8().constData(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    const VipsInterpretation interpretation = image.interpretation();
    // 16-bit samples keep their high byte; other formats are clipped to 0..255.
    if (image.format() == VIPS_FORMAT_USHORT || image.format() == VIPS_FORMAT_SHORT)
        image = image.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
    else if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);

    const int bands = image.bands();
    if (interpretation == VIPS_INTERPRETATION_CMYK && bands >= 4) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.bands() > 3)
            image = image.extract_band(0, VImage::option()->set("n", 3));
    } else if (bands == 1) {
        image = VImage::bandjoin({image, image, image});
    } else if (bands == 2) {
        // Grey with alpha: the alpha is dropped, not blended.
        const VImage grey = image.extract_band(0);
        image = VImage::bandjoin({grey, grey, grey});
    } else if (bands == 4) {
        image = image.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    } else if (bands > 4) {
        image = image.extract_band(0, VImage::option()->set("n", 3));
    }
    image = image.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));

    const QSize size(image.width(), image.height());
    const QSize target = fit_within(size, box);
    if (target != size)
        image = image.thumbnail_image(target.width(), VImage::option()
                                                          ->set("height", target.height())
                                                          ->set("size", VIPS_SIZE_FORCE)
                                                          ->set("no_rotate", true));
    return image.cast(VIPS_FORMAT_UCHAR);
}

} // namespace

std::optional<QImage> lanczos_resized(const QString& path, int width, int height) {
    start_vips();
    try {
        vips::VImage image = vips::VImage::new_from_file(path.toUtf8().constData());
        image = image.resize(static_cast<double>(width) / image.width(),
                             vips::VImage::option()
                                 ->set("vscale", static_cast<double>(height) / image.height())
                                 ->set("kernel", VIPS_KERNEL_LANCZOS3));
        image = image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
        if (image.bands() == 3)
            image = image.bandjoin_const({255});
        if (image.bands() != 4 || image.width() != width || image.height() != height)
            return std::nullopt;
        size_t size = 0;
        void* pixels = image.write_to_memory(&size);
        QImage result(static_cast<const uchar*>(pixels), width, height, width * 4, QImage::Format_RGBA8888);
        QImage owned = result.copy();
        g_free(pixels);
        return owned;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

int preview_dpi(QSizeF page_points, QSize box) {
    // The side that constrains the fit is the one with the smaller box-to-page ratio.
    const bool width_constrains = box.width() * page_points.height() <= box.height() * page_points.width();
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
    if (static_cast<double>(width) / height >= aspect)
        width = closest(height * aspect, [&](int n) { return std::abs(aspect - static_cast<double>(n) / height); });
    else
        height = closest(width / aspect,
                         [&](int n) { return n == 0 ? 0.0 : std::abs(aspect - static_cast<double>(width) / n); });
    return {width, height};
}

StampFont find_stamp_font(const QString& program_dir) {
    const QString beside = QDir(program_dir).filePath(QStringLiteral("arial.ttf"));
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
    TextBox box;
    try {
        text_mask(text, font, size, &box);
    } catch (const vips::VError& error) {
        throw Failure(QStringLiteral("Texte impossible à mesurer : ") + vips_message(error));
    }
    return box;
}

StampLayout stamp_layout(QSize image, const TextBox& watermark, const TextBox& zoom) {
    const int w = image.width();
    const int h = image.height();
    const int watermark_y = h - watermark.height() - 10;
    const int zoom_y = watermark_y - zoom.height() - 35;
    return {
        QRect(QPoint(w - watermark.width() - 15, watermark_y - 5), QPoint(w - 5, watermark_y + watermark.height() + 5)),
        QPoint(w - watermark.width() - 10, watermark_y),
        QRect(QPoint(w - zoom.width() - 15, zoom_y - 5), QPoint(w - 5, zoom_y + zoom.height() + 5)),
        QPoint(w - zoom.width() - 10, zoom_y),
    };
}

QImage plain_rgb_image(const QString& path, QSize box) {
    try {
        const VImage image = load_plain_rgb(path, box).copy_memory();
        // Rows of three bytes a pixel, one after the other; the copy owns its pixels.
        return QImage(static_cast<const uchar*>(image.data()), image.width(), image.height(),
                      static_cast<qsizetype>(image.width()) * 3, QImage::Format_RGB888)
            .copy();
    } catch (const vips::VError& error) {
        throw Failure(QStringLiteral("Image illisible « %1 » : %2").arg(QDir::toNativeSeparators(path), vips_message(error)));
    }
}

void make_preview_png(const QString& raster, const QString& png, int min_zoom, int max_zoom, const StampFont& font) {
    try {
        VImage canvas = load_plain_rgb(raster, {500, 350}).copy_memory();
        TextBox watermark_box;
        TextBox zoom_box;
        const VImage watermark = text_mask(QStringLiteral("Morvelan Preview"), font, 18, &watermark_box);
        const VImage zoom = text_mask(QStringLiteral("Zoom: %1 - %2").arg(min_zoom).arg(max_zoom), font, 14, &zoom_box);
        const StampLayout layout = stamp_layout({canvas.width(), canvas.height()}, watermark_box, zoom_box);

        fill_box(canvas, layout.watermark_box);
        draw_mask(canvas, watermark, layout.watermark_at.x() + watermark_box.left,
                  layout.watermark_at.y() + watermark_box.top, {255, 255, 255});
        fill_box(canvas, layout.zoom_box);
        draw_mask(canvas, zoom, layout.zoom_at.x() + zoom_box.left, layout.zoom_at.y() + zoom_box.top, {161, 204, 119});
        canvas.pngsave(png.toUtf8().constData());
    } catch (const vips::VError& error) {
        throw Failure(QStringLiteral("Vignette impossible à créer : ") + vips_message(error));
    }
}

} // namespace morvelan
