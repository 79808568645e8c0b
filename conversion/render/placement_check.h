#pragma once

#include "conversion/tools/gdal_tool.h"

#include <QString>
#include <future>
#include <optional>
#include <vector>

namespace morvelan {

struct JobContext;
struct SourcePage;

// A small grey picture, row by row.
struct GreyPicture {
    int width = 0, height = 0;
    std::vector<float> pixels;
};

// How a render compares with the reference: agreed, or why not, in French.
struct PlacementVerdict {
    bool agrees = true;
    QString why;
};

// Compares two pictures of the same page at the same size: they agree unless one is
// shifted against the other, stretched or blank, or shows something else.
PlacementVerdict compare_pictures(const GreyPicture& reference, const GreyPicture& render);

// The check that a render is the page before its tiles are cut: a small picture of the
// page drawn by GDAL's route, begun at construction beside the render, compared with the
// render scaled down to it. A render that is the top-left part of a larger picture, a
// shifted, stretched or blank one, is caught.
class PlacementCheck {
public:
    PlacementCheck(const SourcePage& page, const JobContext& job);
    ~PlacementCheck();
    PlacementCheck(const PlacementCheck&) = delete;
    PlacementCheck& operator=(const PlacementCheck&) = delete;

    // `raster` (the render, as the tilers read it) against the reference; `unturned`
    // when it is the page as it lies before its /Rotate, as MuPDF draws it, not as GDAL
    // does. A reference that could not be had agrees, with its reason in `why`. Throws
    // StopError once the job is stopped.
    PlacementVerdict verdict(const QString& raster, bool unturned);

private:
    const SourcePage& page_;
    const JobContext& job_;
    QString reference_path_;
    std::future<ToolResult> reference_;
    std::optional<GreyPicture> reference_picture_;
    QString reference_failure_;
};

} // namespace morvelan
