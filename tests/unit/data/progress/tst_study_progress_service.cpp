#include "data/progress/study_progress_service.h"
#include "core/util/app_exception.h"
#include "core/util/async.h"
#include "core/notifications/notification_service.h"
#include "core/platform/windows_task_scheduler.h"
#include "support/test_support.h"

#include <QCoroTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrune;

namespace {

// The default time is noon, well away from midnight, so a test that gives only a date cannot slip
// into a neighbouring day.
QDateTime utc(int y, int m, int d, int h = 12, int min = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), QTimeZone::utc());
}

// The order of the members matters: the service is built last from the database, the clock and the
// callback's state, and is destroyed first. The callback holds a pointer to this object, so a
// Fixture must not be copied or moved.
struct Fixture {
    test::TestFolder folder;
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>(utc(2026, 3, 1));
    AppDatabase db{folder.filePath(QStringLiteral("kestrune.sqlite"))};
    // The instants passed with the reminder requests, in order; the size is the number of times
    // the platform was asked.
    QList<QDateTime> reminders;
    enum class Answer { Accept, Refuse, Throw };
    Answer answer = Answer::Accept;
    std::optional<Completer<bool>> slowAnswer; // when set, the request waits for it
    // A coroutine that reads the captured pointer again after it was suspended, so the closure has
    // to stay alive until the answer has arrived.
    StudyProgressService service{db, clock, [this](QDateTime first) -> QCoro::Task<bool> {
                                     // Recorded before any waiting, so a test can see that the
                                     // request has started while the answer is still open.
                                     reminders << first;
                                     if (slowAnswer) {
                                         auto accepted = co_await *slowAnswer;
                                         co_return accepted;
                                     }
                                     if (answer == Answer::Throw)
                                         throw StateError(QStringLiteral("no scheduler"));
                                     co_return answer == Answer::Accept;
                                 }};

    // Reads the table directly and not through the service, so a test sees what was really stored;
    // nullopt means that there is no such row.
    std::optional<QString> setting(const QString& key)
    {
        const auto row = test::waitFor(db.getSingleOrNull(Select<AppSettings>().where(AppSettings::key.eq(key))));
        return row ? std::optional<QString>(row->value) : std::nullopt;
    }
    // Adds a day as if one session had been scored on it. The key is stored unchecked, which lets
    // tests insert malformed days.
    void stat(const QString& day, double avg)
    {
        test::waitFor(db.insert<DailyStudyStats>(DailyStudyStatPatch{day, avg, 1}));
    }
    // Puts the first-study row in place beforehand, in whatever text form a test wants the service
    // to parse.
    void firstStudy(const QString& value)
    {
        test::waitFor(db.insert<AppSettings>(AppSettingPatch{QStringLiteral("first_study_utc"), value}));
    }
};

// UTF-16 literals keep the en dash in the labels independent of the encoding the compiler assumes
// for narrow strings.
QString windowLabel(const char16_t* text)
{
    return QString::fromUtf16(text);
}

} // namespace

class TestStudyProgressService : public QObject {
    Q_OBJECT

private slots:
    void averagesSessionsOfOneDay();
    void dayKeyIsTheUtcDate();
    void firstSessionWritesSettingsOnce();
    void unacceptedReminderIsAskedAgain_data();
    void unacceptedReminderIsAskedAgain();
    void reminderRequestHoldsNoTransaction();
    void slowTaskSchedulerEndToEnd();
    void firstStudyInstantParsing_data();
    void firstStudyInstantParsing();
    void milestoneWindows();
    void milestonesNeedRowsAndAFirstDay();
};

// Sessions of one day share a row holding the mean and the number of scores. After 80 and 90 it is
// 85 with 2; adding 70 gives (85 * 2 + 70) / 3 = 80 with 3.
void TestStudyProgressService::averagesSessionsOfOneDay()
{
    Fixture f;
    test::waitFor(f.service.recordSessionScore(80));
    // Still the same day one minute before midnight; the session at 00:00 below must open a new
    // row.
    f.clock->set(utc(2026, 3, 1, 23, 59));
    test::waitFor(f.service.recordSessionScore(90));
    auto rows = test::waitFor(f.service.allDailyStats());
    QCOMPARE(rows, (QList<DailyStudyStat>{{QStringLiteral("2026-03-01"), 85.0, 2}}));
    test::waitFor(f.service.recordSessionScore(70));
    rows = test::waitFor(f.service.allDailyStats());
    QCOMPARE(rows, (QList<DailyStudyStat>{{QStringLiteral("2026-03-01"), 80.0, 3}}));

    f.clock->set(utc(2026, 3, 2, 0, 0));
    test::waitFor(f.service.recordSessionScore(50));
    rows = test::waitFor(f.service.allDailyStats());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1], (DailyStudyStat{QStringLiteral("2026-03-02"), 50.0, 1}));
}

