#include "data/db/app_database.h"
#include "support/test_support.h"

#include <QCoroTimer>
#include <QtTest>

#include <SQLiteCpp/Database.h>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// Opens the file read-only, so it cannot create a missing one: SQLite reports an error instead.
// Call it after AppDatabase has run a query, because the file does not exist before that.
int storedVersion(const QString& path)
{
    SQLite::Database raw(path.toStdString(), SQLite::OPEN_READONLY);
    return raw.execAndGet("PRAGMA user_version;").getInt();
}

// Leaves out SQLite's own tables, such as sqlite_sequence, which AUTOINCREMENT brings along.
// Ordering by rowid lists the tables of a fresh file as they were created.
QStringList tableNames(const QString& path)
{
    SQLite::Database raw(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(raw, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    QStringList names;
    while (q.executeStep())
        names << QString::fromStdString(q.getColumn(0).getString());
    return names;
}

QStringList columnNames(const QString& path, const QString& table)
{
    SQLite::Database raw(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(raw, "SELECT name FROM pragma_table_info(?)");
    q.bind(1, table.toStdString());
    QStringList names;
    while (q.executeStep())
        names << QString::fromStdString(q.getColumn(0).getString());
    return names;
}

// Fills the required columns, so a test can insert the result directly or change the one field it
// is about. Guid and audio URL are the same on every call, and tests insert several of these rows,
// so the table must not demand unique values there.
EpisodePatch episode(const QString& title)
{
    EpisodePatch p;
    p.guid = QStringLiteral("https://www.youtube.com/watch?v=abc");
    p.title = title;
    p.audioUrl = QStringLiteral("https://www.youtube.com/watch?v=abc");
    p.fromYoutube = true;
    return p;
}

bool isSchemaStatement(const QString& sql)
{
    const QString s = sql.toUpper();
    return s.contains(QStringLiteral("CREATE ")) || s.contains(QStringLiteral("ALTER ")) || s.contains(QStringLiteral("USER_VERSION ="));
}

} // namespace

class TestAppDatabase : public QObject {
    Q_OBJECT

private slots:
    void freshFileHasCurrentSchemaAndDefaults();
    void versionOneFileGainsWordTimings();
    void versionTwoFileKeepsItsAttempts();
    void storedVersionsOpen_data();
    void storedVersionsOpen();
    void insertRefusesMissingRequiredField_data();
    void insertRefusesMissingRequiredField();
    void selectsFilterOrderAndLimit();
    void failedStatementRollsTransactionBack();
    void transactionHoldsOtherWorkUntilItEnds();
    void watchersSeeCommittedWritesToTheirTables();
    void openFailureKeepsFailing();
};

void TestAppDatabase::freshFileHasCurrentSchemaAndDefaults()
{
    test::TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("kestrune.sqlite"));
    AppDatabase db(path);
    QVERIFY(!QFile::exists(path)); // nothing opens before the first query

    // The first query: it creates the file and the schema before it inserts, and returns the new
    // row's id.
    const qint64 episodeId = test::waitFor(db.insert<Episodes>(episode(QStringLiteral("First"))));
    // The literal 4 pins the version, so raising schemaVersion makes this test fail until the
    // expectations here are brought into line.
    QCOMPARE(storedVersion(path), 4);
    // Compares the whole list in order, so an added, missing or reordered table fails.
    QCOMPARE(tableNames(path), (QStringList{"podcast_feeds", "episodes", "segments", "segment_attempts", "daily_study_stats",
                                            "app_settings", "review_words"}));
    QVERIFY(columnNames(path, QStringLiteral("segments")).contains(QStringLiteral("word_timings_json")));
    QVERIFY(columnNames(path, QStringLiteral("segment_attempts")).contains(QStringLiteral("accuracy_score")));

    // Column defaults: from_youtube false, session_count 1, created_at the current second.
    EpisodePatch plain = episode(QStringLiteral("Plain"));
    // A default-made Value means that the field is absent. The column is left out of the INSERT
    // and gets its default, replacing the true that episode() had set.
    plain.fromYoutube = Value<bool>();
    const qint64 plainId = test::waitFor(db.insert<Episodes>(plain));
    auto stored = test::waitFor(db.getSingleOrNull(Select<Episodes>().where(Episodes::id.eq(plainId))));
    QVERIFY(stored);
    QCOMPARE(stored->fromYoutube, false);
    QCOMPARE(stored->feedId, std::nullopt);
    QCOMPARE(stored->published, std::nullopt);

    // The empty braces leave sessionCount absent, so the stored 1 can come only from the column
    // default.
    test::waitFor(db.insert<DailyStudyStats>(DailyStudyStatPatch{QStringLiteral("2026-01-02"), 80.0, {}}));
    auto stat = test::waitFor(db.getSingleOrNull(Select<DailyStudyStats>()));
    QCOMPARE(stat->sessionCount, 1);

    SegmentPatch segment;
    segment.episodeId = episodeId;
    segment.segmentIndex = 0;
    segment.startMs = 0;
    segment.endMs = 1500;
    segment.referenceText = QStringLiteral("Hello there.");
    const qint64 segmentId = test::waitFor(db.insert<Segments>(segment));

    // Both inserts are bracketed by clock readings. Whole seconds are used because created_at has
    // no finer resolution; with milliseconds, a stored time could seem to lie before the insert.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    SegmentAttemptPatch attempt;
    attempt.segmentId = segmentId;
    attempt.pronunciationScore = std::optional<double>(85.0);
    test::waitFor(db.insert<SegmentAttempts>(attempt));
    test::waitFor(db.insert<SegmentAttempts>(attempt));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const auto attempts = test::waitFor(db.get(Select<SegmentAttempts>().orderBy({SegmentAttempts::id.asc()})));
    QCOMPARE(attempts.size(), 2);
    for (const auto& a : attempts) {
        QVERIFY(a.createdAt.toSecsSinceEpoch() >= before && a.createdAt.toSecsSinceEpoch() <= after);
        QCOMPARE(a.fluencyScore, std::nullopt);
        QCOMPARE(a.pronunciationScore, std::optional<double>(85.0));
    }
    // The two inserts may fall on either side of a change of second. Their times must be equal
    // only if the whole bracket lies within one second.
    if (before == after)
        QCOMPARE(attempts[0].createdAt, attempts[1].createdAt);

    // No enforcement: an episode goes while its segments still refer to it.
    QCOMPARE(test::waitFor(db.remove<Episodes>(Episodes::id.eq(episodeId))), 1);
    QCOMPARE(test::waitFor(db.get(Select<Segments>())).size(), 1);
}

void TestAppDatabase::versionOneFileGainsWordTimings()
{
    test::TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("kestrune.sqlite"));
    {
        // The raw connection lives in its own block, so it is closed before AppDatabase opens the
        // same file.
        SQLite::Database raw(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A version 1 file has only these two tables, and its segments lack word_timings_json. The
        // rows inserted here have to survive the upgrade unchanged.
        raw.exec(R"(CREATE TABLE "episodes" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "feed_id" INTEGER NULL,
                    "guid" TEXT NOT NULL, "title" TEXT NOT NULL, "audio_url" TEXT NOT NULL, "local_path" TEXT NULL,
                    "duration_ms" INTEGER NULL, "from_youtube" INTEGER NOT NULL DEFAULT 0, "description" TEXT NULL,
                    "published" INTEGER NULL);
                  CREATE TABLE "segments" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "episode_id" INTEGER NOT NULL,
                    "segment_index" INTEGER NOT NULL, "start_ms" INTEGER NOT NULL, "end_ms" INTEGER NOT NULL,
                    "reference_text" TEXT NOT NULL);
                  INSERT INTO episodes (guid, title, audio_url, from_youtube) VALUES ('g', 'Old talk', 'u', 1);
                  INSERT INTO segments (episode_id, segment_index, start_ms, end_ms, reference_text)
                    VALUES (1, 0, 100, 2200, 'Kept as it was.'), (1, 1, 2200, 4000, 'Second line.');
                  PRAGMA user_version = 1;)");
    }
    AppDatabase db(path);
    const auto segments = test::waitFor(db.get(Select<Segments>().orderBy({Segments::segmentIndex.asc()})));
    // The version is read after the query above, since that query opens the file and upgrades it.
    QCOMPARE(storedVersion(path), AppDatabase::schemaVersion);
    QCOMPARE(segments.size(), 2);
    // The whole row is compared: id 1, episode 1, index 0, from 100 to 2200 ms, with the old text.
    // The added column has no value for old rows and reads as nullopt.
    QCOMPARE(segments[0], (Segment{1, 1, 0, 100, 2200, QStringLiteral("Kept as it was."), std::nullopt}));
    QCOMPARE(segments[1].referenceText, QStringLiteral("Second line."));
    QCOMPARE(segments[1].wordTimingsJson, std::nullopt);
    const auto episodes = test::waitFor(db.get(Select<Episodes>()));
    QCOMPARE(episodes.size(), 1);
    QCOMPARE(episodes[0].title, QStringLiteral("Old talk"));
    QCOMPARE(episodes[0].fromYoutube, true);
}

