#pragma once

#include "conversion/job/job_context.h"
#include "conversion/source/collar_crop.h"
#include "conversion/tiling/tiler.h"

#include <optional>
#include <vector>

namespace morvelan {

// What each of the map's sheets is cut to: its neatline alone, or, for sheets joined
// side by side, their frames as joined_cuts hands their edges over; none for a sheet
// drawn whole.
std::vector<std::optional<Neatline>> sheet_cuts(const std::vector<TiledSheet>& sheets);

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
