#pragma once

#include "conversion/render/page_window_drawer.h"

#include <QString>
#include <array>
#include <optional>

namespace morvelan {

struct JobContext;
struct SourcePage;

// The page's deepest levels drawn a window at a time, at the resolution of the deepest
// level asked, rather than cut from its 300-dpi picture: where the page holds detail finer
// than 300 dpi (lines and text; pictures finer than that, as fine as their own pixels).
struct FineDrawing {
    PageWindowDrawer::Page page; // its scale: pixels a point
    // GDAL's grid of the page at that scale: its geotransform, system and size.
    std::array<double, 6> geotransform{};
    QString srs;
    long long width = 0, height = 0;
    double dpi = 0;
    bool vectors = false; // drawn finer for its lines and text, else for its pictures
};

// The drawing for the deepest level asked, or none when the page's 300-dpi picture is as
// fine as the page (only pictures no finer than it, levels no finer than it) or cannot
// say (no survey, no geotransform of its own). Says which in the log.
std::optional<FineDrawing> plan_fine_drawing(const SourcePage& page, const JobContext& job,
                                             const QString& mutool);

} // namespace morvelan
