// The assessment result screen against a scripted backend, fake web views and fake media: the
// scores and word chips, the word sheets and a word practice merged into the attempt, the moves
// to other segments, the notices, and the word clips cut in the background.
#include "core/audio/word_clip_cache.h"
#include "core/util/async.h"
#include "data/db/app_database.h"
#include "data/db/sql_session.h"
#include "data/playback/user_recording_playback.h"
#include "data/repositories/podcast_repository.h"
#include "data/playback/word_clip_prefetch.h"
#include "features/shadow/assessment_result_screen.h"
#include "features/shadow/practice_player_slot.h"
#include "features/shadow/result_word_board.h"
#include "features/shadow/speaker_studio.h"
#include "features/shadow/studio_control_row.h"
#include "features/shadow/word_dictionary_sheet.h"
#include "features/shadow/word_practice_sheet.h"
#include "support/scripted_word_services.h"
#include "support/test_program.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/chip.h"
#include "ui/dialogs.h"
#include "ui/notice_host.h"
#include "features/shadow/practice_take.h"
#include "features/shadow/segment_practice_screen.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/score_views.h"
#include "ui/progress_indicators.h"
#include "ui/router/router.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

using namespace kestrune;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Builds a word without phonemes; offset and duration are milliseconds within the sentence's
// recording.
WordAssessment word(const QString& text, double accuracy, qint64 offsetMs, qint64 durationMs)
{
    return WordAssessment{text, accuracy, offsetMs, durationMs, {}};
}

// Three words at 90, 40 and 60: pronunciation 63.33, fluency 71.
AssessResult threeWords()
{
    AssessResult result;
    result.pronunciationScore = 63.33;
    result.fluencyScore = 71;
    result.accuracyScore = 63.33;
    // The words do not overlap: "down" runs from 700 to 1150 ms and "please" starts at 1250. The
    // last one ends at 1850 ms, well inside the 3000 ms that keepRecording writes by default.
    result.words = {word("Slow", 90, 200, 400), word("down", 40, 700, 450), word("please", 60, 1250, 600)};
    result.recognizedText = QStringLiteral("slow dawn please");
    return result;
}

// The public word services, up before the program that is pointed at them.
struct WordServices {
    test::ScriptedDictionaryServer dictionary;
    test::ScriptedTranslationServer translation;
};

// The program with scripted word services and the result screen's own look-ups.
struct Program : WordServices, test::TestProgram {
    // WordServices is the first base, so both servers are constructed by the time their origins
    // are handed to TestProgram. With the bases swapped, this would read members that do not exist
    // yet.
    explicit Program(test::ScriptedServer& backend)
        : TestProgram(backend, true, DictionaryService::Origins{dictionary.origin(), translation.origin()})
    {
    }

    // Writes a recording of the segment, the way a scored take is kept.
    QString keepRecording(int index, int ms = 3000)
    {
        // The path is the one the program itself uses for a take of this segment. Its folder may
        // not exist yet, so it is made before the file is written.
        const QString path = savedRecording(index);
        QDir().mkpath(QFileInfo(path).path());
        test::writeRecordingWav(path, test::toneSamples(ms, 300));
        return path;
    }

    // Goes to the result of a segment with the given attempt, as the practice screen does.
    AssessmentResultScreen* open(int index, const AssessResult& result, std::optional<QString> recording = std::nullopt)
    {
        // The attempt travels with the route and is not stored here. A test that needs it in the
        // database calls score() as well, otherwise a practised word has no row to be merged into.
        AssessmentRouteArgs args;
        args.result = std::make_shared<const AssessResult>(result);
        args.recordingPath = recording;
        container->router().go(practice(index) + QStringLiteral("/result"), QVariant::fromValue(args));
        return screen();
    }

    // Null as soon as another kind of page is on top, so the helpers built on it look at the
    // result screen just while it is the current page.
    AssessmentResultScreen* screen() { return qobject_cast<AssessmentResultScreen*>(container->router().currentPage()); }
    template <class T>
    T* find(const QString& name)
    {
        // The search starts at the current result screen and not at the window, so a widget of the
        // same name on a page beneath it is not picked up.
        auto* shown = screen();
        return shown ? shown->findChild<T*>(name) : nullptr;
    }
    QString text(const QString& name)
    {
        auto* label = find<QLabel>(name);
        // A missing label gives a text that names it, so the comparison fails with a readable
        // message instead of a crash on null.
        return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
    }
    QString tile(const QString& name)
    {
        // The value label has the same name in both tiles, so the tile is found first and the
        // label inside it second.
        auto* tile = find<QWidget>(name);
        auto* value = tile ? tile->findChild<QLabel*>(QStringLiteral("scoreTileValue")) : nullptr;
        return value ? value->text() : QStringLiteral("<missing %1>").arg(name);
    }
    // Uses the board without a null check: the result screen has to be the current page. The same
    // holds for the controls reached through nav() and voices().
    QList<WordScoreChip*> chips() { return find<ResultWordBoard>(QStringLiteral("resultWordBoard"))->chips(); }
    SegmentNavActionRow* nav() { return find<SegmentNavActionRow>(QStringLiteral("segmentNavRow")); }
    VoiceControlRow* voices() { return find<VoiceControlRow>(QStringLiteral("voiceControlRow")); }
    bool hostReady() { return screen() && screen()->isHostReady(); }
    // Sheets are looked for in the whole window, not in the screen. Null means that no sheet is
    // open, which the tests use to wait for its closing.
    QWidget* sheet() { return window->findChild<BottomSheet*>(); }

