/*
 * Pins the arithmetic that turns word timings into a timeline and then into the stretch of
 * recording to play for each word. The tables feed timings in milliseconds and compare exact
 * results, while one sweep over awkward input checks bounds only. Files are written just where a
 * size or modification time matters, for the duration and the clip key, and their content is
 * zeros.
 */
#include "data/playback/user_recording_playback.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QFile>
#include <QtTest>

using namespace kestrune;
using Playback = UserRecordingPlayback;
using Timeline = QList<Playback::WordTime>;
using Ranges = QList<Playback::WordRange>;

// Needed to pass these types through the data tables, whose columns are stored by Qt meta-type.
Q_DECLARE_METATYPE(Timeline)
Q_DECLARE_METATYPE(Ranges)
Q_DECLARE_METATYPE(QList<WordAssessment>)

namespace {
WordAssessment timed(const QString& text, qint64 offset, qint64 duration)
{
    WordAssessment word;
    word.word = text;
    word.offsetMs = offset;
    word.durationMs = duration;
    return word;
}

// Offset and duration keep their defaults, which the timeline treats as no timing.
WordAssessment untimed(const QString& text)
{
    WordAssessment word;
    word.word = text;
    return word;
}
} // namespace

// The word timeline and the playable range of each word, on the worked examples.
class TestWordTimeline : public QObject {
    Q_OBJECT

private slots:
    void wavDuration_data();
    void wavDuration();
    void timelineAndRanges_data();
    void timelineAndRanges();
    void wordMeasures_data();
    void wordMeasures();
    void degenerateRanges_data();
    void degenerateRanges();
    void rangesStayInsideTheRecording();
    void clipKey();
};

void TestWordTimeline::wavDuration_data()
{
    QTest::addColumn<int>("bytes"); // -1: no file
    QTest::addColumn<std::optional<qint64>>("expected");
    QTest::newRow("missing") << -1 << std::optional<qint64>();
    // A file of 44 bytes or fewer has no duration rather than a duration of 0. Beyond that it is
    // (bytes - 44) / 32, rounded: 45 gives 1/32, so 0; 60 gives 16/32, so 1; 32044 gives 1000.
    QTest::newRow("bare header") << 44 << std::optional<qint64>();
    QTest::newRow("one byte") << 45 << std::optional<qint64>(0);
    QTest::newRow("half a millisecond rounds up") << 60 << std::optional<qint64>(1);
    QTest::newRow("one second") << 32044 << std::optional<qint64>(1000);
}

void TestWordTimeline::wavDuration()
{
    QFETCH(int, bytes);
    QFETCH(std::optional<qint64>, expected);
    test::TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("take.wav"));
    if (bytes >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Zeros and no real header, so the expected values hold only if the duration comes from
        // the file size alone.
        file.write(QByteArray(bytes, '\0'));
    }
    QCOMPARE(Playback::wavDurationMs(path), expected);
}

