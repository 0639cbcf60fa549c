/*
 * Builds the paths of audio recordings and recognises the names of saved ones. A saved recording
 * has a fixed name made from episode id and segment index, while a take gets a time-stamped name
 * in the temporary folder. segmentRecordingFilePath writes the name format that
 * isSegmentRecordingFileName reads back, so the two must change together. Only
 * existingSegmentRecordingPath looks at the disk.
 */
#include "core/util/recording_paths.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune {

namespace {
// The prefix and the clock's millisecond are all that tell takes apart.
QString takePath(const Paths& paths, const Clock& clock, const QString& prefix)
{
    return paths.temporaryDir() + QLatin1Char('/') + prefix + QString::number(clock.nowUtc().toMSecsSinceEpoch())
        + QStringLiteral(".wav");
}
} // namespace

QString recordingsDirectory(const Paths& paths)
{
    return QDir(paths.documentsDir()).filePath(QStringLiteral("recordings"));
}

QString segmentRecordingFilePath(const Paths& paths, qint64 episodeId, int segmentIndex)
{
    const QString name = QStringLiteral("ep%1_seg%2.wav").arg(episodeId).arg(segmentIndex);
    return QDir::toNativeSeparators(QDir(recordingsDirectory(paths)).filePath(name));
}

bool isSegmentRecordingFileName(const QString& fileName, qint64 episodeId)
{
    // The "_seg" right after the id keeps episodes apart: "ep1_seg" does not match
    // "ep12_seg3.wav".
    const QString prefix = QStringLiteral("ep%1_seg").arg(episodeId);
    const QString suffix = QStringLiteral(".wav");
    if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix))
        return false;
    // In "ep12_seg3.wav" the prefix takes 8 and the suffix 4 of 13 characters, which leaves "3".
    const QStringView index = QStringView(fileName).mid(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    // Indexes are written in plain decimal: no sign, no leading zero.
    if (index.isEmpty() || (index.size() > 1 && index.front() == QLatin1Char('0')))
        return false;
    for (QChar c : index) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

std::optional<QString> existingSegmentRecordingPath(const Paths& paths, qint64 episodeId, int segmentIndex)
{
    const QString path = segmentRecordingFilePath(paths, episodeId, segmentIndex);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

QString segmentTakePath(const Paths& paths, const Clock& clock)
{
    return takePath(paths, clock, QStringLiteral("shadow_"));
}

QString wordTakePath(const Paths& paths, const Clock& clock)
{
    return takePath(paths, clock, QStringLiteral("word_"));
}

} // namespace kestrune
