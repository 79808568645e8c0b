#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <optional>

// The window's image work: GDAL decodes and shrinks the rasters (a raster is never held
// whole), Qt draws the stamps and writes the PNG. The preview thumbnail (bringing a
// raster to plain RGB, shrinking it to fit, stamping the watermark and the zoom range)
// and the header logo.
namespace morvelan {

// Decodes an image file and resizes it to exactly `width` × `height` with the Lanczos
// filter (the aspect ratio is not kept), as 8-bit RGBA. None when the file cannot be
// read as an image.
std::optional<QImage> lanczos_resized(const QString& path, int width, int height);

// The largest size within `box` with the image's aspect ratio (the free side rounded
// down or up, whichever keeps the ratio closer, at least 1); an image that fits already
// keeps its size: it is never enlarged.
QSize fit_within(QSize size, QSize box = {500, 350});

// The DPI to render a page of `page_points` (1/72 inch) at for a thumbnail that fits
// `box`: the lowest, at most 300, that still gives twice the box in the direction that
// constrains the fit, so that the Lanczos shrink has detail to work with.
int preview_dpi(QSizeF page_points, QSize box = {500, 350});

// The TrueType file the stamps are written with; an empty file means the library's
// default font.
struct StampFont {
    QString file;
    QString family;
};

// "arial.ttf" in the program folder, then among the system's fonts, then Liberation
// Sans (Arial's metrics), else the default.
StampFont find_stamp_font(const QString& program_dir);

// A text's ink box as drawn at (0, 0) with its layout box's top-left corner there.
struct TextBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};
TextBox measure_text(const QString& text, const StampFont& font, int size);

// Where the stamps go on an image: black boxes (corners included) and the top-left
// corners of the texts' layout boxes.
struct StampLayout {
    QRect watermark_box;
    QPoint watermark_at;
    QRect zoom_box;
    QPoint zoom_at;
};
StampLayout stamp_layout(QSize image, const TextBox& watermark, const TextBox& zoom);

// Decodes a raster as 8-bit RGB (palette and other modes to RGB, grey with alpha without
// its alpha, RGBA over white) and shrinks it with the Lanczos filter to fit `box`.
QImage plain_rgb_image(const QString& path, QSize box = {500, 350});

// A thumbnail stamped with "Morvelan Preview" and "Zoom: {min} - {max}".
QImage stamped_preview(QImage thumbnail, int min_zoom, int max_zoom, const StampFont& font);

// The whole thumbnail: the raster as above, stamped, written as a PNG; the thumbnail
// before its stamps into `unstamped` when given. Throws Failure on any error.
void make_preview_png(const QString& raster, const QString& png, int min_zoom, int max_zoom, const StampFont& font,
                      QImage* unstamped = nullptr);

} // namespace morvelan
