// The weak-word review screen, its home entry and its figures on the progress screen, against a
// real database and a scripted scorer; the learner's clock is set days after the takes.
#include "app/app.h"
#include "app/app_container.h"
#include "app/app_routes.h"
#include "core/util/recording_paths.h"
#include "data/progress/study_progress_service.h"
#include "data/repositories/podcast_repository.h"
#include "data/repositories/word_review_repository.h"
#include "features/review/review_entry_button.h"
#include "features/review/due_word_row.h"
#include "features/review/word_review_screen.h"
#include "features/shadow/word_dictionary_sheet.h"
#include "features/shadow/word_practice_sheet.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/notice_host.h"
#include "ui/practice/practice_controls.h"
#include "support/fake_media.h"
#include "support/fake_speech_engine.h"
#include "support/scripted_server.h"
#include "support/scripted_word_services.h"
#include "support/test_support.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTest>

using namespace kestrune;
using Json = nlohmann::ordered_json;

namespace {

// Builds the JSON the scripted server returns for "/assess". One number serves as the
// pronunciation score, the accuracy, the word's accuracy and its single phoneme's accuracy, while
// fluency stays at 90. So assessAnswer(40, "through") is a reply where "through" scored 40 at
// every level that can decide the outcome.
Json assessAnswer(double accuracy, const std::string& text)
{
    return {{"pronunciation_score", accuracy}, {"fluency_score", 90.0}, {"accuracy_score", accuracy},
            {"words", Json::array({{{"word", text}, {"accuracy", accuracy}, {"offset_ms", 40}, {"duration_ms", 300},
                                    {"phonemes", Json::array({{{"phoneme", "p"}, {"accuracy", accuracy}}})}}})},
            {"recognized_text", text}};
}

// Clicks as a learner could: the widget must exist, be shown and be enabled. The null check comes
// first because the later ones dereference the pointer. A failing QVERIFY returns from this helper
// only, so the test is marked failed but its caller carries on with the next line.
void click(QWidget* widget)
{
    QVERIFY(widget);
    QVERIFY(widget->isVisible());
    QVERIFY(widget->isEnabled());
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// One whole running app for a test: a temporary folder, a clock the test sets, scripted servers,
// fake audio and speech, and a shown window. Tests first store takes, then move the clock, then
// open the review, since a word missed today is not due until tomorrow. The servers and the folder
// are declared before the container and the window, so they outlive both.
struct Program {
    test::TestFolder folder;
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    test::ScriptedServer backend;
    test::ScriptedDictionaryServer dictionary;
    test::ScriptedTranslationServer translation;
    // espeak-ng says each word back as "uk-<word>" and "us-<word>".
    std::shared_ptr<test::ScriptedProcessRunner> espeak =
        std::make_shared<test::ScriptedProcessRunner>(QStringLiteral("espeak-ng"), std::make_shared<SystemProcessRunner>());
    // The app owns the recorder and the speech engine; these pointers only watch the latest one
    // made. They are null until the app asks for one and turn null again when it is destroyed,
    // which is why callers test them before use.
    QPointer<test::FakeAudioRecorder> recorder;
    QPointer<test::FakeSpeechEngine> speech;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<KestruneApp> window;
    // Zero until addSegment inserts the episode; later segments join the same one.
    qint64 episodeId = 0;

    Program()
    {
        // The overrides have to be complete before the container is built from them.
        AppContainerOverrides overrides;
        overrides.platform = folder.platform(clock);
        overrides.platform->createRecorder = [this] {
            auto made = std::make_unique<test::FakeAudioRecorder>();
            recorder = made.get();
            return std::unique_ptr<AudioRecorder>(std::move(made));
        };
        // No test looks into the player, so no pointer to it is kept.
        overrides.platform->createPlayer = [] { return std::unique_ptr<AudioPlayer>(std::make_unique<test::FakeAudioPlayer>()); };
        overrides.platform->createSpeech = [this] {
            auto made = std::make_unique<test::FakeSpeechEngine>();
            speech = made.get();
            return std::unique_ptr<SpeechEngine>(std::move(made));
        };
        overrides.backendBaseUrl = backend.baseUrl();
        overrides.dictionaryOrigins = DictionaryService::Origins{dictionary.origin(), translation.origin()};
        // The word is the last argument and the accent is told by "en-gb", with anything else
        // answered as US. For "please" the two runs print "uk-please" and "us-please", which the
        // export test finds again in its CSV line.
        espeak->script = [](const QStringList& arguments) {
            ProcessResult result;
            result.standardOutput = (arguments.contains(QStringLiteral("en-gb")) ? QStringLiteral("uk-") : QStringLiteral("us-")) +
                                    arguments.last() + QLatin1Char('\n');
            return result;
        };
        overrides.platform->processes = espeak;
        // Keeps the real screens except home, which becomes a bare widget. The home entry is
        // therefore tested in a host of its own.
        overrides.screens = [](AppContainer& c) {
            ScreenFactory screens = defaultScreens(c);
            screens.home = [](const RouteState&) -> QWidget* { return new QWidget; };
            return screens;
        };
        container = std::make_unique<AppContainer>(overrides);
        // The window works on the container by reference, so the container is made first and has
        // to outlive it.
        window = std::make_unique<KestruneApp>(*container);
        KestruneApp::applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        window->resize(800, 600);
        // The window must be shown, because click() refuses widgets that are not visible.
        window->show();
    }
    // The reverse of the construction order: the window goes while the container it refers to
    // still exists, and the container is disposed before the servers, the clock and the folder are
    // destroyed as members.
    ~Program()
    {
        window.reset();
        container->dispose();
    }

    AppDatabase& db() { return container->database(); }

    // Stores a sentence and returns its row id, creating the shared episode on the first call.
    // Segments start 3000 ms apart and last 2900 ms, so index 1 runs from 3000 to 5900 and
    // neighbours never overlap.
    qint64 addSegment(qint64 index, const QString& text)
    {
        if (!episodeId) {
            EpisodePatch e;
            e.guid = e.audioUrl = QStringLiteral("https://youtu.be/dQw4w9WgXcQ");
            e.title = QStringLiteral("Talk");
            e.fromYoutube = true;
            episodeId = test::waitFor(db().insert<Episodes>(e));
        }
        SegmentPatch p;
        p.episodeId = episodeId;
        p.segmentIndex = index;
        p.startMs = index * 3000;
        p.endMs = index * 3000 + 2900;
        p.referenceText = text;
        return test::waitFor(db().insert<Segments>(p));
    }
    // A sentence take stored now, as the practice screen stores it.
    void take(qint64 segmentId, QList<WordAssessment> words)
    {
        // The sentence scores are a flat 70; what feeds the review is the score of the single
        // words. The attempt is inserted inside the callback given to commitSessionScore, through
        // the session it hands over, and waitFor holds the test until that has finished.
        AssessResult r;
        r.pronunciationScore = r.fluencyScore = r.accuracyScore = 70;
        r.words = std::move(words);
        test::waitFor(container->progressService().commitSessionScore(
            70, [&](SqlSession& s) { PodcastRepository::insertAttempt(s, r, segmentId); }));
    }
    // Three missed words: "please." (30) and "through" (40) in segment 0, "Think" (50) in segment 1.
    void threeMisses()
    {
        // Words scored 80 and above here stay out of the review, those at 50 and below enter it.
        // "please." is said with its full stop but reviewed as "please", and "Think" keeps its
        // capital on screen.
        const qint64 first = addSegment(0, QStringLiteral("Walk through it, please."));
        const qint64 second = addSegment(1, QStringLiteral("Think it over."));
        take(first, {{"Walk", 90, 0, 400, {}}, {"through", 40, 500, 300, {}}, {"it,", 80, 800, 100, {}}, {"please.", 30, 900, 500, {}}});
        take(second, {{"Think", 50, 0, 350, {}}, {"it", 90, 400, 100, {}}, {"over.", 88, 600, 400, {}}});
        // The first segment's take is kept, so its words can be heard again.
        const QString recording = segmentRecordingFilePath(*container->platform().paths, episodeId, 0);
        // The folder has to exist before the file can be written. Segment 1 gets no recording on
        // purpose: wordIsHeardAndOwnClipPlayable needs one word with a clip and one without.
        QDir().mkpath(QFileInfo(recording).absolutePath());
        test::writeRecordingWav(recording, test::toneSamples(1500));
    }
    // Counts from the machine's real time, not from the clock's present value, so two calls do not
    // add up: daysLater(1) followed by daysLater(2) ends two days from now.
    void daysLater(int days) { clock->set(QDateTime::currentDateTimeUtc().addDays(days)); }
    // Uses the review's own rule for turning a time into a day, so expected due days change over
    // at the same moment as the stored ones.
    QDate today() const { return WordReviewRules::dayOf(clock->nowUtc()); }

    // Goes to the review and waits until it has left its loading page. Returns null if another
    // page is current. On a timeout it only warns and still returns the screen, so the caller's
    // own check of the page reports the failure; QVERIFY cannot be used here because it returns
    // without a value.
    WordReviewScreen* open()
    {
        container->router().go(QStringLiteral("/review"));
        auto* screen = qobject_cast<WordReviewScreen*>(container->router().currentPage());
        if (screen && !QTest::qWaitFor([screen] { return screen->page() != WordReviewScreen::Page::Loading; }, slowMachineMs))
            qWarning("The review screen is still loading.");
        return screen;
    }
    // Searches the window afresh at each call. Rows change after a practice, so callers fetch them
    // again instead of keeping old pointers or indexes.
    QList<DueWordRow*> rows() { return window->findChildren<DueWordRow*>(QStringLiteral("reviewWordRow")); }
    // Collects one named label from the rows, in row order. A row lacking that label is skipped,
    // which makes the list shorter and fails the comparison.
    QStringList rowTexts(const QString& name)
    {
        QStringList out;
        for (DueWordRow* row : rows())
            if (auto* label = row->findChild<QLabel*>(name))
                out << label->text();
        return out;
    }
    // A missing label comes back as a readable text naming it, so the comparison fails with a
    // useful message instead of a null dereference.
    QString text(const QString& name)
    {
        auto* label = window->findChild<QLabel*>(name);
        return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
    }
    // Reads the word's state from the database, not from the screen. A word that is not in review
    // gives a default state, so the field checks that follow are what expose it.
    ReviewWordState state(const QString& word)
    {
        for (const ReviewWordState& s : test::waitFor(container->wordReview().wordsInReview()))
            if (s.word == word)
                return s;
        return {};
    }
    // Practises the row's word in the review: Record, a take, Finish, the scripted score, Done.
    void practise(DueWordRow* row, double score, const std::string& word)
    {
        // The reply is scripted before anything is clicked, so it is in place when Finish sends
        // the take.
        backend.on("POST", "/assess", test::ScriptedReply{200, assessAnswer(score, word).dump()});
        click(row->practiseButton());
        WordPracticeSheet* sheet = nullptr;
        // The sheet opens some time after the click. The assignment inside the check is evaluated
        // again on each try, so the pointer is set as soon as the sheet is found.
        QTRY_VERIFY((sheet = window->findChild<WordPracticeSheet*>()));
        click(sheet->findChild<MaterialButton*>(QStringLiteral("recordWord")));
        QTRY_VERIFY(recorder && recorder->recording);
        // The test itself puts audio at the recorder's path, and does so before Finish so that
        // there is a take to score.
        test::writeRecordingWav(recorder->path, test::toneSamples(600));
        auto* finish = sheet->findChild<LabeledCircleAction*>(QStringLiteral("finishAndScore"));
        QTRY_VERIFY(finish && finish->isLive());
        click(finish);
        // Scoring makes a round trip to the scripted server, hence the longer limit.
        QTRY_VERIFY_WITH_TIMEOUT(sheet->isScored(), slowMachineMs);
        click(sheet->findChild<MaterialButton*>(QStringLiteral("donePractice")));
        // Waits until the sheet is really gone; otherwise the next search for a practice sheet
        // could find this one.
        QTRY_VERIFY(!window->findChild<WordPracticeSheet*>());
    }
};

} // namespace

// The tests share no state: those that need the app build their own Program, with a fresh database
// and window, and may run alone or in any order. texts() needs no app and runs once for each row
// that texts_data() adds.
class TestReviewScreen : public QObject {
    Q_OBJECT
private slots:
    void dueWordsWithScoreSentenceAndTrend();
    void practiceMovesTheBox();
    void wordIsHeardAndOwnClipPlayable();
    void emptyStates();
    void exportWritesBothFiles();
    void failedReadOffersTryAgain();
    void homeEntryAndProgressFigures();
    void texts_data();
    void texts();
    void screenshots();
};

void TestReviewScreen::dueWordsWithScoreSentenceAndTrend()
{
    // The takes are stored first and the clock moved afterwards. In the other order the misses
    // would count from the later day and nothing would be due.
    Program p;
    p.threeMisses();
    p.daysLater(1);
    WordReviewScreen* screen = p.open();
    QVERIFY(screen);
    QCOMPARE(screen->page(), WordReviewScreen::Page::List);
    // All due the same day: the weakest first.
    QCOMPARE(p.rowTexts(QStringLiteral("reviewWord")), (QStringList{"please", "through", "Think"}));
    QCOMPARE(p.rowTexts(QStringLiteral("reviewLastScore")), (QStringList{"30", "40", "50"}));
    // The sentence appears twice because "please" and "through" were both missed in segment 0.
    QCOMPARE(p.rowTexts(QStringLiteral("reviewSentence")),
             (QStringList{"Walk through it, please.", "Walk through it, please.", "Think it over."}));
    QCOMPARE(p.rowTexts(QStringLiteral("reviewDetail")).first(), QStringLiteral("Box 1 · missed once"));
    QCOMPARE(p.text(QStringLiteral("reviewHeading")), QStringLiteral("3 words due today · 3 in review · 0 mastered"));
    // The trend is checked through its accessible name, which spells out the scores: one take so
    // far, so one number.
    auto* trend = p.rows().first()->findChild<ScoreTrend*>();
    QVERIFY(trend);
    QCOMPARE(trend->accessibleName(), QStringLiteral("Recent scores: 30"));
}

void TestReviewScreen::practiceMovesTheBox()
{
    Program p;
    p.threeMisses();
    p.daysLater(1);
    WordReviewScreen* screen = p.open();
    QCOMPARE(screen->dueWords().size(), 3);

    // Green: up a box, due two days on, and off today's list.
    p.practise(p.rows()[0], 91, "please");
    // The list is reloaded after the score is stored, so its new size is waited for; the state
    // read next is then already the new one.
    QTRY_COMPARE(screen->dueWords().size(), 2);
    ReviewWordState please = p.state(QStringLiteral("please"));
    QCOMPARE(please.box, 2);
    QCOMPARE(please.dueDay, std::optional<QDate>(p.today().addDays(2)));
    QCOMPARE(please.timesPractised, 1);
    QCOMPARE(please.lastScore, 91.0);
    // The expected notice is built from the stored state, which proves that the screen reports
    // what was saved. The wording itself is pinned down in texts().
    QCOMPARE(NoticeHost::of(screen)->currentText(),
             WordReviewScreen::practiceOutcomeText(please, 91, p.today()));
    QCOMPARE(p.rowTexts(QStringLiteral("reviewWord")), (QStringList{"through", "Think"}));

    // Red: back to box 1, due tomorrow; the sentence attempt is not touched.
    const auto attemptsBefore = test::waitFor(p.db().get(Select<SegmentAttempts>()));
    // Row 0 is now "through", since "please" has left the list.
    p.practise(p.rows()[0], 40, "through");
    QTRY_COMPARE(screen->dueWords().size(), 1);
    const ReviewWordState through = p.state(QStringLiteral("through"));
    QCOMPARE(through.box, 1);
    QCOMPARE(through.dueDay, std::optional<QDate>(p.today().addDays(1)));
    // Compares the whole rows, so a changed attempt would fail as well as an added one.
    QCOMPARE(test::waitFor(p.db().get(Select<SegmentAttempts>())), attemptsBefore);
}

void TestReviewScreen::wordIsHeardAndOwnClipPlayable()
{
    Program p;
    p.threeMisses();
    p.daysLater(1);
    p.open();
    // "please" was said in segment 0, whose take is kept; "Think" in segment 1, whose is not.
    for (const auto& [row, canPlay] : {std::pair{0, true}, std::pair{2, false}}) {
        // Rows 0 and 2 are "please" and "Think". The order holds for both rounds because neither
        // one records a take.
        click(p.rows()[row]->practiseButton());
        WordPracticeSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = p.window->findChild<WordPracticeSheet*>()));
        // That something does not start cannot be waited for, so the sheet gets a short while in
        // which a recording would have begun. No recorder at all also passes.
        QTest::qWait(50);
        QVERIFY2(!p.recorder || !p.recorder->recording, "recording waits for Record");
        QCOMPARE(sheet->findChild<MaterialButton*>(QStringLiteral("playMyPronunciation"))->isEnabled(), canPlay);
        click(sheet->findChild<MaterialButton*>(QStringLiteral("hearWord")));
        QVERIFY(p.speech);
        QCOMPARE(p.speech->calls.last(), QStringLiteral("speak ") + (row == 0 ? "please" : "Think"));
        QTest::keyClick(p.window->findChild<BottomSheet*>(), Qt::Key_Escape);
        // The first sheet must be gone before the second round searches for its own.
        QTRY_VERIFY(!p.window->findChild<WordPracticeSheet*>());
    }
    // Closed without a take: nothing moved.
    QCOMPARE(p.state(QStringLiteral("please")).timesPractised, 0);
}

