#pragma once

#include "conversion/gdal2tiles/tile_folders.h"

#include <QString>

// Calls `visit(zoom, column, row, path)` for every tile of a zoom/column/row.png pyramid,
// in the writer's order.
template <class Visit> void for_each_tile(const QString& tiles, Visit&& visit) {
    for (const morvelan::NumberedEntry& level : morvelan::numbered_subfolders(tiles)) {
        const QString level_dir = tiles + u'/' + level.name;
        for (const morvelan::NumberedEntry& column : morvelan::numbered_subfolders(level_dir)) {
            const QString column_dir = level_dir + u'/' + column.name;
            for (const morvelan::NumberedEntry& row : morvelan::png_rows(column_dir))
                visit(level.number, column.number, row.number, column_dir + u'/' + row.name);
        }
    }
}
