/*
 * Drives the guarded microphone stop, the speech measurement, the waveform's level history and the
 * recording paths with a fake recorder, generated samples and a temporary folder, so no microphone
 * is needed. Stop tests mostly block in test::waitFor, which rethrows the stop's errors; where a
 * test must act while the stop is still pending, stopThenMark sets a flag to poll instead. Level
 * tests push dBFS values through the fake's report and read back levels, slots and change signals.
 * Timing checks pair a tight lower bound, which proves the waits took place, with a loose upper
 * bound for slow machines.
 */
#include "core/audio/recording_level_history.h"
#include "core/audio/safe_stop_recorder.h"
#include "core/audio/take_level.h"
#include "core/util/app_exception.h"
#include "core/util/recording_paths.h"
#include "support/fake_media.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

using namespace kestrune;
using namespace std::chrono_literals;

// Lets QtTest carry StopTail in a data column; the macro has to stand outside any namespace, hence
// the full name.
Q_DECLARE_METATYPE(kestrune::StopTail)

namespace {
// Both references must outlive the coroutine. If the stop throws, done stays false and the
// caller's poll runs out.
QCoro::Task<void> stopThenMark(AudioRecorder& recorder, StopTail tail, bool& done)
{
    // The limit is spelled out only because the tail argument comes after it.
    co_await safeStopRecorder(recorder, 12s, tail);
    done = true;
}
} // namespace

// The guarded stop, the level history behind the waveform, and the recording paths.
class TestRecorderGuard : public QObject {
    Q_OBJECT

private slots:
    void stopWhenNothingRecords();
    void stopsARecordingTake();
    void tailAfterTheStop_data();
    void tailAfterTheStop();
    void stopThatHangsTimesOut();
    void stopErrorsPassThrough();
    void recorderGoneDuringTheStop();
    void speechHeard_data();
    void speechHeard();
    void levelForDbfs_data();
    void levelForDbfs();
    void levelsFillTheRightmostSlots();
    void activeTurnsSubscriptionOnAndOff();
    void reportsAfterDetachAreDropped();
    void recordingPaths();
};

