#pragma once

#include <QString>

namespace kestrune {

// The sibling a file is written to before it takes target's name.
QString partFilePath(const QString& target);

// Gives from's file the name to in one step, replacing a file already there: a reader sees the
// old file or the new one, never a half. Raises a StateError naming to when the system refuses.
void replaceFile(const QString& from, const QString& to);

// Removes the ".part" files a run that ended between writing and replacing left in dir.
void removeStrayPartFiles(const QString& dir);

} // namespace kestrune