    void longPress(QWidget* target)
    {
        QTest::mousePress(target, Qt::LeftButton, {}, QPoint(4, 4));
        // Waits a little beyond the long press limit. qWait keeps the event loop running, so the
        // button's timer can fire while the mouse is still down.
        QTest::qWait(ButtonBase::longPressMs + 150);
        QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(4, 4));
    }

    // In the open word practice sheet: says the word and scores it at accuracy, then "Done".
    bool practiseWord(double accuracy)
    {
        // The scripted answer names "down" whichever word was opened, and gives a fluency of 90
        // that must not reach the sentence's own fluency. It carries no times for the word.
        const Json answer = {{"pronunciation_score", accuracy}, {"fluency_score", 90.0}, {"accuracy_score", accuracy},
                             {"words", Json::array({{{"word", "down"}, {"accuracy", accuracy}, {"phonemes", Json::array()}}})}};
        // The answer is in place before the take is finished, so the scoring request already finds
        // it.
        server.on("POST", "/assess", {200, answer.dump()});
        auto* practice = window->findChild<WordPracticeSheet*>();
        // The sheet starts to record by itself, so the helper waits for that and clicks nothing to
        // begin. It returns false when no sheet is open or a step takes too long.
        if (!practice || !QTest::qWaitFor([practice] { return practice->isRecording(); }, slowMachineMs))
            return false;
        // Half a second of tone is put at the recorder's path before the click, so there is a take
        // to score.
        test::writeRecordingWav(recorder()->path, test::toneSamples(500));
        QTest::mouseClick(practice->findChild<QWidget*>(QStringLiteral("finishAndScore")), Qt::LeftButton);
        if (!QTest::qWaitFor([practice] { return practice->isScored(); }, slowMachineMs))
            return false;
        QTest::mouseClick(practice->findChild<QWidget*>(QStringLiteral("donePractice")), Qt::LeftButton);
        // Done means that the sheet is gone. The save of the merged attempt can still be running,
        // so callers poll latest() rather than read it once.
        return QTest::qWaitFor([this] { return !sheet(); }, slowMachineMs);
    }

    std::optional<AssessResult> latest(int index)
    {
        // Reads the attempt back from the database, which separates what was stored from what the
        // screen shows.
        return test::waitFor(container->repository().getLatestAttemptResult(episode, index));
    }

    // Word clips in the cache, finished ones only.
    QStringList clips()
    {
        // Clips are looked up in the same cache folder that the program derives from its temporary
        // folder. An unfinished clip may also end in .wav, so names with .part are left out;
        // partialClips() lists those.
        const QDir folder(WordClipCache::cacheDirectory(container->platform().paths->temporaryDir()));
        QStringList done;
        for (const QString& name : folder.entryList({QStringLiteral("*.wav")}, QDir::Files))
            if (!name.contains(QStringLiteral(".part")))
                done << name;
        return done;
    }
    QStringList partialClips()
    {
        const QDir folder(WordClipCache::cacheDirectory(container->platform().paths->temporaryDir()));
        return folder.entryList({QStringLiteral("*.part*")}, QDir::Files);
    }
};

} // namespace

class TestResultScreen : public QObject {
    Q_OBJECT
private slots:
    void showsTheAttempt();
    void noWordsAndNoVideo();
    void namesItsScorer_data();
    void namesItsScorer();
    void practisedWordKeepsItsPlace_data();
    void practisedWordKeepsItsPlace();
    void wordPracticeMergesIntoTheAttempt();
    void failedWordSaveIsShownAndUndone();
    void dismissedSheetChangesNothing_data();
    void dismissedSheetChangesNothing();
    void hostReadyUnderASheetStaysHidden();
    void moves_data();
    void moves();
    void nextWhileTheCountLoads();
    void nextTappedTwiceNavigatesOnce();
    void listenOnlyResultRedirects();
    void reRecordOpensAFreshScreenReadyToRecord();
    void keyboard_data();
    void keyboard();
    void closedSheetGivesTheControlsBack();
    void speakerThenTake();
    void notices_data();
    void notices();
    void clipsAreCutInTheBackground();
    void closingEndsTheCuts();
    void screenshots();
};

void TestResultScreen::showsTheAttempt()
{
    // Declared before the program that refers to it, so it is destroyed after it. The other tests
    // keep the same order.
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("Slow down, please."), QStringLiteral("Two.")});
    auto* screen = p.open(0, threeWords());
    QVERIFY(screen);
    QCOMPARE(p.container->router().pages().size(), 4); // home, episode, practice, result
    // Scores are shown as whole numbers: 63.33 reads 63. They come with the route, so they can be
    // compared at once, while the reference text is read from the database and has to be polled.
    QCOMPARE(p.tile(QStringLiteral("pronunciationTile")), QStringLiteral("63"));
    QCOMPARE(p.tile(QStringLiteral("fluencyTile")), QStringLiteral("71"));
    QCOMPARE(p.text(QStringLiteral("accuracyLine")), QStringLiteral("Accuracy 63"));
    QTRY_COMPARE(p.text(QStringLiteral("referenceText")), QStringLiteral("Slow down, please."));
    QCOMPARE(p.text(QStringLiteral("wordHint")), ResultWordBoard::hintText);
    QCOMPARE(p.text(QStringLiteral("recognizedText")), QStringLiteral("slow dawn please"));
    QVERIFY(p.find<QWidget>(QStringLiteral("recognizedBlock"))->isVisible());
    const auto chips = p.chips();
    QCOMPARE(chips.size(), 3);
    const QList<double> accuracies{90, 40, 60};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(chips[i]->text(), threeWords().words[i].word);
        // Text and fill are compared with the shared colour functions, so this checks that each
        // chip uses its own accuracy, not which shades those functions return.
        QCOMPARE(chips[i]->foreground(), _colorForAccuracy(accuracies[i]));
        QCOMPARE(chips[i]->background(), wordChipFill(accuracies[i]));
        QVERIFY(!chips[i]->hasTake());
    }
    // The small player of this segment, and the host action once it is ready.
    QTRY_VERIFY(p.hostReady());
    auto* slot = p.find<PracticePlayerSlot>(QStringLiteral("resultPlayerSlot"));
    QVERIFY(slot->isVisible());
    QCOMPARE(slot->identity(), std::optional<QString>(QStringLiteral("yt-score-aaaaaaaaaaa-1000-4500-108.0-0")));
    QCOMPARE(p.views->views.size(), 1);
    QVERIFY(p.voices()->hostVoice()->isLive());
    QVERIFY(!p.voices()->userVoice()->isLive()); // no recording
    QVERIFY(p.voices()->reRecord()->isLive());
    QTRY_COMPARE(p.nav()->nextItem()->text(), QStringLiteral("Next"));
    // Segment 0 has nothing before it, so the previous action is off.
    QVERIFY(!p.nav()->previousItem()->isLive());

    // The host plays in the small player; its end clears the flag.
    QTest::mouseClick(p.voices()->hostVoice(), Qt::LeftButton);
    QTRY_COMPARE(p.voices()->hostVoice()->label(), QStringLiteral("Playing…"));
    QTRY_VERIFY(p.views->log->scripts().contains(QStringLiteral("playSegment()")));
}

