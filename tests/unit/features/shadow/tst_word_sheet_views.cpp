// What the word practice and the word dictionary sheets show, worked out from their state
// alone, without widgets.
#include "features/shadow/word_dictionary_state.h"
#include "features/shadow/word_practice_state.h"

#include <QTest>

#include <cmath>

using namespace kestrune;

namespace {

// The word's accuracy of 47.5 is what the sheet shows until a take has been scored. The paths are
// only strings and no file is made for them; a flag left false leaves its path unset, which is how
// "nothing recorded" is expressed.
WordPracticeInputs practiceInputs(bool embedded, bool listenFirst, bool recording, bool earlier)
{
    WordPracticeInputs inputs;
    inputs.word = WordAssessment{"world", 47.5, 1550, 600, {}};
    inputs.embedded = embedded;
    inputs.listenFirst = listenFirst;
    if (recording)
        inputs.recordingPath = QStringLiteral("/tmp/ep3_seg1.wav");
    if (earlier)
        inputs.earlierTakePath = QStringLiteral("/tmp/word_1.wav");
    return inputs;
}

// A phonetic line as the table writes it: "—" for none, a trailing "*" when it was made here.
QString lineText(const PhoneticLine& line)
{
    return line.text.value_or(QStringLiteral("—")) + (line.generated ? QStringLiteral("*") : QString());
}

// Each transcription can be absent or blank independently, which is what the fallback rows vary.
// The one fixed meaning gives the entry some content and plays no part in those checks.
DictionaryEntry entryWith(std::optional<QString> general, std::optional<QString> uk, std::optional<QString> us)
{
    DictionaryEntry entry;
    entry.phonetic = general;
    entry.ukPhonetic = uk;
    entry.usPhonetic = us;
    entry.meanings = {{QStringLiteral("noun"), {QStringLiteral("a liquid")}}};
    return entry;
}

} // namespace

// Each test fills a state and its inputs by hand, asks a free function for the view and compares
// the result. Nothing is carried over between rows, so a row can be added or moved freely.
class TestWordSheetViews : public QObject {
    Q_OBJECT

private slots:
    void practiceView_data();
    void practiceView();
    void practiceAccuracyTexts_data();
    void practiceAccuracyTexts();
    void dictionaryView_data();
    void dictionaryView();
    void dictionaryMeanings();
};

void TestWordSheetViews::practiceView_data()
{
    // The phase is a word that practiceView() turns into flags, a take path and a scored word, so
    // a row cannot describe a contradictory mix such as recording and scoring at once.
    QTest::addColumn<QString>("phase"); // "idle", "recording", "scoring", "scored", "failed take"
    QTest::addColumn<bool>("playing");
    QTest::addColumn<bool>("embedded");
    QTest::addColumn<bool>("listenFirst");
    QTest::addColumn<bool>("sentenceRecording");
    QTest::addColumn<bool>("earlierTake");
    // What is shown: the page, whether anything can be replayed, and the controls of each phase.
    QTest::addColumn<bool>("scoredPage");
    // Kept apart from the play and replay columns: having something to play, showing the button
    // and enabling replay are three separate answers, and the rows below differ in them.
    QTest::addColumn<bool>("canPlay");
    QTest::addColumn<bool>("finish");
    QTest::addColumn<bool>("spinner");
    QTest::addColumn<bool>("play");
    QTest::addColumn<bool>("listen");
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("closeEnabled");
    QTest::addColumn<bool>("replayEnabled");
    QTest::addColumn<bool>("done");

    //                                phase          play   emb    listen rec    earlier  scored canPlay finish spin   play   listen close  closeOn replay done
    QTest::newRow("opened on the sentence") << "idle" << false << false << false << true << false
                                            << false << true << false << false << true << false << true << true << true << true;
    // With no sentence recording and no take the play button stays visible, but canPlay and replay
    // are both off.
    QTest::newRow("nothing to replay") << "idle" << false << false << false << false << false
                                       << false << false << false << false << true << false << true << true << false << true;
    // A take from an earlier visit is enough to replay, even without a recording of the sentence.
    QTest::newRow("an earlier take") << "idle" << false << false << false << false << true
                                     << false << true << false << false << true << false << true << true << true << true;
    // Recording wins over everything that could be played: a sentence recording, an earlier take
    // and a take path are all set here, yet canPlay is false. The finish control replaces the play
    // and close buttons.
    QTest::newRow("recording") << "recording" << false << false << false << true << true
                               << false << false << true << false << false << false << false << true << false << true;
    // While scoring, the close button is visible but disabled, so the sheet keeps its shape until
    // the result arrives. Playback is off as well, although the take's path is already known.
    QTest::newRow("scoring") << "scoring" << false << false << false << true << true
                             << false << false << false << true << false << false << true << false << false << true;
    // Neither a sentence recording nor an earlier take is given, so the new take alone makes
    // playback possible.
    QTest::newRow("scored") << "scored" << false << false << false << false << false
                            << true << true << false << false << true << false << true << true << true << true;
    // During playback there is still something to play, so canPlay stays true; just the replay
    // button is disabled.
    QTest::newRow("scored, replaying") << "scored" << true << false << false << false << false
                                       << true << true << false << false << true << false << true << true << false << true;
    // Inside the dictionary sheet the close and done buttons are hidden, because that sheet offers
    // its own way out of the practice. closeEnabled stays true, as it depends on the phase and not
    // on the embedding.
    QTest::newRow("scored inside the dictionary") << "scored" << false << true << false << false << false
                                                  << true << true << false << false << true << false << false << true << true << false;
    // A take without a scored word stays on the first page, but its recording can still be played.
    QTest::newRow("failed take stays replayable") << "failed take" << false << false << false << false << false
                                                  << false << true << false << false << true << false << true << true << true << true;
    QTest::newRow("listening first") << "idle" << false << false << true << true << false
                                     << false << true << false << false << true << true << true << true << true << true;
    // The listen button belongs to listening first and is hidden again as soon as recording
    // starts.
    QTest::newRow("listening first, recording") << "recording" << false << false << true << true << false
                                                << false << false << true << false << false << false << false << true << false << true;
}

