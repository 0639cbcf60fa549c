/*
 * Checks the review's rules and its export on plain values, with no database and with dates passed
 * in. A spoken word is first folded to its key, a take is cut down to one score for each key, and
 * afterTake merges that score with the word's earlier state. Review practices then move the state
 * from box to box until its due day is cleared. The export turns such states into rows, and the
 * rows into CSV or flash card text that is written to disk as a whole. Most tests are tables in
 * which one row is one case.
 */
#include "core/util/app_exception.h"
#include "data/review/word_review_export.h"
#include "data/review/word_review_rules.h"
#include "support/test_support.h"

#include <QFile>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace kestrune;

namespace {

const QDate takeDay(2026, 3, 10);

// Segment 10 gets index 9, always in episode 3. The timing of 1200 and 400 ms differs from that of
// the tested take, so a test can tell which of the two a clip ended up with.
ReviewClip clipOf(qint64 attemptId, qint64 segmentId)
{
    return ReviewClip{attemptId, segmentId, 3, segmentId - 1, 1200, 400};
}

// Earlier states a take may meet, all first put in by attempt 1 in segment 10.
std::optional<ReviewWordState> priorState(const QString& name)
{
    // No state at all stands for a word the review has never met.
    if (name == QLatin1String("none"))
        return std::nullopt;
    ReviewWordState s;
    s.word = QStringLiteral("through");
    s.displayWord = QStringLiteral("Through");
    s.sentence = QStringLiteral("Walk through it.");
    s.clip = clipOf(1, 10);
    s.lastScore = 80;
    s.recentScores = {30, 80};
    s.timesMissed = 1;
    // The names change only the box, the due day and the miss count; the clip in segment 10 and
    // the trend of 30 and 80 are shared, so differences in the outcome come from those fields.
    if (name == QLatin1String("box3")) {
        s.box = 3;
        s.dueDay = takeDay.addDays(3);
    } else if (name == QLatin1String("mastered")) {
        // Mastered means that there is no due day; box 5 alone is still in the review.
        s.box = 5;
        s.dueDay.reset();
        s.timesMissed = 2;
    } else if (name == QLatin1String("overdue")) {
        s.box = 2;
        s.dueDay = takeDay.addDays(-2);
    }
    return s;
}

// Builds the state through afterTake itself, so the tests start from what the rules really
// produce. A score of 30 is a miss, which guarantees a state to dereference: box 1, due the next
// day, one miss.
ReviewWordState enteredOn(QDate day)
{
    const TakeWordScore miss{QStringLiteral("through"), QStringLiteral("through"), 30, 100, 200};
    return *WordReviewRules::afterTake(std::nullopt, miss, day, clipOf(1, 10), QStringLiteral("Walk through it."));
}

} // namespace

class TestWordReview : public QObject {
    Q_OBJECT

private slots:
    void folding_data();
    void folding();
    void takesPutWordsIn_data();
    void takesPutWordsIn();
    void takeKeepsEachWordsWorstScore();
    void boxesAcrossAMonth_data();
    void boxesAcrossAMonth();
    void practiceOutsideTheReviewIsRefused();
    void csvFields_data();
    void csvFields();
    void ipaText_data();
    void ipaText();
    void exportFilesHoldTheRows();
    void exportFileReplacesWhole();
};

