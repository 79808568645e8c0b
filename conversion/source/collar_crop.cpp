/*
 * Works out which part of a map page is the map itself, as a polygon, and what the page covers
 * once cut to it. A polygon arrives as WKT and neatline_on_raster repairs it, clips it to the
 * raster and takes out the rectangles left out. The resulting Neatline can be written as a
 * GeoPackage for gdalwarp, measured in Web Mercator or trimmed against neighbouring sheets. The
 * WKT holds bare coordinates, so wkt and srs_wkt must travel together. source_map runs gdalinfo
 * page by page and gathers the results, from which the estimate is made. Geometry that cannot be
 * worked out gives an empty result or leaves a frame as it was, while a failed gdalinfo run or
 * cutline write throws ConversionError.
 */
#include "conversion/source/collar_crop.h"

#include "conversion/common/failures.h"
#include "conversion/source/source_page.h"
#include "conversion/source/spatial_reference.h"
#include "conversion/tools/gdal_tool.h"
#include "conversion/tools/quiet_gdal.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

namespace morvelan {
namespace {

// Owns a geometry created by OGR. Only handles that OGR hands over may go into a Geometry: a
// reference from OGR_G_GetGeometryRef belongs to its parent and would be destroyed twice.
struct GeometryDeleter {
    void operator()(void* geometry) const { OGR_G_DestroyGeometry(static_cast<OGRGeometryH>(geometry)); }
};
using Geometry = std::unique_ptr<void, GeometryDeleter>;
OGRGeometryH get(const Geometry& geometry) { return static_cast<OGRGeometryH>(geometry.get()); }

// Null when the text does not parse. No spatial reference is attached, so the caller has to know
// which system the coordinates are in.
Geometry from_wkt(const QByteArray& wkt) {
    OGRGeometryH geometry = nullptr;
    // The parser moves the pointer it is given along the text, so it gets a pointer of its own and
    // the byte array keeps its start.
    char* text = const_cast<char*>(wkt.constData());
    if (OGR_G_CreateFromWkt(&text, nullptr, &geometry) != OGRERR_NONE)
        return nullptr;
    return Geometry(geometry);
}

bool is_area(OGRGeometryH geometry) {
    // Flattening drops the Z and M variants of the type. A geometry collection, such as a polygon
    // with a stray line left by an overlay, does not count as an area.
    const OGRwkbGeometryType type = wkbFlatten(OGR_G_GetGeometryType(geometry));
    return (type == wkbPolygon || type == wkbMultiPolygon) && !OGR_G_IsEmpty(geometry) && OGR_G_Area(geometry) > 0;
}

// Every exterior ring of a polygon or multipolygon.
std::vector<OGRGeometryH> outer_rings(OGRGeometryH geometry) {
    // The handles returned are borrowed: they stay good only as long as the geometry passed in
    // lives and is not changed.
    std::vector<OGRGeometryH> rings;
    if (wkbFlatten(OGR_G_GetGeometryType(geometry)) == wkbPolygon) {
        if (OGR_G_GetGeometryCount(geometry) > 0)
            rings.push_back(OGR_G_GetGeometryRef(geometry, 0));
        return rings;
    }
    // A multipolygon's parts are polygons, so the recursion ends one level down.
    for (int i = 0; i < OGR_G_GetGeometryCount(geometry); ++i) {
        const std::vector<OGRGeometryH> more = outer_rings(OGR_G_GetGeometryRef(geometry, i));
        rings.insert(rings.end(), more.begin(), more.end());
    }
    return rings;
}

// The polygon of `corners`, its ring closed.
Geometry polygon_of(const std::vector<QPointF>& corners) {
    // Needs at least one corner, since the first is repeated to close the ring. Seventeen
    // significant digits bring a double back exactly from the text.
    QByteArray wkt = "POLYGON((";
    for (const QPointF& corner : corners)
        wkt += QByteArray::number(corner.x(), 'g', 17) + ' ' + QByteArray::number(corner.y(), 'g', 17) + ',';
    wkt += QByteArray::number(corners[0].x(), 'g', 17) + ' ' + QByteArray::number(corners[0].y(), 'g', 17) + "))";
    return from_wkt(wkt);
}

// A neatline as a valid area. Layout exporters list a frame's corners as upper left,
// upper right, lower left, lower right: a ring that crosses itself (a "bow tie"), of area
// 0. Four corners are put back in turn round their centre; any other invalid polygon is
// repaired by GEOS. None when no area comes of it.
Geometry valid_area(Geometry drawn) {
    // Tries the cheapest answer first: the polygon as drawn, then its four corners put in turn,
    // then GEOS. Each candidate must be both a valid geometry and a real area to be returned.
    if (!drawn)
        return nullptr;
    OGRGeometryH geometry = get(drawn);
    if (is_area(geometry) && OGR_G_IsValid(geometry))
        return drawn;
    // Only a polygon of one ring is rebuilt from its corners, because the rebuilding would lose a
    // hole.
    if (wkbFlatten(OGR_G_GetGeometryType(geometry)) == wkbPolygon && OGR_G_GetGeometryCount(geometry) == 1) {
        OGRGeometryH ring = OGR_G_GetGeometryRef(geometry, 0);
        std::vector<QPointF> corners;
        for (int i = 0; i < OGR_G_GetPointCount(ring); ++i)
            corners.emplace_back(OGR_G_GetX(ring, i), OGR_G_GetY(ring, i));
        // A closed ring of four corners holds five points. The repeated one must go, or it would
        // weigh twice in the centre and fail the count of four.
        if (corners.size() == 5 && corners.front() == corners.back())
            corners.pop_back();
        if (corners.size() == 4) {
            QPointF centre;
            for (const QPointF& corner : corners)
                centre += corner / 4;
            // Sorting by angle round the centre gives a ring that does not cross itself. Corners
            // (0,0), (1,0), (0,1), (1,1) have their centre at (0.5,0.5) and lie at -135, -45, 135
            // and 45 degrees, so they become (0,0), (1,0), (1,1), (0,1), of area 1.
            std::sort(corners.begin(), corners.end(), [&](const QPointF& a, const QPointF& b) {
                return std::atan2(a.y() - centre.y(), a.x() - centre.x()) <
                       std::atan2(b.y() - centre.y(), b.x() - centre.x());
            });
            Geometry turned = polygon_of(corners);
            if (turned && is_area(get(turned)) && OGR_G_IsValid(get(turned)))
                return turned;
        }
    }
    // Reached also when the four sorted corners still give no area, for instance when they lie on
    // one line. The repair may return null or a collection, and both are turned down.
    Geometry repaired(OGR_G_MakeValid(geometry));
    if (repaired && is_area(get(repaired)) && OGR_G_IsValid(get(repaired)))
        return repaired;
    return nullptr;
}

// A name in GDAL's memory file system, unique to this process.
QString memory_path(const char* suffix) {
    // The memory file system is shared by the whole process, so the counter is atomic: two threads
    // asking at once get different names.
    static QAtomicInteger<int> counter;
    return QStringLiteral("/vsimem/morvelan_cadre_%1%2").arg(counter.fetchAndAddRelaxed(1)).arg(QLatin1String(suffix));
}

} // namespace

QString whole_page_neatline_warning() {
    return QStringLiteral("⚠️ Le cadre de la carte (NEATLINE) est la page entière : rien à rogner, la page est "
                          "convertie entière");
}

QString report_neatline_wkt(const QString& report_json) {
    // Exceptions are switched off, so malformed JSON gives a discarded value, which is not an
    // object and ends in an empty string like a missing key.
    const nlohmann::json report = nlohmann::json::parse(report_json.toStdString(), nullptr, false);
    if (!report.is_object())
        return {};
    const auto metadata = report.find("metadata");
    if (metadata == report.end() || !metadata->is_object())
        return {};
    const auto domain = metadata->find("");
    if (domain == metadata->end() || !domain->is_object())
        return {};
    const auto neatline = domain->find("NEATLINE");
    if (neatline == domain->end() || !neatline->is_string())
        return {};
    return QString::fromStdString(neatline->get<std::string>()).trimmed();
}

// Moves each vertex of the parsed polygon in place and writes it out again. Edges get no extra
// points, so they stay straight between their moved ends even where the spline would bend them.
QString pixels_to_map_wkt(const QString& wkt, const std::array<double, 6>& g, const std::vector<ControlPoint>& warp) {
    const QuietGdal quiet;
    const Geometry geometry = from_wkt(wkt.toUtf8());
    if (!geometry)
        return {};
    // Through the points themselves when the page is warped through them, as its render.
    std::vector<GDAL_GCP> gcps(warp.size());
    for (size_t i = 0; i < warp.size(); ++i)
        gcps[i] = {const_cast<char*>(""), const_cast<char*>(""), warp[i].pixel, warp[i].line, warp[i].x, warp[i].y, 0};
    const std::unique_ptr<void, void (*)(void*)> spline(
        gcps.empty() ? nullptr : GDALCreateTPSTransformer(static_cast<int>(gcps.size()), gcps.data(), FALSE),
        [](void* transformer) {
            if (transformer)
                GDALDestroyTPSTransformer(transformer);
        });
    // A polygon holds rings and the rings hold the points, so the function goes down through the
    // parts first; a std::function lets it call itself.
    const std::function<void(OGRGeometryH)> place = [&](OGRGeometryH part) {
        for (int i = 0; i < OGR_G_GetGeometryCount(part); ++i)
            place(OGR_G_GetGeometryRef(part, i));
        for (int i = 0; i < OGR_G_GetPointCount(part); ++i) {
            double x = OGR_G_GetX(part, i), y = OGR_G_GetY(part, i), z = 0;
            int placed = FALSE;
            if (spline)
                GDALTPSTransform(spline.get(), FALSE, 1, &x, &y, &z, &placed);
            // The geotransform serves when there are no points, when the spline could not be built
            // and when it fails on this vertex. The pixel is read again because the spline call
            // works on x and y in place. With g = {100, 2, 0, 500, 0, -2}, pixel (10, 20) lands at
            // x = 100 + 2*10 = 120, y = 500 - 2*20 = 460.
            if (!placed) {
                const double c = OGR_G_GetX(part, i), r = OGR_G_GetY(part, i);
                x = g[0] + g[1] * c + g[2] * r, y = g[3] + g[4] * c + g[5] * r;
            }
            OGR_G_SetPoint_2D(part, i, x, y);
        }
    };
    place(get(geometry));
    char* text = nullptr;
    QString placed;
    if (OGR_G_ExportToWkt(get(geometry), &text) == OGRERR_NONE)
        placed = QString::fromUtf8(text);
    CPLFree(text);
    return placed;
}

// Builds the polygon in the raster's own system, in a fixed order: repair, clip to the page, take
// out the rectangles, give back the converted inset, then describe what is left. A failure at any
// step returns nothing rather than a half-filled Neatline.
std::optional<Neatline> neatline_on_raster(const QString& neatline_wkt, const RasterGeometry& raster,
                                           const std::vector<QRectF>& left_out,
                                           const std::optional<QRectF>& converted) {
    // With no neatline and nothing to leave out there is nothing to cut, which callers see as no
    // neatline at all.
    if ((neatline_wkt.isEmpty() && left_out.empty()) || raster.width <= 0 || raster.height <= 0)
        return std::nullopt;
    const QuietGdal quiet;

    // The raster's outline in its own system, rotation included.
    const std::array<double, 6>& g = raster.geotransform;
    // Takes pixel corners, not centres: (0, 0) is the outer top-left corner of the raster and (w,
    // h) the outer bottom-right.
    auto at = [&](double column, double row) {
        return std::pair{g[0] + column * g[1] + row * g[2], g[3] + column * g[4] + row * g[5]};
    };
    auto outline_of = [&](double left, double top, double right, double bottom) {
        std::vector<QPointF> corners;
        for (const auto& [column, row] : {std::pair{left, top}, {right, top}, {right, bottom}, {left, bottom}}) {
            const auto [x, y] = at(column, row);
            corners.emplace_back(x, y);
        }
        return polygon_of(corners);
    };
    const double w = raster.width, h = raster.height;
    const Geometry page = outline_of(0, 0, w, h);
    if (!page)
        return std::nullopt;
    // Without a neatline the page's outline stands in for it, so that the rectangles are taken out
    // of the whole raster.
    const Geometry drawn =
        valid_area(neatline_wkt.isEmpty() ? Geometry(OGR_G_Clone(get(page))) : from_wkt(neatline_wkt.toUtf8()));
    if (!drawn)
        return std::nullopt;
    Geometry kept(OGR_G_Intersection(get(drawn), get(page)));
    // Judged before the rectangles are taken out, and only for a neatline that was given. The
    // tolerance absorbs rounding in the overlay: on a 3000 x 2000 page, 6,000,000 pixels, it comes
    // to 0.006 of a pixel.
    const bool whole_page = !neatline_wkt.isEmpty() && kept && is_area(get(kept)) &&
                            OGR_G_Area(get(kept)) >= OGR_G_Area(get(page)) * (1 - 1e-9);
    // A copy from before the holes are cut, since the converted inset has to be given back from
    // what the neatline first held.
    const Geometry within = kept ? Geometry(OGR_G_Clone(get(kept))) : Geometry();
    for (const QRectF& area : left_out) {
        const Geometry hole = outline_of(area.left(), area.top(), area.right(), area.bottom());
        if (kept && hole)
            kept = Geometry(OGR_G_Difference(get(kept), get(hole)));
    }
    // An inset converted keeps its own frame, though the map around it covers it.
    if (kept && within && converted && !left_out.empty()) {
        // The inset is clipped to the neatline before it is joined again, so it cannot bring back
        // collar. If columns 600 to 1000 were left out and 700 to 900 are converted, the result is
        // 0 to 600 and 700 to 900, a multipolygon.
        const Geometry own = outline_of(converted->left(), converted->top(), converted->right(), converted->bottom());
        const Geometry own_part = own ? Geometry(OGR_G_Intersection(get(within), get(own))) : Geometry();
        if (own_part)
            kept = Geometry(OGR_G_Union(get(kept), get(own_part)));
    }
    if (!kept || !is_area(get(kept)))
        return std::nullopt;

    Neatline neatline;
    neatline.whole_page = whole_page;
    char* text = nullptr;
    if (OGR_G_ExportToWkt(get(kept), &text) != OGRERR_NONE) {
        CPLFree(text);
        return std::nullopt;
    }
    neatline.wkt = text;
    CPLFree(text);
    const Srs own = system_of(raster.srs);
    if (!own)
        return std::nullopt;
    neatline.srs_wkt = wkt_of(static_cast<OGRSpatialReferenceH>(own.get()));

    // Where it lies on the page, for drawing it.
    double inverse[6];
    // A geotransform without an inverse, one that squeezes the page into a line, ends here.
    if (!GDALInvGeoTransform(const_cast<double*>(g.data()), inverse))
        return std::nullopt;
    // Only outer rings are kept for drawing; holes made by the rectangles remain in the WKT alone.
    // With the geotransform {100, 2, 0, 500, 0, -2} and a 40 x 80 raster, the point (120, 460) is
    // pixel (10, 20), hence (0.25, 0.25).
    for (OGRGeometryH ring : outer_rings(get(kept))) {
        std::vector<QPointF> points;
        for (int i = 0; i < OGR_G_GetPointCount(ring); ++i) {
            const double x = OGR_G_GetX(ring, i), y = OGR_G_GetY(ring, i);
            points.emplace_back((inverse[0] + x * inverse[1] + y * inverse[2]) / w,
                                (inverse[3] + x * inverse[4] + y * inverse[5]) / h);
        }
        neatline.page_rings.push_back(std::move(points));
    }

    // Its extent in degrees, from its corners: a sheet bounded by meridians and parallels
    // has its own extent there, where its straight edges in the map's projection bow.
    const Srs degrees = system_of(QStringLiteral("EPSG:4326"));
    OGRCoordinateTransformationH to_degrees = OCTNewCoordinateTransformation(
        static_cast<OGRSpatialReferenceH>(own.get()), static_cast<OGRSpatialReferenceH>(degrees.get()));
    if (!to_degrees)
        return std::nullopt;
    // Transforming works in place, so a copy goes to degrees.
    const Geometry in_degrees(OGR_G_Clone(get(kept)));
    const OGRErr transformed = OGR_G_Transform(get(in_degrees), to_degrees);
    OCTDestroyCoordinateTransformation(to_degrees);
    if (transformed != OGRERR_NONE)
        return std::nullopt;
    OGREnvelope envelope;
    OGR_G_GetEnvelope(get(in_degrees), &envelope);
    neatline.wgs84 = {envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY};
    return neatline;
}

void write_cutline(const Neatline& neatline, const QString& path) {
    const QuietGdal quiet;
    const QByteArray name = path.toUtf8();
    GDALDriverH driver = GDALGetDriverByName("GPKG");
    // A vector file has no size and no bands, hence the zeros and the unknown pixel type.
    GDALDatasetH file = driver ? GDALCreate(driver, name.constData(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
    if (!file)
        throw ConversionError(QStringLiteral("Écriture du cadre de la carte impossible (%1) : %2")
                                  .arg(path, QString::fromUtf8(CPLGetLastErrorMsg())));
    const Srs srs = system_of(QString::fromUtf8(neatline.srs_wkt));
    const Geometry geometry = from_wkt(neatline.wkt);
    // Stays false through a missing system, an unreadable polygon or a layer that cannot be made,
    // so each of these reaches the single throw below after the file is closed.
    bool written = false;
    if (srs && geometry) {
        // The layer takes any geometry type because the cut may be a polygon or a multipolygon.
        OGRLayerH layer = GDALDatasetCreateLayer(file, "cadre", static_cast<OGRSpatialReferenceH>(srs.get()),
                                                 wkbUnknown, nullptr);
        if (layer) {
            OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
            written = OGR_F_SetGeometry(feature, get(geometry)) == OGRERR_NONE &&
                      OGR_L_CreateFeature(layer, feature) == OGRERR_NONE;
            OGR_F_Destroy(feature);
        }
    }
    // Read before the close, which can put an error of its own in place of this one.
    const QString message = QString::fromUtf8(CPLGetLastErrorMsg());
    GDALClose(file);
    if (!written)
        throw ConversionError(QStringLiteral("Écriture du cadre de la carte impossible (%1) : %2").arg(path, message));
}

std::optional<MercatorExtent> cut_mercator_extent(const RasterGeometry& raster, const Neatline& neatline) {
    const QuietGdal quiet;
    // The cut that gdalwarp makes, on a virtual raster of the right size and place whose
    // pixels are never held: its extent is the one the tilers will read.
    GDALDatasetH page = GDALCreate(GDALGetDriverByName("VRT"), "", raster.width, raster.height, 1, GDT_Byte, nullptr);
    if (!page)
        return std::nullopt;
    std::array<double, 6> geotransform = raster.geotransform;
    GDALSetGeoTransform(page, geotransform.data());
    GDALSetProjection(page, neatline.srs_wkt.constData());
    // GDALWarp takes its cutline by file name; a file in memory spares the disk and needs no
    // folder.
    const QString cutline = memory_path(".gpkg");
    std::optional<MercatorExtent> extent;
    // A cutline that cannot be written leaves the extent empty instead of throwing, and control
    // still passes through the unlink and close below.
    try {
        write_cutline(neatline, cutline);
        const QByteArray cutline_name = cutline.toUtf8();
        // VRT output only describes the warp without running it, which keeps this quick for a page
        // of any size. The list must end with a null pointer.
        const char* arguments[] = {"-of", "VRT", "-cutline", cutline_name.constData(), "-crop_to_cutline",
                                   "-dstalpha", nullptr};
        GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(arguments), nullptr);
        int usage_error = FALSE;
        GDALDatasetH cut = options ? GDALWarp("", nullptr, 1, &page, options, &usage_error) : nullptr;
        GDALWarpAppOptionsFree(options);
        if (cut) {
            // Measured while the cut is open. The cut reads from the page, so it is closed before
            // the page is.
            extent = dataset_mercator_extent(cut);
            GDALClose(cut);
        }
    } catch (const ConversionError&) {
    }
    VSIUnlink(cutline.toUtf8().constData());
    GDALClose(page);
    if (!extent)
        return std::nullopt;

    // Where the map is drawn: the neatline, its edges followed closely.
    const Geometry footprint = from_wkt(neatline.wkt);
    const Srs own = system_of(QString::fromUtf8(neatline.srs_wkt));
    const Srs mercator = system_of(QStringLiteral("EPSG:3857"));
    if (!footprint || !own || !mercator)
        return std::nullopt;
    // A neatline in several parts counts tiles in its convex hull: one outline.
    const bool whole = wkbFlatten(OGR_G_GetGeometryType(get(footprint))) == wkbPolygon;
    const Geometry hull(whole ? nullptr : OGR_G_ConvexHull(get(footprint)));
    // The ring is borrowed from the footprint or the hull, both of which live to the end of the
    // function. Only the outer ring counts: holes do not reduce the footprint.
    OGRGeometryH ring = OGR_G_GetGeometryRef(whole ? get(footprint) : get(hull), 0);
    if (!ring)
        return std::nullopt;
    OGREnvelope box;
    OGR_G_GetEnvelope(ring, &box);
    // A straight edge can bow once reprojected, so points are added first: for a box of 6400 x
    // 4000 units, none may lie more than 100 apart along an edge.
    OGR_G_Segmentize(ring, std::max(box.MaxX - box.MinX, box.MaxY - box.MinY) / 64);
    OGRCoordinateTransformationH to_mercator = OCTNewCoordinateTransformation(
        static_cast<OGRSpatialReferenceH>(own.get()), static_cast<OGRSpatialReferenceH>(mercator.get()));
    if (!to_mercator)
        return std::nullopt;
    const OGRErr transformed = OGR_G_Transform(ring, to_mercator);
    OCTDestroyCoordinateTransformation(to_mercator);
    if (transformed != OGRERR_NONE)
        return std::nullopt;
    // Only the footprint is replaced; the rest of the extent stays as measured on gdalwarp's cut.
    extent->footprint.clear();
    // The ring repeats its first point at its end.
    for (int i = 0; i + 1 < OGR_G_GetPointCount(ring); ++i)
        extent->footprint.emplace_back(OGR_G_GetX(ring, i), OGR_G_GetY(ring, i));
    return extent;
}

// A file already there is returned without being compared with this neatline, so one folder must
// serve one neatline only.
QString neatline_file(const Neatline& neatline, const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("cadre.gpkg"));
    if (!QFileInfo::exists(path))
        write_cutline(neatline, path);
    return path;
}

namespace {

// The frame in Web Mercator, its edges followed closely (they bend a little between two
// systems); none when it cannot be had.
Geometry mercator_frame(const Neatline& frame, OGRSpatialReferenceH mercator) {
    // The points must be added before the transformation: afterwards the edges would already be
    // straight in Web Mercator. A 16th of the longer side is enough for comparing frames, so 6400
    // units give steps of at most 400.
    Geometry geometry = from_wkt(frame.wkt);
    const Srs srs = system_of(QString::fromUtf8(frame.srs_wkt));
    if (!geometry || !srs)
        return nullptr;
    // Keeps x as easting or longitude, the order in which the WKT holds its coordinates, even for
    // systems whose authority puts latitude first.
    OSRSetAxisMappingStrategy(static_cast<OGRSpatialReferenceH>(srs.get()), OAMS_TRADITIONAL_GIS_ORDER);
    const Transform to_mercator(
        OCTNewCoordinateTransformation(static_cast<OGRSpatialReferenceH>(srs.get()), mercator));
    if (!to_mercator)
        return nullptr;
    OGREnvelope box;
    OGR_G_GetEnvelope(get(geometry), &box);
    OGR_G_Segmentize(get(geometry), std::max(box.MaxX - box.MinX, box.MaxY - box.MinY) / 16);
    if (OGR_G_Transform(get(geometry), static_cast<OGRCoordinateTransformationH>(to_mercator.get())) != OGRERR_NONE)
        return nullptr;
    // A frame listed crosswise (layout exporters) is made a ring first.
    if (!OGR_G_IsValid(get(geometry)))
        geometry = Geometry(OGR_G_ConvexHull(get(geometry)));
    return geometry;
}

} // namespace

// Each cut is the sheet's shrunk frame joined to the part of its full frame that no neighbour's
// shrunk frame covers. Along x, take A from 0 to 100 and B from 90 to 190, both with a blend of 2.
// The shrunk frames are 2 to 98 and 92 to 188, so A becomes 0 to 98 and B 92 to 190: they overlap
// from 92 to 98 and leave no gap.
std::vector<std::optional<Neatline>> joined_cuts(const std::vector<JoinedFrame>& sheets) {
    std::vector<std::optional<Neatline>> cuts;
    // Starts from the frames unchanged, so every early return or continue below leaves a sheet
    // with its full frame.
    for (const JoinedFrame& sheet : sheets)
        cuts.push_back(sheet.frame ? std::optional<Neatline>(*sheet.frame) : std::nullopt);
    const QuietGdal quiet;
    const Srs mercator = system_of(QStringLiteral("EPSG:3857"));
    if (!mercator)
        return cuts;
    const auto web = static_cast<OGRSpatialReferenceH>(mercator.get());
    OSRSetAxisMappingStrategy(web, OAMS_TRADITIONAL_GIS_ORDER);
    std::vector<Geometry> frames, inner;
    for (const JoinedFrame& sheet : sheets) {
        // Both lists keep one entry per sheet, null where there is no usable frame. A whole-page
        // frame is null too: such a sheet is neither trimmed nor allowed to trim its neighbours.
        frames.push_back(sheet.frame && !sheet.frame->whole_page ? mercator_frame(*sheet.frame, web) : nullptr);
        // A negative distance shrinks the polygon. A frame narrower than twice its blend shrinks
        // to nothing and so covers nothing of its neighbours.
        inner.push_back(frames.back() ? Geometry(OGR_G_Buffer(get(frames.back()), -sheet.blend, 8)) : nullptr);
    }
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (!frames[i] || !inner[i])
            continue;
        // The others' clean interiors, and the part of this frame they leave.
        Geometry covered;
        for (size_t j = 0; j < sheets.size(); ++j) {
            if (j == i || !inner[j])
                continue;
            // If a union fails, covered becomes null and the sheet keeps its whole frame, rather
            // than being cut against only some of its neighbours.
            covered = covered ? Geometry(OGR_G_Union(get(covered), get(inner[j]))) : Geometry(OGR_G_Clone(get(inner[j])));
            if (!covered)
                break;
        }
        if (!covered)
            continue;
        const Geometry uncovered(OGR_G_Difference(get(frames[i]), get(covered)));
        Geometry cut = uncovered ? Geometry(OGR_G_Union(get(inner[i]), get(uncovered))) : nullptr;
        if (!cut || OGR_G_IsEmpty(get(cut)))
            continue;
        // The warps cut every block to it: a few points, within a fraction of a pixel,
        // and in the sheet's own system (a cut in another made each warp set up a
        // reprojection of its own: 5.8 s against 4.6 s for the bench's four sheets).
        if (Geometry simple(OGR_G_SimplifyPreserveTopology(get(cut), sheets[i].blend / 24)); simple)
            cut = std::move(simple);
        const Srs own = system_of(QString::fromUtf8(sheets[i].frame->srs_wkt));
        if (!own)
            continue;
        OSRSetAxisMappingStrategy(static_cast<OGRSpatialReferenceH>(own.get()), OAMS_TRADITIONAL_GIS_ORDER);
        const Transform back(OCTNewCoordinateTransformation(web, static_cast<OGRSpatialReferenceH>(own.get())));
        if (!back || OGR_G_Transform(get(cut), static_cast<OGRCoordinateTransformationH>(back.get())) != OGRERR_NONE)
            continue;
        char* text = nullptr;
        if (OGR_G_ExportToWkt(get(cut), &text) != OGRERR_NONE || !text)
            continue;
        // Only the polygon is replaced: wgs84 and page_rings still describe the sheet's full
        // frame.
        Neatline frame = *sheets[i].frame;
        frame.wkt = QByteArray(text);
        CPLFree(text);
        cuts[i] = frame;
    }
    return cuts;
}

