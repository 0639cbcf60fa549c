// A learner's whole loop on the real parts: kestrune-server with its offline scorer and a local
// test video, the program's own container and screens, a Qt WebEngine player, the microphone and
// the speakers of the test run's sound server, and recordings of a non-native speaker played into
// that microphone. Only the public dictionary and translation services are scripted.
#include "app/app.h"
#include "app/app_container.h"
#include "core/audio/wav_format.h"
#include "core/util/recording_paths.h"
#include "data/db/app_database.h"
#include "data/repositories/podcast_repository.h"
#include "data/user/user_profile_service.h"
#include "features/account/auth_screen.h"
#include "features/account/ranking_board_view.h"
#include "features/account/ranking_screen.h"
#include "features/shadow/assessment_result_screen.h"
#include "features/shadow/episode_summary_screen.h"
#include "features/shadow/practice_player_slot.h"
#include "features/shadow/practice_take.h"
#include "features/shadow/result_word_board.h"
#include "features/shadow/segment_practice_screen.h"
#include "features/shadow/speaker_studio.h"
#include "features/shadow/studio_control_row.h"
#include "features/shadow/word_dictionary_sheet.h"
#include "features/shadow/word_practice_sheet.h"
#include "support/fake_speech_engine.h"
#include "support/real_server.h"
#include "support/scripted_word_services.h"
#include "support/test_support.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/chip.h"
#include "ui/dialogs.h"
#include "ui/notice_host.h"
#include "ui/player/youtube_segment_player_state.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/score_views.h"
#include "ui/router/router.h"
#include "ui/tab_switcher.h"
#include "ui/text_field.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdio>

using namespace kestrune;
using Json = nlohmann::ordered_json;

