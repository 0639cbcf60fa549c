// The word practice sheet and the word dictionary sheet, opened on their own with a word record
// and a sentence recording, against scripted backend, dictionary and translation servers.
#include "data/playback/user_recording_playback.h"
#include "core/audio/wav_format.h"
#include "core/theme/app_theme.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/recording_waveform.h"
#include "ui/practice/score_views.h"
#include "data/api/backend_client.h"
#include "core/util/http_client_exception.h"
#include "features/shadow/word_dictionary_sheet.h"
#include "features/shadow/word_practice_sheet.h"
#include "support/fake_media.h"
#include "support/fake_speech_engine.h"
#include "support/scripted_word_services.h"
#include "support/test_support.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/notice_host.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QTest>

using namespace kestrune;
using Json = nlohmann::ordered_json;
using test::ScriptedDictionaryServer;
using test::ScriptedReply;

namespace {

// Filled by settle and polled by the test. When T is itself an optional, as with the sheets'
// results, there are two levels: the outer one says the task ended, the inner one says whether the
// sheet closed with a take.
template <class T>
struct Pending {
    std::optional<T> value;
    bool done = false;
};

// Both parameters are taken by value because a coroutine keeps its parameters in its frame;
// references to the caller's variables would dangle after the first suspension. If the task
// throws, co_await rethrows here and done stays false, so a test waiting on it times out.
template <class T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Pending<T>> pending)
{
    auto value = co_await task;
    // The value is stored before the flag is raised, so a test that sees done can read value
    // straight away.
    pending->value = std::move(value);
    pending->done = true;
}

// Runs the task while the test acts on the window.
template <class T>
std::shared_ptr<Pending<T>> track(QCoro::Task<T> task)
{
    // Ownership is shared with the coroutine because a failed QVERIFY returns from the test early,
    // while the detached task may still finish later and write its result here.
    auto pending = std::make_shared<Pending<T>>();
    runDetached(settle(std::move(task), pending), QStringLiteral("test"));
    return pending;
}

// Builds the backend's reply to a scoring request. The fluency score is fixed at 90, a number none
// of the tests pass as accuracy, so a sheet that showed fluency by mistake would fail the
// comparisons.
Json assessAnswer(double accuracyScore, const Json& words)
{
    return {{"pronunciation_score", accuracyScore}, {"fluency_score", 90.0}, {"accuracy_score", accuracyScore},
            {"words", words}, {"recognized_text", "world"}};
}

// Builds one scored word of the reply. The fixed offset of 120 ms and duration of 300 ms are there
// to be ignored: the practice test expects a take to begin at 0 and to last as long as its
// recording.
Json word(const std::string& text, double accuracy, const std::vector<std::pair<std::string, double>>& phonemes)
{
    // Starts as an explicit array because a default Json value is null, and a word without
    // phonemes would then be sent as null instead of an empty list.
    Json list = Json::array();
    for (const auto& [p, a] : phonemes)
        list.push_back({{"phoneme", p}, {"accuracy", a}});
    return {{"word", text}, {"accuracy", accuracy}, {"offset_ms", 120}, {"duration_ms", 300}, {"phonemes", list}};
}

// Searches all descendants by type and object name and gives null when there is none, so tests
// also use it to check that a widget is absent. The root must not be null.
template <class W>
W* find(QWidget* root, const QString& name)
{
    return root->findChild<W*>(name);
}

// A label that isn't there yields a text naming it, so the QCOMPARE around the call fails with a
// readable message instead of crashing on a null pointer. The root itself must exist.
QString labelText(QWidget* root, const QString& name)
{
    auto* label = root->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// With KESTRUNE_SCREENSHOTS (or KESTRUNE_SHOTS_DIR) set, keeps a picture of the window for
// looking at by eye.
void shot(QWidget* window, const QString& name)
{
    // The first variable wins when both are set. With neither set the function returns before the
    // 400 ms wait, so ordinary runs are not slowed down.
    QString folder = qEnvironmentVariable("KESTRUNE_SCREENSHOTS");
    if (folder.isEmpty())
        folder = qEnvironmentVariable("KESTRUNE_SHOTS_DIR");
    if (folder.isEmpty())
        return;
    QTest::qWait(400); // let the sheet finish rising
    QDir().mkpath(folder);
    window->grab().save(QDir(folder).filePath(name + ".png"));
}

// Clicks the centre of a widget after checking that a user could do so too: isVisible is also
// false when a parent is hidden. A failed QVERIFY here returns from this helper alone; the test is
// marked as failed, but its next lines still run.
void click(QWidget* widget)
{
    QVERIFY(widget);
    QVERIFY(widget->isVisible());
    QVERIFY(widget->isEnabled());
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

} // namespace

class TestWordSheets : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after every test function, and again for each data
    // row, so no row sees the servers, files or call lists of another.
    void init();
    void cleanup();

    void practiceStartsRecordingAndDoneReturnsTheScoredTake();
    void practicePhonemesSayWhatWasHeard();
    void practiceDismissedKeepsTheScoredTake_data();
    void practiceDismissedKeepsTheScoredTake();
    void practiceScoringWithoutWords();
    void practiceRefusedMicrophoneStaysIdle();
    void practiceScoringFailures_data();
    void practiceScoringFailures();
    void replayFallbacks();
    void replayThatNeverEndsGivesTheControlBack();
    void replayCutsFromA3000MsTimelineWhenTheLengthIsUnknown();

    void dictionaryEntryWithGloss();
    void dictionaryLoadingThenEntry();
    void dictionarySpeechThroughTheSeam();
    void dictionaryOnlyUkRecordingPlaysOnOpening();
    void dictionaryNotFound();
    void dictionaryErrors_data();
    void dictionaryErrors();
    void dictionaryGeneratedPronunciations_data();
    void dictionaryGeneratedPronunciations();
    void dictionaryCopy();
    void posLabel_data();
    void posLabel();
    void shadowModeReturnsTheLastScoredTake();
    void shadowTakeInProgressReturnsNothing();

private:
    // Call this after setting the microphone flag or an espeak-ng script; the factories it returns
    // refer back to this object.
    Platform platform();
    WordPracticeInputs practiceInputs() const;
    WordDictionaryInputs dictionaryInputs(const QString& text, double accuracy) const;
    void scriptAssess(const Json& answer);
    // Records a take of the given length through the fake microphone and finishes it.
    void recordAndFinish(QWidget* sheet, int ms);

    // Members are destroyed in reverse order, which alone would take the servers and the client
    // away before the window with its sheets. cleanup therefore drops the window first.
    std::unique_ptr<test::TestFolder> _folder;
    std::unique_ptr<QWidget> _window;
    std::unique_ptr<test::ScriptedServer> _backendServer;
    std::unique_ptr<BackendClient> _backend;
    std::unique_ptr<ScriptedDictionaryServer> _dictionary;
    std::unique_ptr<test::ScriptedTranslationServer> _translation;
    // Counts the processes that get past the espeak-ng script and passes them on to the real
    // system runner, so the clip cutting in these tests runs an ffmpeg that has to be installed.
    std::shared_ptr<test::CountingProcessRunner> _ffmpeg;
    // espeak-ng as the sheet sees it: not installed unless a test scripts it.
    std::shared_ptr<test::ScriptedProcessRunner> _espeak;
    // The sheet owns the fakes. These pointers are null until a factory has run and become null
    // again when the fake is deleted, hence the checks of _recorder before its fields are read. A
    // second sheet in the same test replaces them.
    QPointer<test::FakeAudioRecorder> _recorder;
    QPointer<test::FakeAudioPlayer> _player;
    QPointer<test::FakeSpeechEngine> _speech;
    // Copied into the fake when the sheet creates its recorder, so a test must change it before
    // opening the sheet.
    bool _microphoneGranted = true;
    QString _recording;
    QByteArray _samples;
};

