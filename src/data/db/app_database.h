#pragma once

#include "core/util/app_exception.h"
#include "core/util/async.h"
#include "data/db/sql_session.h"
#include "data/db/tables.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <map>
#include <memory>

namespace kestrune {

class AppDatabase;

// The data file cannot be used as it is; the file is left as it was.
class DataFileUnreadable : public StateError {
public:
    enum class Kind {
        Damaged,      // not a database, or a damaged one
        Newer,        // written by a later version of the program
        NotWritable,  // the file or its folder cannot be written
    };
    DataFileUnreadable(Kind kind, QString path, QString detail);
    Kind kind() const { return _kind; }
    const QString& path() const { return _path; }
    const QString& detail() const { return _detail; }
    // What the learner reads: what is wrong, where the file is, and that it was left untouched.
    QString sentence() const;

private:
    Kind _kind;
    QString _path;
    QString _detail;
};

// A live query. It stops delivering when destroyed; its context object owns it.
class QueryWatch : public QObject {
    Q_OBJECT
public:
    QueryWatch(AppDatabase* db, quint64 id, QObject* context);
    ~QueryWatch() override;

private:
    QPointer<AppDatabase> _db;
    quint64 _id;
};

// The learner's local database, kestrune.sqlite. The file opens and migrates at the first
// query. Every operation waits its turn: a transaction holds the connection across its own
// waits, so other work never sees or joins it halfway.
class AppDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int schemaVersion = 4;
    static constexpr int busyTimeoutMs = 5000;
    static inline const QString fileName = QStringLiteral("kestrune.sqlite");

    explicit AppDatabase(QString filePath, QObject* parent = nullptr);
    ~AppDatabase() override;

    const QString& filePath() const { return _filePath; }

    template <class Table>
    QCoro::Task<QList<typename Table::Row>> get(Select<Table> query)
    {
        return run<QList<typename Table::Row>>([query](SqlSession& s) { return s.get(query); });
    }
    template <class Table>
    QCoro::Task<std::optional<typename Table::Row>> getSingleOrNull(Select<Table> query)
    {
        return run<std::optional<typename Table::Row>>([query](SqlSession& s) { return s.getSingleOrNull(query); });
    }
    template <class Table>
    QCoro::Task<qint64> insert(typename Table::Patch patch, InsertMode mode = InsertMode::Insert)
    {
        return run<qint64>([patch, mode](SqlSession& s) { return s.insert<Table>(patch, mode); });
    }
    template <class Table>
    QCoro::Task<qint64> update(typename Table::Patch patch, std::optional<Expr> where)
    {
        return run<qint64>([patch, where](SqlSession& s) { return s.update<Table>(patch, where); });
    }
    template <class Table>
    QCoro::Task<qint64> remove(std::optional<Expr> where)
    {
        return run<qint64>([where](SqlSession& s) { return s.remove<Table>(where); });
    }
    QCoro::Task<QList<SqlRow>> customSelect(QString sql, SqlRow args = {});

    // Runs body as one transaction: committed when it returns, rolled back when it throws.
    // body is void(SqlSession&) or QCoro::Task<void>(SqlSession&); the latter may wait.
    // Let body capture the caller's locals by reference (the caller awaits this): GCC 12
    // destroys non-trivial by-value captures of a lambda passed into a coroutine twice.
    template <class Body>
    QCoro::Task<void> transaction(Body body)
    {
        auto guard = co_await _lock.acquire();
        SqlSession& session = _open();
        _begin();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Body, SqlSession&>>)
                body(session);
            else
                co_await body(session);
            _commit();
        } catch (...) {
            _rollback();
            throw;
        }
        guard.release();
        _notifyChanges();
    }

    // Delivers the rows now (on the next event-loop turn) and again after every committed
    // write to the table. onRows runs only while context lives.
    template <class Table>
    QueryWatch* watch(Select<Table> query, QObject* context, std::function<void(const QList<typename Table::Row>&)> onRows,
                      std::function<void(std::exception_ptr)> onError = {})
    {
        return _addWatch({QLatin1String(Table::tableName)}, context,
                        [query, onRows](SqlSession& s) -> std::function<void()> {
                            auto rows = s.get(query);
                            return [onRows, rows = std::move(rows)] { onRows(rows); };
                        },
                        std::move(onError));
    }
    // A watched read of any shape; tables names every table the query reads.
    QueryWatch* watchCustom(QString sql, SqlRow args, QStringList tables, QObject* context,
                            std::function<void(const QList<SqlRow>&)> onRows, std::function<void(std::exception_ptr)> onError = {});

    // Releases the connection. Later queries fail.
    void close();
    // Opens the file now; raises DataFileUnreadable (or another error) when it cannot be used.
    QCoro::Task<void> check();
    // Moves an unreadable file aside (renamed beside itself, nothing deleted) and starts on a
    // new one; every watcher reads again. Returns where the old file went.
    QCoro::Task<QString> moveAsideAndStartAfresh();

    // Sees the text of every statement the connection runs, the opening ones included.
    void setStatementTrace(std::function<void(const QString&)> trace) { _trace = std::move(trace); }

private:
    friend class QueryWatch;
    using WatchQuery = std::function<std::function<void()>(SqlSession&)>;
    struct WatchEntry {
        QSet<QString> tables;
        WatchQuery query;
        std::function<void(std::exception_ptr)> onError;
        QPointer<QueryWatch> handle;
        bool dirty = true;
    };

    template <class R>
    QCoro::Task<R> run(std::function<R(SqlSession&)> op)
    {
        auto guard = co_await _lock.acquire();
        SqlSession& session = _open();
        if constexpr (std::is_void_v<R>) {
            op(session);
            guard.release();
            _notifyChanges();
        } else {
            R result = op(session);
            guard.release();
            _notifyChanges();
            co_return result;
        }
    }

    SqlSession& _open();
    void _migrate();
    void _begin();
    void _commit();
    void _rollback();
    void _notifyChanges();
    void _scheduleFlush();
    QCoro::Task<void> _flushWatches();
    QueryWatch* _addWatch(QSet<QString> tables, QObject* context, WatchQuery query, std::function<void(std::exception_ptr)> onError);
    void _removeWatch(quint64 id);
    static int _traceCallback(unsigned type, void* context, void* statement, void* sql);

    QString _filePath;
    std::unique_ptr<SQLite::Database> _db;
    std::unique_ptr<SqlSession> _session;
    std::exception_ptr _openError;
    bool _closed = false;
    AsyncLock _lock;
    std::function<void(const QString&)> _trace;
    std::map<quint64, WatchEntry> _watches;
    quint64 _nextWatchId = 1;
    bool _flushScheduled = false;
};

} // namespace kestrune
