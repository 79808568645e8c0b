/*
 * Reads a finished database back in two steps, its structure and then its number of tiles, and
 * throws at the first that disagrees. Each statement sits in a block of its own, so it is
 * finalised before the connection closes.
 */
#include "conversion/mbtiles/mbtiles_verification.h"

#include "conversion/common/failures.h"
#include "conversion/tools/gdal_tool.h"
#include "conversion/mbtiles/sqlite_database.h"

#include <QStringList>

namespace morvelan {

void verify_mbtiles(const QString& path, qint64 expected_rows) {
    SqliteDatabase db(path, SqliteDatabase::Mode::ReadOnly);
    QString verdict;
    {
        SqliteStatement check(db, "PRAGMA quick_check");
        QStringList problems;
        // A sound file gives the single row "ok"; otherwise the rows describe problems, and two of
        // them join as "a; b".
        while (check.next_row())
            problems << check.text_column(0);
        verdict = problems.join(QStringLiteral("; "));
    }
    if (verdict != QStringLiteral("ok"))
        throw ConversionError(QStringLiteral("Le MBTiles écrit est invalide : %1").arg(first_characters(verdict, 300)));
    // No count is -1, so a query without a row fails the comparison.
    qint64 rows = -1;
    {
        SqliteStatement count(db, "SELECT count(*) FROM tiles");
        if (count.next_row())
            rows = count.integer_column(0);
    }
    if (rows != expected_rows)
        throw ConversionError(QStringLiteral("Le MBTiles écrit est invalide : %1 tuiles relues sur %2 écrites.")
                                  .arg(rows)
                                  .arg(expected_rows));
    db.close();
}

} // namespace morvelan
