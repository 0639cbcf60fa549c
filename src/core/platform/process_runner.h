#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestrune {

// What a finished child process left behind. Output that is valid UTF-8 is read as UTF-8,
// other output in the system's encoding.
struct ProcessResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
};

// The program could not be started at all: not found on the search path, or not executable.
class ProcessStartError : public std::runtime_error {
public:
    explicit ProcessStartError(const QString& program, const QString& reason)
        : std::runtime_error((program + QStringLiteral(": ") + reason).toStdString()) {}
};

// Ends background runs that are no longer wanted: a run started with it is killed when it is
// cancelled (and finishes with exit code -1); a run asked for after that does not start.
class ProcessCancel : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return _cancelled; }
    void cancel()
    {
        if (_cancelled)
            return;
        _cancelled = true;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    bool _cancelled = false;
};

// The program was still running when its time was up; it has been killed.
class ProcessTimeoutError : public std::runtime_error {
public:
    explicit ProcessTimeoutError(const QString& program, std::chrono::milliseconds limit)
        : std::runtime_error((program + QStringLiteral(": did not finish within %1 ms").arg(limit.count())).toStdString()) {}
};

// Starts a program with an argument list (never through a shell) and waits for its exit
// without blocking the event loop. The child inherits our environment and working directory.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Raises ProcessStartError when the program cannot be started.
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments) = 0;
    // The same for work nobody waits on: at the lowest scheduling priority where the system has
    // one, and killed when cancel fires. A runner without either runs it as run() does.
    virtual QCoro::Task<ProcessResult> runInBackground(QString program, QStringList arguments,
                                                       std::shared_ptr<ProcessCancel> cancel)
    {
        Q_UNUSED(cancel);
        return run(std::move(program), std::move(arguments));
    }
    // run() for a child that must not keep its caller waiting: one still running after the
    // limit is killed and ProcessTimeoutError raised. A runner that cannot stop its children
    // waits for them as run() does.
    virtual QCoro::Task<ProcessResult> runWithin(QString program, QStringList arguments, std::chrono::milliseconds limit);
};

class SystemProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override;
    QCoro::Task<ProcessResult> runInBackground(QString program, QStringList arguments,
                                               std::shared_ptr<ProcessCancel> cancel) override;
    QCoro::Task<ProcessResult> runWithin(QString program, QStringList arguments, std::chrono::milliseconds limit) override;

private:
    struct Launch {
        bool background = false;
        std::shared_ptr<ProcessCancel> cancel;
        std::optional<std::chrono::milliseconds> limit;
    };
    static QCoro::Task<ProcessResult> _launch(QString program, QStringList arguments, Launch how);
};

} // namespace kestrune