void TestAppDatabase::versionTwoFileKeepsItsAttempts()
{
    test::TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("kestrune.sqlite"));
    {
        // Lets the present code create every table. The next block then takes only
        // segment_attempts and the version number back, which saves writing out the rest of the
        // old schema.
        AppDatabase current(path);
        test::waitFor(current.insert<AppSettings>(AppSettingPatch{QStringLiteral("k"), QStringLiteral("v")}));
    }
    {
        // As version 2 left it: no accuracy column, one attempt.
        SQLite::Database raw(path.toStdString(), SQLite::OPEN_READWRITE);
        // The table is dropped and made again without accuracy_score. The attempt names segment 4,
        // which does not exist; the insert works because the table declares no foreign key.
        // Setting user_version to 2 is what makes the next open upgrade the file.
        raw.exec(R"(DROP TABLE "segment_attempts";
                    CREATE TABLE "segment_attempts" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
                      "segment_id" INTEGER NOT NULL, "pronunciation_score" REAL NULL, "fluency_score" REAL NULL,
                      "words_json" TEXT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)));
                    INSERT INTO segment_attempts (segment_id, pronunciation_score, fluency_score, words_json)
                      VALUES (4, 81.5, 70, '[]');
                    PRAGMA user_version = 2;)");
    }
    AppDatabase db(path);
    const auto attempts = test::waitFor(db.get(Select<SegmentAttempts>()));
    QCOMPARE(storedVersion(path), AppDatabase::schemaVersion);
    QCOMPARE(attempts.size(), 1);
    QCOMPARE(attempts[0].segmentId, qint64(4));
    QCOMPARE(attempts[0].pronunciationScore, std::optional<double>(81.5));
    // The old attempt keeps its scores, and the column added by the upgrade is empty for it.
    QCOMPARE(attempts[0].accuracyScore, std::nullopt);
    // The setting was written before the upgrade, so finding it shows that the other tables were
    // left alone.
    QCOMPARE(test::waitFor(db.get(Select<AppSettings>())).size(), 1);
}

