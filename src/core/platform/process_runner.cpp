#include "core/platform/process_runner.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#elif defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

namespace kestrune {

namespace {
ProcessResult cancelledResult()
{
    ProcessResult result;
    result.exitCode = -1;
    result.standardError = QStringLiteral("cancelled");
    return result;
}

// Tools such as espeak-ng write UTF-8 whatever the system's code page (Windows' is often not
// UTF-8); a code-page text is almost never valid UTF-8, so it still reads as before.
QString decodeOutput(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLocal8Bit(bytes);
}

// The child runs only when nothing else wants the processor.
void lowerPriority(QProcess& process)
{
#if defined(Q_OS_WIN)
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= IDLE_PRIORITY_CLASS; });
#elif defined(Q_OS_UNIX)
    process.setChildProcessModifier([] { ::setpriority(PRIO_PROCESS, 0, 19); });
#else
    Q_UNUSED(process);
#endif
}
} // namespace

QCoro::Task<ProcessResult> ProcessRunner::runWithin(QString program, QStringList arguments, std::chrono::milliseconds)
{
    auto result = co_await run(program, arguments);
    co_return result;
}

QCoro::Task<ProcessResult> SystemProcessRunner::run(QString program, QStringList arguments)
{
    return _launch(std::move(program), std::move(arguments), {});
}

QCoro::Task<ProcessResult> SystemProcessRunner::runInBackground(QString program, QStringList arguments,
                                                                std::shared_ptr<ProcessCancel> cancel)
{
    return _launch(std::move(program), std::move(arguments), {true, std::move(cancel), std::nullopt});
}

QCoro::Task<ProcessResult> SystemProcessRunner::runWithin(QString program, QStringList arguments,
                                                          std::chrono::milliseconds limit)
{
    return _launch(std::move(program), std::move(arguments), {false, nullptr, limit});
}

QCoro::Task<ProcessResult> SystemProcessRunner::_launch(QString program, QStringList arguments, Launch how)
{
    if (how.cancel && how.cancel->isCancelled())
        co_return cancelledResult();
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
    if (how.background)
        lowerPriority(process);
    if (how.cancel)
        QObject::connect(how.cancel.get(), &ProcessCancel::cancelled, &process, [&process] { process.kill(); });
    auto running = qCoro(process);
    const bool started = co_await running.start();
    if (!started)
        throw ProcessStartError(program, process.errorString());
    const std::optional<std::chrono::milliseconds> limit = how.limit;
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
    result.standardOutput = decodeOutput(process.readAllStandardOutput());
    result.standardError = decodeOutput(process.readAllStandardError());
    co_return result;
}

} // namespace kestrune
