/*
 * Supports writing a file under a temporary name and then moving it over the target. partFilePath
 * names the temporary file, replaceFile does the move, and removeStrayPartFiles clears leftovers
 * by the same suffix.
 */
#include "core/util/file_replace.h"

#include "core/util/app_exception.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace kestrune {

namespace {
const QString partSuffix = QStringLiteral(".part");
}

// "a.json" becomes "a.json.part" in the same folder, which keeps the rename within one file
// system, as rename(2) requires.
QString partFilePath(const QString& target)
{
    return target + partSuffix;
}

void replaceFile(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw StateError(QStringLiteral("Cannot replace %1 (system error %2).").arg(to).arg(GetLastError()));
#else
    // rename(2) replaces the target atomically; Qt's rename refuses an existing target.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw StateError(QStringLiteral("Cannot replace %1: %2.").arg(to, QString::fromLocal8Bit(std::strerror(errno))));
#endif
}

// Matches by suffix alone, so run it while no file in dir is still being written. Subfolders are
// not searched, and a file that cannot be removed stays.
void removeStrayPartFiles(const QString& dir)
{
    const QDir folder(dir);
    const QStringList strays = folder.entryList({QStringLiteral("*") + partSuffix}, QDir::Files | QDir::Hidden);
    for (const QString& name : strays)
        QFile::remove(folder.filePath(name));
}

} // namespace kestrune
