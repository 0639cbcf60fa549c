/*
 * Builds the set of system-backed services in one call. The paths, clock, secrets, URL opener,
 * processes and notifications are created immediately and shared by whoever copies the struct.
 * Recorder, player and speech are stored as factories, so each call yields a separate object owned
 * by its caller.
 */
#include "core/platform/platform.h"

#include "core/platform/qt_audio_player.h"
#include "core/platform/qt_audio_recorder.h"
#include "core/platform/qt_speech_engine.h"

namespace kestrune {

Platform Platform::system()
{
    Platform platform;
    platform.paths = std::make_shared<SystemPaths>();
    platform.clock = std::make_shared<SystemClock>();
    platform.secrets = createSystemSecretStore();
    platform.urlOpener = std::make_shared<SystemUrlOpener>();
    platform.processes = std::make_shared<SystemProcessRunner>();
    platform.notifications = createSystemNotificationScheduler();
    platform.createRecorder = [] { return std::unique_ptr<AudioRecorder>(std::make_unique<QtAudioRecorder>()); };
    platform.createPlayer = [] { return std::unique_ptr<AudioPlayer>(std::make_unique<QtAudioPlayer>()); };
    platform.createSpeech = [] { return std::unique_ptr<SpeechEngine>(std::make_unique<QtSpeechEngine>()); };
    return platform;
}

} // namespace kestrune
