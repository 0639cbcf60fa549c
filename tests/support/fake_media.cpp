/*
 * Stands in for a microphone, an audio player and process runners, so that tests can steer them
 * and inspect what was asked of them. Tests set public fields beforehand, the overridden methods
 * read them to succeed, fail or wait, and calls leave counts or log entries behind. Recorder and
 * player keep their own state and signal changes, while the two runners wrap another runner to
 * count or replace its runs. Errors thrown in the coroutines reach the caller when it awaits the
 * task. The sample helpers at the end also supply the tone for recorded takes.
 */
#include "support/fake_media.h"

#include "core/util/app_exception.h"
#include "core/util/async.h"
#include "core/audio/wav_format.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace kestrune::test {

QCoro::Task<bool> FakeAudioRecorder::hasPermission()
{
    co_return granted;
}

// A start refused by startFails is counted but leaves path and startedPaths alone. Otherwise
// takeSource wins over takeBytes, and with neither set no file is written at all. recording turns
// true only at the end, so a failed copy does not set it.
QCoro::Task<void> FakeAudioRecorder::start(QString takePath)
{
    ++startCalls;
    if (startFails)
        throw StateError(QStringLiteral("No microphone found."));
    path = takePath;
    startedPaths << takePath;
    if (!takeSource.isEmpty()) {
        // QFile::copy() refuses to overwrite, so a file left at takePath has to go first.
        QFile::remove(takePath);
        if (!QFile::copy(takeSource, takePath))
            throw StateError(QStringLiteral("Cannot copy the take %1.").arg(takeSource));
    } else if (takeBytes >= 0) {
        QFile take(takePath);
        if (take.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // A take long enough for a header is a real one: a voice-loud tone, or silence.
            const qint64 dataBytes = takeBytes - wav::headerBytes;
            if (dataBytes >= 0) {
                QByteArray samples(dataBytes, '\0');
                if (!silentTake) {
                    // The division rounds down, so one more millisecond keeps the tone from ending
                    // before the last whole sample. At a rate of 16000, 3200 data bytes are 1600
                    // samples or 100 ms; 101 ms gives 3232 bytes, of which the copy takes 3200.
                    const QByteArray tone = toneSamples(int(dataBytes / 2 * 1000 / wav::sampleRate) + 1, 220, 0.3);
                    std::copy_n(tone.constData(), std::min<qint64>(tone.size(), dataBytes), samples.data());
                }
                take.write(wav::header(quint32(dataBytes)));
                take.write(samples);
            } else {
                // Too short for a header, so the file holds just zero bytes; a takeBytes of 0
                // leaves it empty.
                take.write(QByteArray(takeBytes, '\0'));
            }
        }
    }
    recording = true;
    co_return;
}

// The flag and the file are cleared before the signal, so a directly connected slot already finds
// the take gone.
void FakeAudioRecorder::failTake(const QString& message)
{
    recording = false;
    QFile::remove(path);
    emit takeFailed(message);
}

QCoro::Task<bool> FakeAudioRecorder::isRecording()
{
    const bool answer = recording;
    // The callback runs from a local copy because deleting the recorder would destroy
    // onAskedIfRecording in the middle of its own call. The answer is taken beforehand for the
    // same reason.
    if (auto asked = onAskedIfRecording)
        asked(); // nothing of this recorder is touched after it
    co_return answer;
}

// A stop that fails or still hangs leaves recording true. On success the optional always holds
// path, which stays set afterwards.
QCoro::Task<std::optional<QString>> FakeAudioRecorder::stop()
{
    ++stopCalls;
    if (stopFails)
        throw StateError(QStringLiteral("device lost"));
    if (stopHangs) {
        // Waits until endHungStop() completes _hung; the value itself carries nothing.
        auto ended = co_await _hung;
        Q_UNUSED(ended);
    }
    recording = false;
    co_return path;
}

void FakeAudioRecorder::subscribeLevelReports(int intervalMs)
{
    ++subscribers;
    lastIntervalMs = intervalMs;
}

void FakeAudioRecorder::releaseLevelReports()
{
    --subscribers;
}

// The request is logged even when it fails, but then the previous source and position stay. The
// playback state is not touched either way.
QCoro::Task<void> FakeAudioPlayer::setSource(AudioSource newSource)
{
    calls << QStringLiteral("source ") + newSource.url.toString();
    if (failSource)
        throw StateError(QStringLiteral("Cannot play %1: unsupported media").arg(newSource.url.toString()));
    source = newSource;
    _position = 0;
    co_return;
}

void FakeAudioPlayer::setVolume(double volume)
{
    calls << QStringLiteral("volume %1").arg(volume);
}

