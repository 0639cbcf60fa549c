/*
 * Turns C++ field types into SQLite column declarations, query text and bound arguments. SqlTraits
 * gives the storage form of a field type, Column joins it to the matching members of the row and
 * patch records, and conditions and selects are assembled from the columns' quoted names. Text and
 * arguments travel side by side: the n-th "?" takes the n-th entry of the accompanying SqlRow, so
 * both must be joined in the same order. Two kinds of absence are kept apart: std::optional marks
 * a column that may be NULL, Value marks a column that a patch leaves out.
 */
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

struct sqlite3_stmt;

namespace kestrune {

// A value as SQLite stores it: NULL, INTEGER, REAL or TEXT.
using SqlValue = std::variant<std::monostate, qint64, double, QString>;
using SqlRow = QList<SqlValue>;

// An insert that lacks a column the table requires. Nothing is written.
class DataValidationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Strips the optional from a nullable column's type, so that its conditions take plain values. A
// std::optional<qint64> column is compared with a qint64; NULL needs its own test, because "=
// NULL" matches no row in SQL.
template <class T>
struct Unwrapped {
    using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
    using type = T;
};

// Binds and reads SQLite values on a raw prepared statement.
void bindSqlValue(sqlite3_stmt* stmt, int index, const SqlValue& value);
void bindSqlText(sqlite3_stmt* stmt, int index, const QString& value);
void bindSqlInteger(sqlite3_stmt* stmt, int index, qint64 value);
void bindSqlReal(sqlite3_stmt* stmt, int index, double value);
void bindSqlNull(sqlite3_stmt* stmt, int index);
bool isSqlNull(sqlite3_stmt* stmt, int index);
qint64 readSqlInteger(sqlite3_stmt* stmt, int index);
double readSqlReal(sqlite3_stmt* stmt, int index);
QString readSqlText(sqlite3_stmt* stmt, int index);

// How a C++ field type maps to its SQL type and values. Date-times are whole Unix seconds,
// read back as local date-times; booleans are 0/1.
template <class T>
struct SqlTraits;

template <>
struct SqlTraits<qint64> {
    static constexpr const char* sqlType = "INTEGER";
    static SqlValue toSql(qint64 v) { return v; }
    static void bind(sqlite3_stmt* s, int i, qint64 v) { bindSqlInteger(s, i, v); }
    static qint64 read(sqlite3_stmt* s, int i) { return readSqlInteger(s, i); }
};

template <>
struct SqlTraits<double> {
    static constexpr const char* sqlType = "REAL";
    static SqlValue toSql(double v) { return v; }
    static void bind(sqlite3_stmt* s, int i, double v) { bindSqlReal(s, i, v); }
    static double read(sqlite3_stmt* s, int i) { return readSqlReal(s, i); }
};

template <>
struct SqlTraits<QString> {
    static constexpr const char* sqlType = "TEXT";
    static SqlValue toSql(const QString& v) { return v; }
    static void bind(sqlite3_stmt* s, int i, const QString& v) { bindSqlText(s, i, v); }
    static QString read(sqlite3_stmt* s, int i) { return readSqlText(s, i); }
};

template <>
struct SqlTraits<bool> {
    static constexpr const char* sqlType = "INTEGER";
    static SqlValue toSql(bool v) { return qint64(v ? 1 : 0); }
    static void bind(sqlite3_stmt* s, int i, bool v) { bindSqlInteger(s, i, v ? 1 : 0); }
    static bool read(sqlite3_stmt* s, int i) { return readSqlInteger(s, i) != 0; }
};

template <>
struct SqlTraits<QDateTime> {
    static constexpr const char* sqlType = "INTEGER";
    // Milliseconds are dropped: a time 10.9 seconds after the epoch is stored as 10, so a record
    // read back can differ from the one written.
    static SqlValue toSql(const QDateTime& v) { return qint64(v.toSecsSinceEpoch()); }
    static void bind(sqlite3_stmt* s, int i, const QDateTime& v) { bindSqlInteger(s, i, v.toSecsSinceEpoch()); }
    static QDateTime read(sqlite3_stmt* s, int i) { return QDateTime::fromSecsSinceEpoch(readSqlInteger(s, i)); }
};

// A nullable column has the same SQL type as its plain form. An empty optional becomes SqlValue{},
// whose first alternative, std::monostate, stands for NULL.
template <class T>
struct SqlTraits<std::optional<T>> {
    static constexpr const char* sqlType = SqlTraits<T>::sqlType;
    static SqlValue toSql(const std::optional<T>& v) { return v ? SqlTraits<T>::toSql(*v) : SqlValue{}; }
    static void bind(sqlite3_stmt* s, int i, const std::optional<T>& v)
    {
        if (v)
            SqlTraits<T>::bind(s, i, *v);
        else
            bindSqlNull(s, i);
    }
    static std::optional<T> read(sqlite3_stmt* s, int i)
    {
        // Tested before reading, so that NULL stays distinct from a stored 0 or empty text.
        if (isSqlNull(s, i))
            return std::nullopt;
        return SqlTraits<T>::read(s, i);
    }
};

// One column of a partial-row record: absent (the default or the stored value applies) or
// present with a value. For a nullable column, a present std::nullopt writes NULL.
template <class T>
class Value {
public:
    Value() = default;
    // Excluding Value itself keeps this template from taking over the copy of a non-const Value.
    // For a nullable column, passing std::nullopt builds an inner empty optional, so present() is
    // true and the value is NULL.
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Value>)
    Value(U&& value) : _value(T(std::forward<U>(value)))
    {
    }