// Two different empty pages: nothing has ever been missed, or there are words but none is due yet.
// Each block has its own Program, torn down before the next begins.
void TestReviewScreen::emptyStates()
{
    {
        Program p;
        WordReviewScreen* screen = p.open();
        QCOMPARE(screen->page(), WordReviewScreen::Page::Empty);
        QCOMPARE(p.text(QStringLiteral("reviewEmptyTitle")), QStringLiteral("No words to review yet"));
        QCOMPARE(p.text(QStringLiteral("reviewEmptyText")),
                 QStringLiteral("Words you miss in a take come here, and come back over the days that follow."));
    }
    {
        Program p;
        p.threeMisses(); // missed today: due tomorrow
        // The clock is left alone here, so the three misses are still a day away from being due.
        WordReviewScreen* screen = p.open();
        QCOMPARE(screen->page(), WordReviewScreen::Page::Empty);
        QCOMPARE(p.text(QStringLiteral("reviewEmptyTitle")), QStringLiteral("Nothing to review today"));
        QCOMPARE(p.text(QStringLiteral("reviewEmptyText")),
                 QStringLiteral("The next word is due tomorrow. 3 words in review, 0 mastered."));
    }
}

void TestReviewScreen::exportWritesBothFiles()
{
    Program p;
    p.threeMisses();
    p.daysLater(1);
    WordReviewScreen* screen = p.open();
    QStringList asked;
    // The chooser replaces the file dialog. An empty path means the learner cancelled: the
    // suggested name is noted and no file may appear.
    screen->setExportPathChooser([&](QWidget*, const QString& suggested) {
        asked << suggested;
        return QString();
    });
    auto* exportButton = p.window->findChild<QAbstractButton*>(QStringLiteral("reviewExport"));
    click(exportButton);
    QTRY_COMPARE(asked.size(), 1);
    QCOMPARE(QFileInfo(asked[0]).fileName(), QStringLiteral("kestrune-review.csv"));
    QVERIFY(QDir(p.folder.path()).entryList({"*.csv", "*-cards.txt"}, QDir::Files).isEmpty());

    // The dictionary was asked about "through" here: its transcription and gloss are kept.
    p.dictionary.setEntries("through", Json::array({test::ScriptedDictionaryServer::entry(
                                           "through", "/θruː/", {}, {{"preposition", {"From one side to the other."}}})}));
    p.translation.setTranslation("through", "穿过");
    // Row 1 is "through", the only word looked up here. That leaves "please" without a dictionary
    // entry and lets the CSV show both sources of a transcription.
    QTest::mouseClick(p.rows()[1]->findChild<QAbstractButton*>(QStringLiteral("reviewDictionary")), Qt::LeftButton);
    WordDictionarySheet* sheet = nullptr;
    QTRY_VERIFY((sheet = p.window->findChild<WordDictionarySheet*>()));
    // The sheet stays open until the entry has arrived; closing it earlier could leave nothing for
    // the export to use.
    QTRY_VERIFY_WITH_TIMEOUT(sheet->entry().has_value(), slowMachineMs);
    QTest::keyClick(p.window->findChild<BottomSheet*>(), Qt::Key_Escape);
    QTRY_VERIFY(!p.window->findChild<WordDictionarySheet*>());

    // The chosen path has no extension: the export adds ".csv" and puts the cards beside it under
    // "-cards.txt".
    const QString base = p.folder.filePath(QStringLiteral("weak words"));
    screen->setExportPathChooser([&](QWidget*, const QString&) { return base; });
    click(exportButton);
    QTRY_VERIFY(QFileInfo::exists(base + ".csv"));
    QTRY_VERIFY(QFileInfo::exists(base + "-cards.txt"));
    QFile csv(base + ".csv");
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    // The CSV must open with the UTF-8 byte order mark, which lets spreadsheet programs recognise
    // the encoding. Its three bytes are cut off before the text is split.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // A header and three words. The empty part after the last line break is dropped by the split.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], WordReviewExport::csvHeader);
    // The sentence is quoted because it contains a comma. With no dictionary entry, the
    // transcription comes from the espeak-ng script for both accents and the gloss at the end
    // stays empty.
    QCOMPARE(lines[1], QStringLiteral("please,\"Walk through it, please.\",30,1,0,1,UK /uk-please/ · US /us-please/,"));
    // The looked-up word uses the dictionary's transcription and the translation instead of
    // espeak-ng.
    QCOMPARE(lines[2], QStringLiteral("through,\"Walk through it, please.\",40,1,0,1,/θruː/,穿过"));
    QFile cards(base + "-cards.txt");
    QVERIFY(cards.open(QIODevice::ReadOnly));
    // One line per word, without a header.
    QCOMPARE(QString::fromUtf8(cards.readAll()).count(QLatin1Char('\n')), 3);
    QCOMPARE(NoticeHost::of(screen)->currentText(),
             QStringLiteral("Exported 3 words to weak words.csv and weak words-cards.txt."));
}

