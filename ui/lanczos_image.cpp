/*
 * Loads an image through libvips and stretches it to an exact size, handing back a QImage that
 * owns its pixels. The library is started on first use, before the pipeline runs. A libvips error
 * or a result of unexpected shape gives an empty optional.
 */
#include "ui/lanczos_image.h"

#include <mutex>
#include <vips/vips8>

namespace morvelan {
namespace {

void start_vips() {
    static std::once_flag started;
    std::call_once(started, [] { vips_init("morvelan"); });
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
        // An opaque alpha band is added to reach the four bytes per pixel that RGBA8888 expects.
        if (image.bands() == 3)
            image = image.bandjoin_const({255});
        if (image.bands() != 4 || image.width() != width || image.height() != height)
            return std::nullopt;
        size_t size = 0;
        void* pixels = image.write_to_memory(&size);
        QImage result(static_cast<const uchar*>(pixels), width, height, width * 4, QImage::Format_RGBA8888);
        // The first QImage only wraps the libvips buffer, so the deep copy must precede g_free.
        QImage owned = result.copy();
        g_free(pixels);
        return owned;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

} // namespace morvelan
