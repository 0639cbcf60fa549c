#pragma once

#include <QString>

#include <stdexcept>

namespace kestrune {

// An error the learner may see: the backend's explanation or the program's own.
// Text form: "Exception: " + message.
class AppException : public std::runtime_error {
public:
    // unreachable: no answer came at all (refused, timed out), as opposed to an answer that is an error.
    // statusCode: the HTTP status of an answer that is an error, else 0; timedOut: no answer in time.
    explicit AppException(const QString& message, bool unreachable = false, int statusCode = 0, bool timedOut = false)
        : std::runtime_error(message.toStdString()), _message(message), _unreachable(unreachable),
          _statusCode(statusCode), _timedOut(timedOut) {}
    const QString& message() const { return _message; }
    bool unreachable() const { return _unreachable; }
    int statusCode() const { return _statusCode; }
    bool timedOut() const { return _timedOut; }

private:
    QString _message;
    bool _unreachable = false;
    int _statusCode = 0;
    bool _timedOut = false;
};

// A rule of the program was broken by the state it found. Text form: "Bad state: " + message.
class StateError : public std::runtime_error {
public:
    explicit StateError(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

} // namespace kestrune

namespace kestrune {

// A wait that ran past its limit. Text form as StateError's.
class TimeoutError : public StateError {
public:
    using StateError::StateError;
};

} // namespace kestrune
