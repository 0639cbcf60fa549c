#include "core/platform/process_runner.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QProcess>
#include <QStandardPaths>

namespace kestrune {

QCoro::Task<ProcessResult> ProcessRunner::runWithin(QString program, QStringList arguments, std::chrono::milliseconds)
{
    auto result = co_await run(program, arguments);
    co_return result;
}

QCoro::Task<ProcessResult> SystemProcessRunner::run(QString program, QStringList arguments)
{
    auto result = co_await start(program, arguments, std::nullopt);
    co_return result;
}

QCoro::Task<ProcessResult> SystemProcessRunner::runWithin(QString program, QStringList arguments, std::chrono::milliseconds limit)
{
    auto result = co_await start(program, arguments, limit);
    co_return result;
}

QCoro::Task<ProcessResult> SystemProcessRunner::start(QString program, QStringList arguments,
                                                      std::optional<std::chrono::milliseconds> limit)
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
    // Without a limit, a child that takes long is still ours to wait for.
    if (process.state() != QProcess::NotRunning && !limit) {
        auto finished = co_await qCoro(&process, &QProcess::finished);
        Q_UNUSED(finished);
    }
    if (process.state() != QProcess::NotRunning && limit) {
        auto finished = co_await qCoro(&process, &QProcess::finished, *limit);
        Q_UNUSED(finished);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        // A killed child ends at once; waiting for it lets QProcess reap it.
        auto reaped = co_await qCoro(&process, &QProcess::finished, std::chrono::milliseconds(2000));
        Q_UNUSED(reaped);
        throw ProcessTimeoutError(program, *limit);
    }

    ProcessResult result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    co_return result;
}

} // namespace kestrune
