/*
 * Pins down the rules that turn caption text into reference text and transcripts, and those that
 * find YouTube addresses and ids in text. Fixed examples sit in tables: a _data slot fills the
 * rows and its partner compares a function's answer with the expected one for each row. A second,
 * hand-written sanitizer serves as a yardstick in the last test, which feeds random text to the
 * functions and checks what must hold for any input, such as that cleaning twice changes nothing
 * more. The tests share only the small helpers at the top and can run in any order.
 */
#include "core/util/ecma_text.h"
#include "core/util/reference_text_sanitize.h"
#include "core/util/youtube_video_id.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

using namespace kestrune;

namespace {

QString u(const char16_t* text)
{
    return QString::fromUtf16(text);
}

QString withLone(const QString& before, char16_t unit, const QString& after)
{
    return before + QChar(unit) + after;
}

// An independent reading of the sanitize rule on UTF-16 code units, for the randomized test.
QString referenceSanitize(const QString& text)
{
    QString untagged;
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == QLatin1Char('[')) {
            const qsizetype close = text.indexOf(QLatin1Char(']'), i + 1);
            // False for [] (close is i + 1) and for an unclosed bracket (close is -1), which are
            // then copied as they are. In [[a]] x the search from index 1 finds close = 3, so the
            // inner [ goes with the tag and ] x is left after trimming.
            if (close > i + 1) {
                // A space, not nothing, replaces the tag: [a]b[c]d must become b d, not bd.
                untagged += QLatin1Char(' ');
                i = close + 1;
                continue;
            }
        }
        untagged += text[i++];
    }
    QString collapsed;
    for (qsizetype i = 0; i < untagged.size(); ++i) {
        if (isEcmaWhiteSpace(untagged[i])) {
            while (i + 1 < untagged.size() && isEcmaWhiteSpace(untagged[i + 1]))
                ++i;
            collapsed += QLatin1Char(' ');
        } else {
            collapsed += untagged[i];
        }
    }
    // Trimmed last, because a tag at either end has left a space there.
    return trimEcmaWhiteSpace(collapsed);
}

} // namespace

// Qt Test finds the table of a slot by its name plus _data and runs the slot once for each row, so
// the two names have to change together.
class TestReferenceText : public QObject {
    Q_OBJECT

private slots:
    void sanitize_data();
    void sanitize();
    void ambientToken_data();
    void ambientToken();
    void listenOnly_data();
    void listenOnly();
    void fromSegment_data();
    void fromSegment();
    void cleanLine_data();
    void cleanLine();
    void transcript_data();
    void transcript();
    void videoId_data();
    void videoId();
    void youtubeUrl_data();
    void youtubeUrl();
    void randomTextKeepsTheRules();
};

void TestReferenceText::sanitize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("tags and double space") << "[Music] Hello [Applause]  world" << "Hello world";
    QTest::newRow("tags glue words apart") << "[a]b[c]d" << "b d";
    QTest::newRow("nested opening") << "[[a]] x" << "] x";
    QTest::newRow("empty brackets stay") << "[] x" << "[] x";
    QTest::newRow("unclosed stays") << "[Music x" << "[Music x";
    QTest::newRow("tag across lines") << "a [line\nbreak] b" << "a b";
    QTest::newRow("no-break, ideographic, BOM") << u(u"\u00A0Hello\u3000\u3000world\uFEFF") << "Hello world";
    QTest::newRow("tabs, VT, FF, LS, PS") << u(u"a\t\u000B\u000C\u2028\u2029b") << "a b";
    // ECMAScript white space leaves out U+0085 and U+200B but includes U+FEFF. QChar::isSpace()
    // decides the other way for U+0085 and U+FEFF, so QString::simplified() cannot stand in for
    // this rule.
    QTest::newRow("NEL and ZWSP are not white space") << u(u"a\u0085b\u200Bc") << u(u"a\u0085b\u200Bc");
    QTest::newRow("Chinese") << u(u"[\u97F3\u4E50] \u4F60\u597D\uFF0C\u4E16\u754C\u3002") << u(u"\u4F60\u597D\uFF0C\u4E16\u754C\u3002");
    QTest::newRow("emoji") << u(u" \U0001F600  hi ") << u(u"\U0001F600 hi");
    QTest::newRow("lone surrogate inside a tag") << withLone("a [x", 0xD800, "y] b") << "a b";
    QTest::newRow("lone surrogate kept outside") << withLone("a  [x] ", 0xDC00, "  b") << withLone("a ", 0xDC00, " b");
}

