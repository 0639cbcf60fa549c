// PodcastRepository: turning a video's captions into stored segments.
#include "data/repositories/podcast_repository.h"

#include "core/util/app_exception.h"
#include "core/util/ecma_text.h"
#include "core/util/reference_text_sanitize.h"
#include "core/util/youtube_video_id.h"

namespace kestrune {

QString PodcastRepository::wordTimingsJson(const QList<TranscriptWord>& keptWords)
{
    // Written by hand for speed, in the exact form nlohmann writes: no white space, members
    // in order, the word escaped by the JSON library itself.
    std::string out = "[";
    for (qsizetype i = 0; i < keptWords.size(); ++i) {
        const TranscriptWord& word = keptWords[i];
        if (i)
            out += ',';
        out += "{\"word\":";
        out += nlohmann::ordered_json(word.word.toStdString()).dump();
        out += ",\"offset_ms\":";
        out += std::to_string(word.offsetMs);
        out += ",\"duration_ms\":";
        out += std::to_string(word.durationMs);
        out += '}';
    }
    out += ']';
    return QString::fromStdString(out);
}

QList<SegmentPatch> PodcastRepository::segmentRows(qint64 episodeId, const TranscribeResult& captions)
{
    QList<SegmentPatch> rows;
    rows.reserve(captions.segments.size());
    qint64 index = 0;
    for (const TranscriptSegment& caption : captions.segments) {
        QList<TranscriptWord> kept;
        QStringList texts;
        for (const TranscriptWord& word : caption.words) {
            if (isAmbientCaptionToken(word.word))
                continue;
            kept << word;
            texts << word.word;
        }
        // Only empty words count as no words too: their join is white space alone.
        QString raw = texts.join(QLatin1Char(' '));
        if (trimEcmaWhiteSpace(raw).isEmpty())
            raw = caption.text;
        SegmentPatch row;
        row.episodeId = episodeId;
        row.segmentIndex = index++;
        row.startMs = caption.startMs;
        row.endMs = caption.endMs;
        row.referenceText = sanitizeReferenceText(raw);
        row.wordTimingsJson = std::optional<QString>(wordTimingsJson(kept));
        rows << row;
    }
    return rows;
}

QCoro::Task<void> PodcastRepository::_replaceSegments(qint64 episodeId, QList<SegmentPatch> rows)
{
    co_await _db.transaction([episodeId, &rows](SqlSession& s) {
        // The attempts of the segments replaced here would hang off nothing afterwards.
        QList<qint64> oldIds;
        for (const Segment& segment : s.get(Select<Segments>().where(Segments::episodeId.eq(episodeId))))
            oldIds << segment.id;
        if (!oldIds.isEmpty())
            s.remove<SegmentAttempts>(SegmentAttempts::segmentId.isIn(oldIds));
        s.remove<Segments>(Segments::episodeId.eq(episodeId));
        for (const SegmentPatch& row : rows)
            s.insert<Segments>(row);
    });
}

QCoro::Task<PrepareSegmentsResult> PodcastRepository::prepareSegments(qint64 episodeId)
{
    const auto episode = co_await getEpisode(episodeId);
    if (!episode)
        throw StateError(QStringLiteral("Episode %1 not found").arg(episodeId));
    if (!episode->fromYoutube)
        throw StateError(QStringLiteral("Only YouTube episodes are supported in Beta 5."));
    if (!isYoutubeUrl(episode->guid))
        throw StateError(QStringLiteral("Episode has no valid YouTube URL."));

    const TranscribeResult captions = co_await _client.transcribeYoutubeCaptions(episode->guid);
    if (captions.segments.isEmpty())
        throw StateError(QStringLiteral("No segments were built. Try a video with English captions (CC) on."));

    co_await _replaceSegments(episodeId, segmentRows(episodeId, captions));
    // Recordings are named by segment index: left in place, the new segments would find the
    // previous preparation's voice under their indexes.
    _deleteEpisodeFiles(episodeId);
    co_return PrepareSegmentsResult{captions.segments.size()};
}

} // namespace kestrune
