#pragma once

#include "conversion/job/job_context.h"
#include "conversion/tiling/tiler.h"

namespace morvelan {

struct SourcePage;

// Our engine on GDAL's library: the tiles go into the database as they are made, in one
// pass.
class LibraryTiler : public Tiler {
public:
    LibraryTiler(JobContext job, const SourcePage& page) : job_(std::move(job)), page_(page) {}
    void tile(const QString& raster, MbtilesSink& sink) override;

private:
    JobContext job_;
    const SourcePage& page_;
};

} // namespace morvelan
