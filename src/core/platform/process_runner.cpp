#include "core/platform/process_runner.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QProcess>
#include <QStandardPaths>

namespace kestrune {

QCoro::Task<ProcessResult> SystemProcessRunner::run(QString program, QStringList arguments)
{
    // QProcess searches PATH too, but resolving first tells "not found" apart from a crash.
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        throw ProcessStartError(program, QStringLiteral("not found on the search path"));

    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Nothing is fed to the child; an open pipe would let a program wait for keys.
    process.setStandardInputFile(QProcess::nullDevice());
    auto running = qCoro(process);
    const bool started = co_await running.start();
    if (!started)
        throw ProcessStartError(program, process.errorString());
    // A child that takes long is still ours to wait for: no time-out.
    if (process.state() != QProcess::NotRunning) {
        auto finished = co_await qCoro(&process, &QProcess::finished);
        Q_UNUSED(finished);
    }

    ProcessResult result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    co_return result;
}

} // namespace kestrune
