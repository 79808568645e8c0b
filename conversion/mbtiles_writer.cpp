// Stage 3: the tile pyramid written into an MBTiles database.
#include "conversion/geopdf_tile_converter_backend.h"

#include "conversion/failures.h"
#include "conversion/durable_file.h"
#include "conversion/file_names.h"
#include "conversion/mbtiles_verification.h"
#include "conversion/output_files.h"
#include "conversion/sqlite_database.h"
#include "conversion/tile_folders.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <vector>

namespace morvelan {
namespace {

constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
    "tile_data BLOB, PRIMARY KEY (zoom_level, tile_column, tile_row));"
    "CREATE TABLE IF NOT EXISTS metadata (name TEXT, value TEXT);";

constexpr qint64 TILES_PER_TRANSACTION = 5000;

// Six decimals, correctly rounded, a point whatever the locale, the sign of -0 kept.
QString fixed6(double value) {
    char buffer[400];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return QString::fromLatin1(buffer, error == std::errc() ? end - buffer : 0);
}

// Reads a whole tile into `buffer`, reusing its storage.
void read_tile(const QString& path, std::vector<char>& buffer) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ConversionError(QStringLiteral("Impossible de lire la tuile « %1 » : %2").arg(path, file.errorString()));
    buffer.resize(static_cast<size_t>(file.size()));
    const qint64 read = buffer.empty() ? 0 : file.read(buffer.data(), static_cast<qint64>(buffer.size()));
    if (read != static_cast<qint64>(buffer.size()))
        throw ConversionError(QStringLiteral("Impossible de lire la tuile « %1 » : %2").arg(path, file.errorString()));
}

} // namespace

void GeoPDFTileConverterBackend::_create_mbtiles(const QString& tiles_dir) {
    log(QStringLiteral("Étape 3/3 - Création MBTiles"), LogLevel::STEP);

    // The new database is written beside the output and renamed over it only when the
    // whole conversion has succeeded, so a failure never costs the user an earlier map.
    if (QFileInfo(mbtiles_path).isDir())
        throw ConversionError(
            QStringLiteral("Impossible de remplacer « %1 » : c'est un dossier.").arg(mbtiles_path));
    pending_mbtiles_ = create_part_file(mbtiles_path);

    qint64 count = 0;    // tiles inserted, as the log counts them
    qint64 replaced = 0; // of which took the place of an earlier row with the same numbers
    {
        SqliteDatabase db(pending_mbtiles_, SqliteDatabase::Mode::Create);
        // The file is thrown away unless the whole run succeeds, so neither a rollback
        // journal nor a sync per commit protects anything; one sync comes at the end.
        db.execute_script("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
        db.execute_script(SCHEMA);

        const std::vector<NumberedEntry> levels = numbered_subfolders(tiles_dir);
        if (levels.empty())
            throw ConversionError(QStringLiteral("Aucun niveau de zoom trouvé"));
        qint64 minzoom = levels.front().number;
        qint64 maxzoom = levels.front().number;
        for (const NumberedEntry& level : levels) {
            minzoom = std::min(minzoom, level.number);
            maxzoom = std::max(maxzoom, level.number);
        }

        const Bounds extent = pdf_bounds.value_or(Bounds{-180.0, -85.0, 180.0, 85.0});
        const QString bounds = QStringList{fixed6(extent.west), fixed6(extent.south),
                                           fixed6(extent.east), fixed6(extent.north)}
                                   .join(u',');
        const QString center = fixed6((extent.west + extent.east) / 2) + u',' +
                               fixed6((extent.south + extent.north) / 2) + u',' +
                               QString::number(minzoom);
        QString name = file_stem(file_name_of(input_pdf));
        name.replace(u' ', u'_');

        const std::pair<const char*, QString> metadata[] = {
            {"name", QStringLiteral("Morvelan_") + name},
            {"description", QStringLiteral("Carte mission DJI Matrice 4T")},
            {"type", QStringLiteral("baselayer")},
            {"version", QStringLiteral("1.0")},
            {"format", QStringLiteral("png")},
            {"scheme", QStringLiteral("tms")},
            {"bounds", bounds},
            {"center", center},
            {"minzoom", QString::number(minzoom)},
            {"maxzoom", QString::number(maxzoom)},
            {"generator", QStringLiteral("Morvelan_GeoPDF_Converter")},
        };
        {
            SqliteStatement insert_metadata(db, "INSERT INTO metadata VALUES (?, ?)");
            // A row whose numbers are already in the table (folders "7" and "07") takes
            // the earlier one's place; counting those keeps the read-back check exact.
            SqliteStatement insert_tile(db, "INSERT OR IGNORE INTO tiles VALUES (?, ?, ?, ?)");
            SqliteStatement replace_tile(
                db, "UPDATE tiles SET tile_data = ? WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?");
            db.begin();
            for (const auto& [key, value] : metadata) {
                insert_metadata.bind(1, QString::fromLatin1(key));
                insert_metadata.bind(2, value);
                insert_metadata.run();
            }

            std::vector<char> tile; // one tile in memory at a time
            for (const NumberedEntry& level : levels) {
                check_stop();
                const QString level_dir = QDir(tiles_dir).filePath(level.name);
                for (const NumberedEntry& column : numbered_subfolders(level_dir)) {
                    const QString column_dir = QDir(level_dir).filePath(column.name);
                    for (const NumberedEntry& row : png_rows(column_dir)) {
                        read_tile(QDir(column_dir).filePath(row.name), tile);
                        if (!db.in_transaction())
                            db.begin();
                        insert_tile.bind(1, level.number);
                        insert_tile.bind(2, column.number);
                        insert_tile.bind(3, row.number);
                        insert_tile.bind_blob(4, tile);
                        insert_tile.run();
                        if (sqlite3_changes(db.handle()) == 0) {
                            replace_tile.bind_blob(1, tile);
                            replace_tile.bind(2, level.number);
                            replace_tile.bind(3, column.number);
                            replace_tile.bind(4, row.number);
                            replace_tile.run();
                            ++replaced;
                        }
                        if (++count % 64 == 0 && tiles_made_ > 0)
                            report_progress(ProgressPhase::Writer,
                                            std::min(99.0, 100.0 * static_cast<double>(count) / tiles_made_));
                        if (count % TILES_PER_TRANSACTION == 0) {
                            log(QStringLiteral("  Tuiles importées: %1").arg(count));
                            db.commit();
                            check_stop();
                        }
                    }
                }
            }
            if (db.in_transaction())
                db.commit();
        }
        db.close();
    }
    sync_file(pending_mbtiles_);
    verify_mbtiles(pending_mbtiles_, count - replaced);
    report_progress(ProgressPhase::Writer, 100);

    const double size = static_cast<double>(QFileInfo(pending_mbtiles_).size());
    log(QStringLiteral("  ✅ MBTiles créé: %1 tuiles, %2 Mo").arg(count).arg(format_size_mo(static_cast<qint64>(size))),
        LogLevel::SUCCESS);
}

} // namespace morvelan
