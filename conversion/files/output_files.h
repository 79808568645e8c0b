#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QLockFile;

namespace morvelan {

// The output's lock, "NAME.lock" beside it, held for a whole conversion so that two
// conversions never write the same map. Throws ConversionError when another run holds
// it or when the folder refuses it.
std::unique_ptr<QLockFile> lock_output(const QString& mbtiles_path);

// A new, empty "NAME.SUFFIX.part" file beside the output, where the database is written
// before it is renamed over the output. Throws ConversionError.
QString create_part_file(const QString& mbtiles_path);

// Creates `path` as a new, empty file and returns it; when a file of that name is
// already there (the user's), creates "STEM.SUFFIX.EXT" beside it instead, so that
// nothing of the user's is overwritten. Throws ConversionError when the folder refuses.
QString claim_new_file(const QString& path);

// Removes the ".part" files that runs killed or cut off left beside this output. Only
// the holder of the output's lock may call it: no live run can own them then.
void remove_leftover_part_files(const QString& mbtiles_path);

// What a run that died (a window killed, a power cut) left beside its map: its
// ".part" files and its lock, for outputs named "*.mbtiles" in `folder`, or for the one
// output `mbtiles_path`. An output a live run holds is left alone. Returns the names
// of the part files removed.
QStringList sweep_dead_runs_in(const QString& folder);
QStringList sweep_dead_run(const QString& mbtiles_path);

} // namespace morvelan
