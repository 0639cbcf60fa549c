// espeak-ng's IPA for a word: the word check, the output cleaning, failures and the cache
// through a scripted runner, and one run of the real program.
#include "data/dictionary/generated_pronunciation.h"
#include "support/fake_media.h"
#include "support/test_support.h"

#include <QStandardPaths>
#include <QtTest>

using namespace kestrune;
using test::ScriptedProcessRunner;

namespace {
// Builds the result of a finished run. A non-zero exit code may come with output, which lets a
// test check that such output is not used.
ProcessResult printed(const QString& output, int exitCode = 0)
{
    ProcessResult result;
    result.exitCode = exitCode;
    result.standardOutput = output;
    return result;
}

// A stand-in that answers like espeak-ng: the voice and the word it was given.
ProcessResult echoVoiceAndWord(const QStringList& arguments)
{
    // The voice is the argument that follows "-v" and the word is the last one, so water with the
    // British voice prints "en-gb:water". The newline imitates a program's output and has to be
    // cleaned away by the code under test.
    return printed(arguments.at(arguments.indexOf(QStringLiteral("-v")) + 1) + QLatin1Char(':') + arguments.last()
                   + QLatin1Char('\n'));
}

// Puts both voices into one string, so a single comparison covers the British and the American
// text as well as a missing answer.
QString shown(const std::optional<GeneratedIpa>& ipa)
{
    return ipa ? ipa->uk + QStringLiteral(" | ") + ipa->us : QStringLiteral("<absent>");
}
} // namespace

// Most tests here replace the program by a scripted runner that records its calls, so the number
// of recorded calls shows whether something was run or answered from memory.
class TestGeneratedPronunciation : public QObject {
    Q_OBJECT

private slots:
    void wordCheck_data();
    void wordCheck();
    void outputCleaning_data();
    void outputCleaning();
    void failuresGiveNothing_data();
    void failuresGiveNothing();
    void answersAreKeptPerWord();
    void realEspeak();
};

// A word is first stripped of the punctuation around it, then accepted only if letters, inner
// apostrophes and inner hyphens are left. Anything else must not reach the program at all.
void TestGeneratedPronunciation::wordCheck_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("spoken"); // what espeak-ng is given; empty: nothing runs

    QTest::newRow("plain") << "water" << "water";
    QTest::newRow("punctuation around") << "\"Hello,\"" << "Hello";
    QTest::newRow("inner apostrophe") << "don't!" << "don't";
    QTest::newRow("leading apostrophe") << "'tis" << "'tis";
    QTest::newRow("typographic apostrophe") << "it’s" << "it’s";
    QTest::newRow("inner hyphen") << "well-known" << "well-known";
    // Losing the leading hyphens is what turns a would-be option into a plain word: "-rf" is
    // spoken as "rf" and "--version" as "version".
    QTest::newRow("starts with a hyphen") << "-rf" << "rf";
    QTest::newRow("an option") << "--version" << "version";
    QTest::newRow("ends with a hyphen") << "so-" << "so";
    QTest::newRow("non-ASCII letters") << "café" << "café";
    QTest::newRow("letters of another script") << "Straße" << "Straße";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << "   " << "";
    QTest::newRow("punctuation only") << "?!…" << "";
    QTest::newRow("hyphen only") << "-" << "";
    QTest::newRow("apostrophe only") << "'" << "";
    // Inner blanks, digits and other symbols refuse the whole text; it is not cut down to its
    // first good part.
    QTest::newRow("two words") << "hello world" << "";
    QTest::newRow("digits") << "42" << "";
    QTest::newRow("letters and digits") << "mp3" << "";
    QTest::newRow("shell text") << "a;rm" << "";
    QTest::newRow("control character") << "\x01rm" << "";
    QTest::newRow("quoted in brackets") << "(“yes”)" << "yes";
}

