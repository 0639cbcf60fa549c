// From "Finish & score" to the result screen showing its scores, for a 4-second take of real
// speech scored by the offline scorer of a real kestrune-server. The microphone is a fake that
// hands over the recording and the web views are fakes; everything between the click and the
// scores is the program's own: the readiness check, the guarded stop, the upload, the scoring,
// the save and the change of screen. Prints each run and the median, with where the time went:
// "stopped" (the take left the microphone), "scored" (the attempt was saved) and "shown" (the
// result screen's pronunciation score is on screen).
//
//   build/bench/bench/bench_finish_to_result [--runs N] [--server <kestrune-server>]
//
// --server names another build of the server, e.g. a Release one beside a debug program.
#include "app/app.h"
#include "app/app_container.h"
#include "data/db/app_database.h"
#include "features/shadow/practice_player_slot.h"
#include "features/shadow/practice_take.h"
#include "features/shadow/segment_practice_screen.h"
#include "support/fake_media.h"
#include "support/fake_speech_engine.h"
#include "support/fake_web_view.h"
#include "support/real_server.h"
#include "support/test_support.h"
#include "ui/practice/practice_controls.h"
#include "ui/router/router.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace kestrune;

namespace {

const QString sentence = QStringLiteral("It would be impossible in this little flat.");
const QString speech = QStringLiteral(KESTRUNE_SPEECH_DATA "/wav/005750347.wav"); // 4.0 s

struct Run {
    qint64 stopped = -1;
    qint64 scored = -1;
    qint64 shown = -1;
};

double median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? double(values[n / 2]) : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Ended by hand: the bench leaves with _Exit, which runs no destructor.
std::unique_ptr<test::RealServer> server;

[[noreturn]] void fail(const char* what)
{
    server.reset();
    std::fprintf(stderr, "bench_finish_to_result: %s\n", what);
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    int runs = 7;
    const QStringList args = application.arguments();
    if (const auto at = args.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < args.size())
        runs = std::max(1, args[at + 1].toInt());
    QString serverBinary = QStringLiteral(KESTRUNE_SERVER_BINARY);
    if (const auto at = args.indexOf(QStringLiteral("--server")); at > 0 && at + 1 < args.size())
        serverBinary = args[at + 1];
    if (!QFileInfo(speech).isFile())
        fail("the speech recording is missing: ../shared/data/speechocean762-dev belongs next to the repository");

    server = std::make_unique<test::RealServer>(serverBinary);
    if (!server->waitUntilListening())
        fail("kestrune-server did not start");

    test::TestFolder folder;
    Platform platform = folder.platform();
    platform.webViews = std::make_shared<test::FakeWebViewFactory>();
    platform.createSpeech = [] { return std::make_unique<test::FakeSpeechEngine>(); };
    platform.createRecorder = [] {
        auto recorder = std::make_unique<test::FakeAudioRecorder>();
        recorder->takeSource = speech;
        return std::unique_ptr<AudioRecorder>(std::move(recorder));
    };
    platform.createPlayer = [] { return std::unique_ptr<AudioPlayer>(std::make_unique<test::FakeAudioPlayer>()); };
    AppContainerOverrides overrides;
    overrides.platform = platform;
    overrides.backendBaseUrl = server->baseUrl();
    AppContainer container(std::move(overrides));
    KestruneApp window(container);
    window.resize(1100, 780);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        fail("the window was not shown");

    EpisodePatch e;
    e.guid = QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa");
    e.audioUrl = e.guid;
    e.title = QStringLiteral("A flat");
    e.fromYoutube = true;
    const qint64 episode = test::waitFor(container.database().insert<Episodes>(e));
    SegmentPatch s;
    s.episodeId = episode;
    s.segmentIndex = 0;
    s.startMs = 0;
    s.endMs = 4000;
    s.referenceText = sentence;
    s.wordTimingsJson = std::optional<QString>();
    test::waitFor(container.database().insert<Segments>(s));

    const QString practice = QStringLiteral("/episode/%1/segment/0").arg(episode);
    auto screen = [&container] { return qobject_cast<SegmentPracticeScreen*>(container.router().currentPage()); };
    QList<Run> results;
    // The first run warms the server's decoder and the program's modules and is not counted.
    for (int run = 0; run <= runs; ++run) {
        container.router().go(practice);
        auto ready = [&] {
            auto* slot = screen() ? screen()->findChild<PracticePlayerSlot*>(QStringLiteral("practicePlayerSlot")) : nullptr;
            return screen() && screen()->page() == SegmentPracticeScreen::Page::Practice && slot && slot->isReady();
        };
        if (!QTest::qWaitFor(ready, 60000))
            fail("the practice screen did not become ready");
        QTest::mouseClick(screen()->findChild<LabeledCircleAction*>(QStringLiteral("recordControl")), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return screen() && screen()->take()->isRecording(); }, 60000))
            fail("the take did not start");
        auto* finish = screen()->findChild<LabeledCircleAction*>(QStringLiteral("finishControl"));
        if (!QTest::qWaitFor([finish] { return finish->isLive(); }, 60000))
            fail("Finish did not become live");

        Run timing;
        QElapsedTimer clock;
        PracticeTake* take = screen()->take();
        QObject::connect(take, &PracticeTake::changed, take, [&] {
            if (timing.stopped < 0 && !take->isRecording())
                timing.stopped = clock.elapsed();
        });
        QObject::connect(take, &PracticeTake::scored, take, [&] { timing.scored = clock.elapsed(); });
        clock.start();
        QTest::mouseClick(finish, Qt::LeftButton);
        auto shown = [&] {
            QWidget* page = container.router().currentPage();
            auto* tile = page ? page->findChild<QWidget*>(QStringLiteral("pronunciationTile")) : nullptr;
            auto* value = tile ? tile->findChild<QLabel*>(QStringLiteral("scoreTileValue")) : nullptr;
            return value && value->isVisible() && !value->text().isEmpty();
        };
        // Checked at every turn of the event loop, not on a coarse poll.
        while (!shown()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (clock.elapsed() > 60000)
                fail("the result screen did not show its scores");
        }
        timing.shown = clock.elapsed();
        if (run > 0) {
            results << timing;
            std::printf("run %d: stopped %lld ms, scored %lld ms, shown %lld ms\n", run, timing.stopped, timing.scored,
                        timing.shown);
            std::fflush(stdout);
        }
        container.router().go(QStringLiteral("/"));
        QTest::qWait(300);
    }
    QList<qint64> stopped, scored, shownAt;
    for (const Run& r : results) {
        stopped << r.stopped;
        scored << r.scored;
        shownAt << r.shown;
    }
    std::printf("median of %d runs, 4.0 s take: stopped %.0f ms, scored %.0f ms, shown %.0f ms\n", int(results.size()),
                median(stopped), median(scored), median(shownAt));
    std::fflush(nullptr);
    server.reset();
    // Qt Multimedia's exit-time teardown is not what this measures.
    std::_Exit(0);
}
