/*
 * Checks against real SQLite files how takes and review practices become rows of words to review,
 * and how an older file is filled with them when it is opened. A take is saved through
 * PodcastRepository, which stores the attempt and the review rows it causes together;
 * WordReviewRepository then reads the due words and records practices on the same database. Raw
 * SQLite connections build the old file, read its version or drop a table. Review days are passed
 * in as arguments, so a test can walk weeks ahead, while an attempt keeps the day it was saved.
 */
#include "core/util/app_exception.h"
#include "data/progress/study_progress_service.h"
#include "data/repositories/podcast_repository.h"
#include "data/repositories/word_review_repository.h"
#include "data/review/word_review_store.h"
#include "support/scripted_server.h"
#include "support/test_support.h"

#include <QtTest>

#include <SQLiteCpp/Database.h>

using namespace kestrune;

namespace {

// 2026-02-01 00:00 UTC.
constexpr int64_t dayZero = 1769904000;
// The same date as dayZero. Attempts are written from the one and due days are counted from the
// other, so the two have to change together.
const QDate firstDay(2026, 2, 1);

// Members are initialised in the order they are declared: the folder before the path in it, the
// server before the client that needs its URL, the database before the two repositories.
// Destruction runs backwards, so the database is closed before its folder goes.
struct Fixture {
    test::TestFolder folder;
    test::ScriptedServer server;
    QString path = folder.filePath(QStringLiteral("kestrune.sqlite"));
    AppDatabase db{path};
    BackendClient client{server.baseUrl()};
    PodcastRepository repo{db, client, folder.platform().paths};
    WordReviewRepository review{db};

