#pragma once

#include "conversion/common/tiling_engine.h"
#include "conversion/source/page_content.h"
#include "conversion/source/collar_crop.h"
#include "conversion/source/gdalinfo_report.h"
#include "conversion/source/map_areas.h"
#include "conversion/source/map_estimate.h"
#include "conversion/source/pdf_survey.h"
#include "conversion/tools/gdal_tool.h"

#include <QStringList>
#include <exception>
#include <optional>

namespace morvelan {

// `gdalinfo`'s arguments that describe a source as the render at 300 dpi sees it.
QStringList source_report_arguments(const QString& pdf);

// What the job asks of the source.
struct SourceRequest {
    int min_zoom = 12;
    int max_zoom = 18;
    TilingEngine engine = TilingEngine::Gdal;
    bool crop_collar = false; // look for the neatline the tiles are cut to
    int page = 1;             // from 1
    // The layers hidden, by their names in the PDF; unset: as the document shows them.
    std::optional<QStringList> layers_off;
    // The georeferenced area converted, from 1 among those on the page; 0: the one GDAL
    // reads, else the largest.
    int area = 0;
};

// The source page, read once from its report at 300 dpi: what every stage receives.
struct SourcePage {
    ToolResult report_run; // gdalinfo's own run
    // Read from a report the tool gave, or why it could not be read.
    std::optional<GdalinfoReport> report;
    std::exception_ptr report_error;
    std::optional<RasterGeometry> raster;
    // The neatline the tiles are cut to, and the cut map's extent in Web Mercator: both
    // or neither.
    std::optional<Neatline> neatline;
    std::optional<MercatorExtent> cut_extent;
    // Asked to cut the collar, the page has no neatline to cut it to.
    bool neatline_missing = false;
    std::optional<MapEstimate> estimate;
    // Where its tiles come from in Web Mercator: the cut map's extent, else the raster's.
    std::optional<MercatorExtent> extent;
    // What MuPDF read of the document; none without mutool.
    std::optional<PdfSurvey> survey;
    // What the page draws, as MuPDF traced it; none when it was not traced.
    std::optional<PageContent> content;
    // The PDF the page is from: the map may join the sheets of several.
    QString pdf;
    int page_number = 1;
    // The layers the render hides, by their names in the PDF, and as GDAL names them.
    QStringList layers_off;
    QStringList gdal_layers_off;
    // The page's georeferenced areas other than the one converted, in pixels of the
    // raster, as far as they lie on the page: left transparent in the tiles.
    std::vector<QRectF> other_areas;
    // The georeferenced areas of the surveyed page that lie on it (by their place in its
    // list), and the one converted among them.
    std::vector<int> areas_on_page;
    AreaChoice area;
    // The raster's geotransform and system are the converted area's own, not those GDAL
    // gives the page (GDAL read another area): the renderers restate them.
    bool placed_by_area() const { return area.placement.has_value(); }
    // GDAL draws the page without a geotransform of its own (its control points alone,
    // or another area's): the renderers give the picture the raster's.
    bool georeferencing_restated() const { return placed_by_area() || (report && report->from_gcps); }
    // Why the page cannot be converted as asked (an area it lacks, none on the page);
    // empty when it can.
    QString area_error;

    // The page as MuPDF surveyed it; none without a survey.
    const SurveyedPage* surveyed() const;
    // Degrees a reader turns the page clockwise; 0 when unknown.
    int rotation() const;
    // Asked to cut the collar, its neatline is the whole page: nothing to cut.
    bool neatline_is_page() const { return neatline && neatline->whole_page; }

    // Its corners name a place: it has a system of its own, or its corners are degrees.
    bool georeferenced() const;
    // The map's extent in degrees, as the MBTiles states it: the neatline's when the
    // tiles are cut to it, else GDAL's own WGS84 extent, else the corners. None unless
    // the report was read and the page is georeferenced.
    std::optional<Bounds> wgs84_bounds() const;
};

// `survey` when mutool could read the document. A turned page's raster is the page
// before its turn, as the georeferencing places it: GDAL swaps the sizes of a page
// turned by a quarter but keeps a north-up transform, so its pixels come out stretched.
SourcePage read_source_page(ToolResult report_run, const SourceRequest& request,
                            std::optional<PdfSurvey> survey = std::nullopt);

// What the log says of the document before the estimate: its pages, the page's turn,
// its layers and its georeferenced areas, when there is something to say. `converted`
// lists the pages of a map made of several; empty: the page alone.
QStringList document_report_lines(const SourcePage& page, const std::vector<int>& converted = {});
// Of those, what concerns the page itself: its turn and its georeferenced areas.
QStringList page_report_lines(const SourcePage& page);

// The pages GDAL lists in a `gdalinfo -json` report of the whole file (its
// subdatasets): 1 when it lists none.
int report_page_count(const QString& report_json);

// The geotransform of the raster as GDAL draws a page turned by `rotation` degrees
// clockwise, from the page's unturned raster.
std::array<double, 6> turned_geotransform(const RasterGeometry& unturned, int rotation);

// The names GDAL gives the layers of keys `pdf_names` among its own (`gdal_names`, from
// its LAYERS metadata): spaces become underscores, a nested layer follows its parent's
// name and a dot.
QStringList gdal_layer_names(const QStringList& pdf_names, const QStringList& gdal_names);

// GDAL's configuration that draws the layers as the job shows them, `gdal_layers_off`
// hidden (GDAL's names): every layer turned on first, else GDAL mixes the document's
// default view in and hides two layers of the same name for one.
QStringList gdal_layer_options(const QStringList& gdal_layers_off);

// GDAL's names of the layers, from the LAYERS metadata of a `gdalinfo -json -mdd LAYERS`
// report.
QStringList report_layer_names(const QString& report_json);

} // namespace morvelan
