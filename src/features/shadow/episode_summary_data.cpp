/*
 * Gathers what the end-of-episode page displays and turns an average score into words. One
 * coroutine awaits the repository and profile service in sequence, then walks the segments once to
 * collect transcript lines and playable recordings. The remaining functions are pure: they derive
 * a ranking key, an encouragement and a score text from their arguments.
 */
#include "features/shadow/episode_summary_data.h"

#include "core/audio/wav_format.h"
#include "core/util/recording_paths.h"
#include "core/util/reference_text_sanitize.h"
#include "core/util/youtube_video_id.h"
#include "data/repositories/podcast_repository.h"

#include <QFileInfo>

namespace kestrune {

// The raw pointers must outlive the awaits, while the shared `paths` is held by the coroutine
// itself.
QCoro::Task<EpisodeSummary> readEpisodeSummary(PodcastRepository* repository, UserProfileService* profiles,
                                               std::shared_ptr<const Paths> paths, qint64 episodeId)
{
    EpisodeSummary summary;
    summary.episode = co_await repository->getEpisode(episodeId);
    summary.averageScore = co_await repository->episodeAverageScore(episodeId);
    const QList<Segment> segments = co_await repository->getSegmentsForEpisode(episodeId);
    summary.attemptCount = co_await repository->countAttemptsForEpisode(episodeId);
    summary.profile = co_await profiles->getProfile();
    summary.segmentCount = segments.size();

    QStringList lines;
    for (const Segment& segment : segments) {
        // The two halves of the loop are independent: a segment left out of the transcript can
        // still contribute its recording.
        const QString line = referenceTextFromSegment(segment.referenceText, segment.wordTimingsJson);
        if (!line.isEmpty() && !isListenOnlyReferenceText(line))
            lines << line;
        const QString recording = segmentRecordingFilePath(*paths, episodeId, int(segment.segmentIndex));
        const QFileInfo file(recording);
        // A bare header holds no sound.
        if (file.isFile() && file.size() > wav::headerBytes)
            summary.recordingPaths << file.absoluteFilePath();
    }
    summary.transcript = formatEpisodeTranscript(lines);
    co_return summary;
}

QString episodeRankingKey(const std::optional<Episode>& episode, qint64 episodeId)
{
    if (!episode)
        return QStringLiteral("episode-%1").arg(episodeId);
    if (const auto videoId = youtubeVideoIdFromUrl(episode->audioUrl))
        return QStringLiteral("yt:") + *videoId;
    if (!episode->guid.isEmpty())
        return QStringLiteral("guid:") + episode->guid;
    // The loaded episode's own id is used here; the argument serves only when no episode was
    // found.
    return QStringLiteral("episode-%1").arg(episode->id);
}

QString encouragementFor(std::optional<double> average)
{
    if (!average)
        return QStringLiteral("Complete a few shadow takes to see your average pronunciation score.");
    // Bounds are inclusive and compare the unrounded average: 84.96 falls to the next tier even
    // though averageScoreText() prints it as "85.0 / 100".
    if (*average >= 85)
        return QStringLiteral("Outstanding clarity — keep chaining episodes to stay sharp.");
    if (*average >= 70)
        return QStringLiteral("Solid work. Tap weak words in results and shadow them again.");
    return QStringLiteral("Every repetition counts. Slow down tricky phrases and record again.");
}

QString averageScoreText(double average)
{
    return QString::number(average, 'f', 1) + QStringLiteral(" / 100");
}

} // namespace kestrune
