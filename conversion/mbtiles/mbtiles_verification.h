#pragma once

#include <QString>

namespace morvelan {

// Opens a finished MBTiles file afresh, read-only, and requires that SQLite finds it
// sound (PRAGMA quick_check) and that it holds `expected_rows` tiles: a map is published
// only once it reads back. Throws ConversionError otherwise.
void verify_mbtiles(const QString& path, qint64 expected_rows);

} // namespace morvelan