void TestReviewScreen::failedReadOffersTryAgain()
{
    Program p;
    p.threeMisses();
    p.daysLater(1);
    // Renaming the table makes the read fail while keeping its rows, so renaming it back lets Try
    // again show the same list.
    test::waitFor(p.db().customSelect(QStringLiteral("ALTER TABLE review_words RENAME TO review_words_away")));
    WordReviewScreen* screen = p.open();
    QCOMPARE(screen->page(), WordReviewScreen::Page::Failed);
    // Only the opening is compared, as the rest is the database's own message.
    QVERIFY(p.text(QStringLiteral("reviewError")).startsWith(QStringLiteral("Could not read the review: ")));
    test::waitFor(p.db().customSelect(QStringLiteral("ALTER TABLE review_words_away RENAME TO review_words")));
    click(p.window->findChild<QAbstractButton*>(QStringLiteral("reviewRetry")));
    QTRY_COMPARE(screen->page(), WordReviewScreen::Page::List);
}

void TestReviewScreen::homeEntryAndProgressFigures()
{
    Program p;
    p.threeMisses();
    p.daysLater(1);
    {
        // The button stands in a small window of its own yet shares the container, so its click
        // still moves the app's router.
        QWidget host;
        auto* entry = new ReviewEntryButton(*p.container, &host);
        host.show();
        QTRY_COMPARE(entry->text(), QStringLiteral("Review · 3"));
        click(entry);
        QCOMPARE(p.container->router().currentLocation(), QStringLiteral("/review"));
    }
    // The click on the entry has already brought up the review, so open() is not needed.
    p.practise(p.rows()[0], 95, "please");
    QTRY_COMPARE(p.rows().size(), 2);

    p.container->router().go(QStringLiteral("/progress"));
    // Reads a tile's labels in child order, the caption before the figure. A missing tile gives an
    // empty list, which QTRY_COMPARE can keep retrying.
    auto tile = [&](const QString& name) {
        QStringList out;
        if (auto* w = p.window->findChild<QWidget*>(name))
            for (QLabel* label : w->findChildren<QLabel*>())
                out << label->text();
        return out;
    };
    // Still three: "please" went up a box and is off today's list, but it remains in review until
    // it is mastered.
    QTRY_COMPARE(tile(QStringLiteral("progressWordsInReview")), (QStringList{"Words in review", "3"}));
    QCOMPARE(tile(QStringLiteral("progressWordsMastered")), (QStringList{"Words mastered", "0"}));
}