void TestStudyProgressService::dayKeyIsTheUtcDate()
{
    // 23:30 in a zone eight hours behind UTC is 07:30 UTC the next day.
    const QDateTime evening(QDate(2026, 3, 1), QTime(23, 30), QTimeZone(-8 * 3600));
    QCOMPARE(StudyProgressService::_dayKey(evening), QStringLiteral("2026-03-02"));
    // The year is padded to four digits, which keeps the keys the same length and lets them sort
    // as text in date order.
    QCOMPARE(StudyProgressService::_dayKey(utc(987, 1, 5)), QStringLiteral("0987-01-05"));

    Fixture f;
    // The clock hands out a time with a zone offset here, so the service itself has to convert it
    // to UTC before it takes the date.
    f.clock->set(evening);
    test::waitFor(f.service.recordSessionScore(60));
    QCOMPARE(test::waitFor(f.service.allDailyStats()).first().dayKey, QStringLiteral("2026-03-02"));
    QCOMPARE(StudyProgressService::_mean({1.0, 2.0, 4.0}), 7.0 / 3.0);
}

void TestStudyProgressService::firstSessionWritesSettingsOnce()
{
    Fixture f;
    f.clock->set(utc(2026, 3, 1, 9, 15, 2, 123));
    test::waitFor(f.service.recordSessionScore(75));
    // Stored as ISO text in UTC with milliseconds, and read back below as the same instant.
    QCOMPARE(f.setting(QStringLiteral("first_study_utc")), QStringLiteral("2026-03-01T09:15:02.123Z"));
    QCOMPARE(f.setting(QStringLiteral("day3_scheduled")), QStringLiteral("1"));
    QCOMPARE(f.reminders, QList<QDateTime>{utc(2026, 3, 1, 9, 15, 2, 123)});
    QCOMPARE(test::waitFor(f.service.getFirstStudyUtc()), utc(2026, 3, 1, 9, 15, 2, 123));

    // Three days later neither the stored instant nor the number of requests may change.
    f.clock->set(utc(2026, 3, 4));
    test::waitFor(f.service.recordSessionScore(85));
    QCOMPARE(f.reminders.size(), 1);
    QCOMPARE(f.setting(QStringLiteral("first_study_utc")), QStringLiteral("2026-03-01T09:15:02.123Z"));

    // A reminder already requested by an earlier installation's state is not asked again.
    Fixture g;
    test::waitFor(g.db.insert<AppSettings>(AppSettingPatch{QStringLiteral("day3_scheduled"), QStringLiteral("1")}));
    test::waitFor(g.service.recordSessionScore(75));
    // The flag alone suppresses the request, even though this is the first session; the
    // first-study row is written all the same.
    QVERIFY(g.reminders.isEmpty());
    QVERIFY(g.setting(QStringLiteral("first_study_utc")));
}

void TestStudyProgressService::unacceptedReminderIsAskedAgain_data()
{
    QTest::addColumn<int>("firstAnswer");
    QTest::newRow("platform refuses") << int(Fixture::Answer::Refuse);
    QTest::newRow("request fails") << int(Fixture::Answer::Throw);
}

// A refusal and an exception must have the same effect: the session is recorded without an error,
// the flag stays unset and a later session tries again.
void TestStudyProgressService::unacceptedReminderIsAskedAgain()
{
    QFETCH(int, firstAnswer);
    Fixture f;
    // Set before the session is recorded, because the callback reads it while answering.
    f.answer = Fixture::Answer(firstAnswer);
    const QDateTime first = utc(2026, 3, 1, 9, 15, 2, 123);
    f.clock->set(first);
    test::waitFor(f.service.recordSessionScore(75));
    QCOMPARE(f.setting(QStringLiteral("day3_scheduled")), std::nullopt);
    QCOMPARE(test::waitFor(f.service.allDailyStats()).size(), 1); // the score is kept

    // The next scored session asks again, for the first study instant, and this time it is taken.
    f.answer = Fixture::Answer::Accept;
    f.clock->set(utc(2026, 3, 2));
    test::waitFor(f.service.recordSessionScore(80));
    // Both requests carry the first study instant, although the clock had moved to 2 March by the
    // second one; otherwise the reminder would slide with each retry.
    QCOMPARE(f.reminders, (QList<QDateTime>{first, first}));
    QCOMPARE(f.setting(QStringLiteral("day3_scheduled")), QStringLiteral("1"));
    QCOMPARE(f.setting(QStringLiteral("first_study_utc")), QStringLiteral("2026-03-01T09:15:02.123Z"));

    test::waitFor(f.service.recordSessionScore(90));
    // Once accepted, a third session asks no more.
    QCOMPARE(f.reminders.size(), 2);
}

