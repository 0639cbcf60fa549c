#include "core/platform/qt_audio_recorder.h"

#include "core/audio/wav_format.h"
#include "core/platform/microphone_advice.h"
#include "core/util/app_exception.h"

#include <QSettings>
#include <QtEndian>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace kestrune {

namespace {
// A level for digital silence, below anything a display shows.
constexpr double silenceDbfs = -160.0;

// Full scale is 32768, so that peak gives 0 dBFS and 16384 gives about -6. Zero is handled apart
// because its logarithm is minus infinity.
double dbfsForPeak(int peak)
{
    if (peak <= 0)
        return silenceDbfs;
    return 20.0 * std::log10(double(peak) / 32768.0);
}

// Overwrites four bytes in place, little-endian as WAV requires, and returns false if either the
// seek or the write fails.
bool writeU32At(QFile& file, qint64 at, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return file.seek(at) && file.write(bytes, 4) == 4;
}

// Call this before closing the file, since closing clears the error text.
QString writeFailure(const QFile& file)
{
    return QStringLiteral("Cannot write the recording file: %1").arg(file.errorString());
}
} // namespace

QtAudioRecorder::QtAudioRecorder(QObject* parent) : AudioRecorder(parent)
{
    connect(&_levelTimer, &QTimer::timeout, this, &QtAudioRecorder::_reportLevel);
}

QtAudioRecorder::~QtAudioRecorder()
{
    dispose();
}

QCoro::Task<bool> QtAudioRecorder::hasPermission()
{
#ifdef Q_OS_WIN
    // Settings > Privacy > Microphone: the switch for all apps and the one for desktop apps.
    // No value (older Windows) means no restriction.
    const QString store = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                                         "CapabilityAccessManager\\ConsentStore\\microphone");
    // Either switch set to Deny is enough to refuse.
    for (const QString& key : {store, store + QStringLiteral("\\NonPackaged")}) {
        const QSettings consent(key, QSettings::NativeFormat);
        if (consent.value(QStringLiteral("Value")).toString().compare(QStringLiteral("Deny"), Qt::CaseInsensitive) == 0)
            co_return false;
    }
    co_return true;
#else
    if (_source)
        co_return true; // the device is open: ours
    const audio::Module& devices = audio::module();
    if (devices.checkDefaultInput() == audio::InputCheck::missing)
        co_return false;
    // Opening the device briefly is the test here: a null result from start() counts as refused.
    // The probe is stopped at once so that it does not hold the microphone.
    const std::unique_ptr<audio::SoundInput> probe(devices.openDefaultInput());
    const bool granted = probe->start() != nullptr;
    probe->stop();
    co_return granted;
#endif
}

QCoro::Task<void> QtAudioRecorder::start(QString path)
{
    if (_disposed)
        throw StateError(QStringLiteral("The recorder has been released."));
    if (_source)
        _finishTake();
    _failure.reset();

    const audio::Module& devices = audio::module();
    const QString device = devices.defaultInputName();
    switch (devices.checkDefaultInput()) {
    case audio::InputCheck::missing:
        throw StateError(QStringLiteral("No microphone found. ") + microphoneAdvice());
    case audio::InputCheck::formatUnsupported:
        throw StateError(QStringLiteral("The microphone %1 cannot record 16 kHz mono 16-bit audio. ").arg(quotedDevice(device))
                         + microphoneAdvice());
    case audio::InputCheck::usable: break;
    }

    _file.setFileName(path);
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw StateError(QStringLiteral("Cannot write the recording file: %1").arg(_file.errorString()));
    const QByteArray header = wav::header(0);
    if (_file.write(header) != header.size() || !_file.flush()) {
        const QString failure = writeFailure(_file);
        _file.close();
        QFile::remove(path);
        throw StateError(failure);
    }
    _dataBytes = 0;
    _carry.clear();
    _blockPeak = -1;
    _lastLevel = silenceDbfs;

    _source.reset(devices.openDefaultInput());
    _input = _source->start();
    if (!_input) {
        _source.reset();
        _input = nullptr;
        _file.close();
        throw StateError(QStringLiteral("The microphone %1 could not be opened. ").arg(quotedDevice(device)) + microphoneAdvice());
    }
    connect(_input, &QIODevice::readyRead, this, &QtAudioRecorder::_readAvailable);
    co_return;
}

QCoro::Task<bool> QtAudioRecorder::isRecording()
{
    co_return _source != nullptr;
}

