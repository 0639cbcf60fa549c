#include "data/db/sql_session.h"

#include <sqlite3.h>

namespace kestrune {

SQLite::Statement& SqlSession::prepare(const QString& sql, const SqlRow& args)
{
    auto it = _statements.find(sql);
    if (it == _statements.end())
        it = _statements.insert(sql, std::make_shared<SQLite::Statement>(_db, sql.toStdString()));
    SQLite::Statement& stmt = **it;
    stmt.tryReset();
    stmt.clearBindings();
    for (int i = 0; i < int(args.size()); ++i) {
        const int index = i + 1;
        std::visit(
            [&](const auto& value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, std::monostate>)
                    stmt.bind(index);
                else if constexpr (std::is_same_v<V, qint64>)
                    stmt.bind(index, static_cast<int64_t>(value));
                else if constexpr (std::is_same_v<V, double>)
                    stmt.bind(index, value);
                else
                    stmt.bind(index, value.toStdString());
            },
            args[i]);
    }
    return stmt;
}

bool SqlSession::step(SQLite::Statement& stmt)
{
    try {
        return stmt.executeStep();
    } catch (...) {
        stmt.tryReset();
        throw;
    }
}

qint64 SqlSession::execute(const QString& sql, const SqlRow& args, const char* table)
{
    SQLite::Statement& stmt = prepare(sql, args);
    step(stmt);
    stmt.reset();
    const qint64 changes = sqlite3_changes64(_db.getHandle());
    _changed.insert(QLatin1String(table));
    return changes;
}

QList<SqlRow> SqlSession::customSelect(const QString& sql, const SqlRow& args)
{
    QList<SqlRow> rows;
    SQLite::Statement& stmt = prepare(sql, args);
    while (step(stmt)) {
        SqlRow row;
        for (int i = 0; i < stmt.getColumnCount(); ++i) {
            const SQLite::Column column = stmt.getColumn(i);
            if (column.isNull())
                row << SqlValue{};
            else if (column.isInteger())
                row << SqlValue(qint64(column.getInt64()));
            else if (column.isFloat())
                row << SqlValue(column.getDouble());
            else
                row << SqlValue(SqlTraits<QString>::read(column));
        }
        rows << row;
    }
    stmt.reset();
    return rows;
}

qint64 SqlSession::customWrite(const QString& sql, const SqlRow& args, const QStringList& writesTables)
{
    SQLite::Statement& stmt = prepare(sql, args);
    step(stmt);
    stmt.reset();
    for (const QString& table : writesTables)
        _changed.insert(table);
    return sqlite3_changes64(_db.getHandle());
}

} // namespace kestrune