void TestWordSheets::init()
{
    _folder = std::make_unique<test::TestFolder>();
    // The takes are expected under tmp in this folder, as the first practice test checks by path.
    QDir().mkpath(_folder->filePath("tmp"));
    _window = std::make_unique<QWidget>();
    _window->resize(480, 760);
    _window->show();
    // Visibility checks and mouse events need a window that is really on screen. If this fails in
    // init, Qt Test skips the test function.
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    _backendServer = std::make_unique<test::ScriptedServer>();
    // The client takes the address from the running server, so the server has to be created first.
    _backend = std::make_unique<BackendClient>(_backendServer->baseUrl());
    _dictionary = std::make_unique<ScriptedDictionaryServer>();
    _translation = std::make_unique<test::ScriptedTranslationServer>();
    _ffmpeg = std::make_shared<test::CountingProcessRunner>(std::make_shared<SystemProcessRunner>());
    // The outer runner answers for espeak-ng and hands other programs to the counting one. A run
    // of espeak-ng therefore does not show up in _ffmpeg->runs.
    _espeak = std::make_shared<test::ScriptedProcessRunner>(QStringLiteral("espeak-ng"), _ffmpeg);
    _microphoneGranted = true;
    _recording = _folder->filePath("ep3_seg1.wav");
    // Two halves of 1500 ms make the 3000 ms that the inputs state as the total. The word "world",
    // at 1550 to 2150 ms, lies in the second tone, so a clip cut from the first half would hold
    // different samples.
    _samples = test::toneSamples(1500, 330) + test::toneSamples(1500, 660);
    test::writeRecordingWav(_recording, _samples);
}

void TestWordSheets::cleanup()
{
    // Deletes the sheets while the backend client and servers they were given still exist; the
    // next init would otherwise replace the folder before the window.
    _window.reset();
    // Turns the event loop so that work queued by the closing can run before the next test
    // replaces the servers.
    QTest::qWait(10);
}

// Starts from the test folder's platform and replaces the process runner and the three media
// factories. Each factory runs when a sheet asks for its device, not here.
Platform TestWordSheets::platform()
{
    Platform p = _folder->platform();
    p.processes = _espeak;
    p.createRecorder = [this] {
        auto recorder = std::make_unique<test::FakeAudioRecorder>();
        recorder->granted = _microphoneGranted;
        // The raw pointer is taken before the move, because the unique_ptr is empty afterwards.
        _recorder = recorder.get();
        return std::unique_ptr<AudioRecorder>(std::move(recorder));
    };
    p.createPlayer = [this] {
        auto player = std::make_unique<test::FakeAudioPlayer>();
        _player = player.get();
        return std::unique_ptr<AudioPlayer>(std::move(player));
    };
    p.createSpeech = [this] {
        auto speech = std::make_unique<test::FakeSpeechEngine>();
        _speech = speech.get();
        return std::unique_ptr<SpeechEngine>(std::move(speech));
    };
    return p;
}

// The sentence "Hello world" with "world" chosen. Its accuracy of 48 is what the sheet shows as
// "Accuracy 48" while there is no scored take, and differs from the scores the tests script.
WordPracticeInputs TestWordSheets::practiceInputs() const
{
    WordPracticeInputs inputs;
    inputs.words = {WordAssessment{"Hello", 91, 100, 700, {}}, WordAssessment{"world", 48, 1550, 600, {}}};
    // Taken from the list so that word and words[wordIndex] stay the same record; a test that
    // changes one has to change the other.
    inputs.word = inputs.words[1];
    inputs.wordIndex = 1;
    inputs.recordingPath = _recording;
    inputs.totalMs = 3000;
    return inputs;
}

// As practiceInputs, but with a word and accuracy of the test's choice in the second place. The
// text may carry punctuation, such as "Light,", as a word of a sentence does.
WordDictionaryInputs TestWordSheets::dictionaryInputs(const QString& text, double accuracy) const
{
    WordDictionaryInputs inputs;
    inputs.word = WordAssessment{text, accuracy, 1550, 600, {}};
    inputs.words = {WordAssessment{"Hello", 91, 100, 700, {}}, inputs.word};
    inputs.wordIndex = 1;
    inputs.recordingPath = _recording;
    inputs.totalMs = 3000;
    return inputs;
}

// Must be called before the take is finished, since that is when the sheet sends its scoring
// request.
void TestWordSheets::scriptAssess(const Json& answer)
{
    _backendServer->on("POST", "/assess", ScriptedReply{200, answer.dump()});
}

void TestWordSheets::recordAndFinish(QWidget* sheet, int ms)
{
    // Recording starts after an asynchronous permission step, so the recorder may not exist yet
    // when a test gets here.
    QTRY_VERIFY(_recorder && _recorder->recording);
    // The test supplies the audio by writing a WAV file to the path the sheet chose. This has to
    // happen before the click, because finishing the take makes the sheet read and send that file.
    test::writeRecordingWav(_recorder->path, test::toneSamples(ms));
    auto* finish = find<LabeledCircleAction>(sheet, "finishAndScore");
    QVERIFY(finish && finish->isLive());
    click(finish);
}