void TestResultScreen::namesItsScorer_data()
{
    QTest::addColumn<QString>("scorer");
    QTest::addColumn<QString>("line");
    QTest::newRow("the basic scorer") << "local" << "Scored by the basic scorer";
    QTest::newRow("Azure") << "azure" << "Scored by Azure Speech";
    QTest::newRow("the pronunciation model") << "model" << "Scored by the pronunciation model";
    QTest::newRow("an older server, or a stored attempt") << "" << "";
}

void TestResultScreen::namesItsScorer()
{
    QFETCH(QString, scorer);
    QFETCH(QString, line);
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("Slow down, please.")});
    AssessResult result = threeWords();
    if (!scorer.isEmpty())
        result.scorer = scorer;
    QVERIFY(p.open(0, result));
    auto* label = p.find<QLabel>(QStringLiteral("scoredByLine"));
    QVERIFY(label);
    QCOMPARE(label->isVisible(), !line.isEmpty());
    QCOMPARE(label->text(), line);
}

void TestResultScreen::noWordsAndNoVideo()
{
    test::ScriptedServer server;
    Program p(server);
    // An address of a plain audio file, from which no video id can be taken.
    p.addEpisode({QStringLiteral("Hello there.")}, QStringLiteral("https://example.com/talk.mp3"));
    // Without words the screen shows a sentence in place of the chips, and the empty recognized
    // text hides its whole block.
    AssessResult bare;
    bare.pronunciationScore = 70;
    bare.recognizedText = QString();
    p.open(0, bare);
    QTRY_COMPARE(p.text(QStringLiteral("referenceText")), QStringLiteral("Hello there."));
    QVERIFY(p.find<QWidget>(QStringLiteral("noWordScores"))->isVisible());
    QCOMPARE(p.text(QStringLiteral("noWordScores")), QStringLiteral("No per-word scores for this attempt."));
    QVERIFY(p.find<QWidget>(QStringLiteral("wordHint"))->isVisible());
    QVERIFY(p.chips().isEmpty());
    QVERIFY(!p.find<QWidget>(QStringLiteral("recognizedBlock"))->isVisible()); // empty text
    // No video id: no player, and the host action stays off.
    QTest::qWait(300);
    // These checks are for something absent and would pass at once; the wait before them gives a
    // player the time to appear if one were made.
    QVERIFY(!p.find<QWidget>(QStringLiteral("resultPlayerSlot"))->isVisible());
    QCOMPARE(p.views->views.size(), 0);
    QVERIFY(!p.voices()->hostVoice()->isLive());
    // The only segment is also the last one. The label turns to Summary once the segment count has
    // loaded, hence the polling.
    QTRY_COMPARE(p.nav()->nextItem()->text(), QStringLiteral("Summary"));
}

void TestResultScreen::practisedWordKeepsItsPlace_data()
{
    QTest::addColumn<QList<WordAssessment>>("words");
    QTest::addColumn<int>("practised");
    QTest::addColumn<qint64>("totalMs");
    // Words at 0–400, 500–900 and 1000–1400 ms of a 2,000 ms recording, the third practised
    // from a 700 ms take: the second word must still be cut where it was said.
    QTest::newRow("third of three") << QList<WordAssessment>{word("one", 90, 0, 400), word("two", 70, 500, 400),
                                                             word("three", 30, 1000, 400)}
                                    << 2 << qint64(2000);
    // This word has neither offset nor duration. The take does have times, 0 and 700 ms, and they
    // must not be filled in, because they count from the start of the take and not of the
    // sentence.
    QTest::newRow("a word without timing") << QList<WordAssessment>{word("one", 90, 0, 400), WordAssessment{QStringLiteral("two"), 20, {}, {}, {}},
                                                                    word("three", 60, 1000, 400)}
                                           << 1 << qint64(2000);
}

// A practised word brings its accuracy and phonemes; its place in the sentence's recording, every
// other word and the sentence's own scores stay.
void TestResultScreen::practisedWordKeepsItsPlace()
{
    QFETCH(QList<WordAssessment>, words);
    QFETCH(int, practised);
    QFETCH(qint64, totalMs);
    AssessResult sentence;
    sentence.pronunciationScore = 80;
    sentence.fluencyScore = 70;
    sentence.accuracyScore = 75;
    sentence.words = words;
    const QList<PhonemeAssessment> heard{{QStringLiteral("θ"), 88}};
    // The take is a recording of its own: it starts at 0 and lasts 700 ms, unlike any of the words
    // it replaces. Copying those times would move the word to the start of the sentence.
    const WordAssessment take{words[practised].word, 95, 0, 700, heard};

    // The merge is a static function of the attempt, the index and the take, so it is tested
    // without a screen or a database.
    const AssessResult merged = AssessmentResultScreen::withPractisedWord(sentence, practised, take);
    QCOMPARE(merged.pronunciationScore, 80.0);
    QCOMPARE(merged.fluencyScore, 70.0);
    QCOMPARE(merged.accuracyScore, 75.0);
    QCOMPARE(merged.words[practised].accuracy, 95.0);
    QCOMPARE(merged.words[practised].phonemes, heard);
    // Both are optional values, so for the word without timing this also checks that they stay
    // empty.
    QCOMPARE(merged.words[practised].offsetMs, words[practised].offsetMs);
    QCOMPARE(merged.words[practised].durationMs, words[practised].durationMs);
    for (int i = 0; i < words.size(); ++i) {
        // The range of a word is worked out from the whole list, so a wrong time at one index
        // could shift a neighbour's cut. The ranges are therefore compared for every word, the
        // practised one included.
        QCOMPARE(UserRecordingPlayback::wordRange(i, totalMs, merged.words), UserRecordingPlayback::wordRange(i, totalMs, words));
        if (i != practised)
            QCOMPARE(merged.words[i], words[i]);
    }
}

