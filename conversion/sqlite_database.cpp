/*
 * Opens an SQLite file through the coalescing VFS and writes to it with prepared statements,
 * turning SQLite's error codes into exceptions. A statement keeps a reference to its database and
 * reports errors through fail(), so the database must outlive it. A row goes in by binding its
 * parameters, then calling run(), between begin() and commit() when several rows share a
 * transaction. defer_syncs() and sync() speak to the VFS, not to the SQL engine.
 */
#include "conversion/sqlite_database.h"

#include "conversion/coalescing_vfs.h"
#include "conversion/failures.h"

namespace morvelan {

SqliteDatabase::SqliteDatabase(const QString& path) {
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, coalescing_vfs_name());
    if (rc != SQLITE_OK) {
        // The message is copied first, since it belongs to the connection closed next. The
        // destructor does not run when a constructor throws, so the handle is closed here.
        const QString message = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        sqlite3_close(db_);
        db_ = nullptr;
        throw ConversionError(QStringLiteral("Impossible de créer la base MBTiles « %1 » : %2")
                                  .arg(path, message));
    }
    sqlite3_extended_result_codes(db_, 1);
}

SqliteDatabase::~SqliteDatabase() { close(); }

void SqliteDatabase::close() {
    if (db_) {
        // Unfinalised statements would keep the file open; the owners finalise theirs first.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void SqliteDatabase::fail(int rc, const char* action) const {
    const QString detail = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    throw ConversionError(QStringLiteral("Erreur SQLite (%1) : %2").arg(QLatin1String(action), detail));
}

void SqliteDatabase::execute_script(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, "script");
}

void SqliteDatabase::begin() {
    const int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, "début de transaction");
}

void SqliteDatabase::commit() {
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, "validation");
}

void SqliteDatabase::defer_syncs(bool on) {
    int value = on ? 1 : 0;
    // The operation code is the coalescing VFS's own: it is understood because the constructor
    // opened the file through that VFS.
    const int rc = sqlite3_file_control(db_, "main", COALESCING_DEFER_SYNC, &value);
    if (rc != SQLITE_OK)
        fail(rc, "réglage des synchronisations");
}

void SqliteDatabase::sync() {
    const int rc = sqlite3_file_control(db_, "main", COALESCING_SYNC_NOW, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, "synchronisation");
}

// SQLite leaves autocommit mode from BEGIN until the commit or a rollback.
bool SqliteDatabase::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

SqliteStatement::SqliteStatement(SqliteDatabase& db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &statement_, nullptr);
    if (rc != SQLITE_OK)
        db.fail(rc, "préparation");
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

void SqliteStatement::check(int rc) {
    if (rc != SQLITE_OK) {
        sqlite3_reset(statement_);
        db_.fail(rc, "liaison");
    }
}

void SqliteStatement::bind(int index, const QString& text) {
    // The UTF-8 copy dies with this function, so SQLITE_TRANSIENT has SQLite take its own.
    const QByteArray utf8 = text.toUtf8();
    check(sqlite3_bind_text(statement_, index, utf8.constData(), static_cast<int>(utf8.size()),
                            SQLITE_TRANSIENT));
}

void SqliteStatement::bind(int index, qint64 value) {
    check(sqlite3_bind_int64(statement_, index, value));
}

void SqliteStatement::bind_blob(int index, std::span<const char> bytes) {
    check(sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_STATIC));
}

void SqliteStatement::run() {
    // A statement that yields a row counts as a failure here: SQLITE_DONE alone is accepted.
    const int rc = sqlite3_step(statement_);
    if (rc != SQLITE_DONE)
        db_.fail(rc, "écriture"); // the statement is finalised with its owner
    sqlite3_reset(statement_);
    // Also drops the pointer to a blob bound without a copy, whose bytes may go once this returns.
    sqlite3_clear_bindings(statement_);
}

} // namespace morvelan
