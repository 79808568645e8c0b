#include "conversion/mbtiles/mbtiles_verification.h"

#include "conversion/common/failures.h"
#include "conversion/tools/gdal_tool.h"
#include "conversion/mbtiles/sqlite_database.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <sqlite3.h>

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

bool is_mbtiles_file(const QString& path) {
    // A file of another kind is told by SQLite itself ("not a database"). Immutable:
    // SQLite then takes no lock and makes no journal or shared-memory file. The name is
    // escaped whole (a "?" or "#" in it stays the file's); a drive path gets a leading
    // slash, a network one (//server/share) keeps both of its own.
    QString name = QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath());
    if (!name.startsWith(u'/'))
        name.prepend(u'/');
    const QByteArray uri = "file://" + QUrl::toPercentEncoding(name, "/:") + "?immutable=1";
    sqlite3* db = nullptr;
    bool tiles = false;
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = 'tiles' AND type IN ('table', 'view')",
                               -1, &query, nullptr) == SQLITE_OK)
            tiles = sqlite3_step(query) == SQLITE_ROW;
        sqlite3_finalize(query);
    }
    sqlite3_close_v2(db);
    return tiles;
}

} // namespace morvelan
