#pragma once

#include <QString>

namespace morvelan {

// Opens a finished MBTiles file afresh, read-only, and requires that SQLite finds it
// sound (PRAGMA quick_check) and that it holds `expected_rows` tiles: a map is published
// only once it reads back. Throws ConversionError otherwise.
void verify_mbtiles(const QString& path, qint64 expected_rows);

// Whether the file at `path` is an MBTiles: an SQLite database with a `tiles` table or
// view. Read without a lock, a journal or any other file made beside it.
bool is_mbtiles_file(const QString& path);

} // namespace morvelan