void TestGeneratedPronunciation::wordCheck()
{
    QFETCH(QString, word);
    QFETCH(QString, spoken);
    auto runner = std::make_shared<ScriptedProcessRunner>(QStringLiteral("espeak-ng"));
    runner->script = echoVoiceAndWord;
    GeneratedPronunciations pronunciations(runner);

    const auto ipa = test::waitFor(pronunciations.ipaFor(word));
    // For a refused word it is not enough that the answer is absent: the empty call list shows
    // that no program was started.
    if (spoken.isEmpty()) {
        QCOMPARE(shown(ipa), QStringLiteral("<absent>"));
        QCOMPARE(runner->calls.size(), 0);
        return;
    }
    // The placeholder %1 occurs twice and one arg() call fills both, so the two voices must have
    // been given the same word.
    QCOMPARE(shown(ipa), QStringLiteral("en-gb:%1 | en-us:%1").arg(spoken));
    // An argument list, the word after "--", a short limit for each run.
    QCOMPARE(runner->calls, QList<QStringList>({{"-q", "--ipa", "-v", "en-gb", "--", spoken},
                                                {"-q", "--ipa", "-v", "en-us", "--", spoken}}));
    // The exact limit is left open; it has to be above zero and at most five seconds, so that a
    // hanging program cannot block a lookup for long.
    for (auto limit : runner->limits)
        QVERIFY2(limit > std::chrono::milliseconds(0) && limit <= std::chrono::seconds(5), qPrintable(QString::number(limit.count())));
}

// Whitespace at the ends is removed and each run of it inside, line breaks included, becomes one
// blank. Output with nothing else in it counts as no answer.
void TestGeneratedPronunciation::outputCleaning_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("ipa"); // empty: absent

    QTest::newRow("newline at the end") << "wˈɔːɾɚ\n" << "wˈɔːɾɚ";
    QTest::newRow("blanks around") << "  wˈɔːtə \r\n" << "wˈɔːtə";
    QTest::newRow("several lines") << " ɹˈɑːk\nˈɛnɹˈoʊl\n" << "ɹˈɑːk ˈɛnɹˈoʊl";
    QTest::newRow("runs of whitespace") << "a\t\t b   c" << "a b c";
    QTest::newRow("nothing") << "" << "";
    QTest::newRow("only whitespace") << " \n\n" << "";
}

void TestGeneratedPronunciation::outputCleaning()
{
    QFETCH(QString, output);
    QFETCH(QString, ipa);
    auto runner = std::make_shared<ScriptedProcessRunner>(QStringLiteral("espeak-ng"));
    // Both voices get the same output, so the expected text is the cleaned output twice.
    runner->script = [output](const QStringList&) { return printed(output); };
    GeneratedPronunciations pronunciations(runner);
    const auto generated = test::waitFor(pronunciations.ipaFor(QStringLiteral("word")));
    QCOMPARE(shown(generated), ipa.isEmpty() ? QStringLiteral("<absent>") : ipa + QStringLiteral(" | ") + ipa);
}

// An answer needs both voices, so a failure in the American run alone also discards the British
// text.
void TestGeneratedPronunciation::failuresGiveNothing_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("not installed") << "missing";
    QTest::newRow("times out") << "timeout";
    QTest::newRow("exits with an error") << "exit";
    QTest::newRow("American voice prints nothing") << "silent us";
    QTest::newRow("American voice fails") << "failing us";
}

void TestGeneratedPronunciation::failuresGiveNothing()
{
    QFETCH(QString, failure);
    auto runner = std::make_shared<ScriptedProcessRunner>(QStringLiteral("espeak-ng"));
    // Throwing stands for a program that could not be started or did not finish; an exit code
    // other than zero stands for one that ran and reported an error.
    runner->script = [failure](const QStringList& arguments) -> ProcessResult {
        const bool us = arguments.contains(QStringLiteral("en-us"));
        if (failure == QLatin1String("missing"))
            throw ProcessStartError(QStringLiteral("espeak-ng"), QStringLiteral("not found on the search path"));
        if (failure == QLatin1String("timeout"))
            throw ProcessTimeoutError(QStringLiteral("espeak-ng"), std::chrono::milliseconds(4000));
        // The output looks usable on purpose: only the exit code says that it must be rejected.
        if (failure == QLatin1String("exit"))
            return printed(QStringLiteral("wˈɔːtə\n"), 1);
        if (us && failure == QLatin1String("silent us"))
            return printed(QString());
        // Here too there is some output, so checking for empty text would not be enough.
        if (us && failure == QLatin1String("failing us"))
            return printed(QStringLiteral("partial"), 2);
        return printed(QStringLiteral("wˈɔːtə\n"));
    };
    GeneratedPronunciations pronunciations(runner);
    QCOMPARE(shown(test::waitFor(pronunciations.ipaFor(QStringLiteral("water")))), QStringLiteral("<absent>"));
    // A failure is not kept: the next ask tries again.
    const auto before = runner->calls.size();
    QCOMPARE(shown(test::waitFor(pronunciations.ipaFor(QStringLiteral("water")))), QStringLiteral("<absent>"));
    // Compared with the first count instead of a fixed number, since a failure may stop after the
    // first voice or only after the second.
    QCOMPARE(runner->calls.size(), 2 * before);
}