// The display form loses the punctuation around the word but keeps its case; the folded form is
// the same in lower case and serves as the key. "Hello," thus gives "Hello" and "hello".
void TestWordReview::folding_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("folded");
    QTest::newRow("plain") << "hello" << "hello" << "hello";
    QTest::newRow("capital and comma") << "Hello," << "Hello" << "hello";
    QTest::newRow("shouted") << "WORLD!" << "WORLD" << "world";
    QTest::newRow("curly quotes and apostrophe") << QString::fromUtf8("\u201cDon\u2019t!\u201d") << "Don't" << "don't";
    // An apostrophe at one end belongs to the word, as in "'tis" and "dogs'". A pair around the
    // word is quotation and goes.
    QTest::newRow("leading apostrophe kept") << "'tis" << "'tis" << "'tis";
    QTest::newRow("trailing apostrophe kept") << "dogs'" << "dogs'" << "dogs'";
    QTest::newRow("single-quoted") << "'word'," << "word" << "word";
    QTest::newRow("inner hyphen kept") << "(well-known)" << "well-known" << "well-known";
    QTest::newRow("abbreviation") << "U.S." << "U.S" << "u.s";
    QTest::newRow("accented letter at the end") << QString::fromUtf8("Caf\u00e9.") << QString::fromUtf8("Caf\u00e9")
                                               << QString::fromUtf8("caf\u00e9");
    // The letter e followed by a combining accent has to become the single character, or the same
    // word typed in two ways would be two words in the review.
    QTest::newRow("decomposed accent composes") << QString::fromUtf8("cafe\u0301") << QString::fromUtf8("caf\u00e9")
                                               << QString::fromUtf8("caf\u00e9");
    QTest::newRow("non-Latin capitals") << QString::fromUtf8("\u00c9COLE") << QString::fromUtf8("\u00c9COLE")
                                        << QString::fromUtf8("\u00e9cole");
    QTest::newRow("emoji around") << QString::fromUtf8("\U0001F600word\U0001F600") << "word" << "word";
    // Input with no letters in it folds to an empty string, which takeWordScores uses to drop such
    // tokens from a take.
    QTest::newRow("dash alone") << QString::fromUtf8("\u2014") << "" << "";
    QTest::newRow("apostrophe alone") << "'" << "" << "";
    QTest::newRow("blank") << "   " << "" << "";
}

void TestWordReview::folding()
{
    QFETCH(QString, input);
    QFETCH(QString, display);
    QFETCH(QString, folded);
    QCOMPARE(WordReviewRules::displayForm(input), display);
    QCOMPARE(WordReviewRules::foldWord(input), folded);
}

// Where kept is false the columns after it are fillers, because the test stops once it has seen
// that there is no state.
void TestWordReview::takesPutWordsIn_data()
{
    QTest::addColumn<QString>("prior");
    QTest::addColumn<double>("score");
    QTest::addColumn<bool>("sameSegment"); // the take is of the segment the word's clip is in
    QTest::addColumn<bool>("kept");        // the word has a state afterwards
    QTest::addColumn<int>("box");
    // No real row comes near -99; the lowest true value is -2.
    QTest::addColumn<int>("dueIn"); // days from the take; -99 when mastered
    QTest::addColumn<int>("missed");
    QTest::addColumn<bool>("clipIsTake");

    QTest::newRow("new word in the red band goes in") << "none" << 40.0 << false << true << 1 << 1 << 1 << true;
    QTest::newRow("new word at 54.99 goes in") << "none" << 54.99 << false << true << 1 << 1 << 1 << true;
    // With the row above this fixes the limit: a miss is strictly below 55, so 54.99 goes in and
    // 55 does not.
    QTest::newRow("new word at 55 stays out") << "none" << 55.0 << false << false << 0 << 0 << 0 << false;
    QTest::newRow("new green word stays out") << "none" << 96.0 << false << false << 0 << 0 << 0 << false;
    QTest::newRow("box 3 missed goes back to box 1") << "box3" << 30.0 << false << true << 1 << 1 << 2 << true;
    // A take can send a word back but never forward. At 70 or 92 the word stays in box 3, due in 3
    // days as before; moving up is left to review practice.
    QTest::newRow("box 3 amber in a take keeps its box") << "box3" << 70.0 << false << true << 3 << 3 << 1 << false;
    QTest::newRow("box 3 green in a take keeps its box") << "box3" << 92.0 << false << true << 3 << 3 << 1 << false;
    QTest::newRow("retake of the clip's segment moves the clip") << "box3" << 70.0 << true << true << 3 << 3 << 1 << true;
    QTest::newRow("mastered word missed comes back") << "mastered" << 20.0 << false << true << 1 << 1 << 3 << true;
    QTest::newRow("mastered word said well stays mastered") << "mastered" << 90.0 << false << true << 5 << -99 << 2 << false;
    // The word was due two days before the take. The miss puts it in box 1 but leaves that day
    // alone, as setting it to tomorrow would give a word already waiting another day off.
    QTest::newRow("overdue word missed stays due since then") << "overdue" << 10.0 << false << true << 1 << -2 << 2 << true;
}