void TestWordSheets::practiceStartsRecordingAndDoneReturnsTheScoredTake()
{
    // The scorer split the word in two and gave the first part no accuracy.
    scriptAssess(assessAnswer(62, Json::array({word("wor", 0, {{"w", 80}, {"er", 40}}), word("ld", 70, {{"l", 90}, {"d", 20}})})));
    // The sheet is already in the window when track returns, since the coroutine runs at once up
    // to its first wait. That is why it can be looked up on the next line without waiting.
    auto pending = track(WordPracticeSheet::present(_window.get(), platform(), *_backend, practiceInputs(), AppTheme::light()));
    auto* sheet = _window->findChild<WordPracticeSheet*>();
    QVERIFY(sheet);
    QCOMPARE(labelText(sheet, "practiceWord"), "world");

    // Recording starts without a tap.
    QTRY_VERIFY(_recorder && _recorder->recording);
    QVERIFY(QFileInfo(_recorder->path).fileName().startsWith("word_"));
    QVERIFY(_recorder->path.startsWith(_folder->filePath("tmp") + "/word_"));
    QVERIFY(find<QLabel>(sheet, "recordingHint")->isVisible());
    QCOMPARE(labelText(sheet, "recordingHint"), "Recording… say \"world\"");
    QVERIFY(find<RecordingWaveform>(sheet, "levelDisplay")->isActive());
    // While a take is being recorded the way out by the close button is hidden; the finish action
    // takes its place.
    QVERIFY(!find<MaterialButton>(sheet, "closePracticeSheet")->isVisible());
    // Feeds varied levels to the waveform so the picture taken below has bars of different
    // heights.
    for (double level : {-40.0, -22.0, -9.0, -15.0, -30.0, -12.0, -6.0, -18.0, -35.0, -25.0, -10.0, -20.0})
        _recorder->report(level);
    shot(_window.get(), "practice-recording");

    recordAndFinish(sheet, 640);
    QTRY_VERIFY(sheet->isScored());
    shot(_window.get(), "practice-scored");
    // Finishing must stop the recorder exactly once.
    QCOMPARE(_recorder->stopCalls, 1);

    // Scored with the word alone as the reference text.
    const auto request = _backendServer->lastRequest();
    QCOMPARE(request.path, std::string("/assess"));
    // The order of the form parts is checked as well: the reference text comes first and the audio
    // last. The reference is the single word, not the sentence it came from.
    QCOMPARE(request.parts.at(0).name, std::string("reference_text"));
    QCOMPARE(request.parts.at(0).content, std::string("world"));
    QCOMPARE(request.parts.back().name, std::string("audio"));

    // The take is one word again although the reply had two parts. Its accuracy is the reply's
    // overall 62, not the 0 or 70 of the parts or their mean of 35, and the phonemes of both parts
    // are joined in order: w, er, l, d.
    const WordAssessment take = *sheet->takeWord();
    QCOMPARE(take.word, "world");
    QCOMPARE(take.accuracy, 62.0);
    // A take has its own time line starting at 0, unlike the sentence word at 1550 ms. Its length
    // is that of the 640 ms recording, not the 300 ms the scorer reported.
    QVERIFY(take.offsetMs == 0);
    QVERIFY(take.durationMs == 640);
    QCOMPARE(take.phonemes.size(), 4);
    const auto columns = sheet->findChildren<PhonemeColumn*>();
    QCOMPARE(columns.size(), 4);
    QCOMPARE(columns[3]->label(), "/d/");
    QCOMPARE(labelText(sheet, "takeAccuracy"), "62");
    QVERIFY(!find<QLabel>(sheet, "practiceAccuracy")->isVisible());

    // "Done" hands the scored take back.
    auto* done = find<MaterialButton>(sheet, "donePractice");
    QVERIFY(!find<MaterialButton>(sheet, "closePractice")->isVisible());
    click(done);
    QTRY_VERIFY(pending->done);
    QVERIFY(pending->value && pending->value->has_value());
    // Two dereferences: the first passes the task's optional, the second the sheet's own, which is
    // empty when it closes without a take.
    const WordPracticeResult result = **pending->value;
    QCOMPARE(result.word, take);
    QCOMPARE(result.takePath, *sheet->takePath());
    // The file has to outlive the sheet, because the caller receives its path and not its
    // contents.
    QVERIFY(QFileInfo::exists(result.takePath));
}

// A low phoneme says what the scorer heard instead, or that it was left out; a low phoneme
// without a clear candidate, and a good one, say nothing.
void TestWordSheets::practicePhonemesSayWhatWasHeard()
{
    Json world = word("world", 40, {{"w", 30}, {"ɝ", 90}, {"l", 20}, {"d", 35}});
    world["phonemes"][0]["sounded_like"] = "v";
    world["phonemes"][2]["missing"] = true;
    world["phonemes"][1]["sounded_like"] = nullptr;
    scriptAssess(assessAnswer(40, Json::array({world})));
    auto pending = track(WordPracticeSheet::present(_window.get(), platform(), *_backend, practiceInputs(), AppTheme::light()));
    auto* sheet = _window->findChild<WordPracticeSheet*>();
    recordAndFinish(sheet, 600);
    QTRY_VERIFY(sheet->isScored());
    shot(_window.get(), "practice-sounded-like");

    const WordAssessment take = *sheet->takeWord();
    QCOMPARE(take.phonemes.size(), 4);
    QCOMPARE(take.phonemes[0].soundedLike, std::optional<QString>(QStringLiteral("v")));
    QVERIFY(!take.phonemes[0].missing);
    QVERIFY(take.phonemes[2].missing);
    QVERIFY(!take.phonemes[1].soundedLike && !take.phonemes[3].soundedLike);
    const auto columns = sheet->findChildren<PhonemeColumn*>();
    QCOMPARE(columns.size(), 4);
    QStringList notes;
    for (const PhonemeColumn* c : columns)
        notes << c->note();
    QCOMPARE(notes, (QStringList{"sounded like /v/", "", "missing", ""}));
    // A column is as wide as its note.
    QVERIFY(columns[0]->sizeHint().width() > columns[1]->sizeHint().width());
    QTest::keyClick(_window->findChild<BottomSheet*>(), Qt::Key_Escape);
    QTRY_VERIFY(pending->done);
}

// Each row names a way to close the sheet other than its buttons; the test turns the name into key
// or mouse events.
void TestWordSheets::practiceDismissedKeepsTheScoredTake_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << QStringLiteral("escape");
    QTest::newRow("a tap outside") << QStringLiteral("outside");
    QTest::newRow("a drag down") << QStringLiteral("drag");
}

// However the learner closes the sheet, a take it has scored comes back, as with "Done".
void TestWordSheets::practiceDismissedKeepsTheScoredTake()
{
    QFETCH(QString, how);
    scriptAssess(assessAnswer(80, Json::array({word("world", 80, {{"w", 80}})})));
    auto pending = track(WordPracticeSheet::present(_window.get(), platform(), *_backend, practiceInputs(), AppTheme::light()));
    auto* sheet = _window->findChild<WordPracticeSheet*>();
    recordAndFinish(sheet, 500);
    QTRY_VERIFY(sheet->isScored());
    // The key press and the outside tap go to the overlay that surrounds the practice sheet, not
    // to the sheet itself.
    auto* overlay = _window->findChild<BottomSheet*>();
    if (how == QStringLiteral("escape")) {
        QTest::keyClick(overlay, Qt::Key_Escape);
    } else if (how == QStringLiteral("outside")) {
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10)); // the scrim above the sheet
    } else {
        // Down by half the sheet's height by its handle.
        auto* panel = overlay->findChild<QWidget*>(QStringLiteral("bottomSheetPanel"));
        auto* handle = overlay->findChild<QWidget*>(QStringLiteral("dragHandle"));
        // Positions are relative to the handle. With a panel 400 px high, the press is at y = 10
        // and the move and release at y = 210. The move is needed between the two so that the
        // widget sees a drag and not a click.
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(handle, QPoint(10, 10 + panel->height() / 2));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10, 10 + panel->height() / 2));
    }
    QTRY_VERIFY(pending->done);
    QVERIFY(pending->value && pending->value->has_value());
    QCOMPARE(pending->value->value().word.accuracy, 80.0);
    QVERIFY(QFileInfo::exists(pending->value->value().takePath));
}

// A reply with an overall score but no word list still counts as scored: the take gets the overall
// accuracy and a line of text replaces the phoneme columns.
void TestWordSheets::practiceScoringWithoutWords()
{
    scriptAssess(assessAnswer(57.5, Json::array()));
    auto pending = track(WordPracticeSheet::present(_window.get(), platform(), *_backend, practiceInputs(), AppTheme::light()));
    auto* sheet = _window->findChild<WordPracticeSheet*>();
    recordAndFinish(sheet, 400);
    QTRY_VERIFY(sheet->isScored());
    // The stored accuracy keeps its fraction while the label rounds it: 57.5 is shown as 58.
    QCOMPARE(sheet->takeWord()->accuracy, 57.5);
    QVERIFY(sheet->takeWord()->phonemes.isEmpty());
    QCOMPARE(labelText(sheet, "noPhonemes"), "No phoneme breakdown available.");
    QCOMPARE(labelText(sheet, "takeAccuracy"), "58");

    // Recording again leaves the scored form and forgets the take's score.
    click(find<RoundControl>(sheet, "recordAgain"));
    QTRY_VERIFY(sheet->isRecording());
    // The old score goes as soon as a new recording starts, so closing during that recording
    // cannot return it.
    QVERIFY(!sheet->takeWord());
    // With no scored take, the headline goes back to the accuracy from the sentence, 48.
    QCOMPARE(labelText(sheet, "practiceAccuracy"), "Accuracy 48");
    QTest::keyClick(_window->findChild<BottomSheet*>(), Qt::Key_Escape);
    QTRY_VERIFY(pending->done);
}

