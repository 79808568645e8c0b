/*
 * Wraps SQLite's C interface so that a failing result code becomes a ConversionError. The
 * constructors, binds and steps hand their codes to SqliteDatabase::fail, which reads the
 * connection's last error and words it in French. A statement keeps a reference to its database
 * and must be destroyed before close() is called. To write, bind the parameters and call run(); to
 * read, call next_row() until it returns false.
 */
#include "conversion/mbtiles/sqlite_database.h"

#include "conversion/common/failures.h"

#include <cerrno>

namespace morvelan {
namespace {

// The cause in the user's words, from the engine's code and the system's error.
QString french_cause(int rc, int system_errno) {
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, or 3 * 256
    // + 10, and 10 is SQLITE_IOERR. The system's error is tested first because a full disk or a
    // quota can reach SQLite as a plain I/O error.
    if (system_errno == ENOSPC || (rc & 0xff) == SQLITE_FULL)
        return QStringLiteral("disque plein");
    if (system_errno == EFBIG)
        return QStringLiteral("taille de fichier maximale atteinte");
#ifdef EDQUOT
    if (system_errno == EDQUOT)
        return QStringLiteral("quota disque dépassé");
#endif
    switch (rc & 0xff) {
    case SQLITE_IOERR:
        return QStringLiteral("erreur d'entrée-sortie sur le disque");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("écriture refusée");
    case SQLITE_CANTOPEN:
        return QStringLiteral("fichier impossible à ouvrir");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("base de données endommagée");
    case SQLITE_NOMEM:
        return QStringLiteral("mémoire insuffisante");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("fichier occupé par un autre programme");
    default:
        return QStringLiteral("erreur de la base de données");
    }
}

} // namespace

SqliteDatabase::SqliteDatabase(const QString& path, Mode mode) : path_(path) {
    const int flags = mode == Mode::Create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr);
    // A failed open usually still gives a handle, which holds the message; it is null when SQLite
    // could not allocate one.
    if (db_)
        sqlite3_extended_result_codes(db_, 1);
    if (rc != SQLITE_OK) {
        try {
            fail(rc);
        } catch (...) {
            sqlite3_close_v2(db_); // the destructor does not run for a failed constructor
            db_ = nullptr;
            throw;
        }
    }
}

SqliteDatabase::~SqliteDatabase() {
    if (db_)
        sqlite3_close_v2(db_); // a failure path: the file is discarded anyway
}

void SqliteDatabase::close() {
    if (!db_)
        return;
    // Unlike sqlite3_close_v2, this call refuses with SQLITE_BUSY while a statement is not
    // finalised.
    const int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK)
        fail(rc); // the handle stays valid; the destructor releases it
    db_ = nullptr;
}

void SqliteDatabase::fail(int rc) const {
    const int system_errno = db_ ? sqlite3_system_errno(db_) : 0;
    const QString engine = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    throw ConversionError(QStringLiteral("Écriture du MBTiles impossible : %1 (SQLite : %2, fichier « %3 »)")
                              .arg(french_cause(rc, system_errno), engine, path_));
}

void SqliteDatabase::execute_script(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
}

void SqliteDatabase::begin() { execute_script("BEGIN"); }

void SqliteDatabase::commit() { execute_script("COMMIT"); }

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or on a rollback.
bool SqliteDatabase::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

SqliteStatement::SqliteStatement(SqliteDatabase& db, const char* sql) : db_(db) {
    // On an error SQLite sets the statement to null, so nothing leaks when fail() throws from this
    // constructor.
    const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &statement_, nullptr);
    if (rc != SQLITE_OK)
        db.fail(rc);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

void SqliteStatement::check(int rc) {
    if (rc != SQLITE_OK) {
        sqlite3_reset(statement_);
        db_.fail(rc);
    }
}

void SqliteStatement::bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the text, since `utf8` is gone when this method returns.
    // The length is in bytes: "é" counts for two.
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
    const int rc = sqlite3_step(statement_);
    // A row counts as a failure here too, so run() suits statements that return none.
    if (rc != SQLITE_DONE)
        db_.fail(rc); // the statement is finalised with its owner
    sqlite3_reset(statement_);
    // A reset alone keeps the bindings; clearing them drops the pointer bind_blob lent without a
    // copy.
    sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::next_row() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        db_.fail(rc);
    return false;
}

QString SqliteStatement::text_column(int index) const {
    // The bytes belong to SQLite until the next step or reset, hence the copy into a QString.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement_, index)));
}

qint64 SqliteStatement::integer_column(int index) const { return sqlite3_column_int64(statement_, index); }

void SqliteStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

} // namespace morvelan
