#pragma once

#include <QFunctionPointer>
#include <QString>

namespace kestrune {

// The function symbol of the program's module name (a file name without prefix and suffix),
// looked for beside the program (Windows), in the installed program's lib/kestrune folder and
// then at buildPath, the module's place in the build tree for a program or test run from there.
// The module stays loaded for the rest of the run. Raises a StateError naming what (e.g. "web
// engine") when no place gives the symbol.
QFunctionPointer resolveModuleSymbol(const QString& name, const QString& buildPath, const char* symbol, const QString& what);

} // namespace kestrune
