/*
 * Turns a caught error into one line of text by trying sources in order of usefulness. For an HTTP
 * failure, detailFromResponseData digs the "detail" member out of the response body and
 * _flattenDetail reduces it to a string; when that gives nothing, the failure's own message is
 * used, then its text form. Other exceptions go straight to textForm.
 */
#include "core/util/describe_http_error.h"

#include "core/util/ecma_text.h"
#include "core/util/error_text.h"
#include "core/util/json_text.h"
#include "core/util/http_client_exception.h"

#include <QStringList>

namespace kestrune {

// An absent optional means there is nothing to show. An empty array still yields a present but
// empty string, which is why describeHttpError also tests isEmpty().
std::optional<QString> _flattenDetail(const nlohmann::ordered_json* detail)
{
    if (!detail || detail->is_null())
        return std::nullopt;
    if (detail->is_string()) {
        QString text = QString::fromStdString(detail->get<std::string>());
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    if (detail->is_array()) {
        QStringList parts;
        for (const auto& element : *detail) {
            if (element.is_object()) {
                const auto msg = element.find("msg");
                const auto message = element.find("message");
                const bool hasMsg = msg != element.end() && !msg->is_null();
                // A non-null "msg" wins even when it is not a string; the whole element is then
                // printed as JSON and "message" is not tried. Example: [{"msg":"too
                // short"},{"message":"bad id"}] gives "too short; bad id".
                const auto picked = hasMsg ? msg : message;
                if (picked != element.end() && picked->is_string()) {
                    parts << QString::fromStdString(picked->get<std::string>());
                    continue;
                }
            }
            parts << jsonTextForm(element);
        }
        return parts.join(QStringLiteral("; "));
    }
    return jsonTextForm(*detail);
}

namespace {
const nlohmann::ordered_json* detailMember(const nlohmann::ordered_json& object)
{
    const auto it = object.find("detail");
    return it == object.end() ? nullptr : &*it;
}
} // namespace

std::optional<QString> detailFromResponseData(const nlohmann::ordered_json& data)
{
    if (data.is_null())
        return std::nullopt;
    if (data.is_object())
        return _flattenDetail(detailMember(data));
    // A text body may itself hold JSON, so text opening with a bracket is parsed again, with
    // exceptions off so that bad JSON comes back as discarded. An object without "detail" ends as
    // nothing, while an array or unparsable text is returned as trimmed text.
    if (data.is_string()) {
        const QString trimmed = trimEcmaWhiteSpace(QString::fromStdString(data.get<std::string>()));
        if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
            const auto decoded = nlohmann::ordered_json::parse(trimmed.toStdString(), nullptr, false);
            if (!decoded.is_discarded() && decoded.is_object())
                return _flattenDetail(detailMember(decoded));
        }
        return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    }
    return std::nullopt;
}

QString describeHttpError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientException& failure) {
        if (failure.response()) {
            const auto detail = detailFromResponseData(failure.response()->data);
            if (detail && !detail->isEmpty())
                return *detail;
        }
        if (failure.message() && !failure.message()->isEmpty())
            return *failure.message();
        return failure.textForm();
    } catch (...) {
        return textForm(error);
    }
}

} // namespace kestrune
