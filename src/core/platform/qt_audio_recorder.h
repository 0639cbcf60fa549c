#pragma once

#include "core/audio/wav_format.h"
#include "core/platform/audio_module.h"
#include "core/platform/audio_recorder.h"

#include <QFile>
#include <QTimer>

#include <memory>

class QIODevice;

namespace kestrune {

// The recorder on Qt Multimedia (through the audio module): an audio source on the default input, its samples written
// straight after a canonical WAV header whose sizes are set when the take stops. The source
// hands over the device's samples as they are; no gain, echo or noise processing is added.
class QtAudioRecorder final : public AudioRecorder {
    Q_OBJECT
public:
    explicit QtAudioRecorder(QObject* parent = nullptr);
    ~QtAudioRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(QString path) override;
    QCoro::Task<bool> isRecording() override;
    QCoro::Task<std::optional<QString>> stop() override;
    void dispose() override;

    void subscribeLevelReports(int intervalMs) override;
    void releaseLevelReports() override;

    // Milliseconds of samples the device has delivered to the current take.
    qint64 recordedMs() const { return _dataBytes * 1000 / wav::bytesPerSecond; }

private:
    void _readAvailable();
    void _reportLevel();
    // Ends the take; absent when none was recording or when it could not be written (the
    // failure is then kept for stop() to raise).
    std::optional<QString> _finishTake();
    void _releaseSource();
    // Stops a take whose file cannot be written and removes the file.
    void _abandonTake(const QString& failure);

    std::unique_ptr<audio::SoundInput> _source;
    QIODevice* _input = nullptr;
    QFile _file;
    qint64 _dataBytes = 0;
    QByteArray _carry;
    int _blockPeak = -1; // largest |sample| since the last report; -1 when none arrived
    double _lastLevel = -160.0;
    int _subscribers = 0;
    QTimer _levelTimer;
    bool _disposed = false;
    bool _finishing = false;
    std::optional<QString> _failure;
};

} // namespace kestrune