    bool present() const { return _value.has_value(); }
    // Requires present(); dereferencing an absent value is undefined behaviour.
    const T& value() const { return *_value; }
    bool operator==(const Value&) const = default;

private:
    std::optional<T> _value;
};

// A condition: SQL text with its bound arguments.
struct Expr {
    QString sql;
    SqlRow args;
};

// Each side gets its own parentheses, so an OR inside one of them keeps its meaning. The arguments
// of a come before those of b, as their placeholders do. Being an overload, this does not
// short-circuit: both operands are evaluated.
inline Expr operator&&(Expr a, Expr b)
{
    Expr e{QLatin1Char('(') + a.sql + QStringLiteral(") AND (") + b.sql + QLatin1Char(')'), std::move(a.args)};
    e.args += b.args;
    return e;
}

struct OrderTerm {
    QString sql;
};

// Bits to be joined with |, which yields an int; Column therefore keeps its flags as an int.
enum ColumnFlag { NoFlags = 0, PrimaryKey = 1, AutoIncrement = 2 };

// A column declaration: names, types, constraints, and where its value sits in the row
// record and the partial-row record. Tables list their columns once; every statement is
// built from these.
template <class Row, class Patch, class T>
struct Column {
    using Type = T;
    using Base = typename Unwrapped<T>::type;
    static constexpr bool nullable = IsOptional<T>::value;

    // The name in SQL, then the name of the C++ field, such as "feed_id" and "feedId".
    const char* name;
    const char* field;
    T Row::*rowField;
    Value<T> Patch::*patchField;
    int flags = NoFlags;
    // An SQL expression inserted as it stands, without quoting; nullptr means that the column has
    // no default.
    const char* defaultSql = nullptr;
    const char* references = nullptr; // table whose id this column refers to

    // True when nothing else can supply the value: no NULL, no default, no generated id. A primary
    // key without AutoIncrement is still required.
    bool requiredOnInsert() const { return !nullable && !defaultSql && !(flags & AutoIncrement); }

