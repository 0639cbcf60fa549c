#pragma once

#include <QString>

#include <exception>

namespace kestrune {

// Why a finished take has no score yet, by kind: the behaviour follows the kind, and the
// learner's sentence is made from it in one place.
enum class TakeFailureKind {
    Unreachable,  // no answer from the scoring server
    TimedOut,     // no answer within the scoring limit
    ServerFailed, // the server answered with an error of its own (5xx)
    Refused,      // the server would not score this take (4xx with a reason)
    NotSaved,     // scored, but the attempt or the recording could not be kept
};

struct TakeFailure {
    TakeFailureKind kind = TakeFailureKind::ServerFailed;
    QString detail; // what the server or the file system said, for the details

    bool operator==(const TakeFailure&) const = default;
};

// A take whose scoring failed is kept when sending it again may work.
bool canScoreAgain(TakeFailureKind kind);
// What failed, for a learner, and what to do next.
QString takeFailureText(const TakeFailure& failure);
// The kind of a failure raised while a take was scored and kept.
TakeFailure classifyTakeFailure(std::exception_ptr failure);

// Raised when a scored take could not be kept on disk or in the database.
class TakeNotSaved : public std::runtime_error {
public:
    explicit TakeNotSaved(const QString& detail) : std::runtime_error(detail.toStdString()), _detail(detail) {}
    const QString& detail() const { return _detail; }

private:
    QString _detail;
};

} // namespace kestrune