namespace {

// One page of a source map.
SourceMap page_map(const QString& pdf, int page, const DocumentChoice& choice,
                   const std::optional<PdfSurvey>& survey,
                   const std::shared_ptr<const std::atomic<bool>>& cancel,
                   std::optional<std::chrono::milliseconds> timeout, int* listed_pages = nullptr) {
    // One gdalinfo run serves the whole function, as the report is read twice below: first for the
    // page without the collar cut, then with crop_collar set.
    ToolRun run =
        tool_run(QStringLiteral("gdalinfo"), source_report_arguments(gdal_page_source(pdf, page)));
    run.cancel = cancel;
    run.timeout = timeout;
    run.stdin_from_null = true;
    give_pdf_password(run, choice.password);
    const ToolResult report = run_gdal_tool(run);
    if (report.exit_status != 0)
        throw ConversionError(QStringLiteral("gdalinfo échoué: ") +
                              first_characters(report.stderr_text, 300));
    if (listed_pages)
        *listed_pages = report_page_count(report.stdout_text);
    SourceRequest request{12, 18, TilingEngine::Gdal, false, page, choice.layers_off, choice.area};
    const SourcePage whole = read_source_page(report, request, survey);
    if (!whole.raster)
        throw ConversionError(QStringLiteral("PDF sans géoréférencement"));
    if (!whole.area_error.isEmpty())
        throw ConversionError(whole.area_error);
    // Without the collar cut, the page's other georeferenced areas are still left out.
    const std::optional<MercatorExtent> extent = whole.cut_extent ? whole.cut_extent : mercator_extent(*whole.raster);
    if (!extent)
        throw ConversionError(QStringLiteral("Estimation impossible : GDAL ne sait pas reprojeter la carte en Web "
                                             "Mercator."));
    request.crop_collar = true;
    const SourcePage cut = read_source_page(report, request, survey);
    // Filled by position, so it depends on the order of SourceMap's first six fields. The width is
    // widened before multiplying: 60,000 x 40,000 pixels make 2,400,000,000, more than a 32-bit
    // int holds.
    SourceMap map{*extent,
                  report_layer_names(report.stdout_text),
                  static_cast<long long>(whole.raster->width) * whole.raster->height,
                  std::nullopt,
                  std::nullopt,
                  {}};
    // Without a neatline both fields stay empty, which is how lacks_neatline and estimate later
    // know to take the page whole.
    if (!cut.neatline_missing) {
        map.neatline = cut.neatline;
        map.cut_extent = cut.cut_extent;
    }
    // Comes after the cut extent is set, because the sheet takes a copy. Exactly one sheet is
    // added, which source_map relies on when it takes the front one.
    map.sheets.push_back({page, map.extent, map.cut_extent, map.raster_pixels});
    if (const SurveyedPage* surveyed = whole.surveyed())
        map.user_unit = surveyed->boxes.user_unit;
    if (survey)
        map.hidden_layers = layer_places(layers_hidden(choice.layers_off, *survey), *survey);
    return map;
}

} // namespace