// Practising "down" (40) to 80: the chip from red to amber with the microphone mark and the
// stored word at 80, while the sentence keeps the scores it earned and no attempt is added; a
// second practice of the same word keeps only its latest take.
void TestResultScreen::wordPracticeMergesIntoTheAttempt()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("Slow down, please.")});
    // Stores the attempt that the screen will show, so the practised word has a row to update; the
    // later count of one row shows that no second attempt was added.
    p.score(0, threeWords());
    auto* screen = p.open(0, threeWords(), p.keepRecording(0));
    QTRY_VERIFY(p.hostReady());
    QCOMPARE(p.chips()[1]->foreground(), _colorForAccuracy(40)); // red

    p.longPress(p.chips()[1]);
    QTRY_VERIFY(p.window->findChild<WordPracticeSheet*>());
    QCOMPARE(p.views->log->count(QStringLiteral("hide"), 1), 1); // the host view is under the sheet
    QVERIFY(p.practiseWord(80));
    QTRY_COMPARE(p.chips()[1]->foreground(), _colorForAccuracy(80)); // amber
    // A score averaged anew from 90, 80 and 60 would be 76.67 and read 77; the tile has to stay at
    // 63.
    QCOMPARE(p.tile(QStringLiteral("pronunciationTile")), QStringLiteral("63"));
    QCOMPARE(p.text(QStringLiteral("accuracyLine")), QStringLiteral("Accuracy 63"));
    QCOMPARE(p.tile(QStringLiteral("fluencyTile")), QStringLiteral("71"));
    QCOMPARE(screen->currentResult().pronunciationScore, 63.33);
    QCOMPARE(screen->currentResult().recognizedText, threeWords().recognizedText);
    auto chips = p.chips();
    QVERIFY(chips[1]->hasTake());
    QVERIFY(!chips[0]->hasTake() && !chips[2]->hasTake());
    // The chip changes on the screen before the write is certain to be finished, so the database
    // is polled first and read in full afterwards.
    QTRY_COMPARE(p.latest(0)->words[1].accuracy, 80.0);
    const auto stored = p.latest(0);
    QCOMPARE(p.attemptRows(), 1);
    QCOMPARE(stored->pronunciationScore, 63.33);
    QCOMPARE(stored->accuracyScore, 63.33);
    QCOMPARE(stored->fluencyScore, 71.0);
    // The scripted answer brought no times, so 700 and 450 can just be those of the original
    // sentence.
    QCOMPARE(stored->words[1].offsetMs, std::optional<qint64>(700));
    QCOMPARE(stored->words[1].durationMs, std::optional<qint64>(450));
    QCOMPARE(p.views->log->count(QStringLiteral("show"), 1) >= 1, true);
    QCOMPARE(p.views->log->events.last().what, QStringLiteral("show")); // shown again
    // Takes are kept by word index. An index without a take gives an empty path, which the check
    // of the file would catch.
    const QString firstTake = screen->wordTakes().value(1);
    QVERIFY(QFileInfo::exists(firstTake));

    // Again, lower: only the latest take is kept for the word, and its chip keeps the mark.
    p.clock->set(p.clock->nowUtc().addSecs(30)); // takes are named by the time
    p.longPress(p.chips()[1]);
    QTRY_VERIFY(p.window->findChild<WordPracticeSheet*>());
    QVERIFY(p.practiseWord(50));
    QTRY_COMPARE(p.chips()[1]->foreground(), _colorForAccuracy(50)); // red again
    // The second take replaces the first under the same index, so the map stays at one entry and
    // its path changes.
    QCOMPARE(screen->wordTakes().size(), 1);
    QVERIFY(screen->wordTakes().value(1) != firstTake);
    QVERIFY(p.chips()[1]->hasTake());
    QTRY_COMPARE(p.latest(0)->words[1].accuracy, 50.0);
    QCOMPARE(p.attemptRows(), 1);
}

// A practised word that cannot be stored is not shown as kept: the chip goes back and the
// learner reads why.
void TestResultScreen::failedWordSaveIsShownAndUndone()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("Slow down, please.")});
    p.score(0, threeWords());
    auto* screen = p.open(0, threeWords(), p.keepRecording(0));
    QTRY_VERIFY(p.hostReady());
    // The database refuses any change to the attempt.
    test::waitFor(p.container->database().transaction([](SqlSession& s) {
        // RAISE(ABORT) makes each update of the table fail and undoes that statement. The stored
        // row stays and can still be read, so the old accuracy can be checked at the end.
        s.customWrite(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON segment_attempts "
                                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END"),
                      {}, {});
    }));
    p.longPress(p.chips()[1]);
    QTRY_VERIFY(p.window->findChild<WordPracticeSheet*>());
    // Scoring and closing the sheet still succeed; the failure comes later, when the merged
    // attempt is written.
    QVERIFY(p.practiseWord(80));
    QTRY_VERIFY(p.notice().startsWith(QStringLiteral("Could not save the practised word: ")));
    QVERIFY2(p.notice().contains(QStringLiteral("disk full")), qPrintable(p.notice()));
    // The whole attempt is compared, so no part of the merge may stay behind in the screen once
    // the write has failed.
    QCOMPARE(screen->currentResult(), threeWords());
    QCOMPARE(p.chips()[1]->foreground(), _colorForAccuracy(40));
    QVERIFY(!p.chips()[1]->hasTake());
    QCOMPARE(p.latest(0)->words[1].accuracy, 40.0);
}

void TestResultScreen::dismissedSheetChangesNothing_data()
{
    QTest::addColumn<bool>("longPress");
    QTest::newRow("dictionary sheet (tap)") << false;
    QTest::newRow("word practice sheet (long press)") << true;
}

void TestResultScreen::dismissedSheetChangesNothing()
{
    QFETCH(bool, longPress);
    test::ScriptedServer server;
    Program p(server);
    // The tap case needs this entry, since it waits until the dictionary sheet has loaded one. The
    // long press case makes no use of it.
    p.dictionary.setEntries("down", Json::array({test::ScriptedDictionaryServer::entry(
                                        "down", "/daʊn/", {{"/daʊn/", ""}}, {{"adverb", {"Towards a lower place."}}})}));
    p.addEpisode({QStringLiteral("Slow down, please.")});
    p.score(0, threeWords());
    auto* screen = p.open(0, threeWords(), p.keepRecording(0));
    // The host view has to be up before the sheet opens, so that the last events, a hide and later
    // a show, can be tied to the sheet.
    QTRY_VERIFY(p.hostReady());
    if (longPress)
        p.longPress(p.chips()[1]);
    else
        QTest::mouseClick(p.chips()[1], Qt::LeftButton);
    QTRY_VERIFY(p.sheet());
    if (longPress)
        QVERIFY(p.window->findChild<WordPracticeSheet*>());
    else
        QTRY_VERIFY(p.window->findChild<WordDictionarySheet*>() && p.window->findChild<WordDictionarySheet*>()->entry());
    QTRY_COMPARE(p.views->log->events.last().what, QStringLiteral("hide"));
    // Escape closes either sheet without a result, so nothing may be merged, stored or marked as a
    // take.
    QTest::keyClick(p.sheet(), Qt::Key_Escape);
    QTRY_VERIFY(!p.sheet());
    QTRY_COMPARE(p.views->log->events.last().what, QStringLiteral("show"));
    QCOMPARE(screen->currentResult(), threeWords());
    QVERIFY(screen->wordTakes().isEmpty());
    QCOMPARE(p.attemptRows(), 1);
    QVERIFY(!p.chips()[1]->hasTake());
}

