#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include <ogr_srs_api.h>

namespace morvelan {

// GDAL's spatial references and transformations, released with their owner.
struct SrsDeleter {
    void operator()(void* srs) const { OSRDestroySpatialReference(static_cast<OGRSpatialReferenceH>(srs)); }
};
using Srs = std::unique_ptr<void, SrsDeleter>;
struct TransformDeleter {
    void operator()(void* transform) const {
        OCTDestroyCoordinateTransformation(static_cast<OGRCoordinateTransformationH>(transform));
    }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

inline OGRSpatialReferenceH get(const Srs& srs) { return static_cast<OGRSpatialReferenceH>(srs.get()); }
inline OGRCoordinateTransformationH get(const Transform& transform) {
    return static_cast<OGRCoordinateTransformationH>(transform.get());
}

// A system given as WKT or as "EPSG:n", longitude first; none when GDAL does not know it.
Srs system_of(const QString& text);

// The geographic system of `srs`, longitude first; none when it has none.
Srs geographic_of(OGRSpatialReferenceH srs);

// The system as WKT; empty when GDAL cannot write it.
QByteArray wkt_of(OGRSpatialReferenceH srs);

// From `from` to `to`; none when PROJ cannot make one.
Transform transform_between(const Srs& from, const Srs& to);

} // namespace morvelan
