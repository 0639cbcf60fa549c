// prepareSegments of 2,000 caption segments of 20 words each, the answer served by a
// scripted local backend. "fromArrival" times what happens after the answer's bytes are in
// (decoding, reading, building rows, the transaction); "rawInsert" inserts the same rows
// with raw prepared sqlite3 statements; "endToEnd" includes the HTTP round trip.
#include "data/repositories/podcast_repository.h"
#include "support/scripted_server.h"
#include "support/test_support.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>

using namespace kestrune;

namespace {

// Also the count endToEnd expects back. With 20 words each, one answer carries 40,000 words.
constexpr int segmentCount = 2000;
constexpr int wordsPerSegment = 20;

// The body is serialised once and handed out by reference; the scripted server and the parsing
// benchmarks all work from this same text.
const std::string& answer()
{
    static const std::string body = [] {
        nlohmann::ordered_json segments = nlohmann::ordered_json::array();
        for (int s = 0; s < segmentCount; ++s) {
            nlohmann::ordered_json words = nlohmann::ordered_json::array();
            std::string text;
            for (int w = 0; w < wordsPerSegment; ++w) {
                // Every tenth segment, from segment 0 on, has "[Music]" as its eighth word, which
                // makes 200 in all. The others follow the formula: segment 1, word 2 is "word45".
                const std::string word = (w == 7 && s % 10 == 0) ? "[Music]" : "word" + std::to_string((s * 31 + w * 7) % 997);
                // Offsets count from the start of the video, not of the segment: segment 2, word 3
                // is at 8000 + 570 = 8570. The last word ends 3780 ms into its segment, inside the
                // 3900 ms span.
                words.push_back({{"word", word}, {"offset_ms", s * 4000 + w * 190}, {"duration_ms", 170}});
                text += (w ? " " : "") + word;
            }
            segments.push_back({{"start_ms", s * 4000}, {"end_ms", s * 4000 + 3900}, {"text", text}, {"words", words}});
        }
        return nlohmann::ordered_json{{"segments", segments}, {"source", "captions"}}.dump();
    }();
    return body;
}

// A fresh folder, server, database and episode for each benchmark call that needs them. The order
// of the members matters: initialisers use members declared above them, such as the client taking
// the server's address. Destruction runs in reverse, so the folder outlives the database kept in
// it.
struct Setup {
    test::TestFolder folder;
    test::ScriptedServer server;
    std::shared_ptr<Paths> paths = folder.platform().paths;
    AppDatabase db{QDir(paths->documentsDir()).filePath(QStringLiteral("kestrune.sqlite"))};
    BackendClient client{server.baseUrl()};
    PodcastRepository repo{db, client, paths};
    qint64 episodeId = 0;

