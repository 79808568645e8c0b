#pragma once

#include <QString>

namespace morvelan {

struct JobContext;
struct SourcePage;

// Draws the source page into a raster in the job's work folder, with the page's
// geotransform and system, and returns the raster the tilers read. Throws
// ConversionError in French when it cannot, StopError once the job is stopped.
class PageRenderer {
public:
    virtual ~PageRenderer() = default;
    virtual QString render(const SourcePage& page, const JobContext& job) = 0;
};

} // namespace morvelan
