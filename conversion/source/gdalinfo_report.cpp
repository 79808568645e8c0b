/*
 * Reads gdalinfo's JSON into a GdalinfoReport: corners as text and as numbers, system, extent in
 * degrees, size and geotransform. Corners are strict and throw std::invalid_argument when
 * malformed, whereas the other fields are simply left unset. When a report has ground control
 * points but neither geotransform nor system, fit_affine supplies a geotransform and the corners
 * are computed anew from it. That step comes last because it depends on what the earlier ones
 * found.
 */
#include "conversion/source/gdalinfo_report.h"

#include "conversion/source/corner_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace morvelan {
namespace {

using nlohmann::json;

// A missing corner yields `origin`, but one that is present and malformed throws. `needed` is the
// length the caller's index requires. The result is a reference, so the report and `origin` must
// outlive it.
const json& corner(const json& corners, const char* name, size_t needed, const json& origin) {
    if (!corners.contains(name))
        return origin;
    const json& value = corners.at(name);
    if (!value.is_array())
        throw std::invalid_argument(std::string("coin ") + name + " : tableau attendu");
    if (value.size() < needed)
        throw std::invalid_argument(std::string("coin ") + name + " incomplet");
    return value;
}

double as_double(const json& number) {
    if (!number.is_number())
        throw std::invalid_argument("nombre attendu, trouvé " + std::string(number.type_name()));
    return number.get<double>();
}

// The west, south, east and north of a GeoJSON polygon's outer ring, if well formed.
std::optional<Bounds> ring_bounds(const json& report) {
    const auto extent = report.find("wgs84Extent");
    if (extent == report.end() || !extent->is_object())
        return std::nullopt;
    const auto coordinates = extent->find("coordinates");
    if (coordinates == extent->end() || !coordinates->is_array() || coordinates->empty())
        return std::nullopt;
    const json& ring = coordinates->front();
    if (!ring.is_array() || ring.empty())
        return std::nullopt;
    // Starts inverted, so the first point sets all four sides.
    Bounds b{1e300, 1e300, -1e300, -1e300};
    for (const json& point : ring) {
        // One bad point discards the whole extent rather than giving bounds from part of the ring.
        if (!point.is_array() || point.size() < 2 || !point[0].is_number() || !point[1].is_number())
            return std::nullopt;
        const double lon = point[0].get<double>();
        const double lat = point[1].get<double>();
        b.west = std::min(b.west, lon);
        b.east = std::max(b.east, lon);
        b.south = std::min(b.south, lat);
        b.north = std::max(b.north, lat);
    }
    return b;
}

// The "size" pair, when both are positive numbers.
std::optional<QSizeF> size_of(const json& report) {
    const auto size = report.find("size");
    if (size == report.end() || !size->is_array() || size->size() != 2 || !(*size)[0].is_number() ||
        !(*size)[1].is_number())
        return std::nullopt;
    const QSizeF result((*size)[0].get<double>(), (*size)[1].get<double>());
    // Written as a negated test so that NaN is refused along with zero and negative sizes.
    if (!(result.width() > 0 && result.height() > 0))
        return std::nullopt;
    return result;
}

// The report's ground control points and their system, when it gives them.
std::vector<ControlPoint> control_points(const json& report, QString& srs_wkt) {
    std::vector<ControlPoint> points;
    const auto gcps = report.find("gcps");
    if (gcps == report.end() || !gcps->is_object())
        return points;
    const auto system = gcps->find("coordinateSystem");
    // Set even if the list of points below turns out missing or empty; the caller checks both.
    if (system != gcps->end() && system->is_object() && system->contains("wkt") && system->at("wkt").is_string())
        srs_wkt = QString::fromStdString(system->at("wkt").get<std::string>());
    const auto list = gcps->find("gcpList");
    if (list == gcps->end() || !list->is_array())
        return points;
    for (const json& gcp : *list) {
        if (!gcp.is_object())
            continue;
        const char* keys[] = {"pixel", "line", "x", "y"};
        // An incomplete point is skipped and the others are kept, so the fit may rest on fewer
        // points than the report lists.
        if (!std::all_of(std::begin(keys), std::end(keys),
                         [&](const char* key) { return gcp.contains(key) && gcp.at(key).is_number(); }))
            continue;
        points.push_back({gcp.at("pixel").get<double>(), gcp.at("line").get<double>(), gcp.at("x").get<double>(),
                          gcp.at("y").get<double>()});
    }
    return points;
}

} // namespace