// One word costs two runs, one per voice, so the expected counts rise in steps of two: 2 after
// water, 4 after fire and 6 after a second owner has asked.
void TestGeneratedPronunciation::answersAreKeptPerWord()
{
    auto runner = std::make_shared<ScriptedProcessRunner>(QStringLiteral("espeak-ng"));
    runner->script = echoVoiceAndWord;
    GeneratedPronunciations pronunciations(runner);
    QCOMPARE(shown(test::waitFor(pronunciations.ipaFor(QStringLiteral("water")))), "en-gb:water | en-us:water");
    QCOMPARE(runner->calls.size(), 2);
    // The same word, with or without punctuation, is not run again; another word is.
    QCOMPARE(shown(test::waitFor(pronunciations.ipaFor(QStringLiteral("water")))), "en-gb:water | en-us:water");
    // "water." is reduced to "water" before the answer is looked up, so it finds what the first
    // call stored.
    QCOMPARE(shown(test::waitFor(pronunciations.ipaFor(QStringLiteral("water.")))), "en-gb:water | en-us:water");
    QCOMPARE(runner->calls.size(), 2);
    QCOMPARE(shown(test::waitFor(pronunciations.ipaFor(QStringLiteral("fire")))), "en-gb:fire | en-us:fire");
    QCOMPARE(runner->calls.size(), 4);
    // Each owner keeps its own answers.
    GeneratedPronunciations other(runner);
    QCOMPARE(shown(test::waitFor(other.ipaFor(QStringLiteral("water")))), "en-gb:water | en-us:water");
    QCOMPARE(runner->calls.size(), 6);
}

// Checks the assumptions of the scripted tests against the installed program, and is skipped on a
// machine that does not have it.
void TestGeneratedPronunciation::realEspeak()
{
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        QSKIP("espeak-ng is not installed");
    GeneratedPronunciations pronunciations(std::make_shared<SystemProcessRunner>());
    const auto water = test::waitFor(pronunciations.ipaFor(QStringLiteral("water")));
    QVERIFY(water);
    // The exact text depends on the installed program's pronunciation data; for the British voice
    // the test only asks that it is present and different.
    QCOMPARE(water->us, QStringLiteral("wˈɔːɾɚ"));
    QVERIFY(!water->uk.isEmpty());
    QVERIFY2(water->uk != water->us, qPrintable(water->uk)); // the British voice has no flap and no r-colouring
    // An option-like word is spoken as the word, not obeyed.
    const auto help = test::waitFor(pronunciations.ipaFor(QStringLiteral("help")));
    // A separate owner is needed: "--help" is reduced to "help", which the first owner has already
    // stored, so asking that one would not run the program. The temporary lives until the end of
    // the statement, after waitFor has returned.
    const auto option = test::waitFor(GeneratedPronunciations(std::make_shared<SystemProcessRunner>()).ipaFor(QStringLiteral("--help")));
    QVERIFY(help && option);
    QCOMPARE(*option, *help);
    // A printed help text would contain blanks even after cleaning, while one spoken word has
    // none.
    QVERIFY(!option->us.contains(QLatin1Char(' ')));
}

// No window system is needed, only the event loop that the awaited runs depend on.
QTEST_GUILESS_MAIN(TestGeneratedPronunciation)
#include "tst_generated_pronunciation.moc"
