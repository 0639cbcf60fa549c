#include "core/platform/module_loader.h"

#include "core/config/build_config.h"
#include "core/util/app_exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QList>
#include <QStringList>

namespace kestrune {

QFunctionPointer resolveModuleSymbol(const QString& name, const QString& buildPath, const char* symbol, const QString& what)
{
    // Kept loaded, and held, for the rest of the run: what a module made lives until the end.
    static auto* const loaded = new QList<QLibrary*>;
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QStringList candidates = {programDir.filePath(name),
                                    QDir(programDir.filePath(QString::fromUtf8(buildconfig::installedModuleDir))).filePath(name),
                                    buildPath};
    QStringList problems;
    for (const QString& candidate : candidates) {
        auto* library = new QLibrary(candidate);
        if (QFunctionPointer function = library->resolve(symbol)) {
            loaded->append(library);
            return function;
        }
        problems << library->errorString();
        delete library;
    }
    throw StateError(QStringLiteral("The %1 module could not be loaded: %2").arg(what, problems.join(QStringLiteral("; "))));
}

} // namespace kestrune
