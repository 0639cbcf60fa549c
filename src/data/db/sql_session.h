#pragma once

#include "core/util/app_exception.h"
#include "data/db/sql_types.h"

#include <SQLiteCpp/Database.h>

#include <QHash>
#include <QSet>

#include <memory>
#include <unordered_map>

namespace kestrune {

// The typed statements on one open connection, run at once. Prepared statements are cached
// by their SQL text (inserts by the set of columns they carry). Every write records the
// table it touched, so the database can tell watchers what changed once it is committed.
class SqlSession {
public:
    explicit SqlSession(SQLite::Database& db) : _db(db) {}
    ~SqlSession();
    SqlSession(const SqlSession&) = delete;
    SqlSession& operator=(const SqlSession&) = delete;

    template <class Table>
    QList<typename Table::Row> get(const Select<Table>& query)
    {
        QList<typename Table::Row> rows;
        sqlite3_stmt* stmt = _prepare(query.sql(), query.args());
        while (_step(stmt))
            rows.append(readRow<Table>(stmt));
        _finish(stmt);
        return rows;
    }

    // At most one row; more than one matching row is an error.
    template <class Table>
    std::optional<typename Table::Row> getSingleOrNull(const Select<Table>& query)
    {
        QList<typename Table::Row> rows = get(query);
        if (rows.size() > 1)
            throw StateError(QStringLiteral("Expected at most one row of %1, found %2.")
                                 .arg(QLatin1String(Table::tableName))
                                 .arg(rows.size()));
        if (rows.isEmpty())
            return std::nullopt;
        return rows.front();
    }

    // Inserts one row and returns its row id. A missing required column is refused.
    template <class Table>
    qint64 insert(const typename Table::Patch& patch, InsertMode mode = InsertMode::Insert)
    {
        // Which columns are present decides the statement; build its text only once.
        quint64 mask = 0;
        int bit = 0;
        std::apply(
            [&](const auto&... column) {
                (
                    [&] {
                        if ((patch.*(column.patchField)).present())
                            mask |= quint64(1) << bit;
                        else if (column.requiredOnInsert())
                            throw DataValidationError(
                                QStringLiteral("Cannot insert into %1: the required field %2 (column %3) is missing.")
                                    .arg(QLatin1String(Table::tableName), QLatin1String(column.field), QLatin1String(column.name))
                                    .toStdString());
                        ++bit;
                    }(),
                    ...);
            },
            Table::columns());

        const InsertKey key{Table::tableName, mask, mode};
        sqlite3_stmt* stmt = _cachedInsert(key);
        if (!stmt)
            stmt = _prepareInsert(key, insertSql<Table>(patch, mode));
        int index = 0;
        std::apply(
            [&](const auto&... column) {
                (
                    [&] {
                        const auto& value = patch.*(column.patchField);
                        if (value.present())
                            SqlTraits<typename std::remove_cvref_t<decltype(column)>::Type>::bind(stmt, ++index, value.value());
                    }(),
                    ...);
            },
            Table::columns());
        _run(stmt, Table::tableName);
        return _db.getLastInsertRowid();
    }

    // Writes the present columns of the patch into every row that matches; returns the count.
    template <class Table>
    qint64 update(const typename Table::Patch& patch, const std::optional<Expr>& where)
    {
        QString sets;
        SqlRow args;
        std::apply(
            [&](const auto&... column) {
                (
                    [&] {
                        const auto& value = patch.*(column.patchField);
                        if (value.present()) {
                            sets += (sets.isEmpty() ? QString() : QStringLiteral(", ")) + column.quoted() + QStringLiteral(" = ?");
                            args << SqlTraits<typename std::remove_cvref_t<decltype(column)>::Type>::toSql(value.value());
                        }
                    }(),
                    ...);
            },
            Table::columns());
        if (sets.isEmpty())
            return 0;
        QString sql = QStringLiteral("UPDATE \"") + QLatin1String(Table::tableName) + QStringLiteral("\" SET ") + sets;
        if (where) {
            sql += QStringLiteral(" WHERE ") + where->sql;
            args += where->args;
        }
        return _run(_prepare(sql, args), Table::tableName);
    }

    // Deletes every row that matches (all rows without a condition); returns the count.
    template <class Table>
    qint64 remove(const std::optional<Expr>& where)
    {
        QString sql = QStringLiteral("DELETE FROM \"") + QLatin1String(Table::tableName) + QLatin1Char('"');
        SqlRow args;
        if (where) {
            sql += QStringLiteral(" WHERE ") + where->sql;
            args = where->args;
        }
        return _run(_prepare(sql, args), Table::tableName);
    }

    // A read of any shape (joins, aggregates); values come back as SQLite holds them.
    QList<SqlRow> customSelect(const QString& sql, const SqlRow& args);
    // A write of any shape; the caller names the tables it changes.
    qint64 customWrite(const QString& sql, const SqlRow& args, const QStringList& writesTables);

    // Tables written since the last call.
    QSet<QString> takeChangedTables() { return std::exchange(_changed, {}); }

private:
    struct InsertKey {
        const char* table;
        quint64 columns;
        InsertMode mode;
        bool operator==(const InsertKey&) const = default;
    };
    struct InsertKeyHash {
        size_t operator()(const InsertKey& k) const
        {
            return std::hash<const void*>()(k.table) ^ (std::hash<quint64>()(k.columns) << 1) ^ size_t(k.mode);
        }
    };
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

    template <class Table>
    static QString insertSql(const typename Table::Patch& patch, InsertMode mode)
    {
        QString names;
        QString marks;
        std::apply(
            [&](const auto&... column) {
                (
                    [&] {
                        if ((patch.*(column.patchField)).present()) {
                            names += (names.isEmpty() ? QString() : QStringLiteral(", ")) + column.quoted();
                            marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
                        }
                    }(),
                    ...);
            },
            Table::columns());
        QString sql = mode == InsertMode::Replace ? QStringLiteral("INSERT OR REPLACE INTO \"") : QStringLiteral("INSERT INTO \"");
        sql += QLatin1String(Table::tableName) + QLatin1Char('"');
        sql += names.isEmpty() ? QStringLiteral(" DEFAULT VALUES")
                               : QStringLiteral(" (") + names + QStringLiteral(") VALUES (") + marks + QLatin1Char(')');
        return sql;
    }

    template <class Table>
    typename Table::Row readRow(sqlite3_stmt* stmt)
    {
        typename Table::Row row;
        int index = 0;
        std::apply(
            [&](const auto&... column) {
                ((row.*(column.rowField) = SqlTraits<typename std::remove_cvref_t<decltype(column)>::Type>::read(stmt, index++)), ...);
            },
            Table::columns());
        return row;
    }

    sqlite3_stmt* _compile(const QString& sql);
    sqlite3_stmt* _prepare(const QString& sql, const SqlRow& args);
    sqlite3_stmt* _cachedInsert(const InsertKey& key);
    sqlite3_stmt* _prepareInsert(const InsertKey& key, const QString& sql);
    bool _step(sqlite3_stmt* stmt);
    void _finish(sqlite3_stmt* stmt);
    qint64 _run(sqlite3_stmt* stmt, const char* table);

    SQLite::Database& _db;
    std::unordered_map<QString, Statement> _statements;
    std::unordered_map<InsertKey, Statement, InsertKeyHash> _inserts;
    QSet<QString> _changed;
};

} // namespace kestrune