// Without permission the sheet stays open and usable: it shows a notice, keeps the sentence's
// accuracy and can be closed without a result.
void TestWordSheets::practiceRefusedMicrophoneStaysIdle()
{
    _microphoneGranted = false;
    WordPracticeInputs inputs = practiceInputs();
    // Takes away the last thing the sheet could replay. With the recording left in place the play
    // button would be enabled, as replayFallbacks relies on.
    inputs.recordingPath.reset();
    auto pending = track(WordPracticeSheet::present(_window.get(), platform(), *_backend, inputs, AppTheme::light()));
    auto* sheet = _window->findChild<WordPracticeSheet*>();
    QTRY_COMPARE(NoticeHost::of(_window.get())->currentText(), "Microphone permission required");
    QCOMPARE(NoticeHost::of(_window.get())->currentDurationMs(), 4000);
    QVERIFY(!sheet->isRecording());
    QCOMPARE(labelText(sheet, "practiceAccuracy"), "Accuracy 48");
    // Nothing to replay: no take, no earlier take, no recording.
    QVERIFY(!find<MaterialButton>(sheet, "playMyPronunciation")->isEnabled());
    // "Close" without a take closes with nothing.
    click(find<MaterialButton>(sheet, "closePracticeSheet"));
    QTRY_VERIFY(pending->done);
    // The task ended, but the inner optional is empty: there was no take to return.
    QVERIFY(pending->value && !pending->value->has_value());
}

// A takeMs of 0 stands for a file with nothing but a WAV header. That row scripts a successful
// reply, so the failure can come from the sheet's own size check and not from the server.
void TestWordSheets::practiceScoringFailures_data()
{
    QTest::addColumn<int>("takeMs");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("notice");
    QTest::newRow("take under 100 bytes") << 0 << 200 << 0 << "Scoring failed: Bad state: Recording too short.";
    QTest::newRow("backend refuses") << 500 << 422 << 0 << "Scoring failed: Exception: No speech recognized.";
    // The 3000 ms delay is far above the 400 ms limit the test sets. The %1 is filled in during
    // the test because the server's address differs from run to run.
    QTest::newRow("past the time limit") << 500 << 200 << 3000
                                         << "Scoring failed: Bad state: Scoring timed out. Check that the backend is running at %1";
}

void TestWordSheets::practiceScoringFailures()
{
    QFETCH(int, takeMs);
    QFETCH(int, status);
    QFETCH(int, delayMs);
    QFETCH(QString, notice);
    // Pins the limit used in normal operation at 90 seconds, as the test below replaces it with a
    // short one.
    QCOMPARE(WordPracticeSheet::defaultScoreLimit, std::chrono::milliseconds(90000));
    const Json answer = status == 200 ? assessAnswer(80, Json::array({word("world", 80, {})})) : Json{{"detail", "No speech recognized."}};
    _backendServer->on("POST", "/assess", ScriptedReply{status, answer.dump(), "application/json", std::chrono::milliseconds(delayMs)});
    // Built by hand instead of through WordPracticeSheet::present, so that the time limit can be
    // shortened before the sheet is shown and begins recording.
    auto* sheet = new WordPracticeSheet(platform(), *_backend, practiceInputs(), AppTheme::light());
    sheet->setScoreLimit(std::chrono::milliseconds(400));
    auto pending = track(BottomSheet::present(_window.get(), sheet));
    QTRY_VERIFY(_recorder && _recorder->recording);
    if (takeMs > 0) {
        test::writeRecordingWav(_recorder->path, test::toneSamples(takeMs));
    } else {
        QFile tiny(_recorder->path);
        QVERIFY(tiny.open(QIODevice::WriteOnly));
        // The header announces 40 bytes of samples that are not written, so the file stays under
        // the 100 bytes of the row's name.
        tiny.write(wav::header(40));
    }
    click(find<LabeledCircleAction>(sheet, "finishAndScore"));
    // Checked without waiting: the sheet must enter the scoring state within the click itself. The
    // box that shows it appears later, hence the QTRY on the next line.
    QVERIFY(sheet->isScoring());
    QTRY_VERIFY(find<QWidget>(sheet, "scoringBox")->isVisible());
    // Closing by the button is blocked while the reply is awaited, and allowed again after the
    // failure.
    QVERIFY(!find<MaterialButton>(sheet, "closePracticeSheet")->isEnabled());
    notice.replace("%1", _backendServer->baseUrl().toString());
    QTRY_COMPARE(NoticeHost::of(_window.get())->currentText(), notice);
    // Idle again with the failed take, which can still be replayed.
    QVERIFY(!sheet->isScoring() && !sheet->isScored());
    // A failed scoring keeps the recording, and the replay below must use that file and not the
    // sentence recording.
    QVERIFY(sheet->takePath());
    QVERIFY(find<MaterialButton>(sheet, "playMyPronunciation")->isEnabled());
    QVERIFY(find<MaterialButton>(sheet, "closePracticeSheet")->isEnabled());
    click(find<MaterialButton>(sheet, "playMyPronunciation"));
    QTRY_COMPARE(_player->calls.last(), "play");
    QVERIFY(_player->calls.contains("source " + QUrl::fromLocalFile(*sheet->takePath()).toString()));
    click(find<MaterialButton>(sheet, "closePracticeSheet"));
    QTRY_VERIFY(pending->done);
    // A take that was recorded but not scored is not a result, so the sheet closes with nothing.
    QVERIFY(pending->value && !pending->value->has_value());
}

// A replay whose end is never reported, or whose output stops by itself, does not leave the
// control grey and silent: it comes back, and the learner reads why when nothing ended it.
void TestWordSheets::replayThatNeverEndsGivesTheControlBack()
{
    scriptAssess(assessAnswer(80, Json::array({word("world", 80, {{"w", 80}})})));
    auto pending = track(WordPracticeSheet::present(_window.get(), platform(), *_backend, practiceInputs(), AppTheme::light()));
    auto* sheet = _window->findChild<WordPracticeSheet*>();
    // A short take keeps the second half of the test quick: the sheet waits for its length and a
    // grace, and that must fit in the five seconds QTRY_VERIFY allows by default.
    recordAndFinish(sheet, 300);
    QTRY_VERIFY(sheet->isScored());
    auto* replay = find<RoundControl>(sheet, "replayTake");
    QTRY_VERIFY(replay->isEnabled());

    // The output stops on its own after it began: the control is back at once.
    click(replay);
    QTRY_VERIFY(sheet->isPlaying());
    QTRY_COMPARE(_player->state(), PlayerState::playing);
    QVERIFY(!replay->isEnabled());
    // Stops the fake output from outside, without calling finish(), so the sheet sees the state
    // change but no report that the take ended.
    _player->stop();
    QTRY_VERIFY(!sheet->isPlaying());
    QVERIFY(replay->isEnabled());

    // Nothing ever reports the end: once the take's length and a grace have passed.
    NoticeHost::of(_window.get())->hideCurrent();
    click(replay);
    QTRY_VERIFY(sheet->isPlaying());
    QVERIFY(!replay->isEnabled());
    // Here the test does nothing to the player; the sheet's own time limit has to end the replay.
    QTRY_VERIFY(!sheet->isPlaying());
    QVERIFY(replay->isEnabled());
    QCOMPARE(NoticeHost::of(_window.get())->currentText(),
             QStringLiteral("Playback failed: the audio output never reported the end of the take."));
    click(find<MaterialButton>(sheet, "donePractice"));
    QTRY_VERIFY(pending->done);
}

