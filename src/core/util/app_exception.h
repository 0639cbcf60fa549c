#pragma once

#include <QString>

#include <stdexcept>

namespace kestrune {

// An error the learner may see: the backend's explanation or the program's own.
// Text form: "Exception: " + message.
class AppException : public std::runtime_error {
public:
    explicit AppException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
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