    // Segments start every 3000 ms and last 2900, so index 1 runs from 3000 to 5900 and neighbours
    // never overlap. Returns the new row's id, which saveAttempt takes.
    qint64 addSegment(qint64 episodeId, qint64 index, const QString& text)
    {
        SegmentPatch p;
        p.episodeId = episodeId;
        p.segmentIndex = index;
        p.startMs = index * 3000;
        p.endMs = index * 3000 + 2900;
        p.referenceText = text;
        return test::waitFor(db.insert<Segments>(p));
    }
    qint64 addEpisode()
    {
        EpisodePatch p;
        p.guid = p.audioUrl = QStringLiteral("https://youtu.be/dQw4w9WgXcQ");
        p.title = QStringLiteral("Talk");
        p.fromYoutube = true;
        return test::waitFor(db.insert<Episodes>(p));
    }
    // Takes the day from the stored row instead of asking the clock again, so a run that passes
    // midnight still compares with the day the attempt really got. The attempt must exist, as the
    // row is dereferenced at once.
    QDate attemptDay(qint64 attemptId)
    {
        const auto row = test::waitFor(db.getSingleOrNull(Select<SegmentAttempts>().where(SegmentAttempts::id.eq(attemptId))));
        return WordReviewRules::dayOf(row->createdAt);
    }
    // The newest attempt is the one with the highest id, not the latest time. At least one attempt
    // must have been saved.
    qint64 lastAttemptId()
    {
        return test::waitFor(db.get(Select<SegmentAttempts>().orderBy({SegmentAttempts::id.desc()}).limit(1)))[0].id;
    }
};

// Returns a reference into the list passed in, so that list must outlive the result and not be
// reassigned while it is used. The word has to be in its folded form, such as "thorough" for
// "Thorough,". A missing word ends the whole run through qFatal, because there would be nothing to
// return.
const DueReviewWord& findWord(const QList<DueReviewWord>& due, const QString& word)
{
    const auto found = std::find_if(due.begin(), due.end(), [&](const DueReviewWord& w) { return w.state.word == word; });
    if (found == due.end())
        qFatal("%s is not due", qPrintable(word));
    return *found;
}

// The overall scores are the same in each take, so two saved attempts differ in their words alone.
AssessResult take(QList<WordAssessment> words)
{
    AssessResult r;
    r.pronunciationScore = 70;
    r.fluencyScore = 70;
    r.accuracyScore = 70;
    r.words = std::move(words);
    return r;
}

// A file as the previous schema version left it, holding the attempts below, in this order
// (ids 1 to 13). Segment 99 is gone; the episode's segments are 1 and 2.
void writeVersionThreeFile(const QString& path)
{
    {
        // Opening the file lays down the current tables. Waiting for a query makes sure that has
        // happened, and the end of the block closes this connection before the raw one starts to
        // change the file.
        AppDatabase current(path);
        test::waitFor(current.get(Select<AppSettings>()));
    }
    SQLite::Database raw(path.toStdString(), SQLite::OPEN_READWRITE);
    // Without the table and with the lower version number, the next AppDatabase to open the file
    // has to run its upgrade. The other tables keep their current form.
    raw.exec("DROP TABLE \"review_words\"; PRAGMA user_version = 3;");
    // On empty tables these rows get episode id 1 and segment ids 1 and 2, the numbers the
    // attempts below refer to.
    raw.exec(R"(INSERT INTO episodes (guid, title, audio_url, from_youtube) VALUES ('g', 'Talk', 'u', 1);
                INSERT INTO segments (episode_id, segment_index, start_ms, end_ms, reference_text)
                  VALUES (1, 0, 0, 2900, 'Walk through it, please.'), (1, 1, 3000, 5900, 'Think it through.');)");
    struct Stored {
        int64_t segment;
        int64_t secondsAfterDayZero;
        const char* words; // nullptr: NULL
    };
    // A row's position gives its id, and the expected clips name ids 3, 8, 10 and 12, so a new
    // entry belongs at the end. Attempts 5, 6, 7 and 11 yield no words: broken JSON, a number as
    // the word, NULL and an empty list. Attempts 9 and 10 share one second, which leaves the id to
    // decide their order.
    const Stored attempts[] = {
        {1, 36000, R"([{"word":"Walk","accuracy":90.0,"offset_ms":0,"duration_ms":400},{"word":"through","accuracy":40.0,"offset_ms":500,"duration_ms":300},{"word":"it,","accuracy":80.0,"offset_ms":800,"duration_ms":100},{"word":"please.","accuracy":30.0,"offset_ms":900,"duration_ms":500}])"},
        {2, 2 * 86400, R"([ {"word": "Think", "accuracy": 50.0, "offset_ms": 0, "duration_ms": 350},
                         {"word": "it", "accuracy": 90, "offset_ms": 400, "duration_ms": 100},
                         {"word": "through.", "accuracy": 70.0, "offset_ms": 900, "duration_ms": 250} ])"},
        {1, 3 * 86400, R"([{"word":"Walk","accuracy":95.0,"offset_ms":0,"duration_ms":400},{"word":"through","accuracy":60.0,"offset_ms":450,"duration_ms":280},{"word":"it,","accuracy":85,"offset_ms":800,"duration_ms":100},{"word":"please.","accuracy":88.0,"offset_ms":900,"duration_ms":500},{"word":"through","accuracy":75.0,"offset_ms":1500,"duration_ms":200}])"},
        {99, 3 * 86400 + 60, R"([{"word":"Orphan","accuracy":10.0,"offset_ms":0,"duration_ms":300}])"},
        {2, 4 * 86400, "not json at all"},
        {2, 5 * 86400, R"([{"word":5,"accuracy":10.0,"offset_ms":null,"duration_ms":null}])"},
        {1, 6 * 86400, nullptr},
        {2, 6 * 86400 + 3600, R"([{"word":"\u201cThink\u201d,","accuracy":20.0,"offset_ms":null,"duration_ms":null}])"},
        {1, 7 * 86400, R"([{"word":"Please","accuracy":20.0,"offset_ms":900,"duration_ms":450}])"},
        {1, 7 * 86400, R"([{"word":"please","accuracy":90.0,"offset_ms":950,"duration_ms":420}])"},
        {2, 8 * 86400, "[]"},
        {2, 8 * 86400 + 60, "[{\"word\":\"Caf\xC3\xA9\",\"accuracy\":31.5,\"offset_ms\":1200,\"duration_ms\":400}]"},
        // Stored last, made on day 0 an hour after the first: it counts in its own time.
        {1, 36000 + 3600, R"([{"word":"through","accuracy":95.0,"offset_ms":10,"duration_ms":300}])"},
    };
    SQLite::Statement insert(raw, "INSERT INTO segment_attempts (segment_id, pronunciation_score, fluency_score, words_json, "
                                  "created_at) VALUES (?, 70, 70, ?, ?)");
    for (const Stored& a : attempts) {
        insert.bind(1, a.segment);
        // SQLite keeps bound values across reset(), so NULL has to be bound explicitly; otherwise
        // attempt 7 would repeat the words of attempt 6.
        if (a.words)
            insert.bind(2, a.words);
        else
            insert.bind(2);
        insert.bind(3, dayZero + a.secondsAfterDayZero);
        insert.exec();
        // A statement that has run must be reset before it can take new values.
        insert.reset();
    }
}

} // namespace