std::optional<AffineFit> fit_affine(const std::vector<ControlPoint>& points) {
    // An affine transform has three unknowns per axis, so fewer points cannot determine it.
    if (points.size() < 3)
        return std::nullopt;
    // Normal equations of X = a + b pixel + c line (and the same for Y), centred on the
    // points' mean for their conditioning.
    double mp = 0, ml = 0;
    for (const ControlPoint& p : points)
        mp += p.pixel / points.size(), ml += p.line / points.size();
    // Sums of products of the centred positions. x and y need no centring, because the offsets dp
    // and dl sum to zero and a constant added to x or y cancels out.
    double spp = 0, spl = 0, sll = 0, spx = 0, slx = 0, spy = 0, sly = 0, mx = 0, my = 0;
    for (const ControlPoint& p : points) {
        const double dp = p.pixel - mp, dl = p.line - ml;
        spp += dp * dp, spl += dp * dl, sll += dl * dl;
        spx += dp * p.x, slx += dl * p.x, spy += dp * p.y, sly += dl * p.y;
        mx += p.x / points.size(), my += p.y / points.size();
    }
    const double det = spp * sll - spl * spl;
    // Zero when the points lie on one line: (0,0), (1,1), (2,2) give spp = sll = spl = 2, so det =
    // 4 - 4. The threshold grows with the product, so it does not depend on the page's size, and
    // NaN fails it too.
    if (!(std::abs(det) > 1e-12 * std::max(1.0, spp * sll)))
        return std::nullopt;
    const double bx = (spx * sll - slx * spl) / det, cx = (slx * spp - spx * spl) / det;
    const double by = (spy * sll - sly * spl) / det, cy = (sly * spp - spy * spl) / det;
    AffineFit fit;
    // The offsets are moved from the mean back to pixel (0,0). For (0,0) at (100,200), (10,0) at
    // (120,200) and (0,10) at (100,180) the result is {100, 2, 0, 200, 0, -2}.
    fit.geotransform = {mx - bx * mp - cx * ml, bx, cx, my - by * mp - cy * ml, by, cy};
    const double pixel_area = std::abs(bx * cy - cx * by);
    if (!(pixel_area > 0) || !std::isfinite(pixel_area))
        return std::nullopt;
    // The side of a square of the pixel's area turns map distances into pixels: with an area of 4,
    // a point 3 units off its place is 1.5 pixels off.
    const double pixel = std::sqrt(pixel_area);
    const std::array<double, 6>& g = fit.geotransform;
    for (const ControlPoint& p : points)
        fit.worst_pixels = std::max(fit.worst_pixels, std::hypot(g[0] + g[1] * p.pixel + g[2] * p.line - p.x,
                                                                 g[3] + g[4] * p.pixel + g[5] * p.line - p.y) /
                                                          pixel);
    return fit;
}

