#include "core/util/recording_paths.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune {

namespace {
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
