#pragma once

#include <QString>

#include <stdexcept>

namespace kestrune {

// An error the learner may see: the backend's explanation or the program's own.
// Text form: "Exception: " + message.
class AppException : public std::runtime_error {
public:
    // unreachable: no answer came at all (refused, timed out), as opposed to an answer that is an error.
    explicit AppException(const QString& message, bool unreachable = false)
        : std::runtime_error(message.toStdString()), _message(message), _unreachable(unreachable) {}
    const QString& message() const { return _message; }
    bool unreachable() const { return _unreachable; }

private:
    QString _message;
    bool _unreachable = false;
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
