// The weak-word review on a learner's history of 10,000 stored attempts (12 words each, a
// vocabulary of 3,000 words, about one word in eight missed, over 200 days): building the
// review from all of them, as the schema upgrade does, and bringing it up to date after one
// new take. Goals: under 50 ms and under 2 ms.
#include "data/db/app_database.h"
#include "data/repositories/podcast_repository.h"
#include "data/review/word_review_store.h"

#include <benchmark/benchmark.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>

using namespace kestrune;

namespace {

constexpr int attemptCount = 10000;
constexpr int segmentCount = 400;
constexpr int wordsPerTake = 12;
constexpr int vocabulary = 3000;
constexpr qint64 firstSecond = 1769904000; // 2026-02-01

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString vocabularyWord(int i)
{
    static const char* const stems[] = {"through", "thorough", "rather", "world", "weather", "whether", "three", "thought"};
    return QString::fromLatin1(stems[i % 8]) + QString::number(i / 8);
}

QList<WordAssessment> takeWords(QRandomGenerator& random)
{
    QList<WordAssessment> words;
    for (int w = 0; w < wordsPerTake; ++w) {
        // Common words come up more often, as in speech.
        const int index = int(std::pow(random.generateDouble(), 2.0) * vocabulary);
        const double accuracy = random.bounded(8) == 0 ? random.bounded(55.0) : 55 + random.bounded(45.0);
        QString text = vocabularyWord(index);
        if (w == 0)
            text[0] = text[0].toUpper();
        if (w == wordsPerTake - 1)
            text += QLatin1Char('.');
        words << WordAssessment{text, accuracy, w * 350, 320, {}};
    }
    return words;
}

// A schema-version-3 file with the history; made once.
const QString& historyFile()
{
    static const QString path = [] {
        const QString file = folder().filePath(QStringLiteral("history.sqlite"));
        AppDatabase db(file);
        QRandomGenerator random(38);
        auto fill = db.transaction([&](SqlSession& s) {
            for (int i = 0; i < segmentCount; ++i) {
                SegmentPatch segment;
                segment.episodeId = 1 + i / 40;
                segment.segmentIndex = i % 40;
                segment.startMs = 0;
                segment.endMs = 4000;
                segment.referenceText = QStringLiteral("A sentence of twelve words to say.");
                s.insert<Segments>(segment);
            }
            for (int i = 0; i < attemptCount; ++i) {
                SegmentAttemptPatch attempt;
                attempt.segmentId = qint64(1 + random.bounded(segmentCount));
                attempt.pronunciationScore = std::optional<double>(70.0);
                attempt.wordsJson = std::optional<QString>(PodcastRepository::wordsJson(takeWords(random)));
                attempt.createdAt = QDateTime::fromSecsSinceEpoch(firstSecond + qint64(i) * 200 * 86400 / attemptCount);
                s.insert<SegmentAttempts>(attempt);
            }
        });
        if (!fill.isReady())
            std::abort();
        db.close();
        SQLite::Database raw(file.toStdString(), SQLite::OPEN_READWRITE);
        raw.exec("DROP TABLE \"review_words\"; PRAGMA user_version = 3;");
        return file;
    }();
    return path;
}

template <class T>
void ready(QCoro::Task<T>&& task)
{
    // The lock is free and nothing waits inside, so the task has already finished.
    if (!task.isReady())
        std::abort();
}

// Opening the version-3 file: the upgrade creates the review and fills it from the history.
void upgradeFillsReview(benchmark::State& state)
{
    const QString copy = folder().filePath(QStringLiteral("upgrade.sqlite"));
    qint64 rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(copy);
        QFile::copy(historyFile(), copy);
        state.ResumeTiming();
        AppDatabase db(copy);
        ready(db.get(Select<AppSettings>().limit(1)));
        state.PauseTiming();
        db.close();
        SQLite::Database raw(copy.toStdString(), SQLite::OPEN_READONLY);
        rows = raw.execAndGet("SELECT COUNT(*) FROM \"review_words\"").getInt64();
        state.ResumeTiming();
    }
    state.counters["review_words"] = double(rows);
}