void TestReferenceText::sanitize()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(sanitizeReferenceText(text), expected);
}

void TestReferenceText::ambientToken_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("ambient");
    QTest::newRow("[Music]") << "[Music]" << true;
    QTest::newRow("[ applause ]") << "[ applause ]" << true;
    QTest::newRow("[LAUGHTER] with space around") << u(u"\u00A0[LAUGHTER] ") << true;
    QTest::newRow("[Music] yeah") << "[Music] yeah" << false;
    QTest::newRow("[]") << "[]" << false;
    QTest::newRow("Music") << "Music" << false;
    QTest::newRow("two tags") << "[a][b]" << false;
    QTest::newRow("tag then newline") << "[Music]\nx" << false;
}

void TestReferenceText::ambientToken()
{
    QFETCH(QString, word);
    QFETCH(bool, ambient);
    QCOMPARE(isAmbientCaptionToken(word), ambient);
}

void TestReferenceText::listenOnly_data()
{
    QTest::addColumn<QString>("text");
    // A QString column cannot stand for a missing optional, so this flag makes the test pass
    // nullopt instead of the text.
    QTest::addColumn<bool>("missing");
    QTest::addColumn<bool>("listenOnly");
    QTest::newRow("missing") << QString() << true << true;
    QTest::newRow("empty") << "" << false << true;
    QTest::newRow("[Music]") << "[Music]" << false << true;
    QTest::newRow("notes") << u(u"\u266A\u266A") << false << true;
    QTest::newRow("digits") << "123" << false << true;
    QTest::newRow("single letter") << "A" << false << true;
    QTest::newRow("Chinese sentence") << u(u"\u4F60\u597D\uFF0C\u4E16\u754C\u3002") << false << true;
    QTest::newRow(">> -") << ">> -" << false << true;
    // Only ASCII letters outside tags count, and one is too few: here just x counts, while OK has
    // two.
    QTest::newRow("accented letters do not count") << u(u"\u00E9\u00E8 x") << false << true;
    QTest::newRow("emoji and one letter") << u(u"\U0001F600 a") << false << true;
    QTest::newRow("OK") << "OK" << false << false;
    QTest::newRow("Hi!") << "Hi!" << false << false;
    QTest::newRow("letters only inside a tag") << "[Applause] 1" << false << true;
}

void TestReferenceText::listenOnly()
{
    QFETCH(QString, text);
    QFETCH(bool, missing);
    QFETCH(bool, listenOnly);
    QCOMPARE(isListenOnlyReferenceText(missing ? std::nullopt : std::optional<QString>(text)), listenOnly);
}

void TestReferenceText::fromSegment_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("timings"); // "<none>" for a missing value
    QTest::addColumn<QString>("expected");
    const QString words4 = R"([{"word":"Hello","start_ms":0},{"word":"brave"},{"word":"new"},{"word":"world"}])";
    // The longer text wins: the joined words have 21 characters against the stored 11. In the next
    // row 5 against 11 keeps the stored text.
    QTest::newRow("words win") << "Hello world" << words4 << "Hello brave new world";
    QTest::newRow("shorter words lose") << "Hello world" << R"([{"word":"Hello"}])" << "Hello world";
    QTest::newRow("equal length: words") << "Hello  world" << R"([{"word":"[Music]"},{"word":"Hello"},{"word":" world "}])"
                                         << "Hello world";
    QTest::newRow("empty array") << "Hello world" << "[]" << "Hello world";
    QTest::newRow("missing") << "Hello world" << "<none>" << "Hello world";
    QTest::newRow("empty text") << "Hello world" << "" << "Hello world";
    QTest::newRow("not JSON") << "Hello world" << "Hello brave new world" << "Hello world";
    QTest::newRow("an object") << "Hello world" << R"({"word":"Hello brave new world"})" << "Hello world";
    QTest::newRow("element not an object") << "Hello world" << R"([{"word":"Hello"}, "brave new world"])" << "Hello world";
    // One word that is neither a string nor null discards the whole list. Skipping only the 5
    // would leave Hello brave new world, whose 21 characters would win over the stored 11.
    QTest::newRow("number as word") << "Hello world" << R"([{"word":"Hello"},{"word":5},{"word":"brave new world"}])"
                                    << "Hello world";
    // A null and an absent word count as empty and keep the list valid: the 11 characters of Hello
    // there beat the 2 of Hi.
    QTest::newRow("null and missing words are empty")
        << "Hi" << R"([{"word":null},{"start_ms":3},{"word":"Hello"},{"word":"there"}])" << "Hello there";
    QTest::newRow("only ambient words") << "[Music]" << R"([{"word":"[Music]"}])" << "";
    QTest::newRow("stored tags are cleaned") << "[Music] Go now" << "<none>" << "Go now";
}

