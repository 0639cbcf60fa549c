#pragma once

#include "data/db/sql_types.h"
#include "core/util/app_exception.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QHash>
#include <QSet>

#include <memory>

namespace kestrune {

// The typed statements on one open connection, run at once. Prepared statements are cached
// by their SQL text. Every write records the table it touched, so the database can tell
// watchers what changed once the write is committed.
class SqlSession {
public:
    explicit SqlSession(SQLite::Database& db) : _db(db) {}

    template <class Table>
    QList<typename Table::Row> get(const Select<Table>& query)
    {
        QList<typename Table::Row> rows;
        SQLite::Statement& stmt = prepare(query.sql(), query.args());
        while (step(stmt))
            rows.append(readRow<Table>(stmt));
        stmt.reset();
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
        QString names;
        QString marks;
        SqlRow args;
        std::apply(
            [&](const auto&... column) {
                (
                    [&] {
                        const auto& value = patch.*(column.patchField);
                        if (value.present()) {
                            names += (names.isEmpty() ? QString() : QStringLiteral(", ")) + column.quoted();
                            marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
                            args << SqlTraits<typename std::remove_cvref_t<decltype(column)>::Type>::toSql(value.value());
                        } else if (column.requiredOnInsert()) {
                            throw DataValidationError(QStringLiteral("Cannot insert into %1: the required field %2 (column %3) is missing.")
                                                          .arg(QLatin1String(Table::tableName), QLatin1String(column.field),
                                                               QLatin1String(column.name))
                                                          .toStdString());
                        }
                    }(),
                    ...);
            },
            Table::columns());
        QString sql = mode == InsertMode::Replace ? QStringLiteral("INSERT OR REPLACE INTO \"") : QStringLiteral("INSERT INTO \"");
        sql += QLatin1String(Table::tableName) + QLatin1Char('"');
        sql += names.isEmpty() ? QStringLiteral(" DEFAULT VALUES") : QStringLiteral(" (") + names + QStringLiteral(") VALUES (") + marks + QLatin1Char(')');
        execute(sql, args, Table::tableName);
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
        return execute(sql, args, Table::tableName);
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
        return execute(sql, args, Table::tableName);
    }

    // A read of any shape (joins, aggregates); values come back as SQLite holds them.
    QList<SqlRow> customSelect(const QString& sql, const SqlRow& args);
    // A write of any shape; the caller names the tables it changes.
    qint64 customWrite(const QString& sql, const SqlRow& args, const QStringList& writesTables);

    // Tables written since the last call.
    QSet<QString> takeChangedTables() { return std::exchange(_changed, {}); }

private:
    SQLite::Statement& prepare(const QString& sql, const SqlRow& args);
    bool step(SQLite::Statement& stmt);
    qint64 execute(const QString& sql, const SqlRow& args, const char* table);

    template <class Table>
    typename Table::Row readRow(SQLite::Statement& stmt)
    {
        typename Table::Row row;
        int index = 0;
        std::apply(
            [&](const auto&... column) {
                ((row.*(column.rowField) = SqlTraits<typename std::remove_cvref_t<decltype(column)>::Type>::read(stmt.getColumn(index++))), ...);
            },
            Table::columns());
        return row;
    }

    SQLite::Database& _db;
    QHash<QString, std::shared_ptr<SQLite::Statement>> _statements;
    QSet<QString> _changed;
};

} // namespace kestrune