void TestStudyProgressService::reminderRequestHoldsNoTransaction()
{
    // The platform may take seconds to answer; the session's rows are committed before it is
    // asked, so other database work goes on meanwhile.
    Fixture f;
    // An empty Completer makes the callback wait until the test completes it, which stands for a
    // platform that is slow to answer.
    f.slowAnswer.emplace();
    auto recording = f.service.recordSessionScore(75);
    // Runs the event loop until the callback has been entered, so the checks below happen while
    // the request is open.
    QTRY_COMPARE(f.reminders.size(), 1);
    QVERIFY(!recording.isReady());

    // This read could not finish, or would miss the new row, if the session still held its
    // transaction while waiting.
    QCOMPARE(test::waitFor(f.service.allDailyStats()), (QList<DailyStudyStat>{{QStringLiteral("2026-03-01"), 75.0, 1}}));
    QVERIFY(test::waitFor(f.service.getFirstStudyUtc()));
    QVERIFY(!recording.isReady()); // the scheduler is still running
    QCOMPARE(f.setting(QStringLiteral("day3_scheduled")), std::nullopt);

    // Only now can the recording go on; the flag, still absent a moment ago, is written after the
    // answer.
    f.slowAnswer->complete(true);
    test::waitFor(std::move(recording));
    QCOMPARE(f.setting(QStringLiteral("day3_scheduled")), QStringLiteral("1"));
}

void TestStudyProgressService::slowTaskSchedulerEndToEnd()
{
    // The whole way down to a stand-in schtasks that holds on until the test lets it go and
    // then answers with the exit code the test chose.
    test::StandInTools tools;
    const QString go = tools.filePath(QStringLiteral("go"));
    const QString answer = tools.filePath(QStringLiteral("answer"));
    // The script waits for the file "go", deletes it and exits with the code found in "answer".
    // Since it deletes the file, every run needs a new one, which lets the test release runs one
    // at a time.
    tools.add(QStringLiteral("schtasks"), QStringLiteral("while [ ! -e '%1' ]; do /bin/sleep 0.05; done\n/bin/rm '%1'\nexit $(/bin/cat '%2')")
                                              .arg(go, answer));
    auto writeFile = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    // Only the database, the clock and the folder of the fixture are used; the service under test
    // is built below with the real notification path as its callback.
    Fixture f;
    QTemporaryDir work;
    auto zones = std::make_shared<test::FakeTimeZoneSource>();
    NotificationService notifications(
        std::make_shared<WindowsTaskScheduler>(std::make_shared<SystemProcessRunner>(), QStringLiteral("/opt/kestrune"), work.path()),
        zones, f.clock);
    StudyProgressService service(f.db, f.clock, [&notifications](QDateTime first) { return notifications.scheduleDayThreeReminder(first); });

    // The first session's request is refused, slowly; the database is free meanwhile.
    writeFile(answer, "1");
    auto first = service.recordSessionScore(70);
    QTRY_COMPARE(tools.runs(QStringLiteral("schtasks")).size(), 1);
    QCOMPARE(test::waitFor(service.allDailyStats()), (QList<DailyStudyStat>{{QStringLiteral("2026-03-01"), 70.0, 1}}));
    QVERIFY(!first.isReady());
    // Releases the waiting process, which then exits with 1; that counts as a refusal, so the flag
    // stays absent.
    writeFile(go, "");
    test::waitFor(std::move(first));
    QCOMPARE(f.setting(QStringLiteral("day3_scheduled")), std::nullopt);

    // The next session asks again and is accepted; after that nobody asks.
    writeFile(answer, "0");
    // Written before the session is recorded, so this run finds the file at once and does not hold
    // up the wait.
    writeFile(go, "");
    test::waitFor(service.recordSessionScore(90));
    QCOMPARE(tools.runs(QStringLiteral("schtasks")).size(), 2);
    QCOMPARE(f.setting(QStringLiteral("day3_scheduled")), QStringLiteral("1"));
    // No run is expected, but if one started by mistake it would find the file and end, and the
    // count below would report it instead of the test hanging.
    writeFile(go, "");
    test::waitFor(service.recordSessionScore(80));
    QCOMPARE(tools.runs(QStringLiteral("schtasks")).size(), 2);
}

