#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::server {

// What went wrong, in the domain's terms; the edge turns each kind into one HTTP status.
enum class ProblemKind {
    malformed,        // the request cannot be read as what it claims to be
    invalidFields,    // readable, but named fields break their rules
    noSpeech,         // a recording in which no speech is heard: nothing to score
    unauthenticated,  // no valid session or wrong credentials
    forbidden,        // a valid request this caller may not make
    notFound,         // nothing there
    conflict,         // clashes with what is stored
    tooLarge,         // over a size limit
    tooSlow,          // the request did not arrive in time
    wrongMediaType,   // a body of a type the route does not read
    wrongHost,        // addressed to a host name this server does not answer for
    headersTooLarge,  // request headers over their limits
    tooManyAttempts,  // refused for a while after repeated failures
    busy,             // no capacity now; try again shortly
    unavailable,      // not set up on this server
    internal,         // our own fault
    upstreamFailed,   // a service we rely on failed
    upstreamTimeout,  // a service we rely on took too long
};

// One field that breaks a rule: where it is, what is wrong, and a short machine-readable type.
struct FieldProblem {
    std::vector<std::string> loc;
    std::string msg;
    std::string type;
};

// A typed failure with a detail a learner can act on.
class Problem : public std::exception {
public:
    Problem(ProblemKind kind, std::string detail) : _kind(kind), _detail(std::move(detail)) {}

    // One field of the request body that breaks a rule.
    static Problem field(const std::string& name, const std::string& message, const std::string& type = "value_error")
    {
        return Problem(ProblemKind::invalidFields, message, {FieldProblem{{"body", name}, message, type}});
    }
    // The request body as a whole.
    static Problem body(const std::string& message, const std::string& type)
    {
        return Problem(ProblemKind::invalidFields, message, {FieldProblem{{"body"}, message, type}});
    }

    ProblemKind kind() const { return _kind; }
    const std::string& detail() const { return _detail; }
    const std::vector<FieldProblem>& fields() const { return _fields; }
    std::optional<int> retryAfterSeconds() const { return _retryAfter; }
    Problem& retryAfter(int seconds)
    {
        _retryAfter = seconds;
        return *this;
    }
    const char* what() const noexcept override { return _detail.c_str(); }

private:
    Problem(ProblemKind kind, std::string detail, std::vector<FieldProblem> fields)
        : _kind(kind), _detail(std::move(detail)), _fields(std::move(fields))
    {
    }

    ProblemKind _kind;
    std::string _detail;
    std::vector<FieldProblem> _fields;
    std::optional<int> _retryAfter;
};

} // namespace kestrune::server