class TestWordReviewRepository : public QObject {
    Q_OBJECT

private slots:
    void migrationFillsTheReview_data();
    void migrationFillsTheReview();
    void takesAndPracticesMoveWords();
    void practisedWordGoesIn();
    void reviewIsStoredWithItsAttemptOrNotAtAll();
};

// Expected values come from replaying the attempts by time and then by id. The word "through"
// meets 40 on day 0, 95 an hour later, 70 on day 2 and the worse of 60 and 75 on day 3, so its
// trend is 40,95,70,60. Its due day stays 1, since takes after the miss do not postpone it.
void TestWordReviewRepository::migrationFillsTheReview_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("inReview");
    QTest::addColumn<int>("dueDay"); // days after day zero
    QTest::addColumn<double>("lastScore");
    QTest::addColumn<int>("missed");
    QTest::addColumn<QString>("trend");
    QTest::addColumn<qint64>("attemptId");
    QTest::addColumn<qint64>("offsetMs"); // -1: none
    QTest::addColumn<QString>("sentence");

    // Missed on day 0; later scores do not take it out; retakes of its own segment (13, then 3,
    // where it is said twice and the worse counts) move its clip, one of another segment (2)
    // does not.
    QTest::newRow("through") << "through" << true << 1 << 60.0 << 1 << "40,95,70,60" << qint64(3) << qint64(450)
                             << "Walk through it, please.";
    // Missed on day 0 and again on day 7 while overdue; the same second's later attempt wins.
    QTest::newRow("please") << "please" << true << 1 << 90.0 << 2 << "30,88,20,90" << qint64(10) << qint64(950)
                            << "Walk through it, please.";
    // Missed on day 2, then on day 6 in curly quotes written as JSON escapes; no timing then.
    QTest::newRow("think") << "think" << true << 3 << 20.0 << 2 << "50,20" << qint64(8) << qint64(-1) << "Think it through.";
    // Not ASCII, as stored.
    QTest::newRow("caf\u00e9") << QString::fromUtf8("caf\u00e9") << true << 9 << 31.5 << 1 << "31.5" << qint64(12)
                               << qint64(1200) << "Think it through.";
    // In the rows with false, the values after it are fillers: the test returns before it compares
    // them. The scores of "walk" are 90 and 95, those of "it" 80, 90 and 85, none of them low
    // enough to be a miss.
    QTest::newRow("never missed") << "walk" << false << 0 << 0.0 << 0 << "" << qint64(0) << qint64(0) << "";
    QTest::newRow("amber only") << "it" << false << 0 << 0.0 << 0 << "" << qint64(0) << qint64(0) << "";
    QTest::newRow("segment gone") << "orphan" << false << 0 << 0.0 << 0 << "" << qint64(0) << qint64(0) << "";
}

