/*
 * Extracts a video id from free text with one regular expression and separately tests whether the
 * text names the service. The two answers are independent: an id marker can match on another host,
 * and a service address without a video gives no id.
 */
#include "core/util/youtube_video_id.h"

#include "core/util/ecma_text.h"

#include <QRegularExpression>

namespace kestrune {

namespace {
const QRegularExpression& youtubeIdPattern()
{
    // Escaping keeps the dot in the short domain literal. A longer run of id characters yields its
    // first 11.
    static const QRegularExpression pattern(QStringLiteral("(?:v=|%1/|embed/|shorts/)([a-zA-Z0-9_-]{11})")
                                                .arg(QRegularExpression::escape(QLatin1String(youtubeShortDomain))));
    return pattern;
}
} // namespace

std::optional<QString> youtubeVideoIdFromUrl(const QString& text)
{
    const QRegularExpressionMatch match = youtubeIdPattern().match(SurrogateShield(text).text());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

bool isYoutubeUrl(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String(youtubeMainDomain)) || lower.contains(QLatin1String(youtubeShortDomain));
}

} // namespace kestrune