void TestWordTimeline::timelineAndRanges_data()
{
    QTest::addColumn<QList<WordAssessment>>("words");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<Timeline>("timeline");
    QTest::addColumn<Ranges>("ranges");

    // Untimed words fill the gaps, and each slot here ends 8 ms before the next onset or the end:
    // 500 gives 492, 900 gives 892, 3000 gives 2992. The range of "love" opens 42 ms before its
    // onset, at 458, and closes at 700, midway between the onsets 500 and 900.
    QTest::newRow("untimed words around a timed one")
        << QList<WordAssessment>{untimed("I"), timed("love", 500, 400), untimed("it")} << qint64(3000)
        << Timeline{{0, 492}, {500, 892}, {900, 2992}} << Ranges{{0, 250}, {458, 700}, {820, 3000}};
    // "Hello" opens at 100 - 42 = 58 and lasts the 275 ms a five-letter word needs, up to 333.
    // "world" closes at 625, midway between the onsets 450 and 800, and opens 275 ms earlier, at
    // 350.
    QTest::newRow("untimed last word")
        << QList<WordAssessment>{timed("Hello", 100, 300), timed("world", 450, 350), untimed("again")} << qint64(1500)
        << Timeline{{100, 400}, {450, 792}, {800, 1492}} << Ranges{{58, 333}, {350, 625}, {758, 1500}};
    // The recording is shared out evenly, 250 ms a word. The first range runs to 200, past the
    // midpoint of 125, because a single letter needs 200 ms.
    QTest::newRow("nothing timed")
        << QList<WordAssessment>{untimed("a"), untimed("b"), untimed("c"), untimed("d")} << qint64(1000)
        << Timeline{{0, 242}, {250, 492}, {500, 742}, {750, 992}}
        << Ranges{{0, 200}, {170, 375}, {420, 625}, {670, 1000}};
    // "We" ends at 300 but "go" starts at 250, so no gap is left for "can". It gets a slot of 80
    // ms from 300, and its range of 150 to 310 has the 160 ms a three-letter word needs.
    QTest::newRow("untimed word where neighbours overlap")
        << QList<WordAssessment>{timed("We", 0, 300), untimed("can"), timed("go", 250, 100)} << qint64(2000)
        << Timeline{{0, 292}, {300, 380}, {275, 450}} << Ranges{{0, 200}, {150, 310}, {275, 515}};
    // "to" starts before its predecessor: its range still opens at its onset rather than
    // after it (no room behind the start means the whole deficit goes forwards).
    QTest::newRow("onset before the previous word's")
        << QList<WordAssessment>{timed("one", 1950, 150), timed("to", 1100, 350), timed("it", 1650, 50)} << qint64(3000)
        << Timeline{{1950, 2030}, {1525, 1605}, {1650, 1850}} << Ranges{{1870, 2030}, {1525, 1725}, {1587, 1915}};
    // A zero duration or a negative offset leaves a word untimed.
    QTest::newRow("unusable timings count as untimed")
        << QList<WordAssessment>{timed("I", 0, 0), timed("love", 500, 400), timed("it", -5, 100)} << qint64(3000)
        << Timeline{{0, 492}, {500, 892}, {900, 2992}} << Ranges{{0, 250}, {458, 700}, {820, 3000}};
}

void TestWordTimeline::timelineAndRanges()
{
    QFETCH(QList<WordAssessment>, words);
    QFETCH(qint64, total);
    QFETCH(Timeline, timeline);
    QFETCH(Ranges, ranges);

    const auto resolved = Playback::_resolveAssessTimeline(total, words);
    // Guards the dereference below: an empty result ends the test here.
    QVERIFY(resolved);
    QCOMPARE(*resolved, timeline);
    for (int i = 0; i < words.size(); ++i)
        QCOMPARE(Playback::wordRange(i, total, words), ranges[i]);
}

void TestWordTimeline::wordMeasures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("chars");
    QTest::addColumn<int>("minAudible");
    QTest::addColumn<int>("preRoll");
    QTest::addColumn<int>("postTail");
    // Only ASCII letters, digits and underscores count, and the count is held between 1 and 24.
    // The shortest audible length does not grow steadily: 200 ms up to two characters, 160 for
    // three or four, then 55 a character in the last rows (5 × 55 = 275, 24 × 55 = 1320). Pre-roll
    // and tail drop from 80 and 65 to 42 and 35 at four characters.
    QTest::newRow("punctuation only counts as one") << "?!" << 1 << 200 << 80 << 65;
    QTest::newRow("two letters") << "to" << 2 << 200 << 80 << 65;
    QTest::newRow("apostrophe dropped") << "can't" << 4 << 160 << 42 << 35; // the apostrophe goes
    QTest::newRow("three letters") << "cat" << 3 << 160 << 80 << 65;
    QTest::newRow("five") << "hello" << 5 << 275 << 42 << 35;
    QTest::newRow("non-ASCII letters dropped") << "caf\u00e9s" << 4 << 160 << 42 << 35;
    QTest::newRow("digits and underscore") << "a_1" << 3 << 160 << 80 << 65;
    QTest::newRow("capped at 24") << QString(30, 'x') << 24 << 1320 << 42 << 35;
}