void TestWordReview::takesPutWordsIn()
{
    QFETCH(QString, prior);
    QFETCH(double, score);
    QFETCH(bool, sameSegment);
    QFETCH(bool, kept);
    QFETCH(int, box);
    QFETCH(int, dueIn);
    QFETCH(int, missed);
    QFETCH(bool, clipIsTake);

    const auto before = priorState(prior);
    // The display form and timing differ from those in priorState, so values carried over from the
    // old state can be told from those of the take.
    const TakeWordScore taken{QStringLiteral("through"), QStringLiteral("through,"), score, 2500, 310};
    // The earlier state's clip is in segment 10, so 10 makes this a retake and 20 a take of some
    // other segment.
    const ReviewClip takeClip = clipOf(7, sameSegment ? 10 : 20);
    const QString sentence = QStringLiteral("Go through, then.");
    const auto after = WordReviewRules::afterTake(before, taken, takeDay, takeClip, sentence);
    QCOMPARE(after.has_value(), kept);
    if (!kept)
        return;
    QCOMPARE(after->word, QStringLiteral("through"));
    QCOMPARE(after->box, box);
    QCOMPARE(after->dueDay, dueIn == -99 ? std::optional<QDate>() : std::optional<QDate>(takeDay.addDays(dueIn)));
    QCOMPARE(after->timesMissed, missed);
    QCOMPARE(after->timesPractised, 0);
    QCOMPARE(after->lastScore, score);
    QCOMPARE(after->recentScores.last(), score);
    // The score joins the trend whether or not the word was missed: 30 and 80 become three
    // entries, or one for a new word.
    QCOMPARE(after->recentScores.size(), before ? before->recentScores.size() + 1 : 1);
    if (clipIsTake) {
        // The ids come from the clip passed in, but the timing is the word's own: 2500 and 310
        // replace 1200 and 400.
        QCOMPARE(after->clip, (ReviewClip{7, takeClip.segmentId, 3, takeClip.segmentIndex, 2500, 310}));
        QCOMPARE(after->sentence, sentence);
    } else {
        // A clip that did not move implies an earlier state, since a new word always takes the
        // clip of its first miss. That makes before safe to dereference here.
        QCOMPARE(after->clip, before->clip);
        QCOMPARE(after->sentence, before->sentence);
    }
}

// "The" is said three times with 90, 50 and 70, and the 50 is kept along with its own spelling and
// timing. The dash has no key and "dog." has no real score, so both are left out. The result
// follows the order in which words first appear: "the" before "cat", although its worst score
// comes later.
void TestWordReview::takeKeepsEachWordsWorstScore()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QList<WordAssessment> words{{QStringLiteral("The"), 90, 0, 100, {}},     {QStringLiteral("cat,"), 40, 100, 200, {}},
                                      {QStringLiteral("\u2014"), 5, 300, 10, {}},  {QStringLiteral("the"), 50, 310, 90, {}},
                                      {QStringLiteral("dog."), nan, 400, 200, {}}, {QStringLiteral("THE"), 70, 600, 80, {}}};
    const QList<TakeWordScore> expected{{QStringLiteral("the"), QStringLiteral("the"), 50, 310, 90},
                                        {QStringLiteral("cat"), QStringLiteral("cat"), 40, 100, 200}};
    QCOMPARE(WordReviewRules::takeWordScores(words), expected);
}

