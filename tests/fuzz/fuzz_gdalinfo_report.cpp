// gdalinfo's report as read by the raster extraction: any text either reads or fails
// with an exception, and every corner text read back gives the corner's number.
#include "conversion/source/corner_text.h"
#include "conversion/source/gdalinfo_report.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <exception>

namespace {

void check_corner(const QString& text, double value) {
    bool ok = false;
    const double back = text.toDouble(&ok);
    // Integers beyond a double's precision keep their digits, so compare as doubles.
    if (!ok || (back != value && !(std::isnan(back) && std::isnan(value))))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const morvelan::GdalinfoReport report = morvelan::read_gdalinfo_report(text);
        check_corner(report.ulx, report.corners.west);
        check_corner(report.uly, report.corners.north);
        check_corner(report.lrx, report.corners.east);
        check_corner(report.lry, report.corners.south);
        morvelan::corners_are_degrees(report.corners);
    } catch (const std::exception&) {
        // A report that cannot be read is refused with a message: that is the contract.
    }
    // The number rule alone, on the input's bytes as a double.
    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        if (std::isfinite(value))
            check_corner(morvelan::shortest_double_text(value), value);
    }
    return 0;
}
