// Stage 3: the tile pyramid written into an MBTiles database.
#include "conversion/geopdf_tile_converter_backend.h"

#include "conversion/failures.h"
#include "conversion/durable_file.h"
#include "conversion/file_names.h"
#include "conversion/mbtiles_part.h"
#include "conversion/mbtiles_verification.h"
#include "conversion/output_files.h"
#include "conversion/sqlite_database.h"
#include "conversion/tile_folders.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <optional>
#include <span>
#include <vector>

namespace morvelan {
namespace {

// The primary key over the three numbers is what lets INSERT OR IGNORE notice a tile already
// stored; without it, both rows would be kept.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
    "tile_data BLOB, PRIMARY KEY (zoom_level, tile_column, tile_row));"
    "CREATE TABLE IF NOT EXISTS metadata (name TEXT, value TEXT);";

// Tiles are committed in batches of this size, and add_tile also looks for a stop request at each
// batch.
constexpr qint64 TILES_PER_TRANSACTION = 5000;

// Six decimals, correctly rounded, a point whatever the locale, the sign of -0 kept.
QString fixed6(double value) {
    // The longest finite double has 309 digits before the point; with a sign, the point and six
    // decimals that makes 317 characters, so 400 are enough.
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
    // An empty file is accepted as zero bytes without a read. Otherwise a failed read (-1) or a
    // short one differs from the size and throws below.
    const qint64 read = buffer.empty() ? 0 : file.read(buffer.data(), static_cast<qint64>(buffer.size()));
    if (read != static_cast<qint64>(buffer.size()))
        throw ConversionError(QStringLiteral("Impossible de lire la tuile « %1 » : %2").arg(path, file.errorString()));
}

} // namespace

MbtilesPart::MbtilesPart(const QString& path) : db(path, SqliteDatabase::Mode::Create) {
    // The file is thrown away unless the whole run succeeds, so neither a rollback
    // journal nor a sync per commit protects anything; one sync comes at the end.
    db.execute_script("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    db.execute_script(SCHEMA);
    // The statements are prepared after the schema has run, because SQLite looks up the tables
    // when it compiles them.
    insert_metadata.emplace(db, "INSERT INTO metadata VALUES (?, ?)");
    // A row whose numbers are already in the table (folders "7" and "07") takes
    // the earlier one's place; counting those keeps the read-back check exact.
    insert_tile.emplace(db, "INSERT OR IGNORE INTO tiles VALUES (?, ?, ?, ?)");
    // The data is parameter 1 here and the numbers are 2 to 4, whereas insert_tile takes the
    // numbers first and the data last.
    replace_tile.emplace(db, "UPDATE tiles SET tile_data = ? WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?");
}

// The statements are finalised before the database closes, or sqlite3_close would refuse. No
// transaction is open when the last tile completed a batch, hence the test before the commit.
void MbtilesPart::close() {
    if (db.in_transaction())
        db.commit();
    insert_metadata.reset();
    insert_tile.reset();
    replace_tile.reset();
    db.close();
}

// Must run before add_tile: it sets the pending path and the open database that add_tile and
// close_mbtiles work on. It leaves a transaction open, which the first tiles join.
void GeoPDFTileConverterBackend::open_mbtiles(qint64 minzoom, qint64 maxzoom) {
    // The new database is written beside the output and renamed over it only when the
    // whole conversion has succeeded, so a failure never costs the user an earlier map.
    if (QFileInfo(mbtiles_path).isDir())
        throw ConversionError(
            QStringLiteral("Impossible de remplacer « %1 » : c'est un dossier.").arg(mbtiles_path));
    // The path is stored before the database is opened, so it is known even if the opening throws.
    pending_mbtiles_ = create_part_file(mbtiles_path);
    part_ = std::make_unique<MbtilesPart>(pending_mbtiles_);

    const Bounds extent = pdf_bounds.value_or(Bounds{-180.0, -85.0, 180.0, 85.0});
    const QString bounds =
        QStringList{fixed6(extent.west), fixed6(extent.south), fixed6(extent.east), fixed6(extent.north)}.join(u',');
    // The centre is the middle of the extent followed by the lowest zoom: west 2, south 46, east
    // 4, north 48 and zoom 10 give "3.000000,47.000000,10".
    const QString center = fixed6((extent.west + extent.east) / 2) + u',' + fixed6((extent.south + extent.north) / 2) +
                           u',' + QString::number(minzoom);
    QString name = file_stem(file_name_of(input_pdf));
    name.replace(u' ', u'_');

    // The "tms" scheme counts rows from the south. add_tile stores row numbers as it receives
    // them, so the tile folders must already be numbered that way.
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
    part_->db.begin();
    for (const auto& [key, value] : metadata) {
        part_->insert_metadata->bind(1, QString::fromLatin1(key));
        part_->insert_metadata->bind(2, value);
        part_->insert_metadata->run();
    }
}

// Tries an insert first and turns to an update when the key is taken, so the last tile given for a
// position is the one kept. `data` is bound without a copy and must stay unchanged until this
// returns.
void GeoPDFTileConverterBackend::add_tile(qint64 zoom, qint64 column, qint64 row, std::span<const char> data) {
    MbtilesPart& part = *part_;
    if (!part.db.in_transaction())
        part.db.begin();
    part.insert_tile->bind(1, zoom);
    part.insert_tile->bind(2, column);
    part.insert_tile->bind(3, row);
    part.insert_tile->bind_blob(4, data);
    part.insert_tile->run();
    // Zero changes means that the insert was ignored. This must be read before another statement
    // writes, and the values are bound again because run() cleared them.
    if (sqlite3_changes(part.db.handle()) == 0) {
        part.replace_tile->bind_blob(1, data);
        part.replace_tile->bind(2, zoom);
        part.replace_tile->bind(3, column);
        part.replace_tile->bind(4, row);
        part.replace_tile->run();
        ++part.replaced;
    }
    // Progress is reported every 64 tiles: 640 of 1000 gives 64. It stops at 99 because
    // close_mbtiles reports 100 after the read-back, and the test on tiles_made_ avoids a division
    // by zero.
    if (++part.count % 64 == 0 && tiles_made_ > 0)
        report_progress(ProgressPhase::Writer,
                        std::min(99.0, 100.0 * static_cast<double>(part.count) / tiles_made_));
    // The commit comes before check_stop, so the batch is closed whatever that call does; the next
    // tile begins a new transaction.
    if (part.count % TILES_PER_TRANSACTION == 0) {
        log(QStringLiteral("  Tuiles importées: %1").arg(part.count));
        part.db.commit();
        check_stop();
    }
}

void GeoPDFTileConverterBackend::close_mbtiles() {
    // Both counts are copied out because part_ is destroyed before they are used.
    const qint64 count = part_->count;
    const qint64 replaced = part_->replaced;
    part_->close();
    part_.reset();
    sync_file(pending_mbtiles_);
    // Replaced tiles add no row: 100 tiles added, 3 of them replacements, leave 97 rows, while the
    // log still says 100.
    verify_mbtiles(pending_mbtiles_, count - replaced);
    report_progress(ProgressPhase::Writer, 100);

    const double size = static_cast<double>(QFileInfo(pending_mbtiles_).size());
    log(QStringLiteral("  ✅ MBTiles créé: %1 tuiles, %2 Mo").arg(count).arg(format_size_mo(static_cast<qint64>(size))),
        LogLevel::SUCCESS);
}

void GeoPDFTileConverterBackend::_create_mbtiles(const QString& tiles_dir) {
    log(QStringLiteral("Étape 3/3 - Création MBTiles"), LogLevel::STEP);
    const std::vector<NumberedEntry> levels = numbered_subfolders(tiles_dir);
    if (levels.empty()) {
        // As before: the part file exists, empty of tiles, when this is found.
        open_mbtiles(0, 0);
        throw ConversionError(QStringLiteral("Aucun niveau de zoom trouvé"));
    }
    // The zoom range is found before any tile is read, since open_mbtiles writes it into the
    // metadata. The scan does not depend on the order of the folders.
    qint64 minzoom = levels.front().number;
    qint64 maxzoom = levels.front().number;
    for (const NumberedEntry& level : levels) {
        minzoom = std::min(minzoom, level.number);
        maxzoom = std::max(maxzoom, level.number);
    }
    open_mbtiles(minzoom, maxzoom);
    std::vector<char> tile; // one tile in memory at a time
    for (const NumberedEntry& level : levels) {
        check_stop();
        const QString level_dir = QDir(tiles_dir).filePath(level.name);
        // Paths use the folder's name and rows its number, so a folder "07" is read under that
        // name and stored as 7.
        for (const NumberedEntry& column : numbered_subfolders(level_dir)) {
            const QString column_dir = QDir(level_dir).filePath(column.name);
            for (const NumberedEntry& row : png_rows(column_dir)) {
                read_tile(QDir(column_dir).filePath(row.name), tile);
                add_tile(level.number, column.number, row.number, tile);
            }
        }
    }
    close_mbtiles();
}

} // namespace morvelan