GdalinfoReport read_gdalinfo_report(const QString& json_text) {
    json report;
    try {
        report = json::parse(json_text.toStdString());
    } catch (const json::exception& e) {
        // The parser's own exception stays nested inside the one callers expect.
        std::throw_with_nested(std::invalid_argument(
            std::string("la sortie de gdalinfo n'est pas du JSON valide (") + e.what() + ")"));
    }
    if (!report.is_object())
        throw std::invalid_argument("le rapport de gdalinfo n'est pas un objet JSON");
    static const json empty_object = json::object();
    // Static, because corner returns references to it.
    static const json origin = json::array({0, 0});
    const auto found = report.find("cornerCoordinates");
    const json& corners = found == report.end() ? empty_object : *found;
    if (!corners.is_object())
        throw std::invalid_argument("cornerCoordinates n'est pas un objet");

    // Each text value comes from one corner: x from the upper left and lower right, y from the
    // upper right and lower left. Hence the lengths of 1 and 2.
    const json& upper_left = corner(corners, "upperLeft", 1, origin);
    const json& lower_left = corner(corners, "lowerLeft", 2, origin);
    const json& lower_right = corner(corners, "lowerRight", 1, origin);
    const json& upper_right = corner(corners, "upperRight", 2, origin);

    GdalinfoReport result;
    result.ulx = corner_text(upper_left[0]);
    result.uly = corner_text(upper_right[1]);
    result.lrx = corner_text(lower_right[0]);
    result.lry = corner_text(lower_left[1]);
    // In the order west, south, east, north.
    result.corners = {as_double(upper_left[0]), as_double(lower_left[1]),
                      as_double(lower_right[0]), as_double(upper_right[1])};

    const auto srs = report.find("coordinateSystem");
    if (srs != report.end() && srs->is_object()) {
        const auto wkt = srs->find("wkt");
        if (wkt != srs->end() && wkt->is_string())
            result.srs_wkt = QString::fromStdString(wkt->get<std::string>());
    }
    result.wgs84 = ring_bounds(report);
    // A fractional or too large size is left unset before toSize could round it; report_size still
    // returns it. Without a size the control points below are not tried.
    if (const std::optional<QSizeF> size = size_of(report);
        size && size->width() == std::floor(size->width()) && size->height() == std::floor(size->height()) &&
        size->width() <= INT_MAX && size->height() <= INT_MAX)
        result.size = size->toSize();
    const auto transform = report.find("geoTransform");
    // All six numbers or none, so a geotransform is never half filled.
    if (transform != report.end() && transform->is_array() && transform->size() == 6 &&
        std::all_of(transform->begin(), transform->end(), [](const json& n) { return n.is_number(); })) {
        std::array<double, 6> numbers{};
        for (size_t i = 0; i < 6; ++i)
            numbers[i] = (*transform)[i].get<double>();
        result.geotransform = numbers;
    }
    // Ground control points alone: a geotransform when an affine transform fits them.
    if (!result.geotransform && result.srs_wkt.isEmpty() && result.size) {
        QString gcp_srs;
        const std::vector<ControlPoint> points = control_points(report, gcp_srs);
        if (!points.empty() && !gcp_srs.isEmpty()) {
            const std::optional<AffineFit> fit = fit_affine(points);
            const double diagonal = std::hypot(result.size->width(), result.size->height());
            // A fit may miss by less than a tenth of the diagonal: 500 pixels on a page of 3000 by
            // 4000. Beyond that the points are flagged unusable and the report keeps no
            // geotransform.
            if (fit && fit->worst_pixels < diagonal / 10) {
                result.geotransform = fit->geotransform;
                result.srs_wkt = gcp_srs;
                result.from_gcps = true;
                // From half a pixel the affine fit is too coarse, and the points are kept for a
                // warp through them.
                result.gcp_warp = fit->worst_pixels >= 0.5;
                result.gcp_residual_pixels = fit->worst_pixels;
                result.gcps = points;
                const std::array<double, 6>& g = fit->geotransform;
                const double w = result.size->width(), h = result.size->height();
                const auto at = [&](double c, double r) {
                    return std::pair{g[0] + g[1] * c + g[2] * r, g[3] + g[4] * c + g[5] * r};
                };
                // The corners read earlier are replaced by those of the fit, as numbers and as
                // text, so the two forms agree.
                const auto [ulx, uly] = at(0, 0);
                const auto [lrx, lry] = at(w, h);
                result.corners = {ulx, lry, lrx, uly};
                result.ulx = corner_text(json(ulx));
                result.uly = corner_text(json(uly));
                result.lrx = corner_text(json(lrx));
                result.lry = corner_text(json(lry));
            } else {
                result.gcps_unusable = true;
            }
        }
    }
    return result;
}

// Does not throw: invalid JSON gives none.
std::optional<QSizeF> report_size(const QString& json_text) {
    const json report = json::parse(json_text.toStdString(), nullptr, false);
    return report.is_object() ? size_of(report) : std::nullopt;
}
bool corners_are_degrees(const Bounds& c) {
    // Limits are inclusive and NaN fails. Corners in metres such as 600000 fall outside, and a
    // west greater than east is refused as well.
    auto within = [](double v, double limit) { return v >= -limit && v <= limit; };
    return within(c.west, 180) && within(c.east, 180) && within(c.south, 90) &&
           within(c.north, 90) && c.west <= c.east && c.south <= c.north;
}

} // namespace morvelan