void TestAppDatabase::storedVersionsOpen_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("refused");
    QTest::newRow("current version 4") << 4 << false;
    QTest::newRow("newer version 5") << 5 << true;
}

void TestAppDatabase::storedVersionsOpen()
{
    QFETCH(int, stored);
    test::TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("kestrune.sqlite"));
    {
        AppDatabase first(path);
        test::waitFor(first.insert<AppSettings>(AppSettingPatch{QStringLiteral("k"), QStringLiteral("v")}));
    }
    {
        SQLite::Database raw(path.toStdString(), SQLite::OPEN_READWRITE);
        raw.exec("PRAGMA user_version = " + std::to_string(stored) + ";");
    }
    AppDatabase db(path);
    QStringList statements;
    db.setStatementTrace([&](const QString& sql) { statements << sql; });
    QFETCH(bool, refused);
    if (refused) {
        // A later version's rows could be misread: the file is refused and left as it was.
        try {
            test::waitFor(db.get(Select<AppSettings>()));
            QFAIL("a later version's file was opened");
        } catch (const DataFileUnreadable& e) {
            QCOMPARE(e.kind(), DataFileUnreadable::Kind::Newer);
            QVERIFY2(e.sentence().contains(QStringLiteral("newer version")), qPrintable(e.sentence()));
        }
        for (const QString& sql : statements)
            QVERIFY2(!isSchemaStatement(sql), qPrintable(sql));
        QCOMPARE(storedVersion(path), stored);
        return;
    }
    const auto rows = test::waitFor(db.get(Select<AppSettings>()));
    QCOMPARE(rows.size(), 1);
    QVERIFY(!statements.isEmpty());
    QVERIFY(statements.first().contains(QStringLiteral("user_version")));
    for (const QString& sql : statements) {
        if (sql.toUpper().contains(QStringLiteral("CREATE ")) || sql.toUpper().contains(QStringLiteral("ALTER ")))
            QFAIL(qPrintable(QStringLiteral("schema statement on open: ") + sql));
    }
    const bool wroteVersion = std::any_of(statements.begin(), statements.end(), isSchemaStatement);
    QVERIFY(!wroteVersion);
    QCOMPARE(storedVersion(path), stored);
}

