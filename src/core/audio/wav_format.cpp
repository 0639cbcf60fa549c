/*
 * Writes and reads the WAV container around raw samples. header() lays out the fixed fields in
 * little-endian order, while readSamples() loads a whole file, walks its chunks, checks the format
 * and returns only the sample bytes. sequenceSamples() joins such results, which works because
 * each file has passed the same format check.
 */
#include "core/audio/wav_format.h"

#include "core/util/app_exception.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace kestrune::wav {

namespace {
void putU32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putU16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

quint32 u32At(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

quint16 u16At(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

[[noreturn]] void notRecordingFormat(const QString& path, const QString& why)
{
    throw StateError(QStringLiteral("%1 is not a 16 kHz mono 16-bit WAV file (%2).").arg(QFileInfo(path).fileName(), why));
}
} // namespace

QByteArray header(quint32 dataBytes)
{
    QByteArray out;
    out.reserve(headerBytes);
    out.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 − 8 = 36, so one second of samples gives
    // 32036.
    putU32(out, 36 + dataBytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    putU32(out, 16);
    putU16(out, 1); // linear PCM
    putU16(out, channelCount);
    putU32(out, sampleRate);
    putU32(out, bytesPerSecond);
    putU16(out, channelCount * bitsPerSample / 8);
    putU16(out, bitsPerSample);
    out.append("data", 4);
    putU32(out, dataBytes);
    return out;
}

QByteArray readSamples(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Cannot read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    const QByteArray data = file.readAll();
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        notRecordingFormat(path, QStringLiteral("no RIFF/WAVE header"));

    bool formatSeen = false;
    qsizetype at = 12;
    while (at + 8 <= data.size()) {
        const QByteArray id = data.mid(at, 4);
        const qint64 size = u32At(data, at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > data.size())
                notRecordingFormat(path, QStringLiteral("short fmt chunk"));
            // The fields sit at fixed offsets in the chunk: format tag at 0, channels at 2, rate
            // at 4, bits at 14. Tag 1 alone passes, so a file tagged as extensible is refused even
            // if its samples are plain PCM.
            if (u16At(data, body) != 1 || u16At(data, body + 2) != channelCount || u32At(data, body + 4) != sampleRate
                || u16At(data, body + 14) != bitsPerSample)
                notRecordingFormat(path, QStringLiteral("other sample format"));
            formatSeen = true;
        } else if (id == "data") {
            if (!formatSeen)
                notRecordingFormat(path, QStringLiteral("data before fmt"));
            // A take cut short keeps the samples that are there.
            const qsizetype available = data.size() - body;
            // An odd length loses its last byte so that only whole 16-bit samples come back: 101
            // bytes give 100.
            const qsizetype length = size > available ? available : qsizetype(size);
            return data.mid(body, length - length % 2);
        }
        // A 5-byte chunk at 12 has its body at 20, so the next starts at 26. A size reaching past
        // the end of the file ends the walk.
        at = body + size + (size % 2); // chunks are padded to even sizes
    }
    notRecordingFormat(path, QStringLiteral("no data chunk"));
}

QByteArray sequenceSamples(const QStringList& paths)
{
    QByteArray samples;
    // One unreadable file raises out of the loop, and no partial sequence is returned.
    for (const QString& path : paths)
        samples += readSamples(path);
    return samples;
}

} // namespace kestrune::wav
