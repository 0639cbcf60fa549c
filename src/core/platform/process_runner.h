#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace kestrune {

// What a finished child process left behind. Output is decoded in the system's encoding.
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

// Starts a program with an argument list (never through a shell) and waits for its exit
// without blocking the event loop. The child inherits our environment and working directory.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Raises ProcessStartError when the program cannot be started.
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments) = 0;
};

class SystemProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override;
};

} // namespace kestrune
