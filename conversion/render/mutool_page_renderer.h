#pragma once

#include "conversion/render/page_renderer.h"
#include "conversion/source/pdf_survey.h"

#include <QRectF>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace morvelan {

// The numbers that `mutool draw -Y` gives the layers, by their names, and whether each
// is on in the document's default view.
struct ListedLayer {
    int number = 0;
    QString name;
    bool on = true;
};
std::vector<ListedLayer> listed_layers(const QString& layers_output);

// The last line of mutool's error output that says what went wrong ("cannot draw" only
// names the file); empty when every error came before a repair of the file, which MuPDF
// makes as Poppler does.
QString last_error_line(const QString& stderr_text);

// Where the picture that mutool draws of the page's CropBox lands on GDAL's raster of its
// MediaBox, in pixels of GDAL's grid, cut to that raster.
struct PagePlacement {
    int x = 0, y = 0;          // the picture's top-left pixel on the raster
    int width = 0, height = 0; // the part of the picture that lies on the raster
    // The picture leaves part of the raster uncovered (outside the CropBox): white there.
    bool margins = false;
};
PagePlacement place_page(const PageBoxes& boxes, double dpi, int picture_width, int picture_height,
                         int raster_width, int raster_height);

// Writes `vrt`, which reads the picture `ppm` (binary PPM) as GDAL's raster of the page:
// its size, geotransform and system (WKT), white under the margins when there are any.
// No pixel is copied. Throws ConversionError.
void write_page_vrt(const QString& vrt, const QString& ppm, const PagePlacement& placement, int raster_width,
                    int raster_height, const std::array<double, 6>& geotransform, const QString& srs_wkt);

// The page drawn by MuPDF's `mutool draw`, a program of its own (MuPDF is AGPL: never
// linked), in bands on every core, into a PPM that a small VRT places on GDAL's grid.
// When mutool is missing, or cannot draw the page as GDAL places it, the page goes to
// `fallback`, with a line in the log that says why.
class MutoolPageRenderer : public PageRenderer {
public:
    MutoolPageRenderer(QString program, std::unique_ptr<PageRenderer> fallback)
        : program_(std::move(program)), fallback_(std::move(fallback)) {}
    QString render(const SourcePage& page, const JobContext& job) override;
    // The last page went to the fallback.
    bool fell_back() const { return fell_back_; }

private:
    QString draw(const SourcePage& page, const JobContext& job);

    QString program_;
    std::unique_ptr<PageRenderer> fallback_;
    bool fell_back_ = false;
};

} // namespace morvelan