void TestWordSheets::replayFallbacks()
{
    // No take of this sheet and an earlier take: the earlier take plays whole.
    _microphoneGranted = false;
    const QString earlier = _folder->filePath("tmp/word_1.wav");
    test::writeRecordingWav(earlier, test::toneSamples(450, 500));
    WordPracticeInputs inputs = practiceInputs();
    inputs.earlierTakePath = earlier;
    {
        auto* sheet = new WordPracticeSheet(platform(), *_backend, inputs, AppTheme::light());
        auto pending = track(BottomSheet::present(_window.get(), sheet));
        QTRY_VERIFY(NoticeHost::of(_window.get())->isShowing());
        auto* play = find<MaterialButton>(sheet, "playMyPronunciation");
        click(play);
        QTRY_COMPARE(_player->calls.last(), "play");
        QVERIFY(_player->calls.contains("source " + QUrl::fromLocalFile(earlier).toString()));
        QCOMPARE(play->text(), "Playing…");
        QVERIFY(sheet->isPlaying());
        _player->finish();
        QTRY_VERIFY(!sheet->isPlaying());
        QCOMPARE(play->text(), "Play my pronunciation");
        QCOMPARE(_ffmpeg->runs, 0);
        click(find<MaterialButton>(sheet, "closePracticeSheet"));
        QTRY_VERIFY(pending->done);
    }

    // Neither: the word is cut from the sentence recording by ffmpeg, its length read from the
    // file when the caller did not know it.
    inputs.earlierTakePath = _folder->filePath("tmp/gone.wav");
    inputs.totalMs = 0;
    {
        auto* sheet = new WordPracticeSheet(platform(), *_backend, inputs, AppTheme::light());
        auto pending = track(BottomSheet::present(_window.get(), sheet));
        QTest::qWait(50);
        click(find<MaterialButton>(sheet, "playMyPronunciation"));
        QTRY_COMPARE(_player->calls.last(), "play");
        QCOMPARE(_ffmpeg->runs, 1);
        const auto range = UserRecordingPlayback::wordRange(1, 3000, inputs.words);
        const QString clip = _player->source->url.toLocalFile();
        QVERIFY(clip.contains("/word_clips/"));
        QCOMPARE(wav::readSamples(clip), _samples.mid(range.start * 32, (range.end - range.start) * 32));
        // The first sheet may still be on its way out: the key goes to this one.
        QTest::keyClick(ModalOverlay::containing(sheet), Qt::Key_Escape);
        QTRY_VERIFY(pending->done);
    }
}

// With neither the caller nor the file giving a length, the word is cut as if the recording lasted
// 3000 ms. The cut fails on the empty recording, so the test looks at the arguments ffmpeg was
// given.
void TestWordSheets::replayCutsFromA3000MsTimelineWhenTheLengthIsUnknown()
{
    _microphoneGranted = false;
    // A recording whose length cannot be read: a bare header.
    const QString bare = _folder->filePath("ep3_seg2.wav");
    QFile file(bare);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A header announcing zero bytes of samples: the file exists, so it is chosen for replay, but
    // no length can be derived from it.
    file.write(wav::header(0));
    file.close();
    WordPracticeInputs inputs = practiceInputs();
    inputs.recordingPath = bare;
    inputs.totalMs = 0;
    auto* sheet = new WordPracticeSheet(platform(), *_backend, inputs, AppTheme::light());
    auto pending = track(BottomSheet::present(_window.get(), sheet));
    QTRY_VERIFY(NoticeHost::of(_window.get())->isShowing());
    click(find<MaterialButton>(sheet, "playMyPronunciation"));
    // Only the start of the message is compared, because the rest depends on how the cutting
    // failed.
    QTRY_VERIFY(NoticeHost::of(_window.get())->currentText().startsWith("Playback failed: Bad state: "));
    QCOMPARE(_ffmpeg->runs, 1);
    const auto range = UserRecordingPlayback::wordRange(1, 3000, inputs.words);
    const QStringList arguments = _ffmpeg->argumentLists.first();
    // The arguments are in seconds with three decimals, so 1550 ms would be written as 1.550. The
    // value after -t is the length of the clip, not its end.
    QCOMPARE(arguments.at(arguments.indexOf("-ss") + 1), QString::number(range.start / 1000.0, 'f', 3));
    QCOMPARE(arguments.at(arguments.indexOf("-t") + 1), QString::number((range.end - range.start) / 1000.0, 'f', 3));
    QVERIFY(!sheet->isPlaying());
    QTest::keyClick(_window->findChild<BottomSheet*>(), Qt::Key_Escape);
    QTRY_VERIFY(pending->done);
}

namespace {
// An entry that goes past both limits of the sheet: the first meaning has four definitions where
// three are shown, and there are six meanings where four are shown. The mixed case of the parts of
// speech and the tags in one definition exercise the labels and the escaping. The two
// transcriptions are spelled differently so the rows can be told apart.
Json sixMeanings()
{
    return Json::array({ScriptedDictionaryServer::entry(
        "light", "/laɪt/", {{"/laɪt/", "https://audio.example/light-uk.mp3"}, {"/lait/", "https://audio.example/light-us.mp3"}},
        {{"Noun", {"brightness", "a lamp", "a match <b>flame</b>", "a fourth one"}},
         {"VERB", {"to ignite"}},
         {"adjective", {"not heavy"}},
         {"ADVERB", {"lightly"}},
         {"phrase", {"light up"}},
         {"interjection", {"never shown"}}})});
}
} // namespace

void TestWordSheets::dictionaryEntryWithGloss()
{
    // Both servers are scripted for "light" while the sheet gets "Light,". The test thus passes
    // only if the word is lowercased and stripped of its comma for the lookups, though the
    // headline keeps it as written.
    _dictionary->setEntries("light", sixMeanings());
    _translation->setTranslation("light", "光");
    auto pending = track(WordDictionarySheet::present(_window.get(), platform(), *_backend, dictionaryInputs("Light,", 72.4), AppTheme::light(),
                                                      {_dictionary->origin(), _translation->origin()}));
    auto* sheet = _window->findChild<WordDictionarySheet*>();
    QVERIFY(sheet);
    QTRY_VERIFY(!sheet->isLoading());
    QCOMPARE(labelText(sheet, "dictionaryWord"), "Light,");
    QCOMPARE(labelText(sheet, "accuracyPill"), "72");
    QCOMPARE(labelText(sheet, "gloss"), "光");
    auto* uk = find<PhoneticRow>(sheet, "ukPhoneticRow");
    auto* us = find<PhoneticRow>(sheet, "usPhoneticRow");
    QCOMPARE(labelText(uk, "phoneticText"), "/laɪt/");
    QCOMPARE(labelText(us, "phoneticText"), "/lait/");
    QCOMPARE(find<IconButton>(us, "listenButton")->toolTip(), "Listen (US)");

    // The first four meanings, three definitions each, their markup shown as text.
    QCOMPARE(labelText(sheet, "meaning0"), "<b>n. </b>brightness；a lamp；a match &lt;b&gt;flame&lt;/b&gt;");
    QCOMPARE(labelText(sheet, "meaning1"), "<b>v. </b>to ignite");
    QCOMPARE(labelText(sheet, "meaning3"), "<b>adv. </b>lightly");
    // Names count from 0, so meaning3 is the fourth and last one shown, and meaning4 must not
    // exist.
    QVERIFY(!find<QLabel>(sheet, "meaning4"));
    shot(_window.get(), "dictionary-entry");

    // The American recording played once by itself; no speech.
    QTRY_COMPARE(_player->calls.count("play"), 1);
    QVERIFY(_player->calls.contains("source https://audio.example/light-us.mp3"));
    QVERIFY(!_speech->calls.contains("speak Light,"));
    // The rows become visible one turn of the event loop after they are added, and click()
    // requires a visible button.
    QTRY_VERIFY(uk->isVisible());
    click(find<IconButton>(uk, "listenButton"));
    QTRY_COMPARE(_player->calls.count("play"), 2);
    // Playing appends a source call and then a play call, so the second to last entry is the
    // address belonging to the latest play.
    QCOMPARE(_player->calls.at(_player->calls.size() - 2), "source https://audio.example/light-uk.mp3");

    click(find<IconButton>(sheet, "closeDictionary"));
    QTRY_VERIFY(pending->done);
    // Looking a word up without practising it returns nothing to the caller.
    QVERIFY(pending->value && !pending->value->has_value());
}