void TestWordReview::boxesAcrossAMonth_data()
{
    // The word goes in on day 0 (box 1, due day 1). Each practice is "day:score"; each
    // outcome "box:due day", or "M" once mastered.
    QTest::addColumn<QString>("practices");
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<int>("missed");

    // Shows the waits, which double from box to box: 2 days in box 2, then 4, 8 and 16. Day 15
    // plus 16 is day 31, where one more green practice masters the word.
    QTest::newRow("green whenever due: mastered on day 31")
        << "1:90 3:85 7:99 15:86 31:90" << "2:3 3:7 4:15 5:31 M" << 1;
    QTest::newRow("amber goes back to box 1 without a miss")
        << "1:90 3:90 7:70 8:88 10:85" << "2:3 3:7 1:8 2:10 3:14" << 1;
    // The first miss put the word in, and 40 and 54.99 add one each, which makes 3. Each of them
    // also resets the box, so the following 85 leads to box 2 again.
    QTest::newRow("red goes back to box 1 and counts a miss") << "1:40 2:85 4:54.99 5:85" << "1:2 2:4 1:5 2:7" << 3;
    QTest::newRow("84.99 is not green") << "1:84.99" << "1:2" << 1;
    // The wait starts from the day of practice, not from the day the word was due: practised on
    // day 0, box 2 is due on day 2 and not on day 3.
    QTest::newRow("practised early, counted from that day") << "0:90 1:90 2:90" << "2:2 3:5 4:10" << 1;
    QTest::newRow("practised late, counted from that day") << "9:90 30:90" << "2:11 3:34" << 1;
}

void TestWordReview::boxesAcrossAMonth()
{
    QFETCH(QString, practices);
    QFETCH(QString, outcomes);
    QFETCH(int, missed);

    // Day 2 is 1 February and day 31 is 2 March, so due days have to be real calendar dates to
    // come out right.
    const QDate start(2026, 1, 30); // across the end of January and of February
    ReviewWordState state = enteredOn(start);
    QCOMPARE(state.box, 1);
    QCOMPARE(state.dueDay, std::optional<QDate>(start.addDays(1)));

    const QStringList steps = practices.split(QLatin1Char(' '));
    const QStringList expected = outcomes.split(QLatin1Char(' '));
    // The loop indexes both lists with one counter, so they must be equally long.
    QCOMPARE(steps.size(), expected.size());
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QStringList step = steps[i].split(QLatin1Char(':'));
        state = WordReviewRules::afterReviewPractice(state, step[1].toDouble(), start.addDays(step[0].toInt()));
        // The state has no due day once mastered, and the box number then says nothing more, so
        // "M" replaces the pair.
        QString got = QStringLiteral("M");
        if (state.dueDay)
            got = QStringLiteral("%1:%2").arg(state.box).arg(start.daysTo(*state.dueDay));
        QCOMPARE(got, expected[i]);
    }
    QCOMPARE(state.timesPractised, int(steps.size()));
    // The miss that put the word in counts too, so a row without a red practice expects 1.
    QCOMPARE(state.timesMissed, missed);
    QCOMPARE(state.lastScore, steps.last().split(QLatin1Char(':'))[1].toDouble());
    // The trend keeps the latest scores only.
    QVERIFY(state.recentScores.size() <= WordReviewRules::recentScoreCount);
}