// Runs once for each data row and builds a new old-version file each time, so each row goes
// through the full upgrade.
void TestWordReviewRepository::migrationFillsTheReview()
{
    QFETCH(QString, word);
    QFETCH(bool, inReview);
    QFETCH(int, dueDay);
    QFETCH(double, lastScore);
    QFETCH(int, missed);
    QFETCH(QString, trend);
    QFETCH(qint64, attemptId);
    QFETCH(qint64, offsetMs);
    QFETCH(QString, sentence);

    test::TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("kestrune.sqlite"));
    writeVersionThreeFile(path);
    AppDatabase db(path);
    // The unreadable attempts neither stop the file from opening nor are changed.
    QCOMPARE(test::waitFor(db.get(Select<SegmentAttempts>())).size(), 13);
    {
        // A second, read-only connection reads the version from the file itself, while the
        // upgraded database is still open.
        SQLite::Database raw(path.toStdString(), SQLite::OPEN_READONLY);
        QCOMPARE(raw.execAndGet("PRAGMA user_version;").getInt(), AppDatabase::schemaVersion);
    }
    const auto rows = test::waitFor(db.get(Select<ReviewWords>()));
    // The total is the same for each data row: through, please, think and café. A word wrongly
    // taken from an unreadable or orphaned attempt would fail them all.
    QCOMPARE(rows.size(), 4);
    const auto row = test::waitFor(db.getSingleOrNull(Select<ReviewWords>().where(ReviewWords::word.eq(word))));
    QCOMPARE(row.has_value(), inReview);
    if (!inReview)
        return;
    // Takes never raise a word's box or count as practice, so replaying them leaves box 1 and no
    // practices.
    QCOMPARE(row->box, qint64(1));
    QCOMPARE(row->dueDay, std::optional<QString>(WordReviewRules::dayKey(firstDay.addDays(dueDay))));
    QCOMPARE(row->lastScore, lastScore);
    QCOMPARE(row->timesMissed, qint64(missed));
    QCOMPARE(row->timesPractised, qint64(0));
    // The trend is compared after WordReviewStore has decoded the row, which tests its reading of
    // the stored scores too.
    QList<double> scores;
    for (const QString& score : trend.split(QLatin1Char(',')))
        scores << score.toDouble();
    QCOMPARE(WordReviewStore::fromRow(*row).recentScores, scores);
    QCOMPARE(row->attemptId, attemptId);
    QCOMPARE(row->episodeId, qint64(1));
    // Attempt 8 stored null timings, so the offset of "think" has to come out as no value and not
    // as 0.
    QCOMPARE(row->offsetMs, offsetMs < 0 ? std::nullopt : std::optional<qint64>(offsetMs));
    QCOMPARE(row->sentence, sentence);
}