// The number picks a case of the switch, because insert is a template and its table type must be
// known at compile time. The field is the patch member's name, such as audioUrl, and not the
// column name audio_url, since that is what the error message contains.
void TestAppDatabase::insertRefusesMissingRequiredField_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<QString>("field");
    QTest::newRow("episode without title") << 0 << "title";
    QTest::newRow("episode without audio_url") << 1 << "audioUrl";
    QTest::newRow("segment without reference_text") << 2 << "referenceText";
    QTest::newRow("attempt without segment_id") << 3 << "segmentId";
    QTest::newRow("daily stat without avg_score") << 4 << "avgScore";
    QTest::newRow("setting without value") << 5 << "value";
}

void TestAppDatabase::insertRefusesMissingRequiredField()
{
    QFETCH(int, table);
    QFETCH(QString, field);
    test::TestFolder folder;
    AppDatabase db(folder.filePath(QStringLiteral("kestrune.sqlite")));
    QString message;
    qint64 rows = -1;
    try {
        switch (table) {
        case 0: {
            EpisodePatch p = episode(QString());
            // Removes the title altogether. An empty string would still be a given value, whereas
            // a default-made Value is an absent one.
            p.title = Value<QString>();
            test::waitFor(db.insert<Episodes>(p));
            break;
        }
        case 1: {
            EpisodePatch p = episode(QStringLiteral("t"));
            p.audioUrl = Value<QString>();
            test::waitFor(db.insert<Episodes>(p));
            break;
        }
        case 2:
            // The empty braces stand for absent fields. Here id, reference text and word timings
            // are absent, and only the text is required, so the refusal must name it.
            test::waitFor(db.insert<Segments>(SegmentPatch{{}, 1, 0, 0, 10, {}, {}}));
            break;
        case 3:
            test::waitFor(db.insert<SegmentAttempts>(SegmentAttemptPatch{{}, {}, std::optional<double>(50.0), {}, {}, {}}));
            break;
        case 4:
            test::waitFor(db.insert<DailyStudyStats>(DailyStudyStatPatch{QStringLiteral("2026-01-01"), {}, 2}));
            break;
        case 5:
            test::waitFor(db.insert<AppSettings>(AppSettingPatch{QStringLiteral("k"), {}}));
            break;
        }
        // Reached only if the insert did not throw; it ends the test there.
        QFAIL("insert was accepted");
    } catch (const DataValidationError& e) {
        message = QString::fromUtf8(e.what());
    }
    // The space after the field name makes it match as a whole word, not as the start of a longer
    // name.
    QVERIFY2(message.contains(QStringLiteral("required field ") + field + QLatin1Char(' ')), qPrintable(message));
    // Adds up the rows of the five tables the cases write to. The sum is 0 only if the refused
    // insert left nothing behind.
    const auto counts = test::waitFor(db.customSelect(QStringLiteral(
        "SELECT (SELECT COUNT(*) FROM episodes) + (SELECT COUNT(*) FROM segments) + (SELECT COUNT(*) FROM segment_attempts)"
        " + (SELECT COUNT(*) FROM daily_study_stats) + (SELECT COUNT(*) FROM app_settings)")));
    rows = std::get<qint64>(counts[0][0]);
    QCOMPARE(rows, 0);
}

