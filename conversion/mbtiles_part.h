#pragma once

#include "conversion/sqlite_database.h"

#include <QString>
#include <optional>

namespace morvelan {

// The MBTiles database being written beside the output: its statements live as long as
// it is open.
class MbtilesPart {
public:
    explicit MbtilesPart(const QString& path);
    // Commits what is pending and closes; throws as SQLite reports.
    void close();

    SqliteDatabase db;
    std::optional<SqliteStatement> insert_metadata, insert_tile, replace_tile;
    qint64 count = 0;    // tiles inserted, as the log counts them
    qint64 replaced = 0; // of which took the place of an earlier row with the same numbers
};

} // namespace morvelan