void TestWordTimeline::wordMeasures()
{
    QFETCH(QString, text);
    const WordAssessment word = untimed(text);
    QTEST(Playback::_charCount(word), "chars");
    QTEST(Playback::_minAudibleMs(word), "minAudible");
    QTEST(Playback::_preRollFor(word), "preRoll");
    QTEST(Playback::_postTailFor(word), "postTail");
}

void TestWordTimeline::degenerateRanges_data()
{
    QTest::addColumn<QList<WordAssessment>>("words");
    QTest::addColumn<int>("index");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<Playback::WordRange>("range");
    const QList<WordAssessment> two{untimed("one"), untimed("two")};
    // Without a usable word the range is the first 500 ms, cut to the recording's length: 300 ms
    // of sound give 0 to 300 and none gives 0 to 0. An index outside the list is answered the same
    // way and not treated as an error.
    QTest::newRow("no words") << QList<WordAssessment>{} << 0 << qint64(3000) << Playback::WordRange{0, 500};
    QTest::newRow("no words, short recording") << QList<WordAssessment>{} << 0 << qint64(300) << Playback::WordRange{0, 300};
    QTest::newRow("empty recording") << two << 0 << qint64(0) << Playback::WordRange{0, 0};
    QTest::newRow("index past the end") << two << 2 << qint64(3000) << Playback::WordRange{0, 500};
    QTest::newRow("negative index") << two << -1 << qint64(3000) << Playback::WordRange{0, 500};
}

void TestWordTimeline::degenerateRanges()
{
    QFETCH(QList<WordAssessment>, words);
    QFETCH(int, index);
    QFETCH(qint64, total);
    QTEST(Playback::wordRange(index, total, words), "range");
    // A recording of length 0 has no timeline, whatever the words are.
    QVERIFY(!Playback::_resolveAssessTimeline(0, words));
}

void TestWordTimeline::rangesStayInsideTheRecording()
{
    // Timings past the end, overlapping and backwards: every range stays in 0…total.
    const QList<WordAssessment> words{timed("first", 900, 500), untimed("a"), timed("b", 100, 50),
                                      timed("longerword", 1150, 900), untimed("tail")};
    // The totals go down to 1 ms, far below any word's audible length, so stretching a short range
    // must give way to the end of the recording.
    for (qint64 total : {1, 60, 700, 1200}) {
        for (int i = 0; i < words.size(); ++i) {
            const auto range = Playback::wordRange(i, total, words);
            QVERIFY2(range.start >= 0 && range.end <= total && range.start <= range.end,
                     qPrintable(QStringLiteral("word %1 of %2 ms: %3-%4").arg(i).arg(total).arg(range.start).arg(range.end)));
        }
    }
}

void TestWordTimeline::clipKey()
{
    // The recording's size and modification time follow its name, so a segment recorded again
    // under the same name gets clips of its own.
    test::TestFolder folder;
    const QString recording = folder.filePath(QStringLiteral("ep12_seg3.wav"));
    QFile file(recording);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 96044 bytes are the 44-byte header plus 3000 ms at 32 bytes each. The size shows up
    // unchanged in the key below.
    file.write(QByteArray(96044, '\0'));
    QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(1718000000123), QFileDevice::FileModificationTime));
    file.close();
    QCOMPARE(Playback::wordClipKey(recording, 4, {1250, 1610}), QStringLiteral("v9_ep12_seg3_96044_1718000000123_w4_1250_1610"));
    // No file at this path: size and time both become 0 and the key is still formed. The folder
    // and the .wav ending do not enter it.
    QCOMPARE(Playback::wordClipKey(QStringLiteral("/docs/recordings/ep12_seg3.wav"), 4, {1250, 1610}),
             QStringLiteral("v9_ep12_seg3_0_0_w4_1250_1610"));
}

QTEST_GUILESS_MAIN(TestWordTimeline)
#include "tst_word_timeline.moc"
