#include "data/db/app_database.h"

#include "core/util/error_text.h"
#include "data/db/review_tables.h"
#include "data/review/word_review_store.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <optional>

namespace kestrune {

DataFileUnreadable::DataFileUnreadable(Kind kind, QString path, QString detail)
    : StateError(detail), _kind(kind), _path(std::move(path)), _detail(std::move(detail))
{
}

QString DataFileUnreadable::sentence() const
{
    const QString where = QDir::toNativeSeparators(_path);
    switch (_kind) {
    case Kind::Damaged:
        return QStringLiteral("Kestrune cannot read its data file %1 (%2). The file was left untouched. You can start "
                              "with a new data file: the old one is moved aside beside it, not deleted.")
            .arg(where, _detail);
    case Kind::Newer:
        return QStringLiteral("The data file %1 was written by a newer version of Kestrune, which this one cannot read. "
                              "The file was left untouched: use the newer Kestrune to go on.")
            .arg(where);
    case Kind::NotWritable:
        return QStringLiteral("Kestrune cannot write to its data file %1 (%2). Check that its folder can be written, "
                              "then start Kestrune again. The file was left untouched.")
            .arg(where, _detail);
    }
    return {};
}

namespace {

// Why SQLite refused the file, as the kind the learner is told about; absent for other errors.
std::optional<DataFileUnreadable::Kind> fileProblem(int code)
{
    switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return DataFileUnreadable::Kind::Damaged;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_IOERR:
        return DataFileUnreadable::Kind::NotWritable;
    default:
        return std::nullopt;
    }
}

} // namespace

QueryWatch::QueryWatch(AppDatabase* db, quint64 id, QObject* context) : QObject(context), _db(db), _id(id) {}

QueryWatch::~QueryWatch()
{
    // Null when the database went first; its watch entries are then gone with it.
    if (_db)
        _db->_removeWatch(_id);
}

AppDatabase::AppDatabase(QString filePath, QObject* parent) : QObject(parent), _filePath(std::move(filePath)) {}

AppDatabase::~AppDatabase()
{
    close();
}

int AppDatabase::_traceCallback(unsigned type, void* context, void*, void* sql)
{
    // SQLite passes the SQL text with its placeholders here, so bound values don't appear.
    auto* self = static_cast<AppDatabase*>(context);
    if (type == SQLITE_TRACE_STMT && self->_trace)
        self->_trace(QString::fromUtf8(static_cast<const char*>(sql)));
    return 0;
}