// Follows "thorough" from its first miss through the boxes to mastered and back in again. Each
// step relies on what the one before it stored, and due is a snapshot that has to be fetched again
// after each write.
void TestWordReviewRepository::takesAndPracticesMoveWords()
{
    Fixture f;
    const qint64 episode = f.addEpisode();
    const qint64 seg0 = f.addSegment(episode, 0, QStringLiteral("Rather thorough work."));
    const qint64 seg1 = f.addSegment(episode, 1, QStringLiteral("Thorough, they said."));

    // The scores 35 and 52 are below 55 and count as misses; 88 does not, so "rather" never enters
    // the review.
    test::waitFor(f.repo.saveAttempt(take({{QStringLiteral("Rather"), 88, 0, 400, {}},
                                           {QStringLiteral("thorough"), 35, 450, 500, {}},
                                           {QStringLiteral("work."), 52, 1000, 300, {}}}),
                                     seg0));
    const qint64 first = f.lastAttemptId();
    const QDate day = f.attemptDay(first);

    // Nothing is due on the day of the take; both misses are due the next day.
    QCOMPARE(test::waitFor(f.review.summary(day)), (WordReviewSummary{0, 2, 0, day.addDays(1)}));
    QVERIFY(test::waitFor(f.review.dueWords(day)).isEmpty());
    auto due = test::waitFor(f.review.dueWords(day.addDays(1)));
    QCOMPARE(due.size(), 2);
    QCOMPARE(due[0].state.word, QStringLiteral("thorough")); // the weaker first
    QCOMPARE(due[0].state.sentence, QStringLiteral("Rather thorough work."));
    // The offset and duration come from the word's own timing in the take, and the ids say which
    // recording they belong to.
    QCOMPARE(due[0].state.clip, (ReviewClip{first, seg0, episode, 0, 450, 500}));
    QVERIFY(due[0].clipInRecording);
    QCOMPARE(due[1].state.word, QStringLiteral("work"));

    // Another segment's take says it well: the clip stays, and so does the recording it is in.
    test::waitFor(f.repo.saveAttempt(take({{QStringLiteral("Thorough,"), 91, 0, 520, {}}}), seg1));
    // The word is still listed for the same day after its 91: a good take joins the trend but
    // moves neither the box nor the due day.
    due = test::waitFor(f.review.dueWords(day.addDays(1)));
    QCOMPARE(findWord(due, QStringLiteral("thorough")).state.clip.attemptId, first);
    QCOMPARE(findWord(due, QStringLiteral("thorough")).state.recentScores, (QList<double>{35, 91}));
    QVERIFY(findWord(due, QStringLiteral("thorough")).clipInRecording);
    // A retake of the first segment without the word replaces the recording the clip was in.
    test::waitFor(f.repo.saveAttempt(take({{QStringLiteral("Rather"), 90, 0, 400, {}}}), seg0));
    due = test::waitFor(f.review.dueWords(day.addDays(1)));
    QCOMPARE(findWord(due, QStringLiteral("thorough")).state.clip.attemptId, first);
    // The clip's 450 ms offset was measured in the first recording. With that replaced, the clip
    // keeps its place but is flagged as no longer playable from the segment's recording.
    QVERIFY(!findWord(due, QStringLiteral("thorough")).clipInRecording);

    // Practised in the review: green moves it up a box, the rest back to box 1.
    const QDate practiceDay = day.addDays(1);
    // The word is folded before the lookup, so "Thorough!" finds "thorough". A score of 85 or more
    // is green, and box 2 waits two days.
    auto state = test::waitFor(f.review.recordPractice(QStringLiteral("Thorough!"), 90, practiceDay));
    QCOMPARE(state.box, 2);
    QCOMPARE(state.dueDay, std::optional<QDate>(practiceDay.addDays(2)));
    QCOMPARE(state.timesPractised, 1);
    state = test::waitFor(f.review.recordPractice(QStringLiteral("work"), 60, practiceDay));
    QCOMPARE(state.box, 1);
    QCOMPARE(state.dueDay, std::optional<QDate>(practiceDay.addDays(1)));
    QCOMPARE(test::waitFor(f.review.summary(practiceDay)), (WordReviewSummary{0, 2, 0, practiceDay.addDays(1)}));
    // Reads the row itself, since the state returned by recordPractice would not show a change
    // that was never stored.
    const auto stored = test::waitFor(f.db.getSingleOrNull(Select<ReviewWords>().where(ReviewWords::word.eq(QStringLiteral("thorough")))));
    QCOMPARE(stored->box, qint64(2));
    QCOMPARE(stored->dueDay, std::optional<QString>(WordReviewRules::dayKey(practiceDay.addDays(2))));

    // Up through the boxes to mastered: out of the review, counted as mastered.
    QDate on = practiceDay.addDays(2);
    // Each practice falls exactly on the due day. Counted from practiceDay, box 3 is reached on
    // day 2 and due on day 6, box 4 is due on day 14 and box 5 on day 30. No word is mastered
    // inside the loop, so the due day is there to read.
    for (int box = 3; box <= 5; ++box) {
        state = test::waitFor(f.review.recordPractice(QStringLiteral("thorough"), 95, on));
        QCOMPARE(state.box, box);
        on = *state.dueDay;
    }
    // A green practice in box 5 has no further box to go to: it clears the due day, which makes
    // the word mastered.
    state = test::waitFor(f.review.recordPractice(QStringLiteral("thorough"), 95, on));
    QVERIFY(state.mastered());
    // By now "work" has been overdue for weeks. It is the one word due and the one left in the
    // review, and the earliest due day reported lies in the past.
    QCOMPARE(test::waitFor(f.review.summary(on)), (WordReviewSummary{1, 1, 1, practiceDay.addDays(1)}));
    QCOMPARE(test::waitFor(f.review.wordsInReview()).size(), 1);
    // A mastered word and one that was never in the review are refused alike.
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(f.review.recordPractice(QStringLiteral("thorough"), 95, on)));
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(f.review.recordPractice(QStringLiteral("never"), 95, on)));

    // A later take that misses it brings it back.
    test::waitFor(f.repo.saveAttempt(take({{QStringLiteral("thorough"), 20, 300, 450, {}}}), seg1));
    const qint64 back = f.lastAttemptId();
    // The new take bears the day it was saved, not the later days given to recordPractice. The
    // word is therefore due the day after the take and shows up in the list for on.
    QCOMPARE(test::waitFor(f.review.dueWords(f.attemptDay(back))).size(), 0);
    due = test::waitFor(f.review.dueWords(on));
    QCOMPARE(due.size(), 2);
    const DueReviewWord& returned = findWord(due, QStringLiteral("thorough"));
    QCOMPARE(returned.state.box, 1);
    QCOMPARE(returned.state.dueDay, std::optional<QDate>(f.attemptDay(back).addDays(1)));
    QCOMPARE(returned.state.timesMissed, 2);
    QCOMPARE(returned.state.clip, (ReviewClip{back, seg1, episode, 1, 300, 450}));
    QVERIFY(returned.clipInRecording);
}

