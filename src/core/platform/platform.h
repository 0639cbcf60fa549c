#pragma once

#include "core/platform/audio_player.h"
#include "core/platform/audio_recorder.h"
#include "core/platform/clock.h"
#include "core/platform/notification_scheduler.h"
#include "core/platform/paths.h"
#include "core/platform/process_runner.h"
#include "core/platform/secret_store.h"
#include "core/platform/speech_engine.h"
#include "core/platform/url_opener.h"
#include "core/platform/web_view.h"

#include <functional>
#include <memory>

namespace kestrune {

// The operating-system seams the container hands to services and screens. Tests replace
// any of them; each issue that needs another seam adds it here.
struct Platform {
    std::shared_ptr<Paths> paths;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<UrlOpener> urlOpener;
    // Left empty by system(): the Qt WebEngine views live in the views library, which
    // links widgets, and AppContainer supplies them there.
    std::shared_ptr<WebViewFactory> webViews;
    std::shared_ptr<ProcessRunner> processes;
    // Where the day-three reminder is scheduled; the system's reaches the operating system.
    std::shared_ptr<NotificationScheduler> notifications;
    // Each screen that records or plays owns its own recorder or player.
    std::function<std::unique_ptr<AudioRecorder>()> createRecorder;
    std::function<std::unique_ptr<AudioPlayer>()> createPlayer;
    // Each screen that speaks owns its own text-to-speech engine.
    std::function<std::unique_ptr<SpeechEngine>()> createSpeech;

    // The real implementations of every seam.
    static Platform system();
};

} // namespace kestrune
