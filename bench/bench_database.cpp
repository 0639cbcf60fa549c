// 5,000 segment rows in one transaction: the typed layer against raw prepared sqlite3
// inserts, on files in the same temporary folder.
#include "data/db/app_database.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace kestrune;

namespace {

// Used both as the loop bound in the two benchmarks and in their item counts, so their
// rows-per-second figures compare directly. The largest time built from it, about 20,000,000 ms,
// fits an int.
constexpr int rowCount = 5000;

struct Row {
    QString text;
    QString timings;
};

// The list is built on the first call and then shared by reference, so both benchmarks insert
// identical rows.
const QList<Row>& rows()
{
    static const QList<Row> data = [] {
        QList<Row> list;
        for (int i = 0; i < rowCount; ++i) {
            QString text;
            QString timings = QStringLiteral("[");
            for (int w = 0; w < 20; ++w) {
                // The formula varies the words between rows yet gives the same text on each run:
                // row 1, word 2 is (31 + 14) % 997, so "word45".
                const QString word = QStringLiteral("word%1").arg((i * 31 + w * 7) % 997);
                text += (w ? QStringLiteral(" ") : QString()) + word;
                // The two strings fill %1 and %2 in a single call; the numbers then take %3 and %4
                // in turn. Row 1, word 2 starts at 4400 and ends at 4580.
                timings += QStringLiteral("%1{\"word\":\"%2\",\"start_ms\":%3,\"end_ms\":%4}")
                               .arg(w ? QStringLiteral(",") : QString(), word)
                               .arg(i * 4000 + w * 200)
                               .arg(i * 4000 + w * 200 + 180);
            }
            list.append({text + QLatin1Char('.'), timings + QLatin1Char(']')});
        }
        return list;
    }();
    return data;
}

// The folder lives until the program exits, so a database file in it outlasts a single call of its
// benchmark.
QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A task that is still pending aborts the program, so an unfinished write can't pass for a fast
// one.
template <class F>
void ready(QCoro::Task<F>&& task)
{
    // The lock is free and nothing waits inside, so the task has already finished.
    if (!task.isReady())
        std::abort();
}

void typedInsert(benchmark::State& state)
{
    AppDatabase db(folder().filePath(QStringLiteral("typed.sqlite")));
    // This read comes before the loop so that work done on the database's first use stays out of
    // the timing.
    ready(db.get(Select<Segments>().limit(1)));
    for (auto _ : state) {
        ready(db.transaction([](SqlSession& s) {
            const QList<Row>& data = rows();
            for (int i = 0; i < rowCount; ++i) {
                SegmentPatch p;
                p.episodeId = 1;
                p.segmentIndex = i;
                p.startMs = i * 4000;
                p.endMs = i * 4000 + 3900;
                p.referenceText = data[i].text;
                p.wordTimingsJson = std::optional<QString>(data[i].timings);
                s.insert<Segments>(p);
            }
        }));
        // Clearing the rows is not timed. Without it, each iteration would insert into a larger
        // table than the last.
        state.PauseTiming();
        ready(db.remove<Segments>(std::nullopt));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
}

void rawInsert(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open(folder().filePath(QStringLiteral("raw.sqlite")).toUtf8().constData(), &db);
    // The definition comes from the typed layer, so both sides fill the same columns.
    sqlite3_exec(db, createTableSql<Segments>().toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // Prepared once and reused, so parsing the SQL is not timed. Parameters 1 to 6 follow the
    // order of the column list.
    sqlite3_prepare_v2(db,
                       "INSERT INTO \"segments\" (\"episode_id\", \"segment_index\", \"start_ms\", \"end_ms\", "
                       "\"reference_text\", \"word_timings_json\") VALUES (?, ?, ?, ?, ?, ?)",
                       -1, &stmt, nullptr);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        const QList<Row>& data = rows();
        for (int i = 0; i < rowCount; ++i) {
            // The program's strings are UTF-16; both sides pay for the UTF-8 conversion.
            const QByteArray text = data[i].text.toUtf8();
            const QByteArray timings = data[i].timings.toUtf8();
            sqlite3_bind_int64(stmt, 1, 1);
            sqlite3_bind_int64(stmt, 2, i);
            sqlite3_bind_int64(stmt, 3, i * 4000);
            sqlite3_bind_int64(stmt, 4, i * 4000 + 3900);
            // SQLITE_TRANSIENT makes SQLite take its own copy, since bindings survive a reset
            // while these byte arrays end with the loop pass.
            sqlite3_bind_text(stmt, 5, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 6, timings.constData(), int(timings.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) != SQLITE_DONE)
                std::abort();
            // A stepped statement must be reset before it accepts new bindings.
            sqlite3_reset(stmt);
        }
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM segments;", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * rowCount);
}

} // namespace

BENCHMARK(rawInsert)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(typedInsert)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Builds the shared rows now, so that no timed iteration pays for it.
    rows();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