void TestRecorderGuard::stopWhenNothingRecords()
{
    test::FakeAudioRecorder recorder;
    QElapsedTimer clock;
    clock.start();
    test::waitFor(safeStopRecorder(recorder));
    // The 120 ms lead-in passes even with nothing to stop; 115 leaves 5 ms for timers that fire
    // early.
    QVERIFY2(clock.elapsed() >= 115 && clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(recorder.stopCalls, 0);
}

void TestRecorderGuard::stopsARecordingTake()
{
    test::FakeAudioRecorder recorder;
    test::waitFor(recorder.start("take.wav"));
    // Started after the take, so that only the stop is timed: 120 + 80 = 200 ms, less 5 ms of
    // slack, gives the bound of 195.
    QElapsedTimer clock;
    clock.start();
    test::waitFor(safeStopRecorder(recorder));
    // 120 ms lead-in and 80 ms tail.
    QVERIFY2(clock.elapsed() >= 195 && clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(recorder.stopCalls, 1);
    QVERIFY(!recorder.recording);
}

void TestRecorderGuard::tailAfterTheStop_data()
{
    QTest::addColumn<StopTail>("tail");
    QTest::newRow("wait") << StopTail::wait;
    QTest::newRow("skip") << StopTail::skip;
}

void TestRecorderGuard::tailAfterTheStop()
{
    QFETCH(StopTail, tail);
    test::FakeAudioRecorder recorder;
    test::waitFor(recorder.start("take.wav"));
    recorder.stopHangs = true; // the test says when the stop completes
    bool done = false;
    // Not run through waitFor, which would block here until the stop completes, and it is this
    // test that completes it.
    auto stopping = stopThenMark(recorder, tail, done);
    QTRY_COMPARE(recorder.stopCalls, 1);
    QVERIFY(!done);
    QElapsedTimer clock;
    bool tailPassed = false;
    // A yardstick as long as the tail, set going just before the stop is released. The skip row
    // checks that done comes before this timer fires; the wait row measures elapsed time, with 2
    // ms of slack.
    QTimer::singleShot(80, Qt::PreciseTimer, [&] { tailPassed = true; });
    clock.start();
    recorder.endHungStop();
    QTRY_VERIFY(done);
    QVERIFY(!recorder.recording);
    if (tail == StopTail::wait)
        QVERIFY2(clock.elapsed() >= 78, qPrintable(QString::number(clock.elapsed())));
    else // done within the turns of the event loop that end the stop, before the tail could pass
        QVERIFY(!tailPassed);
}

void TestRecorderGuard::stopThatHangsTimesOut()
{
    test::FakeAudioRecorder recorder;
    recorder.recording = true;
    recorder.stopHangs = true;
    QElapsedTimer clock;
    clock.start();
    // Stays empty if nothing is thrown, so the comparison below also fails when the stop returns
    // normally.
    QString message;
    try {
        test::waitFor(safeStopRecorder(recorder, 400ms));
    } catch (const StateError& error) {
        message = error.message();
    }
    QCOMPARE(message, "Microphone stop timed out. Close other apps using the mic and try again.");
    // Lead-in plus limit is 120 + 400 = 520 ms, less 5 ms of slack.
    QVERIFY2(clock.elapsed() >= 515 && clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(recorder.stopCalls, 1);
    // The stop was left running, not cancelled: it still ends the take when it completes.
    QVERIFY(recorder.recording);
    recorder.endHungStop();
    QTRY_VERIFY(!recorder.recording);
}

void TestRecorderGuard::stopErrorsPassThrough()
{
    test::FakeAudioRecorder recorder;
    recorder.recording = true;
    recorder.stopFails = true;
    QString message;
    try {
        test::waitFor(safeStopRecorder(recorder));
    } catch (const StateError& error) {
        message = error.message();
    }
    // The recorder's own error has to arrive unchanged, not replaced by the timeout message.
    QCOMPARE(message, "device lost");
}

void TestRecorderGuard::recorderGoneDuringTheStop()
{
    // Its owner closes while the stop asks whether it records: the stop ends without it.
    auto* recorder = new test::FakeAudioRecorder;
    recorder->recording = true;
    // From here on the stop must not touch the recorder. There is nothing left to assert on, so
    // the test passes when waitFor returns without an error or a crash.
    recorder->onAskedIfRecording = [recorder] { delete recorder; };
    test::waitFor(safeStopRecorder(*recorder));
}

void TestRecorderGuard::speechHeard_data()
{
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<qint64>("voicedMs");
    QTest::addColumn<bool>("heard");
    const QByteArray silence(16000 * 2, '\0'); // a second
    QTest::newRow("a second of silence") << silence << qint64(0) << false;
    // A room's hum at about −56 dBFS RMS (peak 0.0022).
    QTest::newRow("a quiet room") << test::toneSamples(1000, 120, 0.0022) << qint64(0) << false;
    // Loud enough to count as voiced but too short for speech. With the 300 ms word below, this
    // places the threshold above 100 ms and at most at 300 ms.
    QTest::newRow("a click of 100 ms") << test::toneSamples(100, 220, 0.3) + silence << qint64(100) << false;
    QTest::newRow("a word of 300 ms") << silence + test::toneSamples(300, 220, 0.3) << qint64(300) << true;
    // A soft voice at about −40 dBFS RMS (peak 0.014) still counts.
    QTest::newRow("a soft voice") << test::toneSamples(500, 220, 0.014) << qint64(500) << true;
    QTest::newRow("nothing") << QByteArray() << qint64(0) << false;
}

void TestRecorderGuard::speechHeard()
{
    QFETCH(QByteArray, samples);
    QFETCH(qint64, voicedMs);
    QFETCH(bool, heard);
    const TakeLevel level = TakeLevel::measure(samples);
    QCOMPARE(level.voicedMs, voicedMs);
    // Two bytes a sample, 16000 samples a second. The click row has 1600 + 16000 samples, so it
    // lasts 1100 ms although only 100 ms are voiced.
    QCOMPARE(level.durationMs, qint64(samples.size() / 2 * 1000 / 16000));
    QCOMPARE(level.speechHeard(), heard);
}

void TestRecorderGuard::levelForDbfs_data()
{
    QTest::addColumn<double>("dbfs");
    QTest::addColumn<double>("level");
    QTest::newRow("below the floor") << -60.0 << 0.0;
    QTest::newRow("floor") << -50.0 << 0.0;
    // The scale is linear from -50 to 0 dBFS and clamped at both ends: (-25 + 50) / 50 = 0.5.
    QTest::newRow("middle") << -25.0 << 0.5;
    QTest::newRow("full scale") << 0.0 << 1.0;
    QTest::newRow("above full scale") << 3.0 << 1.0;
}

void TestRecorderGuard::levelForDbfs()
{
    QFETCH(double, dbfs);
    // QTEST fetches the expected value from the "level" column itself, so only the input needs
    // QFETCH.
    QTEST(RecordingLevelHistory::levelForDbfs(dbfs), "level");
}

void TestRecorderGuard::levelsFillTheRightmostSlots()
{
    test::FakeAudioRecorder recorder;
    RecordingLevelHistory history;
    QSignalSpy changed(&history, &RecordingLevelHistory::changed);
    history.update(&recorder, true);
    recorder.report(-50);
    recorder.report(-25);
    recorder.report(0);
    // 37 idle slots and three reports make 40, with the newest report last.
    QList<double> expected(37, RecordingLevelHistory::idleLevel);
    expected << 0.0 << 0.5 << 1.0;
    QCOMPARE(history.slotLevels(), expected);
    QCOMPARE(changed.size(), 4); // the start and three reports

    // 3 + 38 = 41 reports overflow the 40 kept by one, so the 0.0 from -50 drops out and 0.5
    // leads. The new ones are (-40 + 50) / 50 = 0.2.
    for (int i = 0; i < 38; ++i)
        recorder.report(-40); // 41 reports in all
    QCOMPARE(history.levels().size(), 40);
    QCOMPARE(history.levels().first(), 0.5); // the oldest one went
    QCOMPARE(history.levels().last(), 0.2);
    QCOMPARE(history.slotLevels().size(), 40);
}

void TestRecorderGuard::activeTurnsSubscriptionOnAndOff()
{
    test::FakeAudioRecorder recorder;
    RecordingLevelHistory history;
    history.update(&recorder, false);
    QCOMPARE(recorder.subscribers, 0);

    history.update(&recorder, true);
    QCOMPARE(recorder.subscribers, 1);
    // At one report every 80 ms, 40 slots cover 3.2 s.
    QCOMPARE(recorder.lastIntervalMs, 80);
    recorder.report(-10);
    history.update(&recorder, true); // a rebuild with the same inputs keeps the levels
    QCOMPARE(recorder.subscribers, 1);
    QCOMPARE(history.levels().size(), 1);

    // Created only now, so that it counts the single change made by switching off.
    QSignalSpy changed(&history, &RecordingLevelHistory::changed);
    history.update(&recorder, false);
    QCOMPARE(recorder.subscribers, 0);
    QVERIFY(history.levels().isEmpty());
    QCOMPARE(history.slotLevels(), QList<double>(40, RecordingLevelHistory::idleLevel));
    QCOMPARE(changed.size(), 1);
    recorder.report(-10); // no longer listening
    QVERIFY(history.levels().isEmpty());

    history.update(&recorder, true);
    QCOMPARE(recorder.subscribers, 1);
    QVERIFY(history.levels().isEmpty());
}

void TestRecorderGuard::reportsAfterDetachAreDropped()
{
    test::FakeAudioRecorder recorder;
    {
        RecordingLevelHistory history;
        history.update(&recorder, true);
        recorder.report(-20);
        // Unlike an update to inactive, detaching keeps the levels already collected: one remains,
        // and the report after it is not added.
        history.detach();
        QCOMPARE(recorder.subscribers, 0);
        recorder.report(-20);
        QCOMPARE(history.levels().size(), 1);
        // Subscribes again, so that the destructor has a subscription to end.
        history.update(&recorder, true);
    }
    QCOMPARE(recorder.subscribers, 0); // destruction ends the subscription too

    // A recorder that goes away first leaves nothing behind.
    RecordingLevelHistory history;
    {
        test::FakeAudioRecorder shortLived;
        history.update(&shortLived, true);
    }
    // Must cope with a null recorder and not reach for the destroyed one.
    history.update(nullptr, false);
    QVERIFY(!history.isSubscribed());
}

void TestRecorderGuard::recordingPaths()
{
    test::TestFolder folder;
    // A fixed clock makes the take names below predictable, as they contain its milliseconds.
    const Platform platform = folder.platform(std::make_shared<test::FakeClock>(QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)));
    const QString expected = QDir::toNativeSeparators(folder.filePath("Documents/recordings/ep12_seg3.wav"));
    QCOMPARE(segmentRecordingFilePath(*platform.paths, 12, 3), expected);
    QCOMPARE(existingSegmentRecordingPath(*platform.paths, 12, 3), std::nullopt);
    QVERIFY(!QDir(folder.filePath("Documents/recordings")).exists()); // asking creates nothing

    QDir().mkpath(folder.filePath("Documents/recordings"));
    QFile saved(expected);
    // Opening for writing creates the file; existing is enough, even with no content.
    QVERIFY(saved.open(QIODevice::WriteOnly));
    saved.close();
    QCOMPARE(existingSegmentRecordingPath(*platform.paths, 12, 3), expected);
    QCOMPARE(existingSegmentRecordingPath(*platform.paths, 12, 4), std::nullopt);
    // Episode 1 segment 23 and episode 12 segment 3 share the digits 123, so only the text between
    // the numbers tells them apart.
    QCOMPARE(existingSegmentRecordingPath(*platform.paths, 1, 23), std::nullopt); // not ep12_seg3 by accident

    QCOMPARE(segmentTakePath(*platform.paths, *platform.clock), folder.filePath("tmp") + "/shadow_1700000000123.wav");
    QCOMPARE(wordTakePath(*platform.paths, *platform.clock), folder.filePath("tmp") + "/word_1700000000123.wav");
}

// No window is needed, but the timers and nested event loops need the core application this
// creates.
QTEST_GUILESS_MAIN(TestRecorderGuard)
#include "tst_recorder_guard.moc"