void TestAppDatabase::selectsFilterOrderAndLimit()
{
    test::TestFolder folder;
    AppDatabase db(folder.filePath(QStringLiteral("kestrune.sqlite")));
    // Makes two episodes with four segments each. Segment i starts at i * 1000 ms, so "e2 s3" runs
    // from 3000 to 3900.
    for (int e = 1; e <= 2; ++e) {
        for (int i = 0; i < 4; ++i)
            test::waitFor(db.insert<Segments>(SegmentPatch{{}, e, i, i * 1000, i * 1000 + 900, QStringLiteral("e%1 s%2").arg(e).arg(i), {}}));
    }
    // Episode 2 with indexes 3, 0 and 2 leaves three rows. By descending start they are s3 (3000),
    // s2 (2000) and s0 (0), and the limit of 2 drops s0.
    const auto picked = test::waitFor(db.get(Select<Segments>()
                                                  .where(Segments::episodeId.eq(2) && Segments::segmentIndex.isIn({3, 0, 2}))
                                                  .orderBy({Segments::startMs.desc()})
                                                  .limit(2)));
    QCOMPARE(picked.size(), 2);
    QCOMPARE(picked[0].referenceText, QStringLiteral("e2 s3"));
    QCOMPARE(picked[1].referenceText, QStringLiteral("e2 s2"));
    // An empty list matches no row. It must not turn into a missing filter, which would return all
    // eight.
    QCOMPARE(test::waitFor(db.get(Select<Segments>().where(Segments::segmentIndex.isIn({})))).size(), 0);

    // Returns the number of changed rows: the four segments of episode 1.
    QCOMPARE(test::waitFor(db.update<Segments>(SegmentPatch{.wordTimingsJson = std::optional<QString>(QStringLiteral("[]"))},
                                                 Segments::episodeId.eq(1))),
             4);
    const auto one = test::waitFor(db.getSingleOrNull(Select<Segments>().where(Segments::episodeId.eq(1) && Segments::segmentIndex.eq(1))));
    QVERIFY(one);
    QCOMPARE(one->wordTimingsJson, std::optional<QString>(QStringLiteral("[]")));
    QCOMPARE(one->referenceText, QStringLiteral("e1 s1")); // absent columns keep their values

    // More than one match is an error and not a silent choice of the first: episode 1 has four
    // segments. No match at all gives nullopt.
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(db.getSingleOrNull(Select<Segments>().where(Segments::episodeId.eq(1)))));
    QCOMPARE(test::waitFor(db.getSingleOrNull(Select<Segments>().where(Segments::episodeId.eq(9)))), std::nullopt);
}

