#pragma once

#include <QString>

#include <exception>

namespace kestrune {

// The one way an error becomes a line of text: "Exception: ...", "Bad state: ...",
// or the message of any other exception.
QString textForm(std::exception_ptr error);

// Stack of the calling thread, one frame per line; empty where the platform gives none.
QString currentStackTrace();

// Writes prefix + text form + a line break + the stack trace to the debug log.
void logFailure(const QString& prefix, std::exception_ptr error);

// Background work never surfaces failures: "<operation> failed: <text form>\n<stack>".
void logBackgroundFailure(const QString& operation, std::exception_ptr error);

} // namespace kestrune
