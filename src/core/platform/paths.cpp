/*
 * Looks up the documents and temporary folders through Qt, falling back to the home folder when no
 * documents location is known.
 */
#include "core/platform/paths.h"

#include <QDir>
#include <QStandardPaths>

namespace kestrune {

QString SystemPaths::documentsDir() const
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty())
        dir = QDir::homePath();
    return dir;
}

QString SystemPaths::temporaryDir() const
{
    return QDir::tempPath();
}

} // namespace kestrune