// The real page may finish loading only after a sheet opened: its view must not come up over
// the sheet, and comes back when the sheet closes.
void TestResultScreen::hostReadyUnderASheetStaysHidden()
{
    test::ScriptedServer server;
    Program p(server);
    // Set before the screen opens, because the view starts to load when it is made. The test then
    // ends the load itself, at a moment when the sheet is open.
    p.views->finishLoads = false;
    p.addEpisode({QStringLiteral("Slow down, please.")});
    p.score(0, threeWords());
    p.open(0, threeWords(), p.keepRecording(0));
    QTRY_VERIFY(!p.chips().isEmpty());
    QTRY_COMPARE(p.views->views.size(), 1);
    p.longPress(p.chips()[1]);
    QTRY_VERIFY(p.sheet());
    QTRY_VERIFY(!p.views->views[0]->isNativeVisible());
    // The host becomes ready now, under the open sheet. Readiness and visibility are separate:
    // isHostReady() turns true while the native view has to stay hidden.
    p.views->views[0]->finishLoad();
    QTRY_VERIFY(p.hostReady());
    QTest::qWait(50);
    // The short wait before this lets a late show arrive, which an immediate check would miss.
    QVERIFY(!p.views->views[0]->isNativeVisible());
    QTest::keyClick(p.sheet(), Qt::Key_Escape);
    QTRY_VERIFY(!p.sheet());
    QTRY_VERIFY(p.views->views[0]->isNativeVisible());
}

void TestResultScreen::keyboard_data()
{
    QTest::addColumn<QString>("state"); // ready, sheet, no recording
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("effect"); // a location (%1 the episode), plays, compares, keys, nothing
    QTest::newRow("Space plays the speaker") << "ready" << int(Qt::Key_Space) << "plays";
    QTest::newRow("R: ready to record again") << "ready" << int(Qt::Key_R) << "records";
    QTest::newRow("Left: previous") << "ready" << int(Qt::Key_Left) << "/episode/%1/segment/0";
    QTest::newRow("Right: next") << "ready" << int(Qt::Key_Right) << "/episode/%1/segment/2";
    QTest::newRow("Escape: the list") << "ready" << int(Qt::Key_Escape) << "/episode/%1";
    QTest::newRow("B: speaker then take") << "ready" << int(Qt::Key_B) << "compares";
    QTest::newRow("?: the keys") << "ready" << int(Qt::Key_Question) << "keys";
    QTest::newRow("B without a recording") << "no recording" << int(Qt::Key_B) << "nothing";
    QTest::newRow("sheet open: Space stays with it") << "sheet" << int(Qt::Key_Space) << "nothing";
    QTest::newRow("sheet open: Right stays with it") << "sheet" << int(Qt::Key_Right) << "nothing";
}

// The practice screen's keys, on the result screen, right after it opens; a word sheet keeps them.
void TestResultScreen::keyboard()
{
    QFETCH(QString, state);
    QFETCH(int, key);
    QFETCH(QString, effect);
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two."), QStringLiteral("Three.")});
    std::optional<QString> recording;
    if (state != QLatin1String("no recording"))
        recording = p.keepRecording(1);
    auto* screen = p.open(1, threeWords(), recording);
    QTRY_VERIFY(p.hostReady());
    QTRY_VERIFY(screen->segmentCount());
    if (state == QLatin1String("sheet")) {
        QTest::mouseClick(p.chips()[1], Qt::LeftButton);
        QTRY_VERIFY(p.sheet());
    }
    const QString before = p.location();
    p.press(key);
    QTest::qWait(300);
    if (effect == QLatin1String("records")) {
        QTRY_COMPARE(p.location(), p.practice(1));
        auto* practice = qobject_cast<SegmentPracticeScreen*>(p.container->router().currentPage());
        QVERIFY(practice);
        QTRY_VERIFY(practice->findChild<QWidget*>(QStringLiteral("recordControl"))->hasFocus());
        QVERIFY(!practice->take()->isRecording());
        // R once more starts the take.
        p.press(Qt::Key_R);
        QTRY_VERIFY(p.recorder() && p.recorder()->recording);
        return;
    }
    if (effect.startsWith(QLatin1Char('/'))) {
        QTRY_COMPARE(p.location(), effect.arg(p.episode));
        return;
    }
    QCOMPARE(p.location(), before);
    QCOMPARE(screen->isHostPlaying(), effect == QLatin1String("plays") || effect == QLatin1String("compares"));
    QCOMPARE(screen->studio()->run() == SpeakerStudio::Run::SpeakerThenMe, effect == QLatin1String("compares"));
    QCOMPARE(p.window->findChild<Dialog*>(QStringLiteral("keyListDialog")) != nullptr, effect == QLatin1String("keys"));
    if (state == QLatin1String("sheet"))
        QVERIFY(p.sheet());
}

// A word sheet holds the screen's controls while it is open and gives them back when it closes.
void TestResultScreen::closedSheetGivesTheControlsBack()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two."), QStringLiteral("Three.")});
    p.open(1, threeWords(), p.keepRecording(1));
    QTRY_VERIFY(p.hostReady());
    auto* compare = p.find<StudioControlRow>(QStringLiteral("studioControlRow"))->compareChip();
    QTRY_VERIFY(compare->isEnabled());
    QTest::mouseClick(p.chips()[1], Qt::LeftButton);
    QTRY_VERIFY(p.sheet());
    QTRY_VERIFY(!compare->isEnabled());
    QTest::keyClick(p.sheet(), Qt::Key_Escape);
    QTRY_VERIFY(!p.sheet());
    QTRY_VERIFY(compare->isEnabled());
}

