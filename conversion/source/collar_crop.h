#pragma once

#include "conversion/source/page_content.h"
#include "conversion/source/gdalinfo_report.h"
#include "conversion/source/map_estimate.h"
#include "conversion/source/pdf_survey.h"

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

namespace morvelan {

// The map area of a printed sheet, inside its collar (margins, title, legend): the
// polygon that GDAL reports as NEATLINE, as far as it lies on the raster.
struct Neatline {
    QByteArray wkt;     // the polygon, in the raster's own system
    QByteArray srs_wkt; // that system
    Bounds wgs84;       // its extent in degrees, from its corners
    // Its outer rings in fractions of the raster's width and height from the top-left
    // corner: where to draw it over a picture of the page.
    std::vector<std::vector<QPointF>> page_rings;
    // A neatline the report gave covers the whole raster: cutting to it leaves the page
    // as it is.
    bool whole_page = false;
};

// Said, in the log and the window, of a neatline that is the whole page.
QString whole_page_neatline_warning();

// The NEATLINE of a `gdalinfo -json` report ("metadata" of the default domain), or none.
QString report_neatline_wkt(const QString& report_json);

// A polygon in pixels of a raster (GDAL's NEATLINE of a page placed by control points)
// in the raster's system, through its geotransform, or through `warp` (a thin-plate
// spline of the points) when the page is warped through them; empty when it is not WKT.
QString pixels_to_map_wkt(const QString& wkt, const std::array<double, 6>& geotransform,
                          const std::vector<ControlPoint>& warp = {});

// The neatline on the raster, without the rectangles `left_out` (pixels of the raster)
// but for the rectangle `converted`; the whole raster without them when `neatline_wkt` is
// empty. A polygon that crosses itself is made valid first (a frame's four corners put in
// turn). None when `neatline_wkt` is not a polygon that can be made valid, or nothing of
// it is left on the raster.
std::optional<Neatline> neatline_on_raster(const QString& neatline_wkt, const RasterGeometry& raster,
                                           const std::vector<QRectF>& left_out = {},
                                           const std::optional<QRectF>& converted = std::nullopt);

// Writes the polygon and its system to `path` (a GeoPackage), the form in which
// gdalwarp's -cutline takes a polygon in another system than the target's. Throws
// ConversionError when the file cannot be written.
void write_cutline(const Neatline& neatline, const QString& path);

// The neatline as a file the warps read, "cadre.gpkg" in `folder`, written once.
QString neatline_file(const Neatline& neatline, const QString& folder);

// Sheets joined into one map, each with its frame (none: it is drawn whole) and how
// wide, in Web Mercator metres, the band along its frame's edge whose pixels may carry
// the frame's line or the collar.
struct JoinedFrame {
    const Neatline* frame = nullptr;
    double blend = 0;
};
// What each sheet is cut to when the map is made: its frame, less its band wherever
// another sheet's frame, shrunk by its own band, covers it: there the neighbour's clean
// pixels show, and where no neighbour covers it (sheets that only meet) the sheet keeps
// its whole frame, so no gap opens. In each sheet's system; a sheet without a frame keeps none.
// The frames as they are when GDAL cannot work the polygons out.
std::vector<std::optional<Neatline>> joined_cuts(const std::vector<JoinedFrame>& sheets);

// The raster cut to the neatline, reprojected to Web Mercator as the tilers see it:
// the extent that `gdalwarp -cutline -crop_to_cutline` gives, and the neatline itself
// as the footprint. None when GDAL cannot reproject it.
std::optional<MercatorExtent> cut_mercator_extent(const RasterGeometry& raster, const Neatline& neatline);

// One page of what a source will make.
struct SheetMap {
    int page = 1;
    MercatorExtent extent;                    // without the page's other georeferenced areas
    std::optional<MercatorExtent> cut_extent; // when it has a neatline
    long long raster_pixels = 0;              // of the page at 300 dpi
};

// What a source will make, whole and cut to its neatline, from one report at 300 dpi
// of each page converted.
struct SourceMap {
    // Of the first page converted:
    MercatorExtent extent; // without the page's other georeferenced areas
    // GDAL's names of the document's layers.
    QStringList gdal_layers;
    long long raster_pixels = 0; // of the page at 300 dpi
    std::optional<Neatline> neatline;
    std::optional<MercatorExtent> cut_extent; // when it has a neatline
    // Every page converted, that one first: several when every page was asked for.
    std::vector<SheetMap> sheets;
    // Of the first page: its /UserUnit as MuPDF read it (1 without a survey).
    double user_unit = 1;
    // The layers hidden, by their places among the document's; none without a survey.
    std::optional<std::vector<int>> hidden_layers = std::nullopt;
    // What the first page draws, as MuPDF traced it: with our engine, its detail finer
    // than 300 dpi is drawn finer for the deepest level. None when it was not traced.
    std::optional<PageContent> content = std::nullopt;

    // Some page converted has no neatline to cut to.
    bool lacks_neatline() const;
    // The tiles, the size and the temporary disk of a conversion, each page cut to its
    // neatline when `crop` and it has one.
    MapEstimate estimate(bool crop, int min_zoom, int max_zoom, TilingEngine engine) const;
};

// From the source's report at 300 dpi, for the page (or every georeferenced page) and
// layers chosen and with the survey of the document when there is one. Throws
// ConversionError as the first stage would ("gdalinfo échoué: …", "PDF sans
// géoréférencement"), or when GDAL cannot reproject it; StopError when `cancel` is
// raised.
SourceMap source_map(const QString& pdf, const DocumentChoice& choice = {},
                     const std::optional<PdfSurvey>& survey = std::nullopt,
                     std::shared_ptr<const std::atomic<bool>> cancel = {},
                     std::optional<std::chrono::milliseconds> timeout = {});

// The warped extent of a source alone.
inline MercatorExtent source_extent(const QString& pdf, std::shared_ptr<const std::atomic<bool>> cancel = {},
                                    std::optional<std::chrono::milliseconds> timeout = {}) {
    return source_map(pdf, {}, std::nullopt, std::move(cancel), timeout).extent;
}

} // namespace morvelan