void TestAppDatabase::failedStatementRollsTransactionBack()
{
    test::TestFolder folder;
    AppDatabase db(folder.filePath(QStringLiteral("kestrune.sqlite")));
    // Committed before the transaction starts, so the key is there to collide with, and the value
    // "1" is what a rollback must restore.
    test::waitFor(db.insert<AppSettings>(AppSettingPatch{QStringLiteral("taken"), QStringLiteral("1")}));
    bool threw = false;
    try {
        // The first two statements succeed and the third throws out of the callback. That
        // exception makes the transaction roll back and then reaches the caller.
        test::waitFor(db.transaction([](SqlSession& s) {
            s.insert<Episodes>(episode(QStringLiteral("Lost")));
            s.update<AppSettings>(AppSettingPatch{.value = QStringLiteral("2")}, AppSettings::key.eq(QStringLiteral("taken")));
            // The primary key is taken: this statement fails.
            s.insert<AppSettings>(AppSettingPatch{QStringLiteral("taken"), QStringLiteral("3")});
        }));
    } catch (const std::exception&) {
        threw = true;
    }
    QVERIFY(threw);
    // Both earlier writes are undone: the episode is gone, and the setting reads "1" again instead
    // of "2".
    QCOMPARE(test::waitFor(db.get(Select<Episodes>())).size(), 0);
    const auto setting = test::waitFor(db.getSingleOrNull(Select<AppSettings>()));
    QCOMPARE(setting->value, QStringLiteral("1"));

    // The connection is usable afterwards, and a transaction that succeeds is kept.
    test::waitFor(db.transaction([](SqlSession& s) { s.insert<Episodes>(episode(QStringLiteral("Kept"))); }));
    // Exactly one row also shows that the lost episode was not committed along with the later
    // transaction.
    QCOMPARE(test::waitFor(db.get(Select<Episodes>())).size(), 1);
}

void TestAppDatabase::transactionHoldsOtherWorkUntilItEnds()
{
    test::TestFolder folder;
    AppDatabase db(folder.filePath(QStringLiteral("kestrune.sqlite")));
    QStringList order;

    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // named variable that outlives the task. Calling a temporary lambda here would leave the
    // resumed coroutine with dangling references.
    auto slowFailing = [&]() -> QCoro::Task<void> {
        try {
            co_await db.transaction([&](SqlSession& s) -> QCoro::Task<void> {
                s.insert<Episodes>(episode(QStringLiteral("Inside")));
                order << QStringLiteral("inside wrote");
                QTimer timer;
                timer.start(50ms);
                // Suspends the callback while its transaction is open. Control goes back to the
                // test, which gives the other coroutine the chance to ask for the database in
                // between.
                co_await timer;
                order << QStringLiteral("inside fails");
                throw StateError(QStringLiteral("abandoned"));
            });
        } catch (const StateError&) {
        }
    };
    auto outside = [&]() -> QCoro::Task<void> {
        order << QStringLiteral("outside asks");
        const auto seen = co_await db.get(Select<Episodes>());
        order << QStringLiteral("outside saw %1").arg(seen.size());
        co_await db.insert<Episodes>(episode(QStringLiteral("Outside")));
    };

    // A QCoro task starts running when it is called and returns at its first suspension. Both
    // tasks are therefore under way before either is waited for.
    auto first = slowFailing();
    auto second = outside();
    test::waitFor(std::move(first));
    test::waitFor(std::move(second));

    // The read is asked for during the transaction but answered after it has failed. It sees 0
    // rows; 1 would mean that it had read the uncommitted episode.
    QCOMPARE(order, (QStringList{"inside wrote", "outside asks", "inside fails", "outside saw 0"}));
    const auto rows = test::waitFor(db.get(Select<Episodes>()));
    // The outside insert must not join the open transaction, or the rollback would have removed it
    // as well.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].title, QStringLiteral("Outside"));
}