// Speaker, then me: the host's segment, then the kept recording from its start; B again stops both.
void TestResultScreen::speakerThenTake()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One.")});
    const QString recording = p.keepRecording(0);
    auto* screen = p.open(0, threeWords(), recording);
    QTRY_VERIFY(p.hostReady());
    auto* row = p.find<StudioControlRow>(QStringLiteral("studioControlRow"));
    QTRY_VERIFY(row->compareChip()->isEnabled());
    QTest::mouseClick(row->compareChip(), Qt::LeftButton);
    QTRY_VERIFY(p.views->log->scripts().contains(QStringLiteral("playSegment()")));
    QCOMPARE(screen->studio()->run(), SpeakerStudio::Run::SpeakerThenMe);
    // The fake page cannot tell its end: the player's limit ends the speaker, then the take plays.
    QTRY_COMPARE_WITH_TIMEOUT(p.player()->state(), PlayerState::playing, slowMachineMs);
    QCOMPARE(p.player()->sequences.size(), 1);
    QCOMPARE(QFileInfo(p.player()->sequences[0].value(0)), QFileInfo(recording));
    QVERIFY(!screen->isHostPlaying());
    p.press(Qt::Key_B);
    QTRY_COMPARE(screen->studio()->run(), SpeakerStudio::Run::None);
    QCOMPARE(p.player()->state(), PlayerState::idle);
    QCOMPARE(row->compareChip()->text(), QStringLiteral("Speaker, then me"));
}

void TestResultScreen::moves_data()
{
    // Segments: 0 "One." scored with a recording, 1 "Two." unscored, 2 "[Music]" scored,
    // 3 "Four." scored without a recording, 4 "Five." unscored. %1 is the episode.
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("control");  // previous, next, list
    QTest::addColumn<QString>("label");    // the forward label
    QTest::addColumn<QString>("opens");
    QTest::addColumn<int>("recordingOf");  // -1: the result opens without a recording
    // Plain string literals can be streamed into QString columns; the test data operator converts
    // them.
    QTest::newRow("next without attempts: practice") << 0 << "next" << "Next" << "/episode/%1/segment/1" << -1;
    QTest::newRow("previous with attempt and recording: its result") << 1 << "previous" << "Next"
                                                                     << "/episode/%1/segment/0/result" << 0;
    // Segment 2 has a stored attempt, yet it is listen-only, so the move goes to practice and not
    // to a result.
    QTest::newRow("next to a listen-only neighbour with attempts: practice") << 1 << "next" << "Next"
                                                                              << "/episode/%1/segment/2" << -1;
    // Segment 4 is the last of five, so its forward label is Summary even when the row tests the
    // way back.
    QTest::newRow("previous with attempt, no recording: its result") << 4 << "previous" << "Summary"
                                                                     << "/episode/%1/segment/3/result" << -1;
    QTest::newRow("last: summary") << 4 << "next" << "Summary" << "/episode/%1/summary" << -1;
    QTest::newRow("back to segments") << 1 << "list" << "Next" << "/episode/%1" << -1;
}

void TestResultScreen::moves()
{
    QFETCH(int, from);
    QFETCH(QString, control);
    QFETCH(QString, label);
    QFETCH(QString, opens);
    QFETCH(int, recordingOf);
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two."), QStringLiteral("[Music]"), QStringLiteral("Four."),
                  QStringLiteral("Five.")});
    // The stored attempt of segment 0 gets 55, while the attempt passed to the open screen has
    // 63.33. The tile after the move thus tells whether the stored one was loaded.
    AssessResult first = threeWords();
    first.pronunciationScore = 55;
    p.score(0, first);
    p.score(2, 90);
    p.score(3, 30);
    p.keepRecording(0);
    // The starting screen gets its attempt through the route, so a result can be open on segments
    // 1 and 4, which have none stored.
    p.open(from, threeWords());
    QTRY_VERIFY(p.hostReady());
    // For segment 4 this waits until the count has loaded. Before that the label is Next, and a
    // click would try a segment past the end.
    QTRY_COMPARE(p.nav()->nextItem()->text(), label);
    NavCircleAction* item = control == QLatin1String("previous") ? p.nav()->previousItem()
        : control == QLatin1String("next")                       ? p.nav()->nextItem()
                                                                 : p.nav()->listItem();
    QVERIFY(item->isLive());
    // Opening the first screen also went through the result route. Clearing the record makes sure
    // that the arguments checked below come from the move.
    p.lastResultArgs.reset();
    QTest::mouseClick(item, Qt::LeftButton);
    const QString expected = opens.arg(p.episode);
    QTRY_COMPARE(p.location(), expected);
    if (control != QLatin1String("list")) // leaving tears the web view down first
        QCOMPARE(p.views->log->disposed.value(0), 1);
    if (!expected.endsWith(QStringLiteral("/result")))
        return;
    QVERIFY(p.lastResultArgs);
    // Splitting "/episode/E/segment/3/result" at the slashes gives an empty part first, so the
    // segment number is part 4.
    const int target = expected.section(QLatin1Char('/'), 4, 4).toInt();
    QCOMPARE(*p.lastResultArgs->result, *p.latest(target));
    // A stored attempt without a recording has to open with an empty value, not with the path
    // where a recording would have been.
    QCOMPARE(p.lastResultArgs->recordingPath,
             recordingOf >= 0 ? std::optional<QString>(p.savedRecording(recordingOf)) : std::nullopt);
    QTRY_VERIFY(p.screen());
    QTRY_COMPARE(p.tile(QStringLiteral("pronunciationTile")), target == 0 ? QStringLiteral("55") : QStringLiteral("30"));
}

void TestResultScreen::nextWhileTheCountLoads()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two.")});
    // The database is held: the count has not loaded.
    Completer<bool> gate;
    // Holds the database until the gate completes, so the queries the screen starts have to wait.
    // The episode was added before this, while writes still went through.
    auto busy = p.holdDatabase(gate);
    p.open(1, threeWords());
    QTest::qWait(100);
    // An empty count means not known yet, which is different from zero segments.
    QVERIFY(!p.screen()->segmentCount());
    QCOMPARE(p.nav()->nextItem()->text(), QStringLiteral("Next")); // on the last segment
    QCOMPARE(p.tile(QStringLiteral("pronunciationTile")), QStringLiteral("63")); // usable at once
    QTest::mouseClick(p.nav()->nextItem(), Qt::LeftButton);
    // Nothing that needs the database can finish before the gate opens, so it is released first
    // and the holding task awaited after that. The two segments have indexes 0 and 1, so
    // practice(2) lies one past the end.
    gate.complete(true);
    test::waitFor(std::move(busy));
    QTRY_COMPARE(p.location(), p.practice(2)); // it tried the next segment
}