void TestReviewScreen::texts_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    // A fixed Wednesday, so the weekday names in the expected texts hold: three days on is Sat 19
    // Dec, four days on is Sun 20 Dec.
    const QDate today(2026, 12, 16);
    ReviewWordState up;
    up.displayWord = QStringLiteral("through");
    up.box = 3;
    up.dueDay = today.addDays(4);
    ReviewWordState back = up;
    back.box = 1;
    back.dueDay = today.addDays(1);
    // A state without a due day is what counts as mastered, even though the box is still 3 here.
    ReviewWordState mastered = up;
    mastered.dueDay.reset();
    QTest::newRow("due today") << WordReviewScreen::dueText(today, today) << "today";
    // Overdue words read as due today, with no mention of the delay.
    QTest::newRow("overdue") << WordReviewScreen::dueText(today.addDays(-3), today) << "today";
    QTest::newRow("tomorrow") << WordReviewScreen::dueText(today.addDays(1), today) << "tomorrow";
    QTest::newRow("later") << WordReviewScreen::dueText(today.addDays(3), today) << "on Sat 19 Dec";
    // The score is shown as a whole number: 88.4 becomes 88.
    QTest::newRow("up a box") << WordReviewScreen::practiceOutcomeText(up, 88.4, today)
                              << QString::fromUtf8("\u201Cthrough\u201D scored 88: up to box 3, due again on Sun 20 Dec.");
    QTest::newRow("back to box 1") << WordReviewScreen::practiceOutcomeText(back, 40, today)
                                   << QString::fromUtf8("\u201Cthrough\u201D scored 40: back to box 1, due again tomorrow.");
    QTest::newRow("mastered") << WordReviewScreen::practiceOutcomeText(mastered, 97, today)
                              << QString::fromUtf8("\u201Cthrough\u201D scored 97: mastered, out of the review.");
    // Only the last extension is replaced, so the dot inside "my.review" survives.
    QTest::newRow("cards beside") << WordReviewScreen::flashCardPath(QStringLiteral("/x/my.review.csv"))
                                  << "/x/my.review-cards.txt";
    ReviewWordState practised = up;
    practised.timesMissed = 4;
    practised.timesPractised = 2;
    QTest::newRow("detail") << DueWordRow::detailText(practised) << "Box 3 · missed 4 times · practised twice";
    // With nothing due the count is left out instead of showing 0. The two labels are joined so
    // that one row covers both.
    QTest::newRow("entry") << ReviewEntryButton::label(0) + "|" + ReviewEntryButton::label(12) << "Review|Review · 12";
}