void TestWordSheetViews::practiceView()
{
    QFETCH(QString, phase);
    QFETCH(bool, playing);
    QFETCH(bool, embedded);
    QFETCH(bool, listenFirst);
    QFETCH(bool, sentenceRecording);
    QFETCH(bool, earlierTake);
    const WordPracticeInputs inputs = practiceInputs(embedded, listenFirst, sentenceRecording, earlierTake);
    WordPracticeState state;
    state.playing = playing;
    state.recording = phase == "recording";
    state.scoring = phase == "scoring";
    // Every phase but idle has a take path, recording included. What tells a failed take from a
    // scored one is the missing takeWord below.
    if (phase != "idle")
        state.takePath = QStringLiteral("/tmp/word_2.wav");
    if (phase == "scored")
        state.takeWord = WordAssessment{"world", 81, 0, 500, {}};

    const WordPracticeView view = wordPracticeView(state, inputs);
    // QTEST compares with the named column of the current row, so these columns need no QFETCH.
    // Three values share the "finish" column because the hint, the level meter and the finish
    // button have to appear and vanish together.
    QTEST(view.page == WordPracticeView::Page::Scored, "scoredPage");
    QTEST(view.canPlay, "canPlay");
    QTEST(view.finishVisible, "finish");
    QTEST(view.recordingHint, "finish");
    QTEST(view.levelActive, "finish");
    QTEST(view.scoringVisible, "spinner");
    QTEST(view.playVisible, "play");
    QTEST(view.listenVisible, "listen");
    QTEST(view.closeVisible, "close");
    QTEST(view.closeEnabled, "closeEnabled");
    QTEST(view.replayEnabled, "replayEnabled");
    QTEST(view.doneVisible, "done");
    // The values from here on follow from one input each, so they are computed here instead of
    // adding more columns to the table.
    QCOMPARE(view.closePracticeVisible, embedded);
    QCOMPARE(view.playText, playing ? QStringLiteral("Playing…") : QStringLiteral("Play my pronunciation"));
    QCOMPARE(view.replayIcon, playing ? QStringLiteral("volume_up") : QStringLiteral("equalizer"));
    QCOMPARE(view.recordEnabled, !playing);
    QCOMPARE(view.recordAgainEnabled, phase != "scoring");
    // The state's own idea of being scored and the page chosen for it must agree in every row.
    QCOMPARE(state.isScored(), view.page == WordPracticeView::Page::Scored);
}

void TestWordSheetViews::practiceAccuracyTexts_data()
{
    QTest::addColumn<std::optional<double>>("take"); // the scored take's accuracy, if any
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("disc");
    // Without a take both texts fall back to the sentence's word from practiceInputs(): 47.5 is
    // rounded up to 48, where cutting off the fraction would give 47.
    QTest::newRow("the sentence's word, half up") << std::optional<double>() << "Accuracy 48" << "48";
    QTest::newRow("a take") << std::optional<double>(62.4) << "Accuracy 62" << "62";
    // A score that is not a number has no sensible rounding. The line shows a dash, while the disc
    // still needs a number and gets 0.
    QTest::newRow("a take without a number") << std::optional<double>(std::nan("")) << "Accuracy —" << "0";
}