void TestResultScreen::nextTappedTwiceNavigatesOnce()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("Two.")});
    p.open(0, threeWords());
    QTRY_VERIFY(p.nav()->nextItem()->isLive());
    int changes = 0;
    // Connected after the screen has opened, so the counter starts at zero for the move under
    // test.
    QObject::connect(&p.container->router(), &Router::pagesChanged, [&changes] { ++changes; });
    auto* screen = p.screen();
    QTest::mouseClick(p.nav()->nextItem(), Qt::LeftButton);
    // The flag is set within the click itself, before control returns here; this is what lets a
    // second request be turned away while the first is still looking up the segment.
    QVERIFY(screen->isNavigating());
    QVERIFY(p.nav()->spinner()->isVisible());
    // Calls the move directly and goes around the button, so the guard has to sit in the move and
    // not just in a disabled control.
    runDetached(screen->_goToSegment(1), QStringLiteral("test")); // a second tap, as the keys would send it
    QTRY_COMPARE(p.location(), p.practice(1));
    QTest::qWait(400);
    // The wait gives a second navigation time to happen; a bare check of the location could not
    // tell one move from two to the same place.
    QCOMPARE(changes, 1);
}

void TestResultScreen::listenOnlyResultRedirects()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One."), QStringLiteral("[Music]")});
    // A stored attempt would normally lead to the result, so this shows that the listen-only text
    // takes precedence.
    p.score(1, 50);
    p.open(1, threeWords());
    QTRY_COMPARE(p.location(), p.practice(1));
    // Segment opening never lands there either.
    test::waitFor(p.container->openSegment(QPointer<QWidget>(p.window.get()), p.episode, 1));
    QCOMPARE(p.location(), p.practice(1));
}

void TestResultScreen::reRecordOpensAFreshScreenReadyToRecord()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("One.")});
    p.open(0, threeWords(), p.keepRecording(0));
    QTRY_VERIFY(p.hostReady());
    QTest::mouseClick(p.voices()->reRecord(), Qt::LeftButton);
    // The practice screen's key carries the fresh autoRecord value: the time of the tap.
    const QString key = QStringLiteral("practice-%1-0-%2").arg(p.episode).arg(p.clock->nowUtc().toMSecsSinceEpoch());
    QTRY_COMPARE(p.container->router().pages().last().identity, key);
    QCOMPARE(p.location(), p.practice(0));
    QCOMPARE(p.views->log->disposed.value(0), 1); // the web view went before the route changed
    // Ready to record, not recording: the learner may listen first, and R starts the take.
    auto* practice = qobject_cast<SegmentPracticeScreen*>(p.container->router().currentPage());
    QVERIFY(practice);
    auto* record = practice->findChild<LabeledCircleAction*>(QStringLiteral("recordControl"));
    QTRY_VERIFY(record->hasFocus());
    QVERIFY(!practice->take()->isRecording());
    QTest::keyClick(record, Qt::Key_R);
    QTRY_VERIFY(p.recorder() && p.recorder()->recording);
}

void TestResultScreen::notices_data()
{
    QTest::addColumn<QString>("action"); // user voice, host before ready, playback fails
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("durationMs");
    // The last column is how long the notice stays, in milliseconds. The loading notice is shorter
    // than the two about the recording.
    QTest::newRow("your voice, recording gone") << "user voice" << "No recording available for this segment." << 4000;
    QTest::newRow("host before ready") << "host" << "Video player is still loading…" << 2000;
    // Just the beginning of the notice is given, since the reason for the failure follows it; the
    // test compares with startsWith.
    QTest::newRow("your voice fails to play") << "playback fails" << "Playback failed: " << 4000;
}

void TestResultScreen::notices()
{
    QFETCH(QString, action);
    QFETCH(QString, notice);
    QFETCH(int, durationMs);
    test::ScriptedServer server;
    Program p(server);
    p.views->finishLoads = action != QLatin1String("host"); // the page never loads: never ready
    p.addEpisode({QStringLiteral("One.")});
    const QString recording = p.keepRecording(0);
    auto* screen = p.open(0, threeWords(), recording);
    QTRY_COMPARE(p.text(QStringLiteral("referenceText")), QStringLiteral("One."));
    if (action == QLatin1String("host")) {
        QTest::qWait(300);
        QVERIFY(!p.voices()->hostVoice()->isLive());
        // The button is off while the host is not ready, so a click would not get through. The
        // action is called directly to reach its own check and the notice.
        runDetached(screen->_playHostSegment(), QStringLiteral("test"));
    } else {
        QVERIFY(p.voices()->userVoice()->isLive());
        // The recording exists when the screen opens, which keeps the button live, and is removed
        // just before the click. The check for the file therefore has to happen when playing
        // starts.
        if (action == QLatin1String("user voice"))
            QVERIFY(QFile::remove(recording));
        else
            p.player()->failSource = true;
        QTest::mouseClick(p.voices()->userVoice(), Qt::LeftButton);
    }
    QTRY_VERIFY(p.notice().startsWith(notice));
    QCOMPARE(p.notices()->currentDurationMs(), durationMs);
    // An attempt to play that failed must not leave a playing flag set, or the buttons would show
    // a playback that is not there.
    QVERIFY(!screen->isUserPlaying());
    QVERIFY(!screen->isHostPlaying());
}