QCoro::Task<std::optional<QString>> QtAudioRecorder::stop()
{
    auto path = _finishTake();
    // The exchange empties _failure as it is raised, so a second stop() returns no path instead of
    // raising it again.
    if (_failure)
        throw StateError(*std::exchange(_failure, std::nullopt));
    co_return path;
}

void QtAudioRecorder::dispose()
{
    if (_disposed)
        return;
    // Set first, so a repeated call, such as the destructor's after an explicit dispose(), returns
    // early. A write failure while finishing here is stored but not raised.
    _disposed = true;
    _levelTimer.stop();
    _subscribers = 0;
    _finishTake();
}

void QtAudioRecorder::subscribeLevelReports(int intervalMs)
{
    ++_subscribers;
    // Restarts the timer for everyone: the latest subscriber's interval applies to all.
    _levelTimer.start(intervalMs);
}

void QtAudioRecorder::releaseLevelReports()
{
    // Extra releases are ignored, so the count never drops below zero.
    if (_subscribers > 0 && --_subscribers == 0)
        _levelTimer.stop();
}

void QtAudioRecorder::_readAvailable()
{
    if (!_input)
        return;
    const QByteArray block = _input->readAll();
    if (block.isEmpty())
        return;
    // Each block reaches the disk before it counts, so the header never claims samples that
    // were not written.
    if (_file.write(block) != block.size() || !_file.flush()) {
        _abandonTake(writeFailure(_file));
        return;
    }
    _dataBytes += block.size();
    // The peak is taken over whole samples; a byte split off a sample waits for its partner.
    const QByteArray whole = _carry + block;
    // With no carry, a 5-byte block yields two samples and keeps one byte; a following 3-byte
    // block then makes 4 bytes, two samples and no carry.
    _carry = whole.size() % 2 ? whole.right(1) : QByteArray();
    const char* bytes = whole.constData();
    int peak = std::max(_blockPeak, 0);
    // Widening to int before abs matters for -32768, whose magnitude does not fit in 16 bits.
    for (qsizetype i = 0; i + 1 < whole.size(); i += 2)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(bytes + i))));
    _blockPeak = peak;
}

void QtAudioRecorder::_reportLevel()
{
    if (!_source)
        return;
    // No new block since the last report: the level stays where it was.
    if (_blockPeak >= 0)
        _lastLevel = dbfsForPeak(_blockPeak);
    // Starts a new measuring interval, so each report covers only the peak since the previous one.
    _blockPeak = -1;
    emit levelReported(_lastLevel);
}

void QtAudioRecorder::_releaseSource()
{
    // Disconnected before the source stops, so that nothing it still delivers reaches
    // _readAvailable().
    if (_input)
        disconnect(_input, nullptr, this, nullptr);
    if (_source)
        _source->stop();
    _source.reset();
    _input = nullptr;
}

void QtAudioRecorder::_abandonTake(const QString& failure)
{
    // Releasing first also clears _source, which is how _finishTake() notices that its last read
    // failed.
    _releaseSource();
    const QString path = _file.fileName();
    _file.close();
    QFile::remove(path);
    if (_finishing) {
        _failure = failure; // stop() raises it
        return;
    }
    emit takeFailed(failure);
}

std::optional<QString> QtAudioRecorder::_finishTake()
{
    if (!_source)
        return std::nullopt;
    // While this is set, a failed write is kept in _failure for stop() instead of being emitted as
    // takeFailed.
    _finishing = true;
    // Collects what the device has buffered but not yet announced; stopping the source first could
    // lose the end of the take.
    _readAvailable();
    _finishing = false;
    if (!_source)
        return std::nullopt; // the last block could not be written
    _releaseSource();

    // WAV sizes are 32-bit; a take never comes near 4 GiB at 32000 bytes a second.
    const auto dataBytes = quint32(_dataBytes);
    // The size at offset 4 counts everything after its own field: the 36 remaining header bytes
    // plus the samples. One second of audio gives 32036 there and 32000 at offset 40.
    if (!writeU32At(_file, 4, 36 + dataBytes) || !writeU32At(_file, 40, dataBytes) || !_file.flush()) {
        const QString failure = writeFailure(_file);
        const QString path = _file.fileName();
        _file.close();
        QFile::remove(path);
        _failure = failure;
        return std::nullopt;
    }
    const QString path = _file.fileName();
    _file.close();
    return path;
}

} // namespace kestrune