void TestWordSheetViews::practiceAccuracyTexts()
{
    QFETCH(std::optional<double>, take);
    WordPracticeState state;
    // Path and word are set together, as for a scored take; with no value the state stays as it is
    // built, which is the idle case.
    if (take) {
        state.takePath = QStringLiteral("/tmp/word_2.wav");
        state.takeWord = WordAssessment{"world", *take, 0, 500, {}};
    }
    const WordPracticeView view = wordPracticeView(state, practiceInputs(false, false, true, false));
    QTEST(view.accuracyLine, "line");
    QTEST(view.takeAccuracy, "disc");
}

void TestWordSheetViews::dictionaryView_data()
{
    QTest::addColumn<QString>("lookup"); // "loading", "error", "not found", "entry"
    QTest::addColumn<std::optional<DictionaryEntry>>("entry");
    QTest::addColumn<bool>("generated");
    QTest::addColumn<QString>("shadow"); // "", "recording", "scored", "left"
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("rows"); // UK then US
    QTest::addColumn<bool>("dictionary");
    QTest::addColumn<bool>("practice");
    QTest::addColumn<double>("accuracy");

    using Kind = DictionaryContent::Kind;
    // A value streamed into a row must have exactly the column's type, so a bare nullopt or an
    // untyped list would not fit. These two named constants supply the right types.
    const std::optional<DictionaryEntry> none;
    const QStringList noRows;
    // While loading there are no phonetic rows at all, not even dashes. The accuracy of 41 is the
    // sentence's word, used until a practice take replaces it.
    QTest::newRow("loading") << "loading" << none << false << "" << int(Kind::Loading) << "" << noRows << true << false << 41.0;
    // A failed lookup keeps both rows, as dashes, so that locally made transcriptions have a place
    // to go; the next row fills them.
    QTest::newRow("lookup failed") << "error" << none << false << "" << int(Kind::Error)
                                   << "Dictionary lookup failed: Exception: down" << QStringList{"—", "—"} << true << false << 41.0;
    QTest::newRow("lookup failed, made here") << "error" << none << true << "" << int(Kind::Error)
                                              << "Dictionary lookup failed: Exception: down" << QStringList{"/lˈaɪt/*", "/lˈaɪɾ/*"}
                                              << true << false << 41.0;
    // Generated transcriptions are available here but must not be shown, because a word without an
    // entry gets no phonetic rows.
    QTest::newRow("not found") << "not found" << none << true << "" << int(Kind::NotFound)
                               << "No dictionary entry found for \"light\"." << noRows << true << false << 41.0;
    // A UK value of one blank counts as missing, just like the absent US one, so both rows take
    // the general transcription.
    QTest::newRow("general transcription, blank UK") << "entry" << std::optional(entryWith("/laɪt/", " ", std::nullopt)) << false
                                                     << "" << int(Kind::Entry) << "" << QStringList{"/laɪt/", "/laɪt/"} << true
                                                     << false << 41.0;
    // The US row does not borrow the UK transcription: with no general one to fall back on it
    // takes the generated text and its star, while the UK row keeps the dictionary's own.
    QTest::newRow("no US transcription, made here") << "entry" << std::optional(entryWith(std::nullopt, "/laɪt/", std::nullopt))
                                                    << true << "" << int(Kind::Entry) << ""
                                                    << QStringList{"/laɪt/", "/lˈaɪɾ/*"} << true << false << 41.0;
    // Recording hides the dictionary part and leaves the accuracy at 41, since there is no new
    // result yet. Once the take is scored both parts are visible and the accuracy becomes 88.
    QTest::newRow("practising") << "entry" << std::optional(entryWith("/laɪt/", {}, {})) << false << "recording"
                                << int(Kind::Entry) << "" << QStringList{"/laɪt/", "/laɪt/"} << false << true << 41.0;
    QTest::newRow("practice scored") << "entry" << std::optional(entryWith("/laɪt/", {}, {})) << false << "scored"
                                     << int(Kind::Entry) << "" << QStringList{"/laɪt/", "/laɪt/"} << true << true << 88.0;
    // Leaving the practice hides it but keeps its result, so the header goes on showing 88 and
    // does not drop back to 41.
    QTest::newRow("practice left with its take") << "entry" << std::optional(entryWith("/laɪt/", {}, {})) << false << "left"
                                                 << int(Kind::Entry) << "" << QStringList{"/laɪt/", "/laɪt/"} << true << false
                                                 << 88.0;
}

