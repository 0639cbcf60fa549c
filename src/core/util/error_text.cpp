/*
 * Maps an exception to text by rethrowing it and matching its type, and pairs that text with a
 * stack trace for the debug log. logBackgroundFailure builds a prefix for logFailure, which joins
 * the two.
 */
#include "core/util/error_text.h"

#include "core/util/app_exception.h"
#include "core/util/http_client_exception.h"

#include <QDebug>
#include <QStringList>

#if defined(__GLIBC__)
#include <execinfo.h>
#include <cstdlib>
#endif

namespace kestrune {

QString textForm(std::exception_ptr error)
{
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!error)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return QStringLiteral("Exception: ") + e.message();
    } catch (const StateError& e) {
        return QStringLiteral("Bad state: ") + e.message();
    } catch (const HttpClientException& e) {
        // The specific types derive from std::exception and must be caught before it, or their
        // prefixes would be lost.
        return e.textForm();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString currentStackTrace()
{
#if defined(__GLIBC__)
    void* frames[64];
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList lines;
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i)
        lines << QStringLiteral("#%1 %2").arg(i - 1).arg(QString::fromLocal8Bit(symbols[i]));
    // backtrace_symbols returns one allocated block: free the array, not the strings in it.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#else
    return {};
#endif
}

void logFailure(const QString& prefix, std::exception_ptr error)
{
    qDebug().noquote() << prefix + textForm(error) + QLatin1Char('\n') + currentStackTrace();
}

void logBackgroundFailure(const QString& operation, std::exception_ptr error)
{
    logFailure(operation + QStringLiteral(" failed: "), error);
}

} // namespace kestrune