void TestWordSheets::dictionaryLoadingThenEntry()
{
    // The 600 ms delay keeps the sheet in its loading state long enough to be observed.
    _dictionary->setReply("light", ScriptedReply{200, sixMeanings().dump(), "application/json", std::chrono::milliseconds(600)});
    _translation->failWith(ScriptedReply{503, "{}"});
    // Built by hand so that the sheet is at hand at once and its loading state can be read before
    // the reply arrives.
    auto* sheet = new WordDictionarySheet(platform(), *_backend, dictionaryInputs("light", 90), AppTheme::light(),
                                          {_dictionary->origin(), _translation->origin()});
    auto pending = track(BottomSheet::present(_window.get(), sheet, BottomSheet::Height::Tall));
    QVERIFY(sheet->isLoading());
    QVERIFY(find<QWidget>(sheet, "dictionaryLoading"));
    QTRY_VERIFY(find<QWidget>(sheet, "dictionaryLoading")->isVisible());
    QTRY_VERIFY(!sheet->isLoading());
    // The loading indicator has to be removed, not just hidden, since find also returns hidden
    // widgets.
    QVERIFY(!find<QWidget>(sheet, "dictionaryLoading"));
    // The entry without its gloss when the translation fails.
    QVERIFY(!find<QLabel>(sheet, "gloss"));
    QVERIFY(find<QLabel>(sheet, "meaning0"));
    QTest::keyClick(_window->findChild<BottomSheet*>(), Qt::Key_Escape);
    QTRY_VERIFY(pending->done);
}

void TestWordSheets::dictionarySpeechThroughTheSeam()
{
    // An entry without recordings and without a phonetic for its rows.
    Json entry = ScriptedDictionaryServer::entry("hello", std::nullopt, {}, {{"interjection", {"A greeting."}}});
    _dictionary->setEntries("hello", Json::array({entry}));
    auto pending = track(WordDictionarySheet::present(_window.get(), platform(), *_backend, dictionaryInputs("Hello", 88), AppTheme::light(),
                                                      {_dictionary->origin(), _translation->origin()}));
    auto* sheet = _window->findChild<WordDictionarySheet*>();
    QTRY_VERIFY(!sheet->isLoading());
    // The whole list is compared, so the order counts too: earlier speech is stopped, and the
    // language and rate are set before speaking. On opening, the American voice speaks the word as
    // it was written in the sentence.
    QTRY_COMPARE(_speech->calls, QStringList({"stop", "language en-US", "rate 0.45", "speak Hello"}));
    QVERIFY(!_player->calls.contains("play"));
    QCOMPARE(labelText(find<PhoneticRow>(sheet, "ukPhoneticRow"), "phoneticText"), "—");
    QCOMPARE(labelText(sheet, "meaning0"), "<b>interj. </b>A greeting.");

    // Rows drawn into the shown sheet appear with the next turn of the event loop.
    QTRY_VERIFY(find<PhoneticRow>(sheet, "ukPhoneticRow")->isVisible());
    // Emptied before each click, so the comparison covers the calls of that click and nothing
    // before it.
    _speech->calls.clear();
    click(find<IconButton>(find<PhoneticRow>(sheet, "ukPhoneticRow"), "listenButton"));
    QTRY_COMPARE(_speech->calls, QStringList({"stop", "language en-GB", "rate 0.45", "speak Hello"}));
    _speech->calls.clear();
    click(find<IconButton>(find<PhoneticRow>(sheet, "usPhoneticRow"), "listenButton"));
    QTRY_COMPARE(_speech->calls, QStringList({"stop", "language en-US", "rate 0.45", "speak Hello"}));

    // Speech that fails says so.
    _speech->failSpeak = true;
    click(find<IconButton>(find<PhoneticRow>(sheet, "usPhoneticRow"), "listenButton"));
    QTRY_COMPARE(NoticeHost::of(_window.get())->currentText(), "Playback failed: Bad state: Text-to-speech is not available.");
    QTest::keyClick(_window->findChild<BottomSheet*>(), Qt::Key_Escape);
    QTRY_VERIFY(pending->done);
}

// An entry with a British recording alone: opening the sheet plays that one instead of falling
// back to the speech engine.
void TestWordSheets::dictionaryOnlyUkRecordingPlaysOnOpening()
{
    Json entry = ScriptedDictionaryServer::entry("tomato", std::nullopt, {{"/təˈmɑːtəʊ/", "https://audio.example/tomato-uk.mp3"}}, {});
    _dictionary->setEntries("tomato", Json::array({entry}));
    auto pending = track(WordDictionarySheet::present(_window.get(), platform(), *_backend, dictionaryInputs("tomato", 40), AppTheme::light(),
                                                      {_dictionary->origin(), _translation->origin()}));
    auto* sheet = _window->findChild<WordDictionarySheet*>();
    QTRY_COMPARE(_player->calls.count("play"), 1);
    QVERIFY(_player->calls.contains("source https://audio.example/tomato-uk.mp3"));
    QVERIFY(_speech->calls.isEmpty());
    // The US row falls back to the UK transcription and speaks, having no recording of its own.
    QCOMPARE(labelText(find<PhoneticRow>(sheet, "usPhoneticRow"), "phoneticText"), "/təˈmɑːtəʊ/");
    QTest::keyClick(_window->findChild<BottomSheet*>(), Qt::Key_Escape);
    QTRY_VERIFY(pending->done);
}

// No entry is scripted for this word, which the sheet must report as "not found" and not as a
// failed lookup. The word is still spoken.
void TestWordSheets::dictionaryNotFound()
{
    auto pending = track(WordDictionarySheet::present(_window.get(), platform(), *_backend, dictionaryInputs("Zyx", 12), AppTheme::light(),
                                                      {_dictionary->origin(), _translation->origin()}));
    auto* sheet = _window->findChild<WordDictionarySheet*>();
    QTRY_VERIFY(!sheet->isLoading());
    QCOMPARE(labelText(sheet, "dictionaryNotFound"), "No dictionary entry found for \"Zyx\".");
    shot(_window.get(), "dictionary-not-found");
    // One lookup under the lowercased word: an unknown word is not asked for again.
    QCOMPARE(_dictionary->lookups("zyx"), size_t(1));
    QTRY_COMPARE(_speech->calls, QStringList({"stop", "language en-US", "rate 0.45", "speak Zyx"}));
    // Leaves time for a second, unwanted announcement before the count is checked; without the
    // wait the test could pass too early.
    QTest::qWait(100);
    QCOMPARE(_speech->calls.count("speak Zyx"), 1);
    QTest::keyClick(_window->findChild<BottomSheet*>(), Qt::Key_Escape);
    QTRY_VERIFY(pending->done);
}