void TestReferenceText::fromSegment()
{
    QFETCH(QString, stored);
    QFETCH(QString, timings);
    QFETCH(QString, expected);
    const std::optional<QString> json = timings == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(timings);
    QCOMPARE(referenceTextFromSegment(stored, json), expected);
    QCOMPARE(isListenOnlySegment(stored, json), isListenOnlyReferenceText(expected));
}

void TestReferenceText::cleanLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start and middle") << ">> Hi there >>Bye" << "Hi there Bye";
    QTest::newRow("between letters") << "a>>b" << "a b";
    QTest::newRow("single > stays") << "a > b" << "a > b";
    // The whole run of > goes; removing just one pair would leave >Start.
    QTest::newRow("long run at start") << ">>>Start" << "Start";
    QTest::newRow("at the end") << "the end >>" << "the end";
    QTest::newRow("tag then marker") << "[Music] >> hi" << "hi";
    QTest::newRow("non-ASCII space before") << u(u"a\u3000>>b") << "a b";
}

void TestReferenceText::cleanLine()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(cleanCaptionLine(line), expected);
}

void TestReferenceText::transcript_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("expected");
    // The blank line comes after the second sentence, and Four joins Three. in one paragraph
    // although it comes from another line.
    QTest::newRow("punctuated pair, then the rest") << QStringList{"One. Two. Three.", "Four"} << "One. Two.\n\nThree. Four";
    // No line has a sentence end, so lines are grouped by three: a b, c d and e f, then g h alone.
    QTest::newRow("no punctuation: threes")
        << QStringList{"a b", "c d", "e f", "g h"} << "a b c d e f\n\ng h";
    QTest::newRow("closing quote counts") << QStringList{"Alpha.", "He said \"go.\"", "Gamma."}
                                          << "Alpha. He said \"go.\"\n\nGamma.";
    QTest::newRow("split before quotes") << QStringList{u(u"Yes. \u201CNo.\u201D Maybe! \u2018Fine\u2019")}
                                         << u(u"Yes. \u201CNo.\u201D Maybe!\n\n\u2018Fine\u2019");
    // If Mr. counted as a sentence, smith left. would be the second one and a blank line would
    // follow it.
    QTest::newRow("no split before lower case") << QStringList{"Mr. smith left. Then", "he came back."}
                                                << "Mr. smith left. Then he came back.";
    // Dropped lines must go before grouping, or they would take places in the pair: the >> line is
    // empty once cleaned, and the Chinese one has no ASCII letters.
    QTest::newRow("listen-only and markers dropped")
        << QStringList{"[Music]", u(u"\u4F60\u597D"), ">> Hello there.", ">>", "Bye now."} << "Hello there. Bye now.";
    QTest::newRow("nothing kept") << QStringList{"[Music]", u(u"\u266A")} << "";
    QTest::newRow("no lines") << QStringList{} << "";
}

void TestReferenceText::transcript()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, expected);
    QCOMPARE(formatEpisodeTranscript(lines), expected);
}