SqlSession& AppDatabase::_open()
{
    if (_closed)
        throw StateError(QStringLiteral("The database has been closed."));
    if (_openError)
        std::rethrow_exception(_openError);
    if (_session)
        return *_session;
    try {
        try {
            QDir().mkpath(QFileInfo(_filePath).absolutePath());
            _db = std::make_unique<SQLite::Database>(_filePath.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            sqlite3_trace_v2(_db->getHandle(), SQLITE_TRACE_STMT, &AppDatabase::_traceCallback, this);
            // A second program on the same file holds its lock only for a moment: wait instead of failing.
            _db->setBusyTimeout(busyTimeoutMs);
            _migrate();
            _session = std::make_unique<SqlSession>(*_db);
        } catch (const SQLite::Exception& e) {
            const auto kind = fileProblem(e.getExtendedErrorCode());
            if (!kind)
                throw;
            throw DataFileUnreadable(*kind, _filePath, QString::fromUtf8(e.what()));
        }
    } catch (...) {
        // No recovery: this instance keeps failing with the same error.
        _openError = std::current_exception();
        _db.reset();
        throw;
    }
    return *_session;
}

void AppDatabase::_migrate()
{
    const int stored = _db->execAndGet("PRAGMA user_version;").getInt();
    // A later version's file may hold rows this one would misread: it is refused, untouched.
    if (stored > schemaVersion)
        throw DataFileUnreadable(DataFileUnreadable::Kind::Newer, _filePath,
                                 QStringLiteral("schema version %1, this program knows %2").arg(stored).arg(schemaVersion));
    if (stored == schemaVersion)
        return;
    SQLite::Transaction tx(*_db);
    const auto createTables = [&] {
        std::apply([&](auto... table) { (_db->exec(createTableSql<decltype(table)>().toStdString()), ...); }, AllTables{});
        std::apply([&](auto... table) { (_db->exec(createTableSql<decltype(table)>().toStdString()), ...); }, ReviewTables{});
        _db->exec("CREATE INDEX IF NOT EXISTS \"review_words_due_day\" ON \"review_words\" (\"due_day\");");
    };
    if (stored == 0) {
        createTables();
    } else {
        // A column a version added goes into a table that lacks it; a table the file lacks
        // altogether is made below in its current form.
        auto addColumn = [&](const char* table, const char* column, const QString& definition) {
            SQLite::Statement info(*_db, "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?");
            info.bind(1, table);
            info.bind(2, column);
            if (!info.executeStep() || info.getColumn(0).getInt() > 0)
                return;
            SQLite::Statement exists(*_db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
            exists.bind(1, table);
            if (!exists.executeStep() || exists.getColumn(0).getInt() == 0)
                return;
            _db->exec((QStringLiteral("ALTER TABLE \"") + QLatin1String(table) + QStringLiteral("\" ADD COLUMN ") + definition
                       + QLatin1Char(';'))
                          .toStdString());
        };
        // Each version adds to the one before; a file is brought up step by step.
        if (stored < 2)
            addColumn(Segments::tableName, "word_timings_json", Segments::wordTimingsJson.definition());
        if (stored < 3)
            addColumn(SegmentAttempts::tableName, "accuracy_score", SegmentAttempts::accuracyScore.definition());
        createTables();
        // The review starts filled from the learner's stored attempts.
        if (stored < 4) {
            WordReviewStore::rebuild(*_db);
        }
    }
    _db->exec("PRAGMA user_version = " + std::to_string(schemaVersion) + ";");
    tx.commit();
}

void AppDatabase::_begin()
{
    _db->exec("BEGIN;");
}

void AppDatabase::_commit()
{
    _db->exec("COMMIT;");
}

void AppDatabase::_rollback()
{
    // SQLite ends a transaction by itself after some errors, such as a full disk. Autocommit is
    // then back on, and a ROLLBACK would throw and hide the first error.
    if (_db && !sqlite3_get_autocommit(_db->getHandle()))
        _db->exec("ROLLBACK;");
    // The writes were undone, so watchers must not hear of them.
    if (_session)
        _session->takeChangedTables();
}

QCoro::Task<QList<SqlRow>> AppDatabase::customSelect(QString sql, SqlRow args)
{
    return run<QList<SqlRow>>([sql, args](SqlSession& s) { return s.customSelect(sql, args); });
}

QCoro::Task<void> AppDatabase::check()
{
    auto guard = co_await _lock.acquire();
    _open();
}

QCoro::Task<QString> AppDatabase::moveAsideAndStartAfresh()
{
    auto guard = co_await _lock.acquire();
    _session.reset();
    _db.reset();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString aside = _filePath + QStringLiteral(".unreadable-") + stamp;
    if (QFileInfo::exists(_filePath) && !QFile::rename(_filePath, aside))
        throw StateError(QStringLiteral("The data file %1 could not be moved aside.").arg(QDir::toNativeSeparators(_filePath)));
    // The journal files belong to the old file and go with it.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        if (QFileInfo::exists(_filePath + suffix))
            QFile::rename(_filePath + suffix, aside + suffix);
    _openError = nullptr;
    _open();
    for (auto& [id, entry] : _watches)
        entry.dirty = true;
    guard.release();
    _scheduleFlush();
    co_return aside;
}

void AppDatabase::close()
{
    _closed = true;
    // Session before connection: its cached statements must be finalized before SQLite can close
    // the file.
    _session.reset();
    _db.reset();
}

void AppDatabase::_notifyChanges()
{
    if (!_session)
        return;
    const QSet<QString> changed = _session->takeChangedTables();
    if (changed.isEmpty())
        return;
    bool any = false;
    for (auto& [id, entry] : _watches) {
        if (entry.tables.intersects(changed)) {
            entry.dirty = true;
            any = true;
        }
    }
    if (any)
        _scheduleFlush();
}

void AppDatabase::_scheduleFlush()
{
    if (_flushScheduled)
        return;
    // Later calls join the queued flush: three writes before it runs cause one rerun of a watch,
    // not three.
    _flushScheduled = true;
    QTimer::singleShot(0, this, [this] { runDetached(_flushWatches(), QStringLiteral("Watched query")); });
}

QCoro::Task<void> AppDatabase::_flushWatches()
{
    // The database may be destroyed while this waits for the lock.
    QPointer<AppDatabase> self(this);
    auto guard = co_await _lock.acquire();
    if (!self)
        co_return;
    // Cleared only with the lock held: writes up to here share this flush, and later ones queue a
    // new one.
    _flushScheduled = false;
    // Collect first, deliver after the lock is free: a watcher may start more database work.
    std::vector<std::pair<QPointer<QueryWatch>, std::function<void()>>> deliveries;
    for (auto& [id, entry] : _watches) {
        if (!entry.dirty)
            continue;
        // Cleared before the query runs, so a failing watch reports once and waits for the next
        // write to its tables.
        entry.dirty = false;
        try {
            deliveries.emplace_back(entry.handle, entry.query(_open()));
        } catch (...) {
            auto error = std::current_exception();
            auto onError = entry.onError;
            deliveries.emplace_back(entry.handle, [onError, error] {
                if (onError)
                    onError(error);
                else
                    logBackgroundFailure(QStringLiteral("Watched query"), error);
            });
        }
    }
    guard.release();
    for (auto& [handle, deliver] : deliveries) {
        // An earlier delivery may have deleted this watch or its context.
        if (handle)
            deliver();
    }
}

QueryWatch* AppDatabase::_addWatch(QSet<QString> tables, QObject* context, WatchQuery query,
                                  std::function<void(std::exception_ptr)> onError)
{
    const quint64 id = _nextWatchId++;
    auto* handle = new QueryWatch(this, id, context);
    // Starts dirty, so the first flush delivers the current rows without a write.
    _watches.emplace(id, WatchEntry{std::move(tables), std::move(query), std::move(onError), handle, true});
    _scheduleFlush();
    return handle;
}

QueryWatch* AppDatabase::watchCustom(QString sql, SqlRow args, QStringList tables, QObject* context,
                                     std::function<void(const QList<SqlRow>&)> onRows,
                                     std::function<void(std::exception_ptr)> onError)
{
    // Table names are compared exactly with those the session records, so a name left out or
    // spelled differently means no rerun for its writes.
    return _addWatch(QSet<QString>(tables.begin(), tables.end()), context,
                    [sql, args, onRows](SqlSession& s) -> std::function<void()> {
                        auto rows = s.customSelect(sql, args);
                        return [onRows, rows = std::move(rows)] { onRows(rows); };
                    },
                    std::move(onError));
}

void AppDatabase::_removeWatch(quint64 id)
{
    _watches.erase(id);
}

} // namespace kestrune