    QString quoted() const { return QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"'); }

    // The order of the parts matters: SQLite accepts AUTOINCREMENT only after PRIMARY KEY. A bool
    // column from_youtube with default "0" gives "from_youtube" INTEGER NOT NULL DEFAULT (0) CHECK
    // ("from_youtube" IN (0, 1)).
    QString definition() const
    {
        QString sql = quoted() + QLatin1Char(' ') + QLatin1String(SqlTraits<T>::sqlType);
        sql += nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL");
        if (flags & PrimaryKey)
            sql += QStringLiteral(" PRIMARY KEY");
        if (flags & AutoIncrement)
            sql += QStringLiteral(" AUTOINCREMENT");
        if (defaultSql)
            sql += QStringLiteral(" DEFAULT (") + QLatin1String(defaultSql) + QLatin1Char(')');
        // Tests Base, so a nullable bool gets the check too; a NULL passes it, since SQLite
        // rejects a row only when a CHECK is false.
        if constexpr (std::is_same_v<Base, bool>)
            sql += QStringLiteral(" CHECK (") + quoted() + QStringLiteral(" IN (0, 1))");
        if (references)
            sql += QStringLiteral(" REFERENCES ") + QLatin1String(references) + QStringLiteral(" (id)");
        return sql;
    }

    Expr eq(const Base& v) const { return {quoted() + QStringLiteral(" = ?"), {SqlTraits<Base>::toSql(v)}}; }
    Expr isNull() const { return {quoted() + QStringLiteral(" IS NULL"), {}}; }
    Expr isIn(const QList<Base>& values) const
    {
        // An empty list gives the constant 0, a false condition that matches no row and needs no
        // argument. Three values give IN (?, ?, ?) with three arguments.
        if (values.isEmpty())
            return {QStringLiteral("0"), {}};
        Expr e{quoted() + QStringLiteral(" IN ("), {}};
        for (qsizetype i = 0; i < values.size(); ++i) {
            e.sql += i ? QStringLiteral(", ?") : QStringLiteral("?");
            e.args << SqlTraits<Base>::toSql(values[i]);
        }
        e.sql += QLatin1Char(')');
        return e;
    }
    OrderTerm asc() const { return {quoted() + QStringLiteral(" ASC")}; }
    OrderTerm desc() const { return {quoted() + QStringLiteral(" DESC")}; }
};

// A select of whole rows of one table: condition, ordering, limit.
template <class Table>
class Select {
public:
    // Works on a copy, so a base select can be reused. A second call replaces the first condition;
    // join conditions with && to keep both.
    Select where(Expr condition) const
    {
        Select s = *this;
        s._where = std::move(condition);
        return s;
    }
    Select orderBy(QList<OrderTerm> terms) const
    {
        Select s = *this;
        s._order = std::move(terms);
        return s;
    }
    Select limit(qint64 count, std::optional<qint64> offset = std::nullopt) const
    {
        Select s = *this;
        s._limit = count;
        // Assigned even when not given, so calling limit again without an offset clears the
        // earlier one.
        s._offset = offset;
        return s;
    }

    QString sql() const
    {
        QString sql = QStringLiteral("SELECT ");
        bool first = true;
        // The comma fold runs from left to right, so the result columns stand in the order of
        // Table::columns() and first is cleared after the first name.
        std::apply([&](const auto&... column) { ((sql += (first ? QString() : QStringLiteral(", ")) + column.quoted(), first = false), ...); },
                   Table::columns());
        sql += QStringLiteral(" FROM \"") + QLatin1String(Table::tableName) + QLatin1Char('"');
        if (_where)
            sql += QStringLiteral(" WHERE ") + _where->sql;
        for (qsizetype i = 0; i < _order.size(); ++i)
            sql += (i ? QStringLiteral(", ") : QStringLiteral(" ORDER BY ")) + _order[i].sql;
        if (_limit)
            sql += QStringLiteral(" LIMIT ?");
        // SQLite's grammar allows OFFSET only after LIMIT, hence the double test. args() repeats
        // it, and the two must stay alike.
        if (_limit && _offset)
            sql += QStringLiteral(" OFFSET ?");
        return sql;
    }

    // Follows the placeholders of sql(): condition, limit, offset. A condition on the value 5 with
    // limit(10, 20) gives 5, 10, 20.
    SqlRow args() const
    {
        SqlRow args;
        if (_where)
            args = _where->args;
        if (_limit)
            args << SqlValue(*_limit);
        if (_limit && _offset)
            args << SqlValue(*_offset);
        return args;
    }

private:
    std::optional<Expr> _where;
    QList<OrderTerm> _order;
    std::optional<qint64> _limit;
    std::optional<qint64> _offset;
};

enum class InsertMode { Insert, Replace };

} // namespace kestrune
