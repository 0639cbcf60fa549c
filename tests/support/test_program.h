#pragma once

#include "app/app.h"
#include "app/app_container.h"
#include "core/util/async.h"
#include "features/shadow/assessment_route_args.h"
#include "support/fake_media.h"
#include "support/fake_speech_engine.h"
#include "support/fake_web_view.h"
#include "support/scripted_server.h"
#include "support/test_support.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

namespace kestrune {
class NoticeHost;
}

namespace kestrune {
struct ScreenFactory;
}

namespace kestrune::test {

// The program's screens, each result page noting into `args` what it was built with.
ScreenFactory screensNotingResults(AppContainer& container, std::optional<AssessmentRouteArgs>* args);

// The program in a window on a temp folder: a scripted backend, fake web views, fake
// microphones, players and speech, ffmpeg counted, and the public word services where the test
// points them. Knows how to add an episode and its scores and what the window shows.
struct TestProgram {
    static const QString watchUrl;
    // 82.5 / 80 / 85 without words.
    static constexpr const char* assessBody =
        R"({"pronunciation_score":82.5,"fluency_score":80,"accuracy_score":85,"words":[]})";

    TestFolder folder;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeWebViewFactory> views = std::make_shared<FakeWebViewFactory>();
    std::shared_ptr<CountingProcessRunner> processes =
        std::make_shared<CountingProcessRunner>(std::make_shared<SystemProcessRunner>());
    QList<QPointer<FakeAudioRecorder>> recorders;
    QList<QPointer<FakeAudioPlayer>> players;
    bool fakeMicrophone = true;
    bool granted = true;
    qint64 takeBytes = 16044; // half a second of a voice-loud tone
    bool silentTakes = false;
    std::optional<AssessmentRouteArgs> lastResultArgs; // what the last result page was built with
    ScriptedServer& server;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<KestruneApp> window;
    qint64 episode = 0;
    QList<qint64> segments;

    explicit TestProgram(ScriptedServer& backend, bool fakeMicrophone = true,
                         std::optional<DictionaryService::Origins> wordServices = std::nullopt);
    virtual ~TestProgram();

    // An episode with these sentences as its segments, 4 s each.
    void addEpisode(const QStringList& sentences, const QString& url = watchUrl);
    // Stores an attempt of the segment at index.
    void score(int index, double pronunciation);
    void score(int index, const AssessResult& result);

    QString practice(int index, const QString& query = QString()) const;
    QString location();
    FakeAudioRecorder* recorder();
    FakeAudioPlayer* player();
    NoticeHost* notices();
    QString notice();
    int attemptRows();
    QString savedRecording(int index);
    // Presses a key where the keyboard is, as a learner would.
    void press(int key);
    // Holds the database in a transaction until gate completes: nothing is read meanwhile.
    QCoro::Task<void> holdDatabase(Completer<bool> gate);
};

} // namespace kestrune::test