// Tests the cut extent rather than the neatline, since the extent is what estimate uses when
// cropping.
bool SourceMap::lacks_neatline() const {
    return std::any_of(sheets.begin(), sheets.end(),
                       [](const SheetMap& sheet) { return !sheet.cut_extent; });
}

MapEstimate SourceMap::estimate(bool crop, int min_zoom, int max_zoom, TilingEngine engine) const {
    std::vector<MercatorExtent> extents;
    long long pixels = 0;
    for (const SheetMap& sheet : sheets) {
        extents.push_back(crop && sheet.cut_extent ? *sheet.cut_extent : sheet.extent);
        // Counts the full page even when cropping: the page is rendered whole before it is cut.
        pixels += sheet.raster_pixels;
    }
    MapEstimate estimate = estimate_with_scratch(extents, pixels, min_zoom, max_zoom, engine);
    // Uses the first page's uncut resolution. Nothing in source_map fills content, so the caller
    // has to set it for this to apply.
    if (content && engine == TilingEngine::Gdal)
        estimate.sharp_dpi = fine_drawing_dpi(*content, extent.resolution, max_zoom);
    return estimate;
}

// The first page's map is the base, and each further page adds only its sheet; layers, neatline
// and user unit stay those of the first page.
SourceMap source_map(const QString& pdf, const DocumentChoice& choice,
                     const std::optional<PdfSurvey>& survey,
                     std::shared_ptr<const std::atomic<bool>> cancel,
                     std::optional<std::chrono::milliseconds> timeout) {
    if (choice.page != ALL_PAGES)
        return page_map(pdf, choice.page, choice, survey, cancel, timeout);
    // Every georeferenced page, as the conversion takes them; without a survey, as GDAL
    // lists them.
    if (survey) {
        // When the survey finds no georeferenced page, page 1 is tried all the same, and page_map
        // then either reads it or throws the usual error.
        std::vector<int> pages = georeferenced_pages(*survey);
        if (pages.empty())
            pages.push_back(1);
        SourceMap map = page_map(pdf, pages.front(), choice, survey, cancel, timeout);
        // Not guarded as in the loop below: these pages are known to be georeferenced, so a
        // failure on one ends the whole call.
        for (size_t i = 1; i < pages.size(); ++i)
            map.sheets.push_back(
                page_map(pdf, pages[i], choice, survey, cancel, timeout).sheets.front());
        return map;
    }
    int listed = 1;
    // Outside the try block, so a first page that fails ends the call. It also supplies the page
    // count that bounds the loop.
    SourceMap map = page_map(pdf, 1, choice, survey, cancel, timeout, &listed);
    for (int page = 2; page <= listed; ++page) {
        try {
            map.sheets.push_back(
                page_map(pdf, page, choice, survey, cancel, timeout).sheets.front());
        } catch (const ConversionError&) {
            // A page without georeferencing is not part of the map.
        }
    }
    return map;
}

} // namespace morvelan
