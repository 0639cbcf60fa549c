#include "core/util/recording_paths.h"

#include <QDir>

namespace kestrune {

QString recordingsDirectory(const Paths& paths)
{
    return QDir(paths.documentsDir()).filePath(QStringLiteral("recordings"));
}

} // namespace kestrune
