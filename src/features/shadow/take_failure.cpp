#include "features/shadow/take_failure.h"

#include "core/util/app_exception.h"
#include "core/util/describe_http_error.h"

namespace kestrune {

bool canScoreAgain(TakeFailureKind kind)
{
    return kind != TakeFailureKind::Refused;
}

QString takeFailureText(const TakeFailure& failure)
{
    switch (failure.kind) {
    case TakeFailureKind::Unreachable:
        return QStringLiteral("The scoring server could not be reached. Your take is kept: check that the server is "
                              "running, then choose Score again.");
    case TakeFailureKind::TimedOut:
        return QStringLiteral("Scoring took too long. Your take is kept: choose Score again.");
    case TakeFailureKind::ServerFailed:
        return QStringLiteral("The scoring server ran into a problem. Your take is kept: choose Score again.");
    case TakeFailureKind::Refused:
        return QStringLiteral("This take could not be scored: %1 Record it again.").arg(failure.detail);
    case TakeFailureKind::NotSaved:
        return QStringLiteral("Your take was scored but could not be saved. It is kept: choose Score again.");
    }
    return {};
}

TakeFailure classifyTakeFailure(std::exception_ptr failure)
{
    TakeFailure out;
    out.detail = describeHttpError(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const TakeNotSaved& e) {
        out.kind = TakeFailureKind::NotSaved;
        out.detail = e.detail();
    } catch (const TimeoutError&) {
        out.kind = TakeFailureKind::TimedOut;
    } catch (const AppException& e) {
        out.detail = e.message();
        if (e.timedOut())
            out.kind = TakeFailureKind::TimedOut;
        else if (e.unreachable())
            out.kind = TakeFailureKind::Unreachable;
        else if (e.statusCode() >= 400 && e.statusCode() < 500)
            out.kind = TakeFailureKind::Refused;
        else
            out.kind = TakeFailureKind::ServerFailed;
    } catch (...) {
        out.kind = TakeFailureKind::ServerFailed;
    }
    if (out.kind == TakeFailureKind::Refused && !out.detail.endsWith(QLatin1Char('.')))
        out.detail += QLatin1Char('.');
    return out;
}

} // namespace kestrune
