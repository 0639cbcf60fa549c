/*
 * Formats Qt log messages as single console writes and feeds exceptions that nobody caught into
 * the same path. reportUnhandledException logs through qCritical, so its output takes the format
 * below once installErrorReporter has run, and Qt's current handler before that.
 */
#include "core/util/error_reporter.h"

#include "core/util/error_text.h"

#include <QtGlobal>

#include <cstdio>

namespace kestrune {

namespace {
const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "message";
}

void writeToConsole(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QByteArray line = QByteArrayLiteral("[") + levelName(type) + "]";
    if (context.category && qstrcmp(context.category, "default") != 0)
        line += QByteArrayLiteral(" ") + context.category + ":";
    line += " " + message.toLocal8Bit();
    if (type >= QtWarningMsg && context.file)
        line += QStringLiteral(" (%1:%2)").arg(QString::fromUtf8(context.file)).arg(context.line).toLocal8Bit();
    line += '\n';
    // One fwrite for the finished line keeps messages from several threads from mixing within it.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
} // namespace

void installErrorReporter()
{
    qInstallMessageHandler(writeToConsole);
}

void reportUnhandledException(std::exception_ptr error, const QString& context)
{
    // The three-argument arg() substitutes in one pass, so a "%1" inside the error text stays
    // literal. The stack is that of this report, not of the original throw.
    qCritical().noquote() << QStringLiteral("Unhandled error in %1: %2\n%3")
                                 .arg(context, textForm(error), currentStackTrace());
}

} // namespace kestrune