void TestWordSheetViews::dictionaryView()
{
    QFETCH(QString, lookup);
    QFETCH(std::optional<DictionaryEntry>, entry);
    QFETCH(bool, generated);
    QFETCH(QString, shadow);
    QFETCH(QStringList, rows);

    WordDictionaryInputs inputs;
    inputs.word = WordAssessment{"light", 41, 1550, 600, {}};
    WordDictionaryState state;
    // "not found" needs no flag of its own: it is what remains when the lookup is not loading, has
    // no error text and has no entry.
    state.loading = lookup == "loading";
    if (lookup == "error")
        state.errorText = QStringLiteral("Exception: down");
    state.entry = entry;
    if (generated)
        state.generated = GeneratedIpa{"lˈaɪt", "lˈaɪɾ"};
    const WordPracticeResult take{WordAssessment{"light", 88, 0, 520, {}}, QStringLiteral("/tmp/word_3.wav")};
    // An empty text leaves the practice state as it is built, meaning no practice was started.
    // "left" differs from "scored" in the active flag alone; the word and the result are the same.
    if (!shadow.isEmpty()) {
        state.shadow.active = shadow != "left";
        state.shadow.recording = shadow == "recording";
        state.shadow.currentWord = shadow == "recording" ? inputs.word : take.word;
        if (shadow != "recording")
            state.shadow.result = take;
    }

    const WordDictionaryView view = wordDictionaryView(state, inputs);
    QTEST(int(view.content.kind), "kind");
    QTEST(view.content.message, "message");
    QStringList shownRows;
    for (const PhoneticLine& line : view.content.phonetics)
        shownRows << lineText(line);
    QCOMPARE(shownRows, rows);
    // Loading and not found give no rows, so indexing is limited to the cases that have them. The
    // list comparison above has already ended the test if the count is wrong, which keeps both
    // indexes in range.
    if (!rows.isEmpty()) {
        QCOMPARE(view.content.phonetics[0].language, QStringLiteral("en-GB"));
        QCOMPARE(view.content.phonetics[1].language, QStringLiteral("en-US"));
    }
    QTEST(view.dictionaryVisible, "dictionary");
    QTEST(view.practiceVisible, "practice");
    // The microphone starts the practice, so it is offered exactly while the practice is not on
    // screen.
    QCOMPARE(view.micVisible, !view.practiceVisible);
    QCOMPARE(view.word, QStringLiteral("light"));
    QTEST(view.accuracy, "accuracy");
}

// At most four meanings, the part of speech shortened, the service's words kept as text.
void TestWordSheetViews::dictionaryMeanings()
{
    DictionaryEntry entry;
    entry.ukAudio = QStringLiteral("https://audio.example/uk.mp3");
    entry.gloss = QStringLiteral("光");
    // Mixed case checks that "Noun" and "VERB" are still recognised, "phrase" that an unknown part
    // of speech is kept whole, and the fifth meaning that the list stops at four. The tags inside
    // the first meaning come from the service and must be escaped, because the result carries bold
    // markup of its own.
    entry.meanings = {{"Noun", {"brightness", "a <b>match</b>"}}, {"VERB", {"to ignite"}}, {"phrase", {"light up"}},
                      {"adverb", {"lightly"}}, {"interjection", {"never shown"}}};
    WordDictionaryState state;
    state.loading = false;
    state.entry = entry;
    WordDictionaryInputs inputs;
    inputs.word = WordAssessment{"light", 41, 0, 0, {}};
    const DictionaryContent content = wordDictionaryView(state, inputs).content;
    QCOMPARE(content.meanings, QStringList({"<b>n. </b>brightness；a &lt;b&gt;match&lt;/b&gt;", "<b>v. </b>to ignite",
                                            "<b>phrase </b>light up", "<b>adv. </b>lightly"}));
    QCOMPARE(content.gloss, std::optional<QString>(QStringLiteral("光")));
    // Only a UK recording is set, so the first row gets it and the second stays without; audio is
    // not shared between the two as a general transcription is.
    QCOMPARE(content.phonetics[0].audio, entry.ukAudio);
    QVERIFY(!content.phonetics[1].audio);
    // The rows want espeak-ng when a transcription is missing or the lookup failed.
    QVERIFY(missesPhonetics(entry));
    QVERIFY(missesPhonetics(std::nullopt));
    // One general transcription serves both rows, as in the table above, so nothing is left to
    // generate.
    QVERIFY(!missesPhonetics(entryWith("/laɪt/", {}, {})));
}

// No widget is created in these tests, so a main without a GUI application is enough and they can
// run without a display.
QTEST_GUILESS_MAIN(TestWordSheetViews)
#include "tst_word_sheet_views.moc"
