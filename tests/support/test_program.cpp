/*
 * Assembles the program in a window for a test, with its container, database and router on a temp
 * folder and fakes for the web views, player, speech and, unless switched off, the microphone. The
 * constructor scripts the backend, fills a Platform, passes it to AppContainer through the
 * overrides and then shows the window. Recorders and players the program creates later are noted
 * here so that a test can reach the newest. The database helpers wait until their work is done.
 * Call addEpisode before the helpers that use episode or segments.
 */
#include "support/test_program.h"

#include "app/app_routes.h"
#include "core/util/recording_paths.h"
#include "data/db/app_database.h"
#include "data/db/sql_session.h"
#include "data/repositories/podcast_repository.h"
#include "ui/notice_host.h"
#include "ui/router/router.h"

#include <QApplication>
#include <QTest>

namespace kestrune::test {

ScreenFactory screensNotingResults(AppContainer& container, std::optional<AssessmentRouteArgs>* args)
{
    ScreenFactory screens = defaultScreens(container);
    // The original factory is copied out before being replaced, and the wrapper calls that copy
    // after noting the arguments. The wrapper keeps the raw args pointer, so its target must
    // outlive the screens.
    auto inner = screens.result;
    screens.result = [args, inner](const RouteState& s) {
        *args = s.extra.value<AssessmentRouteArgs>();
        return inner(s);
    };
    return screens;
}

const QString TestProgram::watchUrl = QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa");

TestProgram::TestProgram(ScriptedServer& backend, bool fake, std::optional<DictionaryService::Origins> wordServices)
    : fakeMicrophone(fake), server(backend)
{
    // Scripted before the container exists, so that a request made during start-up already finds
    // its answer. A test can replace either route later with server.on.
    server.on("GET", "/readiness", {200, R"({"azure_speech_configured":true,"azure_speech_reachable":true})"});
    server.on("POST", "/assess", {200, assessBody});
    Platform platform = folder.platform(clock);
    platform.webViews = views;
    platform.processes = processes;
    if (fakeMicrophone) {
        // Runs whenever the program asks for a recorder and reads the settings at that moment:
        // changing granted or takeBytes affects the next recorder, not one already made.
        platform.createRecorder = [this]() -> std::unique_ptr<AudioRecorder> {
            auto recorder = std::make_unique<FakeAudioRecorder>();
            recorder->granted = granted;
            recorder->takeBytes = takeBytes;
            recorder->silentTake = silentTakes;
            // Noted as a QPointer before ownership passes to the program, so the entry turns null
            // once the program deletes the recorder.
            recorders << recorder.get();
            return recorder;
        };
    }
    platform.createPlayer = [this]() -> std::unique_ptr<AudioPlayer> {
        auto player = std::make_unique<FakeAudioPlayer>();
        players << player.get();
        return player;
    };
    platform.createSpeech = []() -> std::unique_ptr<SpeechEngine> { return std::make_unique<FakeSpeechEngine>(); };
    AppContainerOverrides overrides;
    overrides.platform = platform;
    overrides.backendBaseUrl = backend.baseUrl();
    overrides.screens = [this](AppContainer& c) { return screensNotingResults(c, &lastResultArgs); };
    overrides.dictionaryOrigins = wordServices;
    container = std::make_unique<AppContainer>(std::move(overrides));
    window = std::make_unique<KestruneApp>(*container);
    // Requires a QApplication to exist already, as the cast result is dereferenced.
    KestruneApp::applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    window->resize(720, 900);
    window->show();
    window->activateWindow();
    // Only warns and lets the test go on, though keyboard focus may then be missing.
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the window did not become active");
}

TestProgram::~TestProgram()
{
    // The window was built on *container and so goes first. folder is declared before both and is
    // destroyed after them.
    window.reset();
    container.reset();
}

void TestProgram::addEpisode(const QStringList& sentences, const QString& url)
{
    EpisodePatch e;
    e.guid = url;
    e.audioUrl = url;
    e.title = QStringLiteral("Talk");
    e.fromYoutube = true;
    episode = test::waitFor(container->database().insert<Episodes>(e));
    for (int i = 0; i < sentences.size(); ++i) {
        SegmentPatch s;
        s.episodeId = episode;
        s.segmentIndex = i;
        // Segment 0 runs from 1000 to 4500 ms and segment 1 from 5000 to 8500, which leaves a 500
        // ms gap between neighbours. The list segments grows over repeated calls, while episode
        // holds only the latest one.
        s.startMs = 1000 + i * 4000;
        s.endMs = 4500 + i * 4000;
        s.referenceText = sentences[i];
        s.wordTimingsJson = std::optional<QString>();
        segments << test::waitFor(container->database().insert<Segments>(s));
    }
}

void TestProgram::score(int index, double pronunciation)
{
    AssessResult result;
    result.pronunciationScore = pronunciation;
    score(index, result);
}

void TestProgram::score(int index, const AssessResult& result)
{
    // Waits for the save to finish, so a following attemptRows() can count it. The index must lie
    // within segments.
    test::waitFor(container->repository().saveAttempt(result, segments[index]));
}

QString TestProgram::practice(int index, const QString& query) const
{
    // The query brings its own question mark: episode 1, index 2 and "?a=b" give
    // "/episode/1/segment/2?a=b".
    return QStringLiteral("/episode/%1/segment/%2%3").arg(episode).arg(index).arg(query);
}

QString TestProgram::location()
{
    return container->router().pages().last().location;
}

FakeAudioRecorder* TestProgram::recorder()
{
    // Null when no recorder was created yet, and also when the latest one has been deleted.
    return recorders.isEmpty() ? nullptr : recorders.last().data();
}

FakeAudioPlayer* TestProgram::player()
{
    return players.isEmpty() ? nullptr : players.last().data();
}

NoticeHost* TestProgram::notices()
{
    return NoticeHost::of(window.get());
}

QString TestProgram::notice()
{
    return notices()->isShowing() ? notices()->currentText() : QString();
}

int TestProgram::attemptRows()
{
    return int(test::waitFor(container->repository().countAttemptsForEpisode(episode)));
}

QString TestProgram::savedRecording(int index)
{
    return segmentRecordingFilePath(*container->platform().paths, episode, index);
}

void TestProgram::press(int key)
{
    // With no focused widget the key goes to the window itself.
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window.get(), Qt::Key(key));
}

QCoro::Task<void> TestProgram::holdDatabase(Completer<bool> gate)
{
    // The lambda refers to the gate parameter, which lives in this coroutine's frame. That holds
    // because the frame stays suspended at the co_await below until the transaction ends; the
    // caller must complete the gate to let it end.
    auto hold = [&gate](SqlSession&) -> QCoro::Task<void> {
        auto released = co_await gate;
        Q_UNUSED(released);
    };
    co_await container->database().transaction(hold);
}

} // namespace kestrune::test
