/*
 * Binds, runs and reads SQLite statements for the templates in SqlSession. A statement is compiled
 * once, kept in a cache, bound, stepped, and put back with _finish, which must happen before its
 * next use. Bind positions count from 1 and result columns from 0. Successful writes add their
 * table to _changed, which the database later takes to wake watchers.
 */
#include "data/db/sql_session.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace kestrune {

void bindSqlText(sqlite3_stmt* stmt, int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // utf8 dies with this call, so SQLITE_TRANSIENT makes SQLite copy it. A null QString is stored
    // as empty text, not NULL.
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void bindSqlInteger(sqlite3_stmt* stmt, int index, qint64 value)
{
    sqlite3_bind_int64(stmt, index, value);
}

void bindSqlReal(sqlite3_stmt* stmt, int index, double value)
{
    sqlite3_bind_double(stmt, index, value);
}

void bindSqlNull(sqlite3_stmt* stmt, int index)
{
    sqlite3_bind_null(stmt, index);
}

void bindSqlValue(sqlite3_stmt* stmt, int index, const SqlValue& value)
{
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>)
                bindSqlNull(stmt, index);
            else if constexpr (std::is_same_v<V, qint64>)
                bindSqlInteger(stmt, index, v);
            else if constexpr (std::is_same_v<V, double>)
                bindSqlReal(stmt, index, v);
            else
                bindSqlText(stmt, index, v);
        },
        value);
}

bool isSqlNull(sqlite3_stmt* stmt, int index)
{
    // Ask before reading: the numeric readers turn NULL into 0, and a conversion can change the
    // reported type.
    return sqlite3_column_type(stmt, index) == SQLITE_NULL;
}

qint64 readSqlInteger(sqlite3_stmt* stmt, int index)
{
    return sqlite3_column_int64(stmt, index);
}

double readSqlReal(sqlite3_stmt* stmt, int index)
{
    return sqlite3_column_double(stmt, index);
}

QString readSqlText(sqlite3_stmt* stmt, int index)
{
    // sqlite3_column_text must come first: it converts the value to UTF-8, whose length
    // sqlite3_column_bytes then gives.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, index));
}

void SqlSession::Finalizer::operator()(sqlite3_stmt* stmt) const
{
    sqlite3_finalize(stmt);
}

SqlSession::~SqlSession() = default;

sqlite3_stmt* SqlSession::_compile(const QString& sql)
{
    sqlite3_stmt* stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    // Compiles only the first statement of the text; the flag tells SQLite that it will be kept
    // for long.
    const int rc = sqlite3_prepare_v3(_db.getHandle(), text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw SQLite::Exception(_db.getHandle(), rc);
    }
    return stmt;
}

sqlite3_stmt* SqlSession::_prepare(const QString& sql, const SqlRow& args)
{
    // Entries stay for the session's life, so changing values belong in args, not in the text.
    auto it = _statements.find(sql);
    if (it == _statements.end())
        it = _statements.emplace(sql, Statement(_compile(sql))).first;
    sqlite3_stmt* stmt = it->second.get();
    for (int i = 0; i < int(args.size()); ++i)
        bindSqlValue(stmt, i + 1, args[i]);
    return stmt;
}

sqlite3_stmt* SqlSession::_cachedInsert(const InsertKey& key)
{
    auto it = _inserts.find(key);
    return it == _inserts.end() ? nullptr : it->second.get();
}

sqlite3_stmt* SqlSession::_prepareInsert(const InsertKey& key, const QString& sql)
{
    return _inserts.emplace(key, Statement(_compile(sql))).first->second.get();
}

bool SqlSession::_step(sqlite3_stmt* stmt)
{
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Keep the message before reset clears it.
    SQLite::Exception error(_db.getHandle(), rc);
    // Leaves the cached statement ready for reuse after a failure too.
    _finish(stmt);
    throw error;
}

void SqlSession::_finish(sqlite3_stmt* stmt)
{
    // Reset repeats the error code of a failed step, which _step already reports, so the result is
    // ignored. It also ends a read and its lock outside a transaction.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

qint64 SqlSession::_run(sqlite3_stmt* stmt, const char* table)
{
    _step(stmt);
    _finish(stmt);
    // Reached only when the step succeeded; the table is recorded even if no row matched.
    _changed.insert(QLatin1String(table));
    return sqlite3_changes64(_db.getHandle());
}

QList<SqlRow> SqlSession::customSelect(const QString& sql, const SqlRow& args)
{
    QList<SqlRow> rows;
    sqlite3_stmt* stmt = _prepare(sql, args);
    const int columns = sqlite3_column_count(stmt);
    while (_step(stmt)) {
        SqlRow row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i) {
            // SQLite types each value, not each column, so the type is asked for in every row.
            // Blobs fall to the text branch.
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_NULL: row << SqlValue{}; break;
            case SQLITE_INTEGER: row << SqlValue(readSqlInteger(stmt, i)); break;
            case SQLITE_FLOAT: row << SqlValue(readSqlReal(stmt, i)); break;
            default: row << SqlValue(readSqlText(stmt, i)); break;
            }
        }
        rows << row;
    }
    _finish(stmt);
    return rows;
}

qint64 SqlSession::customWrite(const QString& sql, const SqlRow& args, const QStringList& writesTables)
{
    sqlite3_stmt* stmt = _prepare(sql, args);
    _step(stmt);
    _finish(stmt);
    // Nothing checks these names against the SQL: a table left out wakes no watcher.
    for (const QString& table : writesTables)
        _changed.insert(table);
    return sqlite3_changes64(_db.getHandle());
}

} // namespace kestrune
