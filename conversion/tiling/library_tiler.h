#pragma once

#include "conversion/job/job_context.h"
#include "conversion/tiling/tiler.h"

namespace morvelan {

// Our engine on GDAL's library: the tiles go into the database as they are made, in one
// pass.
class LibraryTiler : public Tiler {
  public:
    explicit LibraryTiler(JobContext job)
        : job_(std::move(job)) {}
    void tile(const std::vector<TiledSheet>& sheets, MbtilesSink& sink) override;

private:
    JobContext job_;
};

} // namespace morvelan
