#pragma once

#include "core/audio/audio_level_source.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace kestrune {

// The microphone as the recording screens need it. Takes are WAV files in the one recording
// format (16 kHz, mono, 16-bit, canonical 44-byte header), without gain control, echo
// cancellation or noise suppression. While recording, subscribers get level reports in dBFS.
class AudioRecorder : public AudioLevelSource {
    Q_OBJECT
public:
    using AudioLevelSource::AudioLevelSource;

    // Windows: the user's microphone privacy setting; elsewhere: an input device exists and opens.
    virtual QCoro::Task<bool> hasPermission() = 0;
    // Starts a new take written to path, replacing the file. Raises when the take cannot start.
    virtual QCoro::Task<void> start(QString path) = 0;
    virtual QCoro::Task<bool> isRecording() = 0;
    // Ends the take and completes its header; the result is the take's path, absent when
    // nothing was recording.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
    // Gives up the device and any open take. The recorder is unusable afterwards.
    virtual void dispose() = 0;

signals:
    // The take ended by itself (its file could not be written): recording has stopped and the
    // file is gone.
    void takeFailed(const QString& message);
};

} // namespace kestrune