void TestWordSheets::dictionaryErrors_data()
{
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<int>("status");
    QTest::newRow("server error") << false << 500;
    // The status has no effect in this row, because the sheet is pointed at a closed port and not
    // at the scripted server.
    QTest::newRow("no connection") << true << 0;
}

void TestWordSheets::dictionaryErrors()
{
    QFETCH(bool, unreachable);
    QFETCH(int, status);
    _dictionary->setReply("hello", ScriptedReply{status, R"({"message":"down"})"});
    const QUrl origin = unreachable ? QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())) : _dictionary->origin();
    // The same failure straight from the service gives the text the sheet must show.
    DictionaryService direct({origin, _translation->origin()});
    QString expected;
    try {
        test::waitFor(direct.lookup("hello"));
    } catch (...) {
        expected = describeHttpError(std::current_exception());
    }
    // Had the lookup not thrown, expected would still be empty, and the test stops here instead of
    // comparing against a bare prefix.
    QVERIFY(!expected.isEmpty());

    auto pending = track(WordDictionarySheet::present(_window.get(), platform(), *_backend, dictionaryInputs("Hello", 70), AppTheme::light(),
                                                      {origin, _translation->origin()}));
    auto* sheet = _window->findChild<WordDictionarySheet*>();
    QTRY_VERIFY(!sheet->isLoading());
    QCOMPARE(labelText(sheet, "dictionaryError"), "Dictionary lookup failed: " + expected);
    shot(_window.get(), unreachable ? "dictionary-no-connection" : "dictionary-server-error");
    // A failed lookup does not keep the word from being spoken once on opening. Waiting for it
    // here also keeps that call out of the list that is cleared next.
    QTRY_COMPARE(_speech->calls.count("speak Hello"), 1);
    // The listen rows still speak the word.
    _speech->calls.clear();
    auto* uk = find<PhoneticRow>(sheet, "ukPhoneticRow");
    QTRY_VERIFY(uk && uk->isVisible());
    click(find<IconButton>(uk, "listenButton"));
    QTRY_COMPARE(_speech->calls, QStringList({"stop", "language en-GB", "rate 0.45", "speak Hello"}));
    QTest::keyClick(_window->findChild<BottomSheet*>(), Qt::Key_Escape);
    QTRY_VERIFY(pending->done);
}

// The rows cover when a transcription is generated: it needs espeak-ng and an entry that brings no
// transcription of its own, or no entry at all. Without either source a dash is shown, and a dash
// does not count as generated.
void TestWordSheets::dictionaryGeneratedPronunciations_data()
{
    QTest::addColumn<QString>("dictionary"); // "offline", "no phonetics" or "phonetics"
    QTest::addColumn<bool>("espeak");        // espeak-ng is installed
    QTest::addColumn<QString>("uk");
    QTest::addColumn<QString>("us");
    QTest::addColumn<bool>("generated");
    QTest::addColumn<int>("entriesLoaded");

    QTest::newRow("offline") << "offline" << true << "/wˈɔːtə/" << "/wˈɔːɾɚ/" << true << 0;
    QTest::newRow("offline without espeak-ng") << "offline" << false << "—" << "—" << false << 0;
    QTest::newRow("entry without phonetics") << "no phonetics" << true << "/wˈɔːtə/" << "/wˈɔːɾɚ/" << true << 1;
    QTest::newRow("entry with phonetics") << "phonetics" << true << "/ˈwɔːtə/" << "/ˈwɔtɚ/" << false << 1;
}

void TestWordSheets::dictionaryGeneratedPronunciations()
{
    QFETCH(QString, dictionary);
    QFETCH(bool, espeak);
    QFETCH(QString, uk);
    QFETCH(QString, us);
    QFETCH(bool, generated);
    QFETCH(int, entriesLoaded);
    QUrl origin = _dictionary->origin();
    // The entry is scripted below in every row, but in the offline row the sheet asks a closed
    // port and so does not reach it.
    if (dictionary == "offline")
        origin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()));
    const std::vector<std::pair<std::string, std::string>> phonetics{{"/ˈwɔːtə/", "https://audio.example/water-uk.mp3"},
                                                               {"/ˈwɔtɚ/", "https://audio.example/water-us.mp3"}};
    const Json meanings = ScriptedDictionaryServer::entry("water", std::nullopt,
                                                          dictionary == "phonetics" ? phonetics : decltype(phonetics){},
                                                          {{"noun", {"A clear liquid."}}});
    _dictionary->setEntries("water", Json::array({meanings}));
    if (espeak) {
        // Tells the two accents apart by the voice in the arguments. The output ends in a newline,
        // as from a command-line program, which has to be trimmed: the rows show the bare text
        // between slashes.
        _espeak->script = [](const QStringList& arguments) {
            ProcessResult result;
            result.standardOutput = arguments.contains("en-gb") ? "wˈɔːtə\n" : "wˈɔːɾɚ\n";
            return result;
        };
    }
    WordDictionaryInputs inputs = dictionaryInputs("Water,", 64);
    QList<DictionaryEntry> loaded;
    // Writes into a local list by reference, so the lookup has to end before this function
    // returns; the wait for isLoading() below sees to that.
    inputs.entryLoaded = [&loaded](const DictionaryEntry& entry) { loaded << entry; };

    auto pending = track(WordDictionarySheet::present(_window.get(), platform(), *_backend, inputs, AppTheme::light(),
                                                      {origin, _translation->origin()}));
    auto* sheet = _window->findChild<WordDictionarySheet*>();
    QTRY_VERIFY(!sheet->isLoading());
    QCOMPARE(find<QLabel>(sheet, "dictionaryError") != nullptr, dictionary == "offline");
    QCOMPARE(find<QLabel>(sheet, "meaning0") != nullptr, dictionary != "offline");
    auto* ukRow = find<PhoneticRow>(sheet, "ukPhoneticRow");
    auto* usRow = find<PhoneticRow>(sheet, "usPhoneticRow");
    QVERIFY(ukRow && usRow);
    // Looks the row up anew at each attempt, because the rows may be redrawn when the generated
    // transcription arrives. For the same reason both pointers are fetched again afterwards.
    QTRY_COMPARE(labelText(find<PhoneticRow>(sheet, "ukPhoneticRow"), "phoneticText"), uk);
    ukRow = find<PhoneticRow>(sheet, "ukPhoneticRow");
    usRow = find<PhoneticRow>(sheet, "usPhoneticRow");
    // Rows drawn into the shown sheet appear with the next turn of the event loop.
    QTRY_VERIFY(ukRow->isVisible() && usRow->isVisible());
    QCOMPARE(labelText(usRow, "phoneticText"), us);
    for (PhoneticRow* row : {ukRow, usRow}) {
        auto* tag = find<QLabel>(row, "generatedTag");
        QCOMPARE(tag != nullptr, generated);
        // Rows without a generated transcription have no tag at all, so there is nothing more to
        // check for them.
        if (!tag)
            continue;
        QVERIFY(tag->isVisible());
        QCOMPARE(tag->text(), "generated");
        QCOMPARE(tag->toolTip(), generatedPronunciationExplanation);
        QCOMPARE(tag->accessibleName(), generatedPronunciationExplanation);
        QVERIFY(tag->toolTip().contains("on this computer"));
    }
    if (generated)
        QCOMPARE(sheet->generatedIpa(), (GeneratedIpa{"wˈɔːtə", "wˈɔːɾɚ"}));
    // The entry's own transcriptions never ask espeak-ng.
    if (dictionary == "phonetics")
        QCOMPARE(_espeak->calls.size(), 0);
    // The caller is told of an entry once when one is found and not at all when the lookup fails.
    QCOMPARE(loaded.size(), entriesLoaded);
    if (entriesLoaded)
        QCOMPARE(loaded.first(), *sheet->entry());
    if (dictionary == "offline" && espeak)
        shot(_window.get(), "dictionary-offline-generated");

    // The listen buttons work as before: no recording, so the system voice speaks the word.
    if (dictionary != "phonetics") {
        // Waits for the announcement made on opening; if the list were cleared earlier, that call
        // could land among those of the click.
        QTRY_COMPARE(_speech->calls.count("speak Water,"), 1);
        _speech->calls.clear();
        click(find<IconButton>(ukRow, "listenButton"));
        QTRY_COMPARE(_speech->calls, QStringList({"stop", "language en-GB", "rate 0.45", "speak Water,"}));
    }
    QTest::keyClick(_window->findChild<BottomSheet*>(), Qt::Key_Escape);
    QTRY_VERIFY(pending->done);
}

