#pragma once

#include <QByteArray>
#include <QString>
#include <sqlite3.h>
#include <span>

namespace morvelan {

class SqliteDatabase;

// A prepared statement, reset after each run so that one text serves every row.
class SqliteStatement {
public:
    SqliteStatement(SqliteDatabase& db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bind(int index, const QString& text);
    void bind(int index, qint64 value);
    // The bytes must stay alive until run() returns.
    void bind_blob(int index, std::span<const char> bytes);
    // Runs the statement to its end, then resets it and clears its bindings.
    void run();
    // Steps once and returns whether a row came; its columns are read with the
    // accessors below. reset() makes it ready to run again.
    bool next_row();
    QString text_column(int index) const;
    qint64 integer_column(int index) const;
    void reset();

private:
    void check(int rc);
    SqliteDatabase& db_;
    sqlite3_stmt* statement_ = nullptr;
};

// An open SQLite connection on the engine's own file layer. Every failure throws
// ConversionError with a French context and the engine's own message; closing through
// the destructor discards a transaction still open.
class SqliteDatabase {
public:
    enum class Mode { Create, ReadOnly };
    SqliteDatabase(const QString& path, Mode mode);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs several statements in one call.
    void execute_script(const char* sql);
    void begin();
    void commit();
    bool in_transaction() const;
    // Closes now and throws when the engine reports a failure (the statements must be
    // finalised first); the destructor then does nothing.
    void close();

    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail(int rc) const;

private:
    sqlite3* db_ = nullptr;
    QString path_;
};

} // namespace morvelan