// Covers the other way in: a word practised by itself after a sentence take in which nothing was
// missed, as 90 and 70 are both at least 55.
void TestWordReviewRepository::practisedWordGoesIn()
{
    Fixture f;
    const qint64 episode = f.addEpisode();
    const qint64 seg = f.addSegment(episode, 0, QStringLiteral("Hello world."));
    test::waitFor(f.repo.saveAttempt(take({{QStringLiteral("Hello"), 90, 120, 300, {}}, {QStringLiteral("world"), 70, 500, 400, {}}}), seg));
    QCOMPARE(test::waitFor(f.db.get(Select<ReviewWords>())).size(), 0);

    // Said alone and missed: in the review, its clip the word's place in the sentence take.
    test::waitFor(f.repo.saveWordPractice(seg, 1, WordAssessment{QStringLiteral("World"), 30, 0, 700, {}}));
    const auto rows = test::waitFor(f.db.get(Select<ReviewWords>()));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].word, QStringLiteral("world"));
    QCOMPARE(rows[0].lastScore, 30.0);
    QCOMPARE(rows[0].attemptId, f.lastAttemptId());
    // The clip keeps the 500 and 400 ms of the sentence take. The practice's own timing, 0 and
    // 700, belongs to a different recording and would cut the wrong piece.
    QCOMPARE(rows[0].offsetMs, std::optional<qint64>(500));
    QCOMPARE(rows[0].durationMs, std::optional<qint64>(400));
    QCOMPARE(rows[0].timesMissed, qint64(1));
}

// The callback writes the attempt through the session that commitSessionScore hands it, so the
// attempt, its review rows and the day's statistics stand or fall together.
void TestWordReviewRepository::reviewIsStoredWithItsAttemptOrNotAtAll()
{
    Fixture f;
    const qint64 episode = f.addEpisode();
    const qint64 seg = f.addSegment(episode, 0, QStringLiteral("Hello world."));
    auto clock = std::make_shared<test::FakeClock>();
    StudyProgressService progress(f.db, clock, nullptr);
    const AssessResult result = take({{QStringLiteral("world"), 10, 500, 400, {}}});

    // Saves once with the table in place, which proves the path works and gives the counts that
    // the failing call must leave unchanged. The lambda may capture by reference because waitFor
    // blocks until it has run.
    test::waitFor(progress.commitSessionScore(70, [&](SqlSession& s) { PodcastRepository::insertAttempt(s, result, seg); }));
    QCOMPARE(test::waitFor(f.db.get(Select<ReviewWords>())).size(), 1);

    // The review cannot be written: the attempt and the day's statistics are not either.
    {
        SQLite::Database raw(f.path.toStdString(), SQLite::OPEN_READWRITE);
        raw.exec("DROP TABLE \"review_words\";");
    }
    QVERIFY_THROWS_EXCEPTION(std::exception, test::waitFor(progress.commitSessionScore(
                                                 70, [&](SqlSession& s) { PodcastRepository::insertAttempt(s, result, seg); })));
    // Had the failed call left anything behind, there would be a second attempt or a session count
    // of 2.
    QCOMPARE(test::waitFor(f.db.get(Select<SegmentAttempts>())).size(), 1);
    QCOMPARE(test::waitFor(f.db.get(Select<DailyStudyStats>()))[0].sessionCount, qint64(1));
}

QTEST_GUILESS_MAIN(TestWordReviewRepository)
#include "tst_word_review_repository.moc"