void TestWordReview::practiceOutsideTheReviewIsRefused()
{
    ReviewWordState mastered = enteredOn(takeDay);
    // Clearing the due day is enough to put the word outside the review, even though its box is
    // still 1.
    mastered.dueDay.reset();
    QVERIFY_THROWS_EXCEPTION(StateError, WordReviewRules::afterReviewPractice(mastered, 90, takeDay));
    // This word is in the review, so the refusal comes from the score, which is not a number.
    QVERIFY_THROWS_EXCEPTION(StateError, WordReviewRules::afterReviewPractice(enteredOn(takeDay),
                                                                              std::numeric_limits<double>::quiet_NaN(), takeDay));
    // The trend stops at its length, oldest out first.
    ReviewWordState state = enteredOn(takeDay);
    // Scores from 60 to 71 are neither green nor red, so the word stays in box 1 and never leaves
    // the review during the loop. With the first 30 that makes 13 scores, of which the last 8, 64
    // to 71, remain.
    for (int i = 0; i < 12; ++i)
        state = WordReviewRules::afterReviewPractice(state, 60 + i, takeDay.addDays(i));
    QCOMPARE(state.recentScores, (QList<double>{64, 65, 66, 67, 68, 69, 70, 71}));
}

void TestWordReview::csvFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "hello" << "hello";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("comma") << "Well, then." << "\"Well, then.\"";
    QTest::newRow("quotes") << "She said \"no\"." << "\"She said \"\"no\"\".\"";
    QTest::newRow("line break") << "one\r\ntwo" << "\"one\r\ntwo\"";
    // The full-width comma is not the separator, so it needs no quotes.
    QTest::newRow("non-ASCII as it is") << QString::fromUtf8("\u4f60\u597d\uff0c\u4e16\u754c /\u02c8h\u025bl\u0259\u028a/")
                                        << QString::fromUtf8("\u4f60\u597d\uff0c\u4e16\u754c /\u02c8h\u025bl\u0259\u028a/");
    // Spreadsheets read a leading =, - or @ as the start of a formula, and an apostrophe in front
    // keeps it text. It goes in before the quoting, so it ends up inside the quotes; "-well" has
    // nothing to quote and gets the apostrophe alone.
    QTest::newRow("formula") << "=HYPERLINK(\"x\")" << "\"'=HYPERLINK(\"\"x\"\")\"";
    QTest::newRow("leading minus") << "-well" << "'-well";
    QTest::newRow("leading at") << "@home" << "'@home";
}

void TestWordReview::csvFields()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(WordReviewExport::csvField(text), field);
}

// Labels appear only when both accents are given and differ. Slashes already in the input are not
// doubled, and a blank entry counts as none.
void TestWordReview::ipaText_data()
{
    QTest::addColumn<QString>("uk");
    QTest::addColumn<QString>("us");
    QTest::addColumn<QString>("text");
    QTest::newRow("both differ") << QString::fromUtf8("wˈɔːtə") << QString::fromUtf8("wˈɔːɾɚ")
                                 << QString::fromUtf8("UK /wˈɔːtə/ · US /wˈɔːɾɚ/");
    QTest::newRow("both agree") << QString::fromUtf8("θˈɔːt") << QString::fromUtf8("θˈɔːt") << QString::fromUtf8("/θˈɔːt/");
    QTest::newRow("dictionary slashes kept single") << QString::fromUtf8("/ˈwɔːtə/") << QString::fromUtf8("/ˈwɔtəɹ/")
                                                    << QString::fromUtf8("UK /ˈwɔːtə/ · US /ˈwɔtəɹ/");
    QTest::newRow("only American") << "" << QString::fromUtf8("/ɹiːd/") << QString::fromUtf8("/ɹiːd/");
    QTest::newRow("neither") << "" << " " << "";
}

void TestWordReview::ipaText()
{
    QFETCH(QString, uk);
    QFETCH(QString, us);
    QFETCH(QString, text);
    QCOMPARE(WordReviewExport::ipaText(uk, us), text);
}

