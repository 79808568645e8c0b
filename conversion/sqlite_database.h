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

private:
    void check(int rc);
    SqliteDatabase& db_;
    sqlite3_stmt* statement_ = nullptr;
};

// An open SQLite connection; closing discards a transaction still open.
// Every failure throws ConversionError with the engine's message.
class SqliteDatabase {
public:
    explicit SqliteDatabase(const QString& path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs several statements in one call.
    void execute_script(const char* sql);
    void begin();
    void commit();
    bool in_transaction() const;
    // While on, commits do not wait for the disk: for a file that is thrown away unless
    // its last commit, made with this off, succeeds.
    void defer_syncs(bool on);
    // Makes everything committed so far durable.
    void sync();
    // Closes now; the destructor then does nothing.
    void close();

    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail(int rc, const char* action) const;

private:
    sqlite3* db_ = nullptr;
};

} // namespace morvelan
