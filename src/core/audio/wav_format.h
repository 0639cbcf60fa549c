#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kestrune {

// The one recording format of every take and word clip: 16-bit linear PCM, 16000 Hz, mono,
// in a canonical 44-byte WAV header.
namespace wav {
inline constexpr int sampleRate = 16000;
inline constexpr int channelCount = 1;
inline constexpr int bitsPerSample = 16;
inline constexpr int bytesPerSecond = sampleRate * channelCount * bitsPerSample / 8; // 32000
inline constexpr int headerBytes = 44;

// The canonical header for dataBytes bytes of samples.
QByteArray header(quint32 dataBytes);

// The samples of a WAV file in the recording format. Walks the chunks, so a file with extra
// chunks (ffmpeg adds a LIST chunk) reads as well. Raises a StateError naming the file when it
// is missing, unreadable or in another format.
QByteArray readSamples(const QString& path);

// The samples of several such files back to back, as one stream with nothing between them.
QByteArray sequenceSamples(const QStringList& paths);
} // namespace wav

} // namespace kestrune