void FakeAudioPlayer::seek(qint64 positionMs)
{
    calls << QStringLiteral("seek %1").arg(positionMs);
    _position = positionMs;
}

void FakeAudioPlayer::play()
{
    calls << QStringLiteral("play");
    setState(PlayerState::playing);
}

void FakeAudioPlayer::stop()
{
    calls << QStringLiteral("stop");
    setState(PlayerState::idle);
}

// Returns at once with the state still playing; the test calls finish() to reach completed.
QCoro::Task<void> FakeAudioPlayer::playSequence(QStringList wavPaths)
{
    calls << QStringLiteral("sequence %1").arg(wavPaths.size());
    sequences << wavPaths;
    setState(PlayerState::playing);
    co_return;
}

void FakeAudioPlayer::finish()
{
    setState(PlayerState::completed);
}

// Setting the current state again emits nothing, so a second play() in a row is logged but not
// signalled. The field changes before the signal, so slots reading state() see the new value.
void FakeAudioPlayer::setState(PlayerState state)
{
    if (_state == state)
        return;
    _state = state;
    emit stateChanged(state);
}

QCoro::Task<ProcessResult> CountingProcessRunner::run(QString program, QStringList arguments)
{
    ++runs;
    argumentLists << arguments;
    mostRunning = std::max(mostRunning, ++running);
    // settle() hands a failure back as a value, so running is lowered before the exception goes on
    // to the caller. Two overlapping runs take running to 2 and back to 0, while mostRunning stays
    // at 2.
    auto outcome = co_await settle(_inner->run(program, arguments));
    --running;
    if (!outcome.ok())
        std::rethrow_exception(outcome.failure);
    co_return std::move(*outcome.value);
}

// Counts in runs as well as backgroundRuns, and shares running with run(), so mostRunning covers
// both kinds together.
QCoro::Task<ProcessResult> CountingProcessRunner::runInBackground(QString program, QStringList arguments,
                                                                  std::shared_ptr<ProcessCancel> cancel)
{
    ++runs;
    ++backgroundRuns;
    argumentLists << arguments;
    mostRunning = std::max(mostRunning, ++running);
    auto outcome = co_await settle(_inner->runInBackground(program, arguments, cancel));
    --running;
    if (!outcome.ok())
        std::rethrow_exception(outcome.failure);
    co_return std::move(*outcome.value);
}

// The directory is ignored and the name compared case-sensitively, with or without ".exe".
bool ScriptedProcessRunner::scripted(const QString& program) const
{
    const QString name = QFileInfo(program).fileName();
    return name == _program || name == _program + QStringLiteral(".exe");
}

ProcessResult ScriptedProcessRunner::answer(const QString& program, const QStringList& arguments,
                                            std::chrono::milliseconds limit)
{
    // Both lists grow together, so an index means the same run in each. They grow before the
    // script is checked, so attempts to run a missing program are recorded too.
    calls << arguments;
    limits << limit;
    if (!script)
        throw ProcessStartError(program, QStringLiteral("not found on the search path"));
    return script(arguments);
}

QCoro::Task<ProcessResult> ScriptedProcessRunner::run(QString program, QStringList arguments)
{
    if (scripted(program))
        co_return answer(program, arguments, std::chrono::milliseconds(0));
    // With no other runner, a foreign program fails just like a scripted one without a script, but
    // leaves no entry in calls.
    if (!_others)
        throw ProcessStartError(program, QStringLiteral("not found on the search path"));
    auto result = co_await _others->run(program, arguments);
    co_return result;
}

QCoro::Task<ProcessResult> ScriptedProcessRunner::runWithin(QString program, QStringList arguments,
                                                            std::chrono::milliseconds limit)
{
    if (scripted(program))
        co_return answer(program, arguments, limit);
    if (!_others)
        throw ProcessStartError(program, QStringLiteral("not found on the search path"));
    auto result = co_await _others->runWithin(program, arguments, limit);
    co_return result;
}

QByteArray toneSamples(int ms, int frequencyHz, double peak)
{
    const int count = ms * wav::sampleRate / 1000;
    QByteArray samples(count * 2, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        const double value = peak * 32767.0 * std::sin(2.0 * std::numbers::pi * frequencyHz * i / wav::sampleRate);
        qToLittleEndian(qint16(std::lround(value)), samples.data() + 2 * i);
    }
    return samples;
}

void writeRecordingWav(const QString& path, const QByteArray& samples)
{
    QFile file(path);
    // qFatal() ends the whole test program, so callers need no error check.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(wav::header(quint32(samples.size())));
    file.write(samples);
}

} // namespace kestrune::test