// No entry is scripted, so this also shows that copying works for a word the dictionary does not
// have. The apostrophe must reach the clipboard unchanged.
void TestWordSheets::dictionaryCopy()
{
    auto pending = track(WordDictionarySheet::present(_window.get(), platform(), *_backend, dictionaryInputs("Don't", 70), AppTheme::light(),
                                                      {_dictionary->origin(), _translation->origin()}));
    auto* sheet = _window->findChild<WordDictionarySheet*>();
    QTRY_VERIFY(!sheet->isLoading());
    click(find<IconButton>(sheet, "copyWord"));
    QCOMPARE(QGuiApplication::clipboard()->text(), "Don't");
    QCOMPARE(NoticeHost::of(_window.get())->currentText(), "Copied \"Don't\"");
    QTest::keyClick(_window->findChild<BottomSheet*>(), Qt::Key_Escape);
    QTRY_VERIFY(pending->done);
}

// Known parts of speech are matched without regard to case; an unknown one is returned with its
// capitals intact.
void TestWordSheets::posLabel_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("label");
    QTest::newRow("Noun") << "Noun" << "n.";
    QTest::newRow("ADVERB") << "ADVERB" << "adv.";
    QTest::newRow("preposition") << "preposition" << "prep.";
    QTest::newRow("pronoun") << "pronoun" << "pron.";
    QTest::newRow("conjunction") << "conjunction" << "conj.";
    QTest::newRow("other kept as is") << "Phrase" << "Phrase";
}

void TestWordSheets::posLabel()
{
    QFETCH(QString, part);
    // QTEST reads the expected value from the "label" column itself, so only the input is fetched
    // above.
    QTEST(WordDictionarySheet::posLabel(part), "label");
}

// Practising inside the dictionary sheet: the dictionary part gives way while recording, returns
// once the take is scored, and the take stays with the sheet until it closes.
void TestWordSheets::shadowModeReturnsTheLastScoredTake()
{
    _dictionary->setEntries("light", sixMeanings());
    scriptAssess(assessAnswer(88, Json::array({word("light", 88, {{"l", 90}, {"ai", 85}, {"t", 89}})})));
    auto pending = track(WordDictionarySheet::present(_window.get(), platform(), *_backend, dictionaryInputs("light", 41), AppTheme::light(),
                                                      {_dictionary->origin(), _translation->origin()}));
    auto* sheet = _window->findChild<WordDictionarySheet*>();
    QTRY_VERIFY(!sheet->isLoading());
    auto* part = find<QWidget>(sheet, "dictionaryPart");
    QVERIFY(part->isVisible());

    click(find<QWidget>(sheet, "shadowWord"));
    QVERIFY(sheet->isShadowMode());
    QVERIFY(!part->isVisible());
    QVERIFY(!find<QWidget>(sheet, "shadowWord")->isVisible());
    auto* practice = sheet->practice();
    QVERIFY(practice && practice->isVisible());
    QVERIFY(!find<QLabel>(practice, "practiceWord")); // the embedded form has no headline
    QTRY_VERIFY(_recorder && _recorder->recording);
    shot(_window.get(), "dictionary-shadow-recording");
    recordAndFinish(practice, 520);
    QTRY_VERIFY(practice->isScored());

    // The header shows the take's accuracy and the dictionary returns above the practice.
    QCOMPARE(labelText(sheet, "accuracyPill"), "88");
    QVERIFY(part->isVisible());
    // The reverse of the practice sheet on its own, which offers "Done" and hides this button:
    // here the practice is left first and the dictionary sheet hands the take back.
    QVERIFY(find<MaterialButton>(practice, "closePractice")->isVisible());
    QVERIFY(!find<MaterialButton>(practice, "donePractice")->isVisible());
    shot(_window.get(), "dictionary-shadow-scored");

    // Leaving the practice keeps the take for closing.
    click(find<MaterialButton>(practice, "closePractice"));
    QTRY_VERIFY(!sheet->isShadowMode());
    QVERIFY(find<QWidget>(sheet, "shadowWord")->isVisible());
    // The header keeps the take's 88 after the practice is gone and does not return to the
    // sentence's 41.
    QCOMPARE(labelText(sheet, "accuracyPill"), "88");
    click(find<IconButton>(sheet, "closeDictionary"));
    QTRY_VERIFY(pending->done);
    QVERIFY(pending->value && pending->value->has_value());
    QCOMPARE(pending->value->value().word.accuracy, 88.0);
    // The offset is on the take's own time line, so the 1550 ms of the sentence word must not
    // carry over.
    QVERIFY(pending->value->value().word.offsetMs == 0);
    QVERIFY(QFileInfo::exists(pending->value->value().takePath));
}

void TestWordSheets::shadowTakeInProgressReturnsNothing()
{
    _dictionary->setEntries("light", sixMeanings());
    scriptAssess(assessAnswer(75, Json::array({word("light", 75, {{"l", 75}})})));
    auto pending = track(WordDictionarySheet::present(_window.get(), platform(), *_backend, dictionaryInputs("light", 41), AppTheme::light(),
                                                      {_dictionary->origin(), _translation->origin()}));
    auto* sheet = _window->findChild<WordDictionarySheet*>();
    QTRY_VERIFY(!sheet->isLoading());
    click(find<QWidget>(sheet, "shadowWord"));
    auto* practice = sheet->practice();
    recordAndFinish(practice, 500);
    QTRY_VERIFY(practice->isScored());
    // Confirms that there is a result to lose before the next recording takes it away.
    QVERIFY(sheet->practiceResult());
    // Another take starts: the scored one is no longer what the sheet closes with.
    click(find<RoundControl>(practice, "recordAgain"));
    QTRY_VERIFY(practice->isRecording());
    QVERIFY(!sheet->practiceResult());
    QVERIFY(!find<QWidget>(sheet, "dictionaryPart")->isVisible());
    // Closes the sheet in the middle of the second recording, when neither the dropped take nor
    // the unfinished one may be returned.
    click(find<IconButton>(sheet, "closeDictionary"));
    QTRY_VERIFY(pending->done);
    QVERIFY(pending->value && !pending->value->has_value());
}

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestWordSheets)
#include "tst_word_sheets.moc"