void TestStudyProgressService::firstStudyInstantParsing_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QDateTime>("expected"); // invalid: absent
    QTest::newRow("milliseconds") << "2025-03-01T09:15:02.123Z" << utc(2025, 3, 1, 9, 15, 2, 123);
    // The stored text has finer digits than a QDateTime can hold, so .123456 is read as 123
    // milliseconds.
    QTest::newRow("microseconds") << "2025-03-01T09:15:02.123456Z" << utc(2025, 3, 1, 9, 15, 2, 123);
    // 10:15:02 at one hour ahead of UTC is 09:15:02 UTC.
    QTest::newRow("with an offset") << "2025-03-01T10:15:02.000+01:00" << utc(2025, 3, 1, 9, 15, 2);
    QTest::newRow("not a date") << "yesterday" << QDateTime();
}

void TestStudyProgressService::firstStudyInstantParsing()
{
    QFETCH(QString, stored);
    QFETCH(QDateTime, expected);
    Fixture f;
    f.firstStudy(stored);
    const auto parsed = test::waitFor(f.service.getFirstStudyUtc());
    if (!expected.isValid()) {
        QCOMPARE(parsed, std::nullopt);
        // A scored day is present, so the empty milestone list below is due to the unreadable
        // first day and not to missing rows.
        f.stat(QStringLiteral("2025-03-01"), 80);
        QVERIFY(test::waitFor(f.service.milestoneAverages()).isEmpty());
        // The row is still there, so a session does not write it again.
        test::waitFor(f.service.recordSessionScore(50));
        // The check for a first session goes by the presence of the row and not by whether its
        // text can be read, so the bad text is left in place.
        QCOMPARE(f.setting(QStringLiteral("first_study_utc")), stored);
        return;
    }
    QVERIFY(parsed);
    QCOMPARE(*parsed, expected);
    // QDateTime comparison looks at the instant only, so the time specification needs its own
    // check.
    QCOMPARE(parsed->timeSpec(), Qt::UTC);
}

// A window includes its first day and excludes its last, counted in days from the first study date
// D, 2026-01-10. So D+6 belongs to 0–7 and D+7 already to 7–16.
void TestStudyProgressService::milestoneWindows()
{
    Fixture f;
    // Late in the evening on purpose: days are counted between dates, so the time of day must not
    // move a row into another window.
    f.firstStudy(QStringLiteral("2026-01-10T21:00:00.000Z"));
    // Were this row counted, the first window would be (10 + 80 + 60) / 3 = 50 instead of (80 +
    // 60) / 2 = 70.
    f.stat(QStringLiteral("2026-01-09"), 10);  // before the first day
    f.stat(QStringLiteral("2026-01-10"), 80);  // D
    f.stat(QStringLiteral("2026-01-16"), 60);  // D+6
    f.stat(QStringLiteral("2026-01-17"), 90);  // D+7
    // February 2026 has 28 days, so day 40 is 12 March. That is 21 + 28 + 12 = 61 days after D,
    // inside the 30–90 window.
    f.stat(QStringLiteral("2026-02-40"), 40);  // rolls over to 2026-03-12: D+61
    f.stat(QStringLiteral("2027-01-09"), 30);  // D+364
    f.stat(QStringLiteral("2027-01-10"), 20);  // D+365: no window
    f.stat(QStringLiteral("2026-xx-01"), 99);  // malformed: skipped
    f.stat(QStringLiteral("2026-01"), 99);     // malformed: skipped
    const auto points = test::waitFor(f.service.milestoneAverages());
    // Windows without rows stay in the list with no value, so six points come back in a fixed
    // order.
    const QList<MilestonePoint> expected{
        {windowLabel(u"0\u20137d"), 70.0},     {windowLabel(u"7\u201316d"), 90.0},     {windowLabel(u"16\u201330d"), std::nullopt},
        {windowLabel(u"30\u201390d"), 40.0},   {windowLabel(u"90\u2013180d"), std::nullopt}, {windowLabel(u"180\u2013365d"), 30.0},
    };
    QCOMPARE(points, expected);
    QCOMPARE(test::waitFor(f.service.allDailyStats()).size(), 9); // malformed rows are still listed
}

// Both the first study day and at least one daily row are needed; with either missing the list is
// empty, where one might expect six points without values.
void TestStudyProgressService::milestonesNeedRowsAndAFirstDay()
{
    Fixture f;
    QVERIFY(test::waitFor(f.service.milestoneAverages()).isEmpty());
    f.firstStudy(QStringLiteral("2026-01-10T08:00:00.000Z"));
    QVERIFY(test::waitFor(f.service.milestoneAverages()).isEmpty()); // not six absent windows
    Fixture g;
    // The opposite case: a scored day exists, but there is no first day to count from.
    g.stat(QStringLiteral("2026-01-10"), 80);
    QVERIFY(test::waitFor(g.service.milestoneAverages()).isEmpty());
}

QTEST_GUILESS_MAIN(TestStudyProgressService)
#include "tst_study_progress_service.moc"