// Every word's clip is cut in the background, two at a time, so a replay finds it cut; the
// replay then runs no ffmpeg of its own.
void TestResultScreen::clipsAreCutInTheBackground()
{
    test::ScriptedServer server;
    Program p(server);
    p.addEpisode({QStringLiteral("Slow down, please.")});
    const QString recording = p.keepRecording(0);
    auto* screen = p.open(0, threeWords(), recording);
    // Three words give three clips. Nothing is clicked: opening the screen with a recording starts
    // the cutting.
    QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 3, slowMachineMs);
    QTRY_VERIFY(!screen->isPrefetching());
    // One background run for each word, so no clip was cut twice.
    QCOMPARE(p.processes->backgroundRuns, 3);
    QVERIFY(p.processes->mostRunning <= WordClipPrefetch::parallelRuns);
    QVERIFY(p.partialClips().isEmpty());

    // Taken once the cutting is over, so any run added by the replay would show as a difference.
    const int runs = p.processes->runs;
    test::FakeAudioPlayer player;
    const AssessResult result = threeWords();
    // Plays the third word through the same function and cache as the screen, but with a player of
    // the test's own. The recording length is read without a check, so it has to be known by now.
    test::waitFor(UserRecordingPlayback::playWord(p.container->platform(), result.words, {}, player,
                                                  *screen->recordingLength(), recording, 2, std::nullopt));
    QCOMPARE(p.processes->runs, runs);
    QCOMPARE(player.calls.last(), QStringLiteral("play"));
}

void TestResultScreen::closingEndsTheCuts()
{
    test::ScriptedServer server;
    Program p(server);
    AssessResult many;
    // Twelve words, each 400 ms long and starting 480 ms after the one before. The last runs from
    // 5380 to 5780 ms, so all of them fit in the 6000 ms recording.
    for (int i = 0; i < 12; ++i)
        many.words << word(QStringLiteral("word%1").arg(i), 70, 100 + i * 480, 400);
    p.addEpisode({QStringLiteral("Many words here.")});
    p.open(0, many, p.keepRecording(0, 6000));
    // The screen has to be left while a cut is running; leaving earlier or later would not test
    // that one is stopped.
    QTRY_VERIFY(p.processes->running > 0);
    // Going to the episode takes the result screen off the stack, which must end the current cuts
    // and drop the waiting ones.
    p.container->router().go(QStringLiteral("/episode/%1").arg(p.episode));
    QTRY_COMPARE_WITH_TIMEOUT(p.processes->running, 0, slowMachineMs);
    const int runs = p.processes->runs;
    QTest::qWait(600);
    QCOMPARE(p.processes->runs, runs); // nothing started after the screen closed
    // Fewer runs than words shows that the queue was cut short and did not simply finish before
    // the screen closed.
    QVERIFY(runs < 12);
    // A cut that was stopped must take its unfinished file with it, so that the cache holds whole
    // clips.
    QVERIFY(p.partialClips().isEmpty());
}

// Pictures of the result screen for people to look at: set KESTRUNE_SCREENSHOTS to a folder.
void TestResultScreen::screenshots()
{
    const QString folder = qEnvironmentVariable("KESTRUNE_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("KESTRUNE_SCREENSHOTS is not set");
    QVERIFY(QDir().mkpath(folder));
    test::ScriptedServer server;
    Program p(server);
    auto save = [&](const QString& name) {
        QTest::qWait(500);
        QVERIFY(p.window->grab().save(QDir(folder).filePath(name)));
    };
    p.dictionary.setEntries("meeting", Json::array({test::ScriptedDictionaryServer::entry(
                                           "meeting", "/ˈmiːtɪŋ/", {{"/ˈmiːtɪŋ/", ""}},
                                           {{"noun", {"An assembly of people for a particular purpose."}}})}));
    p.translation.setTranslation("meeting", "会议");
    const QString sentence = QStringLiteral("So today I want to talk about how to sound smart in your next meeting.");
    p.addEpisode({sentence, QStringLiteral("The first thing is to slow down.")});
    AssessResult result;
    const QStringList texts = sentence.chopped(1).split(QLatin1Char(' '));
    const QList<double> accuracies{96, 88, 91, 72, 93, 99, 64, 47, 90, 58, 86, 30, 81, 52, 95};
    for (int i = 0; i < texts.size(); ++i)
        result.words << word(texts[i], accuracies[i % accuracies.size()], 150 + i * 320, 280);
    result.pronunciationScore = 78.4;
    result.fluencyScore = 83;
    result.accuracyScore = 76.5;
    result.recognizedText = QStringLiteral("so today i want to talk about how to sound smart in your next meeting");
    result.scorer = QStringLiteral("local");
    p.score(0, result);
    p.open(0, result, p.keepRecording(0, 5000));
    QTRY_VERIFY(p.hostReady());
    save(QStringLiteral("result_words.png"));

    p.longPress(p.chips()[7]);
    QTRY_VERIFY(p.window->findChild<WordPracticeSheet*>());
    save(QStringLiteral("result_word_practice_sheet.png"));
    QVERIFY(p.practiseWord(89));
    save(QStringLiteral("result_after_word_practice.png"));

    QTest::mouseClick(p.chips()[texts.size() - 1], Qt::LeftButton);
    QTRY_VERIFY(p.window->findChild<WordDictionarySheet*>() && p.window->findChild<WordDictionarySheet*>()->entry());
    save(QStringLiteral("result_dictionary_sheet.png"));
    QTest::keyClick(p.sheet(), Qt::Key_Escape);
    QTRY_VERIFY(!p.sheet());

    // Speaker, then me under way, and the list of keys. The player comes back after the sheets.
    auto* compare = p.find<StudioControlRow>(QStringLiteral("studioControlRow"))->compareChip();
    QTRY_VERIFY_WITH_TIMEOUT(compare->isEnabled(), slowMachineMs);
    QTest::mouseClick(compare, Qt::LeftButton);
    QTRY_COMPARE(p.screen()->studio()->run(), SpeakerStudio::Run::SpeakerThenMe);
    save(QStringLiteral("result_speaker_then_me.png"));
    p.press(Qt::Key_Question);
    QTRY_VERIFY(p.window->findChild<Dialog*>(QStringLiteral("keyListDialog")));
    save(QStringLiteral("result_keys.png"));
    p.press(Qt::Key_Escape);
    QTRY_VERIFY(!p.window->findChild<Dialog*>(QStringLiteral("keyListDialog")));

    AssessResult bare;
    bare.pronunciationScore = 41;
    bare.fluencyScore = 60;
    bare.accuracyScore = 38.5;
    p.open(1, bare);
    QTRY_VERIFY(p.hostReady());
    save(QStringLiteral("result_no_words.png"));
}

// Creates the application and runs the slots. A slot whose name ends in _data supplies the rows
// for the test of the same name.
QTEST_MAIN(TestResultScreen)
#include "tst_result_screen.moc"