namespace {

const QString videoId = QStringLiteral("e2eFarmTalk");
const QString videoTitle = QStringLiteral("Farm talk");

// The video's captioned sentences, each read in one recording of the speech data.
struct Line {
    QString text;
    QString utterance;
    int startMs;
    int endMs;
};
const QList<Line> lines = {{QStringLiteral("He wants to be a farmer."), QStringLiteral("001030136"), 500, 3000},
                           {QStringLiteral("Tom likes the old sweater."), QStringLiteral("000060094"), 3500, 6000}};

QString speechRecording(const QString& utterance)
{
    return QDir(QStringLiteral(KESTRUNE_SPEECH_DATA)).filePath(QStringLiteral("wav/%1.wav").arg(utterance));
}

QString timestamp(int ms)
{
    return QStringLiteral("00:00:%1.%2").arg(ms / 1000, 2, 10, QLatin1Char('0')).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Plays a WAV file into the null sink whose monitor is the virtual microphone; true once it ended.
bool playIntoMicrophone(const QString& wav)
{
    QProcess paplay;
    paplay.setProcessChannelMode(QProcess::ForwardedChannels);
    paplay.start(QStringLiteral("paplay"), {QStringLiteral("--device=kestrune_sink"), wav});
    // Waits in the event loop: the recorder takes its audio meanwhile.
    if (!QTest::qWaitFor([&paplay] { return paplay.state() == QProcess::NotRunning; }, slowMachineMs))
        return false;
    return paplay.exitStatus() == QProcess::NormalExit && paplay.exitCode() == 0;
}

// A script's value in a real page, waited for in the event loop.
QVariant evaluate(QWebEngineView* view, const QString& script)
{
    struct Answer {
        QVariant value;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    view->page()->runJavaScript(script, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    if (!QTest::qWaitFor([answer] { return answer->done; }, slowMachineMs))
        qWarning("the page did not answer %s", qPrintable(script));
    return answer->value;
}

// Clicks once the widget is on screen and enabled: on a busy machine that may take a while.
void click(QWidget* widget, const char* what)
{
    QVERIFY2(widget, what);
    QPointer<QWidget> guard(widget);
    QTRY_VERIFY2(!guard || (guard->isVisible() && guard->isEnabled()), what);
    QVERIFY2(guard, what);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// A failed click ends the test there.
#define CLICK(widget)                                                                                                  \
    do {                                                                                                               \
        click(widget, #widget);                                                                                        \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

void longPress(QWidget* target)
{
    QTest::mousePress(target, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::qWait(ButtonBase::longPressMs + 150);
    QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(4, 4));
}

// Lower-case letters only: how the scorer's words and the sentence compare.
QString bare(QString word)
{
    return word.toLower().remove(QRegularExpression(QStringLiteral("[^a-z']")));
}

// The program on a fresh documents folder against the given backend and word services.
struct Learner {
    test::TestFolder folder;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<KestruneApp> window;
    qint64 episode = 0;

    Learner(const QUrl& backend, DictionaryService::Origins words)
    {
        Platform platform = folder.platform();
        // Text to speech is the one part of the machine left out: nothing here listens to it.
        platform.createSpeech = [] { return std::make_unique<test::FakeSpeechEngine>(); };
        AppContainerOverrides overrides;
        overrides.platform = platform;
        overrides.backendBaseUrl = backend;
        overrides.dictionaryOrigins = words;
        container = std::make_unique<AppContainer>(std::move(overrides));
        window = std::make_unique<KestruneApp>(*container);
        KestruneApp::applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        window->resize(720, 900);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("the window was not shown");
    }
    ~Learner()
    {
        window.reset();
        container.reset();
    }

    QString location() { return container->router().pages().last().location; }
    QString practice(int index) const { return QStringLiteral("/episode/%1/segment/%2").arg(episode).arg(index); }
    QWidget* page() { return container->router().currentPage(); }
    // In the page on top first: a page that was left may linger under it.
    template <class T>
    T* find(const QString& name)
    {
        if (QWidget* top = page())
            if (T* inTop = top->findChild<T*>(name))
                return inTop;
        return window->findChild<T*>(name);
    }
    // The one on screen: sheets and pages that were left may linger hidden.
    template <class T>
    T* shown(const QString& name)
    {
        const auto all = window->findChildren<T*>(name);
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)->isVisible())
                return *it;
        return nullptr;
    }
    QString text(const QString& name)
    {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
    }
    QString notice()
    {
        NoticeHost* host = NoticeHost::of(window.get());
        return host->isShowing() ? host->currentText() : QString();
    }
    QList<SegmentAttempt> attempts() { return test::waitFor(container->database().get(Select<SegmentAttempts>())); }
    QString savedRecording(int index) { return segmentRecordingFilePath(*container->platform().paths, episode, index); }
    // The shown page's web view: the one player in the window that is on screen.
    QWebEngineView* shownPlayer()
    {
        for (QWebEngineView* view : window->findChildren<QWebEngineView*>())
            if (view->isVisible())
                return view;
        return nullptr;
    }
    // Keeps a picture of the window when KESTRUNE_SCREENSHOTS names a folder.
    void shot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("KESTRUNE_SCREENSHOTS");
        if (dir.isEmpty())
            return;
        QTest::qWait(400);
        QDir().mkpath(dir);
        window->grab().save(QDir(dir).filePath(QStringLiteral("e2e_%1.png").arg(name)));
    }
};

// How much of the window's area the screen shows near black: the window as the learner sees it,
// with whatever covers it, read back from the display.
double blackShareOnScreen(QWidget* window)
{
    const QRect area = window->geometry();
    const QImage shot = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    if (shot.isNull())
        return 0.0;
    int black = 0, all = 0;
    for (int y = 0; y < shot.height(); y += 8)
        for (int x = 0; x < shot.width(); x += 8, ++all)
            if (qGray(shot.pixel(x, y)) < 24)
                ++black;
    return all ? double(black) / all : 0.0;
}

} // namespace

class TestE2eLoop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fromAVideoToTheRanking();

private:
    QTemporaryDir _server; // the server's captions and videos
};

void TestE2eLoop::initTestCase()
{
    // Without these the suite proves nothing: it fails rather than skips.
    const QString data = QStringLiteral(KESTRUNE_SPEECH_DATA);
    for (const Line& line : lines)
        QVERIFY2(QFileInfo(speechRecording(line.utterance)).isFile(),
                 qPrintable(QStringLiteral("Missing speech recording %1: the speechocean762 development set belongs in %2 "
                                           "(../shared/data/speechocean762-dev from the repository).")
                                .arg(speechRecording(line.utterance), data)));
    QVERIFY2(!qEnvironmentVariableIsEmpty("PULSE_SERVER"),
             "No private sound server with a virtual microphone: run this suite through scripts/test.");

    // The captions and title of the video, as the server's captions folder holds them.
    QVERIFY(QDir().mkpath(_server.filePath(QStringLiteral("captions"))));
    QVERIFY(QDir().mkpath(_server.filePath(QStringLiteral("videos"))));
    QFile vtt(_server.filePath(QStringLiteral("captions/%1.vtt").arg(videoId)));
    QVERIFY(vtt.open(QIODevice::WriteOnly));
    vtt.write("WEBVTT\n");
    for (const Line& line : lines)
        vtt.write(QStringLiteral("\n%1 --> %2\n%3\n").arg(timestamp(line.startMs), timestamp(line.endMs), line.text).toUtf8());
    vtt.close();
    QFile name(_server.filePath(QStringLiteral("captions/%1.title").arg(videoId)));
    QVERIFY(name.open(QIODevice::WriteOnly));
    name.write(videoTitle.toUtf8() + '\n');
    name.close();

    // A 7 s test picture with a silent track, in codecs the engine plays without proprietary ones.
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=15", "-f", "lavfi", "-i",
                  "anullsrc=r=48000:cl=mono", "-t", "7", "-c:v", "libvpx", "-b:v", "300k", "-g", "15", "-c:a", "libvorbis",
                  _server.filePath(QStringLiteral("videos/%1.webm").arg(videoId))});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
}