// The rebuild alone, in one transaction on the file's own connection.
void rebuildReview(benchmark::State& state)
{
    const QString copy = folder().filePath(QStringLiteral("rebuild.sqlite"));
    QFile::remove(copy);
    QFile::copy(historyFile(), copy);
    {
        AppDatabase upgrade(copy);
        ready(upgrade.get(Select<AppSettings>().limit(1)));
    }
    SQLite::Database db(copy.toStdString(), SQLite::OPEN_READWRITE);
    qint64 rows = 0;
    for (auto _ : state) {
        SQLite::Transaction tx(db);
        rows = WordReviewStore::rebuild(db);
        tx.commit();
    }
    state.counters["review_words"] = double(rows);
}

// The floor of any rebuild: reading every attempt's words text, in id order, and nothing more.
void readAttemptsAlone(benchmark::State& state)
{
    SQLite::Database db(historyFile().toStdString(), SQLite::OPEN_READONLY);
    for (auto _ : state) {
        SQLite::Statement attempts(db, "SELECT \"id\", \"created_at\", \"segment_id\", \"words_json\" "
                                       "FROM \"segment_attempts\" WHERE \"words_json\" IS NOT NULL ORDER BY \"id\"");
        size_t bytes = 0;
        while (attempts.executeStep())
            bytes += size_t(attempts.getColumn(3).getBytes());
        benchmark::DoNotOptimize(bytes);
    }
}

// One new take stored as the practice screen stores it: the attempt and the review's update
// in one committed transaction, then the same without the review for comparison.
void storeTake(benchmark::State& state, bool withReview)
{
    const QString copy = folder().filePath(withReview ? QStringLiteral("take.sqlite") : QStringLiteral("bare.sqlite"));
    QFile::remove(copy);
    QFile::copy(historyFile(), copy);
    AppDatabase db(copy);
    ready(db.get(Select<AppSettings>().limit(1)));
    QRandomGenerator random(7);
    QList<AssessResult> takes;
    for (int i = 0; i < 64; ++i) {
        AssessResult take;
        take.pronunciationScore = 70;
        take.words = takeWords(random);
        takes << take;
    }
    qsizetype next = 0;
    for (auto _ : state) {
        const AssessResult& take = takes[next++ % takes.size()];
        const qint64 segmentId = 1 + next % segmentCount;
        if (withReview) {
            ready(db.transaction([&](SqlSession& s) { PodcastRepository::insertAttempt(s, take, segmentId); }));
        } else {
            ready(db.transaction([&](SqlSession& s) {
                SegmentAttemptPatch row;
                row.segmentId = segmentId;
                row.pronunciationScore = std::optional<double>(take.pronunciationScore);
                row.wordsJson = std::optional<QString>(PodcastRepository::wordsJson(take.words));
                s.insert<SegmentAttempts>(row);
            }));
        }
    }
}

void storeTakeWithReview(benchmark::State& state)
{
    storeTake(state, true);
}

void storeTakeWithoutReview(benchmark::State& state)
{
    storeTake(state, false);
}

// The review's share of a take alone: its reads and writes inside the take's transaction.
void reviewUpdateAlone(benchmark::State& state)
{
    const QString copy = folder().filePath(QStringLiteral("update.sqlite"));
    QFile::remove(copy);
    QFile::copy(historyFile(), copy);
    AppDatabase db(copy);
    ready(db.get(Select<AppSettings>().limit(1)));
    QRandomGenerator random(11);
    QList<QList<WordAssessment>> takes;
    for (int i = 0; i < 64; ++i)
        takes << takeWords(random);
    qsizetype next = 0;
    for (auto _ : state) {
        const qint64 attemptId = 1 + qint64(next % attemptCount);
        ready(db.transaction([&](SqlSession& s) {
            WordReviewStore::recordAttempt(s, attemptId, 1 + next % segmentCount, takes[next % takes.size()]);
            // The commit is the take's, not the review's.
            state.PauseTiming();
        }));
        state.ResumeTiming();
        ++next;
    }
}

} // namespace

BENCHMARK(upgradeFillsReview)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(rebuildReview)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(readAttemptsAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(storeTakeWithReview)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(storeTakeWithoutReview)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(reviewUpdateAlone)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    historyFile();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