    Setup()
    {
        // The answer must be in place before the first request; endToEnd and fetchOnly both depend
        // on it.
        server.on("POST", "/transcribe/youtube-captions", {200, answer()});
        EpisodePatch p;
        p.guid = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
        p.audioUrl = p.guid;
        p.title = QStringLiteral("Bench");
        p.fromYoutube = true;
        // The episode is stored first because the segment rows are built with its id.
        episodeId = test::waitFor(db.insert<Episodes>(p));
    }
};

// Runs the same steps as stageParse, stageRead, stageRows and stageStore, but in sequence on each
// iteration, so its time can be set against theirs.
void fromArrival(benchmark::State& state)
{
    Setup setup;
    // Copied outside the loop, so the timing starts with the bytes already in memory.
    const QByteArray bytes = QByteArray::fromStdString(answer());
    for (auto _ : state) {
        const auto json = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
        const TranscribeResult captions = TranscribeResult::fromJson(json);
        test::waitFor(setup.repo._replaceSegments(setup.episodeId, PodcastRepository::segmentRows(setup.episodeId, captions)));
    }
}

// The rows are built before the loop, so only the UTF-8 conversion and SQLite's work are timed.
// That makes stageStore its closest counterpart; fromArrival also pays for parsing, reading and
// building rows.
void rawInsert(benchmark::State& state)
{
    Setup setup;
    const TranscribeResult captions = TranscribeResult::fromJson(nlohmann::ordered_json::parse(answer()));
    const QList<SegmentPatch> rows = PodcastRepository::segmentRows(setup.episodeId, captions);
    test::waitFor(setup.db.get(Select<Segments>().limit(1)));
    sqlite3* db = nullptr;
    sqlite3_open(QDir(setup.paths->documentsDir()).filePath(QStringLiteral("raw.sqlite")).toUtf8().constData(), &db);
    sqlite3_exec(db, createTableSql<Segments>().toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_stmt* remove = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM segments WHERE episode_id = ?", -1, &remove, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO segments (episode_id, segment_index, start_ms, end_ms, reference_text, word_timings_json) "
                       "VALUES (?, ?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    for (auto _ : state) {
        // The delete and the 2,000 inserts share one transaction, so an iteration commits once.
        // From the second iteration on, the delete has the previous iteration's rows to remove.
        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(remove, 1, setup.episodeId);
        sqlite3_step(remove);
        sqlite3_reset(remove);
        for (const SegmentPatch& row : rows) {
            const QByteArray text = row.referenceText.value().toUtf8();
            // The first value() unwraps the patch field and the arrow unwraps the nullable column
            // inside it, so this needs a row whose timings are set.
            const QByteArray timings = row.wordTimingsJson.value()->toUtf8();
            sqlite3_bind_int64(insert, 1, row.episodeId.value());
            sqlite3_bind_int64(insert, 2, row.segmentIndex.value());
            sqlite3_bind_int64(insert, 3, row.startMs.value());
            sqlite3_bind_int64(insert, 4, row.endMs.value());
            // SQLite copies the text here because the byte arrays are gone before the next row is
            // bound.
            sqlite3_bind_text(insert, 5, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, timings.constData(), int(timings.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    // Both statements are finalized before the close, which would otherwise be refused.
    sqlite3_finalize(remove);
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

void endToEnd(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state) {
        const PrepareSegmentsResult result = test::waitFor(setup.repo.prepareSegments(setup.episodeId));
        // A short or empty result aborts the program, so a failed preparation is not reported as a
        // quick one.
        if (result.segmentCount != segmentCount)
            std::abort();
    }
}

// The client call without the repository or the database; what endToEnd takes beyond this is
// roughly the cost of building and storing the rows.
void fetchOnly(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state)
        test::waitFor(setup.client.transcribeYoutubeCaptions(QStringLiteral("https://youtu.be/dQw4w9WgXcQ")));
}

void stageParse(benchmark::State& state)
{
    // DoNotOptimize keeps the compiler from dropping work whose result is unused. Freeing the
    // parsed document is part of the timing too.
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(answer()));
}

void stageRead(benchmark::State& state)
{
    // Parsed once outside the loop, so only the reading into a TranscribeResult is timed.
    const auto json = nlohmann::ordered_json::parse(answer());
    for (auto _ : state)
        benchmark::DoNotOptimize(TranscribeResult::fromJson(json));
}

void stageRows(benchmark::State& state)
{
    const TranscribeResult captions = TranscribeResult::fromJson(nlohmann::ordered_json::parse(answer()));
    // The episode id can be a plain 1 because these rows are never stored.
    for (auto _ : state)
        benchmark::DoNotOptimize(PodcastRepository::segmentRows(1, captions));
}

// Each iteration replaces the segments of the same episode, so after the first one there are
// already rows in place.
void stageStore(benchmark::State& state)
{
    Setup setup;
    const TranscribeResult captions = TranscribeResult::fromJson(nlohmann::ordered_json::parse(answer()));
    const QList<SegmentPatch> rows = PodcastRepository::segmentRows(setup.episodeId, captions);
    for (auto _ : state)
        test::waitFor(setup.repo._replaceSegments(setup.episodeId, rows));
}

} // namespace

BENCHMARK(stageParse)->Unit(benchmark::kMillisecond);
BENCHMARK(stageRead)->Unit(benchmark::kMillisecond);
BENCHMARK(stageRows)->Unit(benchmark::kMillisecond);
BENCHMARK(stageStore)->Unit(benchmark::kMillisecond);
BENCHMARK(fetchOnly)->Unit(benchmark::kMillisecond);
// The three compared in full run for at least two seconds each to steady their figures; the stages
// above keep the library's default.
BENCHMARK(rawInsert)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(fromArrival)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(endToEnd)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Builds the answer up front, so that stageParse, which calls it inside its loop, doesn't time
    // its construction.
    answer();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