void TestE2eLoop::fromAVideoToTheRanking()
{
    test::RealServer server(QStringLiteral(KESTRUNE_SERVER_BINARY),
                            {_server.filePath(QStringLiteral("captions")), _server.filePath(QStringLiteral("videos"))});
    QVERIFY(server.waitUntilListening());
    test::ScriptedDictionaryServer dictionary;
    test::ScriptedTranslationServer translation;
    dictionary.setEntries("farmer", Json::array({test::ScriptedDictionaryServer::entry(
                                        "farmer", "/ˈfɑːmə/", {{"/ˈfɑːmə/", ""}},
                                        {{"noun", {"A person who owns or manages a farm."}}})}));
    translation.setTranslation("farmer", "农民");
    Learner p(server.baseUrl(), DictionaryService::Origins{dictionary.origin(), translation.origin()});

    // Home: the video's link added; its episode opens under the title the server knows.
    QTRY_VERIFY(p.find<QAbstractButton>(QStringLiteral("addVideoButton")));
    CLICK(p.find<QAbstractButton>(QStringLiteral("addVideoButton")));
    QTRY_VERIFY(p.find<Dialog>(QStringLiteral("addVideoDialog")));
    QTest::keyClicks(p.find<OutlinedTextField>(QStringLiteral("youtubeUrlField"))->lineEdit(),
                     QStringLiteral("https://www.youtube.com/watch?v=") + videoId);
    CLICK(p.find<Dialog>(QStringLiteral("addVideoDialog"))->actionButton(QStringLiteral("Add")));
    QTRY_VERIFY_WITH_TIMEOUT(p.location().startsWith(QStringLiteral("/episode/")), slowMachineMs);
    p.episode = p.location().section(QLatin1Char('/'), 2, 2).toLongLong();
    QVERIFY(p.episode > 0);
    QTRY_COMPARE(p.text(QStringLiteral("episodeTitle")), videoTitle);

    // Segments prepared from the captions: one row per sentence.
    auto* prepare = p.find<QAbstractButton>(QStringLiteral("prepareButton"));
    QTRY_VERIFY(prepare && prepare->isEnabled());
    CLICK(prepare);
    QTRY_COMPARE_WITH_TIMEOUT(p.notice(), QStringLiteral("2 segments from YouTube captions — start shadowing below."), slowMachineMs);
    QTRY_COMPARE(p.window->findChildren<QWidget*>(QStringLiteral("segmentRow")).size(), 2);
    const auto rows = p.window->findChildren<QWidget*>(QStringLiteral("segmentRow"));
    QCOMPARE(rows[0]->accessibleName(), lines[0].text);
    QCOMPARE(rows[1]->accessibleName(), lines[1].text);
    const auto segments = test::waitFor(p.container->repository().getSegmentsForEpisode(p.episode));
    QCOMPARE(segments.size(), 2);
    QCOMPARE(segments[0].startMs, qint64(lines[0].startMs));
    QCOMPARE(segments[0].endMs, qint64(lines[0].endMs));
    p.shot(QStringLiteral("1_episode"));

    // The first segment opens with its sentence and the video at the segment's start. The
    // window takes its first web view without going black on screen meanwhile.
    double blackest = blackShareOnScreen(p.window.get());
    QVERIFY2(blackest < 0.5, qPrintable(QString::number(blackest)));
    QTimer screenWatch;
    screenWatch.setInterval(5);
    connect(&screenWatch, &QTimer::timeout, [&] { blackest = std::max(blackest, blackShareOnScreen(p.window.get())); });
    screenWatch.start();
    CLICK(rows[0]);
    QTRY_COMPARE(p.location(), p.practice(0));
    QTRY_COMPARE(p.text(QStringLiteral("sentenceText")), lines[0].text);
    auto* practice = qobject_cast<SegmentPracticeScreen*>(p.page());
    QVERIFY(practice);
    QTRY_VERIFY_WITH_TIMEOUT(p.find<PracticePlayerSlot>(QStringLiteral("practicePlayerSlot"))->isReady(), slowMachineMs);
    QTest::qWait(300);
    screenWatch.stop();
    QVERIFY2(blackest < 0.5, qPrintable(QStringLiteral("%1 of the window was black on screen").arg(blackest)));
    // ... and keeps the keyboard it had.
    QTRY_VERIFY(p.window->isActiveWindow());
    QWebEngineView* view = p.shownPlayer();
    QVERIFY(view);
    const double startS = lines[0].startMs / 1000.0, endS = lines[0].endMs / 1000.0;
    auto position = [view] { return evaluate(view, QStringLiteral("document.getElementById('player').currentTime")).toDouble(); };
    auto paused = [view] { return evaluate(view, QStringLiteral("document.getElementById('player').paused")).toBool(); };
    QTRY_VERIFY(std::abs(position() - startS) < 0.05);
    QVERIFY(paused());

    // Play: the speaker's segment runs in the real page, however late the video starts, and
    // the page stops it by the video's own position at the segment's end.
    auto* play = p.find<LabeledCircleAction>(QStringLiteral("playControl"));
    CLICK(play);
    QTRY_COMPARE(play->label(), QStringLiteral("Stop"));
    QTRY_VERIFY_WITH_TIMEOUT(position() > startS + 0.5, slowMachineMs);
    QVERIFY(!paused());
    p.shot(QStringLiteral("2_playing"));
    QTRY_VERIFY_WITH_TIMEOUT(paused(), slowMachineMs);
    const double stoppedAt = position();
    QVERIFY2(stoppedAt >= endS - 0.01 && stoppedAt < endS + 0.3, qPrintable(QString::number(stoppedAt)));
    QTRY_COMPARE_WITH_TIMEOUT(play->label(), QStringLiteral("Play"), slowMachineMs);
    QTest::qWait(400);
    QCOMPARE(position(), stoppedAt);

    // Record while the learner's recording plays into the microphone; finish and score.
    auto* record = p.find<LabeledCircleAction>(QStringLiteral("recordControl"));
    CLICK(record);
    QTRY_VERIFY_WITH_TIMEOUT(practice->take()->isRecording(), slowMachineMs);
    QCOMPARE(record->label(), QStringLiteral("Re-record"));
    QTest::qWait(300);
    QVERIFY(playIntoMicrophone(speechRecording(lines[0].utterance)));
    QTest::qWait(400);
    // Finished by Enter, as a learner at the keyboard does; the keys then reach the result
    // screen where the focus is: ? opens its list of keys, Esc closes it.
    auto pressKey = [&p](int key) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : p.window.get(), Qt::Key(key));
    };
    pressKey(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(p.location(), p.practice(0) + QStringLiteral("/result"), slowMachineMs);
    auto* result = qobject_cast<AssessmentResultScreen*>(p.page());
    QVERIFY(result);
    QTRY_VERIFY_WITH_TIMEOUT(result->isHostReady(), slowMachineMs);
    pressKey(Qt::Key_Question);
    QTRY_VERIFY(p.window->findChild<Dialog*>(QStringLiteral("keyListDialog")));
    pressKey(Qt::Key_Escape);
    QTRY_VERIFY(!p.window->findChild<Dialog*>(QStringLiteral("keyListDialog")));
    QCOMPARE(p.location(), p.practice(0) + QStringLiteral("/result"));

    // The stored attempt, its recording on disk, and the scores and word chips shown from it.
    auto stored = p.attempts();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].segmentId, segments[0].id);
    const double firstScore = *stored[0].pronunciationScore;
    QVERIFY2(firstScore > 0 && firstScore <= 100, qPrintable(QString::number(firstScore)));
    QFile kept(p.savedRecording(0));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    const QByteArray wav = kept.readAll();
    QVERIFY2(wav.size() - wav::headerBytes > 32000, qPrintable(QString::number(wav.size()))); // over a second
    QCOMPARE(wav.left(wav::headerBytes), wav::header(quint32(wav.size() - wav::headerBytes)));
    const auto words = Json::parse(stored[0].wordsJson->toStdString());
    QStringList storedWords;
    for (const auto& word : words)
        storedWords << bare(QString::fromStdString(word["word"].get<std::string>()));
    QCOMPARE(storedWords, (QStringList{"he", "wants", "to", "be", "a", "farmer"}));
    auto* tile = p.find<QWidget>(QStringLiteral("pronunciationTile"))->findChild<QLabel*>(QStringLiteral("scoreTileValue"));
    QCOMPARE(tile->text(), QString::number(qRound(firstScore)));
    QList<WordScoreChip*> chips = p.find<ResultWordBoard>(QStringLiteral("resultWordBoard"))->chips();
    QCOMPARE(chips.size(), 6);
    QStringList chipWords;
    for (WordScoreChip* chip : chips)
        chipWords << bare(chip->accessibleName());
    QCOMPARE(chipWords, storedWords);
    p.shot(QStringLiteral("3_result"));

    // A tap on "farmer": its dictionary sheet from the scripted dictionary; Escape closes it.
    CLICK(chips[5]);
    QTRY_VERIFY(p.window->findChild<WordDictionarySheet*>() && p.window->findChild<WordDictionarySheet*>()->entry());
    auto* dictionarySheet = p.window->findChild<WordDictionarySheet*>();
    QCOMPARE(dictionarySheet->findChild<QLabel*>(QStringLiteral("dictionaryWord"))->text(), QStringLiteral("farmer"));
    QVERIFY(dictionarySheet->findChild<QLabel*>(QStringLiteral("meaning0"))->text().contains(QStringLiteral("owns or manages a farm")));
    QVERIFY(dictionary.lookups("farmer") >= 1);
    p.shot(QStringLiteral("4_dictionary"));
    QTest::keyClick(p.window->findChild<BottomSheet*>(), Qt::Key_Escape);
    QTRY_VERIFY(!p.window->findChild<BottomSheet*>());

    // A long press practises the word: another take into the microphone, scored and merged.
    longPress(chips[5]);
    QTRY_VERIFY(p.window->findChild<WordPracticeSheet*>());
    auto* wordSheet = p.window->findChild<WordPracticeSheet*>();
    QTRY_VERIFY_WITH_TIMEOUT(wordSheet->isRecording(), slowMachineMs);
    QTest::qWait(300);
    QVERIFY(playIntoMicrophone(speechRecording(lines[0].utterance)));
    QTest::qWait(400);
    CLICK(wordSheet->findChild<QWidget*>(QStringLiteral("finishAndScore")));
    QTRY_VERIFY_WITH_TIMEOUT(wordSheet->isScored(), slowMachineMs);
    QVERIFY(wordSheet->findChild<QLabel*>(QStringLiteral("practiceAccuracy"))->text().startsWith(QStringLiteral("Accuracy ")));
    p.shot(QStringLiteral("5_word_practice"));
    const double practisedAccuracy = wordSheet->takeWord()->accuracy;
    CLICK(wordSheet->findChild<QWidget*>(QStringLiteral("donePractice")));
    QTRY_VERIFY_WITH_TIMEOUT(!p.window->findChild<BottomSheet*>(), slowMachineMs);
    QTRY_VERIFY(p.find<ResultWordBoard>(QStringLiteral("resultWordBoard"))->chips().value(5)
                && p.find<ResultWordBoard>(QStringLiteral("resultWordBoard"))->chips()[5]->hasTake());
    QVERIFY(QFileInfo(result->wordTakes().value(5)).isFile());
    // The practised word changes that word alone: no new sentence attempt, the sentence's score
    // as it was, and the word at its place in the sentence's recording.
    const auto before = Json::parse(stored[0].wordsJson->toStdString());
    QTRY_VERIFY(Json::parse(p.attempts()[0].wordsJson->toStdString())[5]["accuracy"].get<double>() == practisedAccuracy);
    stored = p.attempts();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(*stored[0].pronunciationScore, firstScore);
    const auto after = Json::parse(stored[0].wordsJson->toStdString());
    QVERIFY(after[5]["offset_ms"] == before[5]["offset_ms"]);
    QVERIFY(after[5]["duration_ms"] == before[5]["duration_ms"]);
    const double average = firstScore;

    // After the window is resized, the result's small player still plays the speaker.
    p.window->resize(900, 760);
    QTest::qWait(300);
    p.window->resize(720, 900);
    QTRY_VERIFY_WITH_TIMEOUT(result->isHostReady(), slowMachineMs);
    QWebEngineView* resultView = p.shownPlayer();
    QVERIFY(resultView);
    auto resultPosition = [resultView] {
        return evaluate(resultView, QStringLiteral("document.getElementById('player').currentTime")).toDouble();
    };
    CLICK(p.find<VoiceControlRow>(QStringLiteral("voiceControlRow"))->hostVoice());
    QTRY_VERIFY_WITH_TIMEOUT(resultPosition() > startS + 0.5, slowMachineMs);

    // Next by the keyboard: the next segment's player plays too.
    NavCircleAction* next = p.find<SegmentNavActionRow>(QStringLiteral("segmentNavRow"))->nextItem();
    QTRY_VERIFY(next->isVisible() && next->isLive());
    next->setFocus(Qt::TabFocusReason);
    QTest::keyClick(next, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(p.location(), p.practice(1), slowMachineMs);
    QTRY_VERIFY_WITH_TIMEOUT(p.find<PracticePlayerSlot>(QStringLiteral("practicePlayerSlot"))->isReady(), slowMachineMs);
    QWebEngineView* nextView = p.shownPlayer();
    QVERIFY(nextView);
    const double nextStartS = lines[1].startMs / 1000.0;
    auto nextPosition = [nextView] {
        return evaluate(nextView, QStringLiteral("document.getElementById('player').currentTime")).toDouble();
    };
    CLICK(p.find<LabeledCircleAction>(QStringLiteral("playControl")));
    QTRY_VERIFY_WITH_TIMEOUT(nextPosition() > nextStartS + 0.5, slowMachineMs);

    // The summary: the average of the sentence attempt, and my voice replayed from the kept take.
    CLICK(p.find<SegmentNavActionRow>(QStringLiteral("segmentNavRow"))->listItem());
    QTRY_COMPARE(p.location(), QStringLiteral("/episode/%1").arg(p.episode));
    QTRY_VERIFY(p.find<QAbstractButton>(QStringLiteral("summaryButton")));
    CLICK(p.find<QAbstractButton>(QStringLiteral("summaryButton")));
    QTRY_COMPARE(p.location(), QStringLiteral("/episode/%1/summary").arg(p.episode));
    auto* summary = qobject_cast<EpisodeSummaryScreen*>(p.page());
    QVERIFY(summary);
    QTRY_COMPARE(summary->page(), EpisodeSummaryScreen::Page::Summary);
    QCOMPARE(p.text(QStringLiteral("summaryTitle")), videoTitle);
    QCOMPARE(p.text(QStringLiteral("summaryAverage")), QStringLiteral("%1 / 100").arg(average, 0, 'f', 1));
    QCOMPARE(p.text(QStringLiteral("summaryCounts")), QStringLiteral("Segments: 2 · Attempts recorded: 1"));
    auto* voice = p.find<MaterialButton>(QStringLiteral("voiceButton"));
    QCOMPARE(voice->text(), QStringLiteral("Replay my voice"));
    CLICK(voice);
    QTRY_VERIFY(summary->isPlayingVoice());
    QCOMPARE(voice->text(), QStringLiteral("Stop my voice"));
    QTRY_VERIFY_WITH_TIMEOUT(summary->voicePlayer()->positionMs() >= 500, slowMachineMs);
    p.shot(QStringLiteral("6_summary"));
    CLICK(voice);
    QTRY_VERIFY(!summary->isPlayingVoice());
    QCOMPARE(voice->text(), QStringLiteral("Replay my voice"));

    // The ranking as a guest: the real server's board with my row marked.
    auto* ranking = p.find<MaterialButton>(QStringLiteral("rankingButton"));
    QCOMPARE(ranking->text(), QStringLiteral("Register · see your ranking"));
    CLICK(ranking);
    QTRY_VERIFY(p.shown<QAbstractButton>(QStringLiteral("continueAsGuestButton"))
                && p.shown<QAbstractButton>(QStringLiteral("continueAsGuestButton"))->isEnabled());
    CLICK(p.shown<QAbstractButton>(QStringLiteral("continueAsGuestButton")));
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<RankingScreen*>(p.page()), slowMachineMs);
    auto* board = qobject_cast<RankingScreen*>(p.page());
    QTRY_COMPARE_WITH_TIMEOUT(board->page(), RankingScreen::Page::Board, slowMachineMs);
    QCOMPARE(p.text(QStringLiteral("rankingWho")), QStringLiteral("Playing as guest — register anytime to keep your name."));
    QCOMPARE(p.text(QStringLiteral("rankingEpisodeTitle")), videoTitle);
    QCOMPARE(board->board()->placeLine(), QStringLiteral("Your place: #1 · %1 / 100").arg(average, 0, 'f', 1));
    auto ownRows = board->board()->findChildren<QWidget*>(QStringLiteral("rankingOwnRow"));
    QCOMPARE(ownRows.size(), 1);
    QCOMPARE(ownRows[0]->findChild<QLabel*>(QStringLiteral("rankingName"))->text(), QStringLiteral("Guest (you)"));
    p.shot(QStringLiteral("7_ranking_guest"));

    // Registering from the ranking: a new account on the server, the board again, my row under my name.
    CLICK(p.shown<QAbstractButton>(QStringLiteral("rankingRegisterButton")));
    QTRY_VERIFY(p.shown<QAbstractButton>(QStringLiteral("sheetRegisterButton"))
                && p.shown<QAbstractButton>(QStringLiteral("sheetRegisterButton"))->isEnabled());
    CLICK(p.shown<QAbstractButton>(QStringLiteral("sheetRegisterButton")));
    QTRY_VERIFY(p.shown<AuthScreen>(QStringLiteral("authScreen")));
    auto* auth = p.shown<AuthScreen>(QStringLiteral("authScreen"));
    if (!auth->findChild<OutlinedTextField*>(QStringLiteral("registerEmailField"))->isVisible())
        CLICK(auth->findChild<TwoTabSwitcher*>()->tab(1));
    QTRY_VERIFY(auth->findChild<OutlinedTextField*>(QStringLiteral("registerEmailField"))->isVisible());
    auth->findChild<OutlinedTextField*>(QStringLiteral("registerEmailField"))->setText(QStringLiteral("kit@example.org"));
    auth->findChild<OutlinedTextField*>(QStringLiteral("registerUsernameField"))->setText(QStringLiteral("kit_42"));
    auth->findChild<OutlinedTextField*>(QStringLiteral("registerPasswordField"))->setText(QStringLiteral("correct horse"));
    auth->findChild<OutlinedTextField*>(QStringLiteral("confirmPasswordField"))->setText(QStringLiteral("correct horse"));
    CLICK(auth->findChild<QAbstractButton*>(QStringLiteral("createAccountButton")));
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<RankingScreen*>(p.page()) && qobject_cast<RankingScreen*>(p.page()) != board, slowMachineMs);
    board = qobject_cast<RankingScreen*>(p.page());
    QTRY_COMPARE_WITH_TIMEOUT(board->page(), RankingScreen::Page::Board, slowMachineMs);
    QCOMPARE(p.text(QStringLiteral("rankingWho")), QStringLiteral("Signed in as kit_42"));
    QVERIFY(!p.shown<QAbstractButton>(QStringLiteral("rankingRegisterButton")));
    ownRows = board->board()->findChildren<QWidget*>(QStringLiteral("rankingOwnRow"));
    QCOMPARE(ownRows.size(), 1);
    QCOMPARE(ownRows[0]->findChild<QLabel*>(QStringLiteral("rankingName"))->text(), QStringLiteral("kit_42 (you)"));
    const UserProfile profile = test::waitFor(p.container->profileService().getProfile());
    QVERIFY(profile.isSignedIn());
    QCOMPARE(profile.displayName, std::optional<QString>(QStringLiteral("kit_42")));
    p.shot(QStringLiteral("8_ranking_registered"));

    // The studio on the second segment: the speaker at 0.75x moves through the video at about
    // three quarters of real time.
    p.container->router().go(p.practice(1));
    QTRY_COMPARE(p.location(), p.practice(1));
    QTRY_VERIFY_WITH_TIMEOUT(p.find<PracticePlayerSlot>(QStringLiteral("practicePlayerSlot"))
                                 && p.find<PracticePlayerSlot>(QStringLiteral("practicePlayerSlot"))->isReady(),
                             slowMachineMs);
    auto* studioScreen = qobject_cast<SegmentPracticeScreen*>(p.page());
    QVERIFY(studioScreen);
    auto* studio = p.find<StudioControlRow>(QStringLiteral("studioControlRow"));
    QTRY_VERIFY(studio->rateChip(0.75)->isEnabled());
    CLICK(studio->rateChip(0.75));
    QTRY_COMPARE(studioScreen->studioSettings().rate, 0.75);
    QWebEngineView* slowView = p.shownPlayer();
    QVERIFY(slowView);
    // The video's position and the page's own clock, read together: the speed does not depend
    // on how long the question takes to come back.
    auto sample = [slowView] {
        const QVariantList answer =
            evaluate(slowView, QStringLiteral("(function () { var v = document.getElementById('player');"
                                              " return [v.currentTime, performance.now()]; })()"))
                .toList();
        return answer.size() == 2 ? std::pair(answer[0].toDouble(), answer[1].toDouble()) : std::pair(-1.0, 0.0);
    };
    CLICK(p.find<LabeledCircleAction>(QStringLiteral("playControl")));
    std::pair<double, double> first;
    QVERIFY(QTest::qWaitFor([&] {
        first = sample();
        return first.first > nextStartS + 0.2;
    }, slowMachineMs));
    QTest::qWait(1000);
    const std::pair<double, double> second = sample();
    const double speed = (second.first - first.first) / ((second.second - first.second) / 1000.0);
    QVERIFY2(speed > 0.65 && speed < 0.85, qPrintable(QString::number(speed)));
    QCOMPARE(evaluate(slowView, QStringLiteral("document.getElementById('player').playbackRate")).toDouble(), 0.75);
    QTRY_COMPARE_WITH_TIMEOUT(p.find<LabeledCircleAction>(QStringLiteral("playControl"))->label(), QStringLiteral("Play"),
                              slowMachineMs);

    // Along: Record starts the speaker and the take together; the take ends by itself after
    // the speaker's segment and is scored as usual.
    CLICK(studio->alongChip());
    QTRY_VERIFY(studioScreen->isAlong());
    const int attemptsBefore = int(p.attempts().size());
    CLICK(p.find<LabeledCircleAction>(QStringLiteral("recordControl")));
    QTRY_VERIFY_WITH_TIMEOUT(studioScreen->take()->isRecording(), slowMachineMs);
    QVERIFY(QTest::qWaitFor(
        [&] { return evaluate(slowView, QStringLiteral("document.getElementById('player').paused === false")).toBool(); },
        slowMachineMs));
    QVERIFY(playIntoMicrophone(speechRecording(lines[1].utterance)));
    QTRY_COMPARE_WITH_TIMEOUT(p.location(), p.practice(1) + QStringLiteral("/result"), slowMachineMs);
    QTRY_COMPARE(int(p.attempts().size()), attemptsBefore + 1);
    auto* alongResult = qobject_cast<AssessmentResultScreen*>(p.page());
    QVERIFY(alongResult);
    QVERIFY(QFileInfo(p.savedRecording(1)).isFile());

    // Speaker, then me, by its key on the result screen: the take follows the page's own end.
    QTRY_VERIFY_WITH_TIMEOUT(alongResult->isHostReady(), slowMachineMs);
    QWebEngineView* compareView = p.shownPlayer();
    QVERIFY(compareView);
    // The page notes the wall-clock time of its pause; this process shares that clock.
    evaluate(compareView, QStringLiteral("document.getElementById('player').addEventListener('pause', function () {"
                                         " window.pausedAtMs = Date.now(); })"));
    qint64 takeStartedAt = -1;
    QObject::connect(alongResult->studio(), &SpeakerStudio::takeStarted, alongResult,
                     [&] { takeStartedAt = QDateTime::currentMSecsSinceEpoch(); });
    pressKey(Qt::Key_B);
    QTRY_COMPARE(alongResult->studio()->run(), SpeakerStudio::Run::SpeakerThenMe);
    QTRY_VERIFY_WITH_TIMEOUT(takeStartedAt >= 0, slowMachineMs);
    const qint64 pageEndedAt = qint64(evaluate(compareView, QStringLiteral("window.pausedAtMs || -1")).toDouble());
    QVERIFY(pageEndedAt > 0);
    const qint64 gap = takeStartedAt - pageEndedAt;
    qInfo("speaker, then me: the take started %lld ms after the page's end (%lld ms after the player said so)", gap,
          qint64(alongResult->studio()->lastGapMs().value_or(-1)));
    QVERIFY2(gap <= 300, qPrintable(QString::number(gap)));
    p.shot(QStringLiteral("9_speaker_then_me"));
}

int main(int argc, char* argv[])
{
    int failures = 0;
    {
        QApplication application(argc, argv);
        application.setAttribute(Qt::AA_Use96Dpi, true);
        TestE2eLoop test;
        failures = QTest::qExec(&test, argc, argv);
    }
    // Qt Multimedia tears its PulseAudio engine down in a static destructor, which now and then
    // races that engine's own thread and aborts the process after every check has run and
    // every object of the run is gone. Nothing is left to check: leave without it.
    std::fflush(nullptr);
    _exit(failures);
}
#include "tst_e2e_loop.moc"
