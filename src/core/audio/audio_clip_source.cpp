/*
 * Turns a path, relative or absolute, into a local-file URL source.
 */
#include "core/audio/audio_clip_source.h"

#include <QFileInfo>

namespace kestrune {

AudioSource AudioClipSource::file(const QString& path)
{
    return AudioSource{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())};
}

} // namespace kestrune
