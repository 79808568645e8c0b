#pragma once

#include "conversion/job/job_context.h"
#include "conversion/tiling/tiler.h"

#include "conversion/source/collar_crop.h"
#include "conversion/source/map_estimate.h"

#include <QString>
#include <chrono>
#include <optional>

namespace morvelan {

struct SourcePage;

// Where gdal2tiles is found: the OSGeo4W tree beside the program (its first command-line
// argument) or in the working folder; empty when there is no tree.
QString osgeo_base(const QString& program_path);
// The tree's Python beside the program, else "python".
QString bundle_python(const QString& program_path);
// On Windows gdal2tiles runs on the Python of an OSGeo4W tree, which the tree that ships
// with the program does not have: what is missing, in French, or none (and always none
// elsewhere, where the system's own gdal2tiles serves).
std::optional<QString> gdal2tiles_missing(const QString& program_path);

// The tiles of a folder as gdal2tiles leaves it (level/column/row.png), level by level,
// into the sink, which it opens and closes.
void import_tile_folders(const QString& tiles_dir, MbtilesSink& sink, const JobContext& job);

// GDAL's gdal2tiles: the raster cut into a folder of PNG tiles, which then go into the
// database. The tiles are judged against the estimate of `page`, or of the mosaic of
// several pages.
class Gdal2tilesTiler : public Tiler {
public:
    Gdal2tilesTiler(JobContext job, const SourcePage& page, QString program_path,
                    std::chrono::milliseconds timeout);
    void tile(const std::vector<TiledSheet>& sheets, MbtilesSink& sink) override;

    // The raster cut into "tiles" in the work folder, in up to two attempts (the second
    // without --processes); returns the folder.
    QString generate_tiles(const QString& raster);

  private:
    // The page's raster as a virtual raster beside it with an alpha band: cut to its
    // neatline when it has one (transparent outside), and with `grid`
    // (tile_grid_arguments) warped onto the deepest level's pixel grid.
    // `cut`: what the page is cut to, when not its own neatline.
    QString virtual_page(const QString& raster, const SourcePage& page, const QStringList& grid,
                         const std::optional<Neatline>* cut = nullptr);
    // gdalwarp's arguments for that grid, resampled to suit a source of
    // `source_resolution` (metres of Web Mercator a pixel; 0 when unknown).
    QStringList tile_grid_arguments(double source_resolution) const;
    // Several pages warped into one raster in Web Mercator, each cut to its neatline:
    // gdal2tiles reads one raster, and a mosaic of virtual rasters would not blend
    // their transparent edges.
    QString mosaic(const std::vector<TiledSheet>& sheets);

    JobContext job_;
    std::optional<MapEstimate> expected_;
    QString program_path_;
    std::chrono::milliseconds timeout_;
    qint64 tiles_made_ = 0; // for the writer's share of the progress
};

} // namespace morvelan
