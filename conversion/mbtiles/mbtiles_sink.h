#pragma once

#include "conversion/job/job_context.h"
#include "conversion/mbtiles/sqlite_database.h"
#include "conversion/source/gdalinfo_report.h"

#include <QString>
#include <optional>
#include <span>

namespace morvelan {

// The MBTiles database a conversion writes: created beside the output with its metadata,
// filled, then closed, synced and read back; renamed over the output only when the whole
// conversion has succeeded, so that a failure never costs the user an earlier map.
class MbtilesSink {
public:
    // `bounds` in degrees; none states the whole Web Mercator world.
    MbtilesSink(QString output_path, QString source_path, std::optional<Bounds> bounds, JobContext job);
    ~MbtilesSink(); // discards what is not published
    MbtilesSink(const MbtilesSink&) = delete;
    MbtilesSink& operator=(const MbtilesSink&) = delete;

    // Creates the database beside the output, with the metadata of this zoom range.
    void open(qint64 minzoom, qint64 maxzoom);
    void add(qint64 zoom, qint64 column, qint64 row, std::span<const char> data);
    // The tiles still to come, for the writer's share of the progress.
    void expect_tiles(qint64 count) { expected_ = count; }
    // Commits, closes, syncs and reads the file back; logs what it holds.
    void close();
    // Puts the finished file in the output's place.
    void publish();
    // Removes the unfinished file, if any.
    void discard();

private:
    struct Statements {
        explicit Statements(SqliteDatabase& db);
        SqliteStatement insert_metadata, insert_tile, replace_tile;
    };

    QString output_path_;
    QString source_path_;
    std::optional<Bounds> bounds_;
    JobContext job_;
    QString pending_; // the file being written, beside the output
    std::optional<SqliteDatabase> db_;
    std::optional<Statements> statements_; // live as long as the database is open
    qint64 count_ = 0;    // tiles inserted, as the log counts them
    qint64 replaced_ = 0; // of which took the place of an earlier row with the same numbers
    qint64 expected_ = 0;
};

} // namespace morvelan
