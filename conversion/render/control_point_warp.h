#pragma once

#include <QString>

namespace morvelan {

struct JobContext;
struct SourcePage;

// The render of a page placed by control points that no affine transform fits, warped
// through the points themselves (a thin-plate spline, as `gdalwarp -tps` does) into the
// points' system: a virtual raster with an alpha band, read by the tilers as any render.
// No pixel is copied. Throws ConversionError in French.
QString warp_by_control_points(const QString& raster, const SourcePage& page, const JobContext& job);

} // namespace morvelan
