#pragma once

#include "conversion/job/job_context.h"
#include "conversion/tiling/tiler.h"

#include <QString>
#include <chrono>

namespace morvelan {

struct SourcePage;

// Where gdal2tiles is found: the OSGeo4W tree beside the program (its first command-line
// argument) or in the working folder; empty when there is no tree.
QString osgeo_base(const QString& program_path);
// The tree's Python beside the program, else "python".
QString bundle_python(const QString& program_path);

// The tiles of a folder as gdal2tiles leaves it (level/column/row.png), level by level,
// into the sink, which it opens and closes.
void import_tile_folders(const QString& tiles_dir, MbtilesSink& sink, const JobContext& job);

// GDAL's gdal2tiles: the raster cut into a folder of PNG tiles, which then go into the
// database.
class Gdal2tilesTiler : public Tiler {
public:
    Gdal2tilesTiler(JobContext job, const SourcePage& page, QString program_path,
                    std::chrono::milliseconds timeout)
        : job_(std::move(job)), page_(page), program_path_(std::move(program_path)), timeout_(timeout) {}
    void tile(const QString& raster, MbtilesSink& sink) override;

    // The raster cut into "tiles" in the work folder, in up to two attempts (the second
    // without --processes); returns the folder.
    QString generate_tiles(const QString& raster);

private:
    // The raster cut to the neatline, as a virtual raster gdal2tiles reads.
    QString cut_to_neatline(const QString& raster);

    JobContext job_;
    const SourcePage& page_;
    QString program_path_;
    std::chrono::milliseconds timeout_;
    qint64 tiles_made_ = 0; // for the writer's share of the progress
};

} // namespace morvelan
