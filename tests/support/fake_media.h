#pragma once

#include "core/platform/audio_player.h"
#include "core/platform/audio_recorder.h"
#include "core/platform/process_runner.h"
#include "core/util/async.h"

#include <QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kestrune::test {

// A recorder the test drives: permission, a stop that hangs or fails, and levels on demand.
class FakeAudioRecorder final : public AudioRecorder {
    Q_OBJECT
public:
    using AudioRecorder::AudioRecorder;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(QString path) override;
    QCoro::Task<bool> isRecording() override;
    QCoro::Task<std::optional<QString>> stop() override;
    void dispose() override { disposed = true; }
    void subscribeLevelReports(int intervalMs) override;
    void releaseLevelReports() override;

    // Lets a hanging stop finish after all.
    void endHungStop() { _hung.complete(true); }
    // Sends one level report, as the real recorder does every interval.
    void report(double dbfs) { emit levelReported(dbfs); }
    // Ends the take as the real recorder does when its file cannot be written.
    void failTake(const QString& message);

    bool granted = true;
    bool recording = false;
    bool stopHangs = false;     // stop never completes
    bool stopFails = false;     // stop raises
    int stopCalls = 0;
    int subscribers = 0;
    int lastIntervalMs = 0;
    bool disposed = false;
    bool startFails = false;  // start raises
    qint64 takeBytes = -1;    // when >= 0, start() writes a take file of this many bytes
    bool silentTake = false;  // the take's samples are all zero, as from a muted microphone
    std::function<void()> onAskedIfRecording; // runs inside isRecording(); may delete the recorder
    QString takeSource;       // when set, start() copies this recording as the take
    int startCalls = 0;
    QStringList startedPaths; // every take started, in order
    QString path;

private:
    Completer<bool> _hung;
};

// A player that records what it was asked to do, in order ("stop", "volume 1", "source <url>",
// "seek 0", "play", "sequence <n>").
class FakeAudioPlayer final : public AudioPlayer {
    Q_OBJECT
public:
    using AudioPlayer::AudioPlayer;

    QCoro::Task<void> setSource(AudioSource source) override;
    void setVolume(double volume) override;
    void seek(qint64 positionMs) override;
    void play() override;
    void stop() override;
    QCoro::Task<void> playSequence(QStringList wavPaths) override;
    PlayerState state() const override { return _state; }
    qint64 positionMs() const override { return _position; }

    // Ends playback as the real player does at the end of its source.
    void finish();

    QStringList calls;
    std::optional<AudioSource> source;
    QList<QStringList> sequences; // the files of every sequence played, in order
    bool failSource = false;

private:
    void setState(PlayerState state);
    PlayerState _state = PlayerState::idle;
    qint64 _position = 0;
};

// Runs real programs through another runner and counts the runs (and their arguments).
class CountingProcessRunner final : public ProcessRunner {
public:
    explicit CountingProcessRunner(std::shared_ptr<ProcessRunner> inner) : _inner(std::move(inner)) {}
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override;
    QCoro::Task<ProcessResult> runInBackground(QString program, QStringList arguments,
                                               std::shared_ptr<ProcessCancel> cancel) override;

    int runs = 0;
    int backgroundRuns = 0;
    int running = 0;     // runs started and not finished yet
    int mostRunning = 0; // the most that ran at once
    QList<QStringList> argumentLists;

private:
    std::shared_ptr<ProcessRunner> _inner;
};

// Answers the runs of one program (matched by file name, so "espeak-ng" and
// "/usr/bin/espeak-ng" both count) from a script and hands every other program to another
// runner. The script returns the result or throws as a runner does (ProcessStartError,
// ProcessTimeoutError). Without a script the program counts as not installed.
class ScriptedProcessRunner final : public ProcessRunner {
public:
    explicit ScriptedProcessRunner(QString program, std::shared_ptr<ProcessRunner> others = nullptr)
        : _program(std::move(program)), _others(std::move(others)) {}
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override;
    QCoro::Task<ProcessResult> runWithin(QString program, QStringList arguments, std::chrono::milliseconds limit) override;

    std::function<ProcessResult(const QStringList& arguments)> script;
    QList<QStringList> calls;                // the arguments of every scripted run, in order
    QList<std::chrono::milliseconds> limits; // the limit of each scripted run (0 for none)

private:
    bool scripted(const QString& program) const;
    ProcessResult answer(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit);
    QString _program;
    std::shared_ptr<ProcessRunner> _others;
};

// Samples in the recording format: a sine tone of the given length, frequency and peak (0…1).
QByteArray toneSamples(int ms, int frequencyHz = 440, double peak = 0.5);
// Writes a WAV file in the recording format holding samples.
void writeRecordingWav(const QString& path, const QByteArray& samples);

} // namespace kestrune::test