void TestReviewScreen::texts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// Pictures for people to look at: set KESTRUNE_SCREENSHOTS to a folder.
void TestReviewScreen::screenshots()
{
    const QString folder = qEnvironmentVariable("KESTRUNE_SCREENSHOTS");
    // Without the variable the test is skipped, so an ordinary run writes no pictures.
    if (folder.isEmpty())
        QSKIP("KESTRUNE_SCREENSHOTS is not set");
    QVERIFY(QDir().mkpath(folder));
    auto save = [&](QWidget& window, const QString& name) {
        // Lets opening sheets and repaints settle before the window is grabbed.
        QTest::qWait(400);
        QVERIFY(window.grab().save(QDir(folder).filePath(name)));
    };
    {
        Program p;
        p.threeMisses();
        p.daysLater(1);
        p.open();
        save(*p.window, QStringLiteral("review_list.png"));
        click(p.rows()[0]->practiseButton());
        QTRY_VERIFY(p.window->findChild<WordPracticeSheet*>());
        save(*p.window, QStringLiteral("review_practice_sheet.png"));
        QTest::keyClick(p.window->findChild<BottomSheet*>(), Qt::Key_Escape);
        QTRY_VERIFY(!p.window->findChild<WordPracticeSheet*>());
        p.practise(p.rows()[0], 91, "please");
        QTRY_COMPARE(p.rows().size(), 2);
        save(*p.window, QStringLiteral("review_after_practice.png"));
        p.window->resize(1280, 800);
        save(*p.window, QStringLiteral("review_list_wide.png"));
        // The export as a learner gets it, with this machine's espeak-ng, kept for opening.
        p.espeak->script = [](const QStringList& arguments) {
            QProcess espeak;
            espeak.start(QStringLiteral("espeak-ng"), arguments);
            espeak.waitForFinished(slowMachineMs);
            return ProcessResult{espeak.exitCode(), QString::fromUtf8(espeak.readAllStandardOutput()), QString()};
        };
        auto* screen = qobject_cast<WordReviewScreen*>(p.container->router().currentPage());
        const QString exported = QDir(folder).filePath(QStringLiteral("review-export.csv"));
        screen->setExportPathChooser([exported](QWidget*, const QString&) { return exported; });
        click(p.window->findChild<QAbstractButton*>(QStringLiteral("reviewExport")));
        // Waits for the cards file before the block ends, because leaving it destroys the app that
        // is writing the export.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(WordReviewScreen::flashCardPath(exported)), slowMachineMs);
    }
    {
        // A second app whose clock is not moved, so its words are not due and the empty page is
        // pictured.
        Program p;
        p.threeMisses();
        p.open();
        save(*p.window, QStringLiteral("review_empty.png"));
    }
}

QTEST_MAIN(TestReviewScreen)
#include "tst_review_screen.moc"
