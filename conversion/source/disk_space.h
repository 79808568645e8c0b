#pragma once

#include <QString>
#include <optional>

namespace morvelan {

struct MapEstimate;

// What a conversion will write where, against what the disks hold: the map beside
// the output, the scratch files in the work folder (one need when both are on one
// disk). Each need is the estimate with a margin, since an estimate is not a measure.
// Returns the shortfall told in French with both figures, or nothing when there is
// room (or when a disk does not say what it holds).
std::optional<QString> disk_space_shortfall(const QString& mbtiles_path, const QString& work_folder,
                                            const MapEstimate& estimate);

// An estimate's bytes with the margin the check above keeps.
long long with_space_margin(long long bytes);

} // namespace morvelan
