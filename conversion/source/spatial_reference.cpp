/*
 * Turns text into GDAL systems held by owning pointers, longitude first, and joins two of them
 * into a transformation, with a null pointer standing for failure.
 */
#include "conversion/source/spatial_reference.h"

#include <cpl_conv.h>

namespace morvelan {

Srs system_of(const QString& text) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    // Left to itself, GDAL follows the authority's axis order, which is latitude first for
    // EPSG:4326.
    OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
    if (OSRSetFromUserInput(srs, text.toUtf8().constData()) != OGRERR_NONE) {
        OSRDestroySpatialReference(srs);
        return nullptr;
    }
    return Srs(srs);
}

Srs geographic_of(OGRSpatialReferenceH srs) {
    OGRSpatialReferenceH geographic = OSRCloneGeogCS(srs);
    if (geographic)
        OSRSetAxisMappingStrategy(geographic, OAMS_TRADITIONAL_GIS_ORDER);
    return Srs(geographic);
}

QByteArray wkt_of(OGRSpatialReferenceH srs) {
    char* text = nullptr;
    QByteArray wkt;
    if (OSRExportToWkt(srs, &text) == OGRERR_NONE)
        wkt = text;
    // GDAL allocates the text, so GDAL's own allocator frees it, after a failed export too.
    CPLFree(text);
    return wkt;
}

Transform transform_between(const Srs& from, const Srs& to) {
    if (!from || !to)
        return nullptr;
    return Transform(OCTNewCoordinateTransformation(get(from), get(to)));
}

} // namespace morvelan
