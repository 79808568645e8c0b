/*
 * Places a rendered page by its control points in two steps, each written as a small VRT beside
 * the render. The GDAL API first attaches the report's points and coordinate system to a virtual
 * copy, then gdalwarp reads that copy from disk and writes the warped VRT.
 */
#include "conversion/render/control_point_warp.h"

#include "conversion/common/failures.h"
#include "conversion/job/job_context.h"
#include "conversion/source/source_page.h"
#include "conversion/tools/quiet_gdal.h"

#include <QFileInfo>
#include <vector>

#include <gdal.h>

namespace morvelan {

QString warp_by_control_points(const QString& raster, const SourcePage& page, const JobContext& job) {
    const GdalinfoReport& report = *page.report;
    const QString stem = raster.left(raster.lastIndexOf(u'.'));
    const QString points = stem + QStringLiteral("_points.vrt");
    const QString warped = stem + QStringLiteral("_calage.vrt");
    {
        // The render with the report's points: they are pixels of the same 300-dpi grid.
        const QuietGdal quiet;
        GDALDatasetH source = GDALOpen(raster.toUtf8().constData(), GA_ReadOnly);
        GDALDatasetH copy = source ? GDALCreateCopy(GDALGetDriverByName("VRT"), points.toUtf8().constData(), source,
                                                    FALSE, nullptr, nullptr, nullptr)
                                   : nullptr;
        std::vector<GDAL_GCP> gcps(report.gcps.size());
        // Each GDAL_GCP only borrows its id's characters, so the ids must live until GDALSetGCPs
        // returns. Growth of the vector moves the QByteArrays but not their heap text, so pointers
        // taken earlier stay good.
        std::vector<QByteArray> ids;
        for (size_t i = 0; i < gcps.size(); ++i) {
            ids.push_back(QByteArray::number(qulonglong(i + 1)));
            gcps[i] = {ids.back().data(), const_cast<char*>(""), report.gcps[i].pixel, report.gcps[i].line,
                       report.gcps[i].x, report.gcps[i].y, 0};
        }
        const bool set = copy && GDALSetGCPs(copy, static_cast<int>(gcps.size()), gcps.data(),
                                             report.srs_wkt.toUtf8().constData()) == CE_None;
        // Read before the closes below, which may replace GDAL's last error.
        const QString error = QString::fromUtf8(CPLGetLastErrorMsg());
        // Closing writes the VRT to disk, where gdalwarp will open it by name.
        if (copy)
            GDALClose(copy);
        if (source)
            GDALClose(source);
        if (!set)
            throw ConversionError(QStringLiteral("Points de calage impossibles à poser sur la page : %1").arg(error));
    }
    const ToolResult made = run_gdal_tool(
        job.tool_run(QStringLiteral("gdalwarp"),
                     {QStringLiteral("-q"), QStringLiteral("-of"), QStringLiteral("VRT"), QStringLiteral("-tps"),
                      QStringLiteral("-r"), QStringLiteral("bilinear"), QStringLiteral("-dstalpha"), points, warped}));
    // Comes before the exit status, so that a stopped run is not reported as a failed warp.
    job.check_stop();
    if (made.exit_status != 0 || !QFileInfo::exists(warped))
        throw ConversionError(QStringLiteral("Déformation de la page par ses points de calage impossible : %1")
                                  .arg(first_characters(made.stderr_text.trimmed(), 300)));
    // This VRT refers to the points VRT, which refers to the render: both must outlive its use.
    return warped;
}

} // namespace morvelan
