#pragma once

#include <QString>

#include <exception>

namespace kestrune {

// Sends every Qt warning, critical and fatal message to the console (stderr), with its
// category and source position where Qt knows them. The program goes on.
void installErrorReporter();

// Writes an exception that nobody caught (from an event handler or a detached coroutine)
// to the console. The program goes on.
void reportUnhandledException(std::exception_ptr error, const QString& context);

} // namespace kestrune