void TestReferenceText::videoId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("id"); // empty: none
    QTest::newRow("watch URL") << "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=30" << "dQw4w9WgXcQ";
    QTest::newRow("short link") << "https://youtu.be/dQw4w9WgXcQ?si=abc" << "dQw4w9WgXcQ";
    QTest::newRow("embed") << "https://www.youtube.com/embed/dQw4w9WgXcQ" << "dQw4w9WgXcQ";
    QTest::newRow("shorts") << "https://youtube.com/shorts/dQw4w9WgXcQ" << "dQw4w9WgXcQ";
    QTest::newRow("longer run gives its first 11") << "v=dQw4w9WgXcQextra" << "dQw4w9WgXcQ";
    QTest::newRow("host is not checked") << "https://example.com/?v=a-b_c-d_e-f" << "a-b_c-d_e-f";
    // The earliest position in the text decides: embed/ at 0 comes before v=.
    QTest::newRow("first marker wins") << "embed/AAAAAAAAAAA v=BBBBBBBBBBB" << "AAAAAAAAAAA";
    QTest::newRow("10 characters") << "https://www.youtube.com/watch?v=dQw4w9WgXc" << "";
    QTest::newRow("markers are case-sensitive") << "https://YOUTU.BE/dQw4w9WgXcQ" << "";
    QTest::newRow("no marker") << "dQw4w9WgXcQ" << "";
    // A regular expression engine that checks its UTF-16 input refuses the whole text over one
    // lone surrogate, so the id must be found despite one elsewhere.
    QTest::newRow("lone surrogate elsewhere") << withLone("https://youtu.be/dQw4w9WgXcQ", 0xD83D, "") << "dQw4w9WgXcQ";
}

void TestReferenceText::videoId()
{
    QFETCH(QString, text);
    QFETCH(QString, id);
    QCOMPARE(youtubeVideoIdFromUrl(text), id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void TestReferenceText::youtubeUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isYoutube");
    QTest::newRow("upper case main domain") << "HTTPS://WWW.YOUTUBE.COM/" << true;
    QTest::newRow("short link without id") << "youtu.be" << true;
    // A plain substring match: youtube.com is found inside notyoutube.community, with no look at
    // the host.
    QTest::newRow("anywhere in the text") << "see notyoutube.community" << true;
    QTest::newRow("other site") << "https://vimeo.com/123" << false;
    QTest::newRow("empty") << "" << false;
}

void TestReferenceText::youtubeUrl()
{
    QFETCH(QString, text);
    QFETCH(bool, isYoutube);
    QCOMPARE(isYoutubeUrl(text), isYoutube);
}

void TestReferenceText::randomTextKeepsTheRules()
{
    // Pieces that matter to the rules, and raw code units, lone surrogates among them.
    const QStringList pieces{"[", "]", "[Music]", ">>", ">", ".", "!", "?", "\"", " ", "\n", "\t", "A", "b", "Hi", "ok",
                             u(u"\u00A0"), u(u"\u3000"), u(u"\uFEFF"), u(u"\u2028"), u(u"\u201C"), u(u"\u4F60"),
                             u(u"\U0001F600"), u(u"\u266A"), u(u"\u0085")};
    // A fixed seed gives the same texts in each run, so a failing round can be repeated.
    QRandomGenerator random(20261215);
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int length = int(random.bounded(40));
        for (int i = 0; i < length; ++i) {
            // One draw in five adds any unit from 0 to 0xFFFF; 2048 of these 65536 are surrogates.
            if (random.bounded(5) == 0)
                text += QChar(char16_t(random.bounded(0x10000)));
            else
                text += pieces[int(random.bounded(pieces.size()))];
        }
        const QString sanitized = sanitizeReferenceText(text);
        QCOMPARE(sanitized, referenceSanitize(text));
        QCOMPARE(sanitizeReferenceText(sanitized), sanitized);
        if (isListenOnlyReferenceText(text))
            QVERIFY(isListenOnlyReferenceText(sanitized));
        // Holds in both directions: cleaning may neither hide the letters that make a text
        // speakable nor add any.
        QCOMPARE(isListenOnlyReferenceText(sanitized), isListenOnlyReferenceText(text));
        const QString cleaned = cleanCaptionLine(text);
        QVERIFY(!cleaned.contains(QStringLiteral(">>")));
        QCOMPARE(cleanCaptionLine(cleaned), cleaned);
        // From here on the results are ignored: the calls only have to return on such input
        // without throwing, and their time counts towards the limit below.
        formatEpisodeTranscript({text, sanitized, cleaned});
        isAmbientCaptionToken(text);
        referenceTextFromSegment(text, text);
        youtubeVideoIdFromUrl(text);
        isYoutubeUrl(text);
    }
    // All 3000 rounds share the 60 s, about 20 ms each, which leaves room for a slow machine but
    // not for a rule whose cost explodes with the length.
    QVERIFY2(clock.elapsed() < 60000, "the text rules are too slow on short texts");
}

QTEST_GUILESS_MAIN(TestReferenceText)
#include "tst_reference_text.moc"
