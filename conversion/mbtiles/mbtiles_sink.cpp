/*
 * Collects tiles in a SQLite part file and puts it in the output's place only when it is complete.
 * The calls go open, add for each tile, close, then publish; discard, which the destructor also
 * runs, removes a part file that was not published. Transactions span calls: open leaves one
 * running for the first tiles, add commits at intervals and close commits the rest. The counts
 * kept by add tell close how many rows the finished file must hold.
 */
#include "conversion/mbtiles/mbtiles_sink.h"

#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"
#include "conversion/files/durable_file.h"
#include "conversion/files/output_files.h"
#include "conversion/mbtiles/mbtiles_verification.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <charconv>

namespace morvelan {
namespace {

// The primary key on the three numbers is what lets add notice a tile that is already stored.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
    "tile_data BLOB, PRIMARY KEY (zoom_level, tile_column, tile_row));"
    "CREATE TABLE IF NOT EXISTS metadata (name TEXT, value TEXT);";

// Also sets how often add logs its count and looks for a stop request.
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

} // namespace

MbtilesSink::Statements::Statements(SqliteDatabase& db)
    : insert_metadata(db, "INSERT INTO metadata VALUES (?, ?)")
    // A row whose numbers are already in the table (folders "7" and "07") takes the
    // earlier one's place; counting those keeps the read-back check exact.
    , insert_tile(db, "INSERT OR IGNORE INTO tiles VALUES (?, ?, ?, ?)")
    , replace_tile(db, "UPDATE tiles SET tile_data = ? WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?") {}

MbtilesSink::MbtilesSink(QString output_path, QString source_path, std::optional<Bounds> bounds, JobContext job)
    : output_path_(std::move(output_path))
    , source_path_(std::move(source_path))
    , bounds_(bounds)
    , job_(std::move(job)) {}

MbtilesSink::~MbtilesSink() { discard(); }

void MbtilesSink::open(qint64 minzoom, qint64 maxzoom) {
    if (QFileInfo(output_path_).isDir())
        throw ConversionError(QStringLiteral("Impossible de remplacer « %1 » : c'est un dossier.").arg(output_path_));
    pending_ = create_part_file(output_path_);
    db_.emplace(pending_, SqliteDatabase::Mode::Create);
    // The file is thrown away unless the whole run succeeds, so neither a rollback
    // journal nor a sync per commit protects anything; one sync comes at the end.
    db_->execute_script("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    db_->execute_script(SCHEMA);
    statements_.emplace(*db_);

    // Without known bounds the map is declared as nearly the whole Web Mercator world.
    const Bounds extent = bounds_.value_or(Bounds{-180.0, -85.0, 180.0, 85.0});
    const QString bounds =
        QStringList{fixed6(extent.west), fixed6(extent.south), fixed6(extent.east), fixed6(extent.north)}.join(u',');
    // The middle of the extent, then the lowest zoom: 2 to 3 east and 48 to 49 north from zoom 12
    // give "2.500000,48.500000,12".
    const QString center = fixed6((extent.west + extent.east) / 2) + u',' + fixed6((extent.south + extent.north) / 2) +
                           u',' + QString::number(minzoom);
    QString name = file_stem(file_name_of(source_path_));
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
    // Not committed here: the first tiles join this transaction.
    db_->begin();
    for (const auto& [key, value] : metadata) {
        statements_->insert_metadata.bind(1, QString::fromLatin1(key));
        statements_->insert_metadata.bind(2, value);
        statements_->insert_metadata.run();
    }
}

void MbtilesSink::add(qint64 zoom, qint64 column, qint64 row, std::span<const char> data) {
    if (!db_->in_transaction())
        db_->begin();
    SqliteStatement& insert = statements_->insert_tile;
    insert.bind(1, zoom);
    insert.bind(2, column);
    insert.bind(3, row);
    insert.bind_blob(4, data);
    insert.run();
    // No changed row means the insert was ignored as a duplicate. This must directly follow the
    // insert, as another write would change the count. The later tile's data wins.
    if (sqlite3_changes(db_->handle()) == 0) {
        SqliteStatement& replace = statements_->replace_tile;
        // The placeholders are in another order than the insert's: data first, then the key.
        replace.bind_blob(1, data);
        replace.bind(2, zoom);
        replace.bind(3, column);
        replace.bind(4, row);
        replace.run();
        ++replaced_;
    }
    // Told every 64 tiles and held at 99, since 100 is kept for close, after the file is verified.
    // With no expected total there is nothing to divide by, so nothing is told.
    if (++count_ % 64 == 0 && expected_ > 0)
        job_.report_progress(ProgressPhase::Writer, std::min(99.0, 100.0 * static_cast<double>(count_) / expected_));
    if (count_ % TILES_PER_TRANSACTION == 0) {
        job_.log(QStringLiteral("  Tuiles importées: %1").arg(count_));
        // Committed before the stop check, which may throw, so no transaction is left open by a
        // stop.
        db_->commit();
        job_.check_stop();
    }
}

void MbtilesSink::close() {
    if (db_->in_transaction())
        db_->commit();
    // Statements go before their database, because SQLite does not fully close a connection that
    // still has some. The sync comes after the close, once everything has been written.
    statements_.reset();
    db_->close();
    db_.reset();
    sync_file(pending_);
    // Ten tiles added with two of them repeats leave 8 rows.
    verify_mbtiles(pending_, count_ - replaced_);
    job_.report_progress(ProgressPhase::Writer, 100);
    const qint64 size = QFileInfo(pending_).size();
    job_.log(QStringLiteral("  ✅ MBTiles créé: %1 tuiles, %2 Mo").arg(count_).arg(format_size_mo(size)),
             LogLevel::SUCCESS);
}

// Needs close first. The path is cleared only after the replacement succeeds; if that throws,
// discard still finds the part file and removes it.
void MbtilesSink::publish() {
    replace_file(pending_, output_path_);
    pending_.clear();
}

void MbtilesSink::discard() {
    // Closed before it goes: some systems refuse to remove an open file.
    statements_.reset();
    db_.reset();
    // Empty when nothing was opened or the file is already published, so a repeated call does
    // nothing.
    if (pending_.isEmpty())
        return;
    QFile::remove(pending_);
    QFile::remove(pending_ + QStringLiteral("-journal"));
    pending_.clear();
}

} // namespace morvelan