void TestAppDatabase::watchersSeeCommittedWritesToTheirTables()
{
    test::TestFolder folder;
    AppDatabase db(folder.filePath(QStringLiteral("kestrune.sqlite")));
    QObject context;
    QList<QStringList> deliveries;
    // Each delivery holds the complete result of the query, not just the changed rows. Collecting
    // the titles per delivery lets the test check both how many came and what each contained.
    db.watch(Select<Episodes>().orderBy({Episodes::id.desc()}), &context, [&](const QList<Episode>& rows) {
        QStringList titles;
        for (const auto& e : rows)
            titles << e.title;
        deliveries << titles;
    });
    // The first delivery comes without any write and shows the present content, here an empty
    // list. QTRY_COMPARE keeps the event loop running until the delivery has arrived.
    QTRY_COMPARE(deliveries.size(), 1);
    QCOMPARE(deliveries.last(), QStringList());

    const qint64 id = test::waitFor(db.insert<Episodes>(episode(QStringLiteral("One"))));
    QTRY_COMPARE(deliveries.size(), 2);
    QCOMPARE(deliveries.last(), QStringList{"One"});

    test::waitFor(db.insert<Episodes>(episode(QStringLiteral("Two"))));
    QTRY_COMPARE(deliveries.size(), 3);
    QCOMPARE(deliveries.last(), (QStringList{"Two", "One"}));

    // The row keeps its id, so the new title appears in the same place of the descending order.
    test::waitFor(db.update<Episodes>(EpisodePatch{.title = QStringLiteral("Renamed")}, Episodes::id.eq(id)));
    QTRY_COMPARE(deliveries.size(), 4);
    QCOMPARE(deliveries.last(), (QStringList{"Two", "Renamed"}));

    // Other tables, a rolled-back transaction: nothing to deliver.
    test::waitFor(db.insert<AppSettings>(AppSettingPatch{QStringLiteral("k"), QStringLiteral("v")}));
    try {
        // The callback throws after its insert, so nothing is committed and the watcher must not
        // hear of the episode. The catch below only lets the test go on.
        test::waitFor(db.transaction([](SqlSession& s) {
            s.insert<Episodes>(episode(QStringLiteral("Never")));
            throw StateError(QStringLiteral("rolled back"));
        }));
    } catch (const StateError&) {
    }
    // Waiting for a condition cannot show that nothing happens. The event loop runs for 50 ms, so
    // an unwanted delivery has time to arrive before the count is compared.
    QTest::qWait(50);
    QCOMPARE(deliveries.size(), 4);

    // A committed transaction delivers once, with all its writes.
    test::waitFor(db.transaction([](SqlSession& s) {
        s.insert<Episodes>(episode(QStringLiteral("Three")));
        s.insert<Episodes>(episode(QStringLiteral("Four")));
    }));
    // Two inserts raise the count by one, from 4 to 5, and that single delivery already holds both
    // rows.
    QTRY_COMPARE(deliveries.size(), 5);
    QCOMPARE(deliveries.last(), (QStringList{"Four", "Three", "Two", "Renamed"}));
    // Gives a second delivery for the same transaction time to show up.
    QTest::qWait(50);
    QCOMPARE(deliveries.size(), 5);

    // A custom watch names its tables; it follows segments, not episodes.
    QList<qint64> counts;
    // The empty braces are the query's bound values: it has none. The set after them decides which
    // writes run the query again.
    db.watchCustom(QStringLiteral("SELECT COUNT(*) FROM segments"), {}, {QStringLiteral("segments")}, &context,
                   [&](const QList<SqlRow>& rows) { counts << std::get<qint64>(rows[0][0]); });
    QTRY_COMPARE(counts, QList<qint64>{0});
    // A write to segments moves the count from 0 to 1, while the episode watch stays at its five
    // deliveries.
    test::waitFor(db.insert<Segments>(SegmentPatch{{}, id, 0, 0, 10, QStringLiteral("x"), {}}));
    QTRY_COMPARE(counts, (QList<qint64>{0, 1}));
    QCOMPARE(deliveries.size(), 5);
}

void TestAppDatabase::openFailureKeepsFailing()
{
    test::TestFolder folder;
    // A folder where the file should be: SQLite cannot open it.
    QDir(folder.path()).mkpath(QStringLiteral("kestrune.sqlite"));
    AppDatabase db(folder.filePath(QStringLiteral("kestrune.sqlite")));
    // The first query meets the open failure, and the insert after it must fail too. A failed open
    // must not leave an object that seems usable, for reading or for writing.
    QVERIFY_THROWS_EXCEPTION(std::exception, test::waitFor(db.get(Select<Episodes>())));
    QVERIFY_THROWS_EXCEPTION(std::exception, test::waitFor(db.insert<AppSettings>(AppSettingPatch{QStringLiteral("k"), QStringLiteral("v")})));
}

// Supplies the event loop that the timer, the watches and QTRY_COMPARE depend on, without needing
// a display.
QTEST_GUILESS_MAIN(TestAppDatabase)
#include "tst_app_database.moc"