void TestWordReview::exportFilesHoldTheRows()
{
    ReviewWordState cafe = enteredOn(takeDay);
    cafe.word = QString::fromUtf8("caf\u00e9");
    cafe.displayWord = QString::fromUtf8("Caf\u00e9");
    cafe.sentence = QStringLiteral("A caf\u00e9, \"the\" one.");
    // Scores are rounded to whole numbers in the CSV: 42.5 becomes 43 and the other word's 12.4
    // becomes 12.
    cafe.lastScore = 42.5;
    cafe.timesMissed = 3;
    cafe.timesPractised = 2;
    cafe.box = 2;
    ReviewWordState through = enteredOn(takeDay);
    // The line break and the tab would split a flash card, so they become spaces there, while the
    // CSV keeps them inside quotes.
    through.sentence = QStringLiteral("Line one\nand\ttwo");
    through.lastScore = 12.4;

    // The lookup is given the folded word, not the display form. Returning nothing leaves the
    // pronunciation and gloss empty but keeps the row.
    const auto rows = WordReviewExport::rows({cafe, through}, [](const QString& word) -> std::optional<WordNotes> {
        if (word == QString::fromUtf8("caf\u00e9"))
            return WordNotes{QString::fromUtf8("/\u02c8k\u00e6fe\u026a/"), QString::fromUtf8("\u5496\u5561\u9986")};
        return std::nullopt;
    });
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].gloss, QString::fromUtf8("\u5496\u5561\u9986"));
    QCOMPARE(rows[1].ipa, QString());

    const QByteArray csv = WordReviewExport::csv(rows);
    // The first three bytes are the UTF-8 byte order mark. The literal is split before "fe"
    // because a hex escape swallows the hex digits that follow it, and f and e are both hex
    // digits.
    const QByteArray expectedCsv =
        "\xEF\xBB\xBF"
        "word,sentence,last score,times missed,times practised,box,IPA,gloss\r\n"
        "Caf\xC3\xA9,\"A caf\xC3\xA9, \"\"the\"\" one.\",43,3,2,2,/\xCB\x88k\xC3\xA6" "fe\xC9\xAA/,\xE5\x92\x96\xE5\x95\xA1\xE9\xA6\x86\r\n"
        "through,\"Line one\nand\ttwo\",12,1,0,1,,\r\n";
    QCOMPARE(csv, expectedCsv);

    const QByteArray cards = WordReviewExport::flashCards(rows);
    // The front holds the word and its sentence, the back the pronunciation and gloss. A word
    // without notes still gets its tab, so the number of fields stays the same.
    const QByteArray expectedCards =
        "Caf\xC3\xA9 \xE2\x80\x94 A caf\xC3\xA9, \"the\" one.\t/\xCB\x88k\xC3\xA6" "fe\xC9\xAA/ \xE2\x80\x94 \xE5\x92\x96\xE5\x95\xA1\xE9\xA6\x86\n"
        "through \xE2\x80\x94 Line one and two\t\n";
    QCOMPARE(cards, expectedCards);
    // One card a line, two fields each.
    for (const QByteArray& line : cards.split('\n')) {
        // Splitting leaves an empty piece after the final line break, which is not a card.
        if (!line.isEmpty())
            QCOMPARE(line.count('\t'), 1);
    }
}

void TestWordReview::exportFileReplacesWhole()
{
    test::TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("review.csv"));
    {
        // The old content is longer than the new, so writing over it without cutting it off would
        // leave a tail. The block closes the file before the export replaces it.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older and much longer export that must not show through");
    }
    WordReviewExport::writeFile(path, "word\r\n");
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("word\r\n"));
    // No partial file may stay beside the finished one.
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));

    // The folder in this path does not exist, so the write has to fail with an exception instead
    // of creating anything.
    const QString nowhere = folder.filePath(QStringLiteral("missing/review.csv"));
    QVERIFY_THROWS_EXCEPTION(StateError, WordReviewExport::writeFile(nowhere, "x"));
    QVERIFY(!QFile::exists(nowhere));
}

QTEST_GUILESS_MAIN(TestWordReview)
#include "tst_word_review.moc"
