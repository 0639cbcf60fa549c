#include "data/repositories/podcast_repository.h"

#include "core/util/app_exception.h"
#include "core/util/ecma_text.h"
#include "core/util/recording_paths.h"
#include "core/util/youtube_video_id.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrune {

// The database and the client are held by reference and not owned: both must outlive the
// repository and any of its coroutines still running.
PodcastRepository::PodcastRepository(AppDatabase& db, BackendClient& client, std::shared_ptr<const Paths> paths)
    : _db(db), _client(client), _paths(std::move(paths))
{
}

namespace {
// The base that the list, the video lookup, the title refresh and the bulk deletion build on, so
// an episode without the flag stays out of all four.
Select<Episodes> youtubeEpisodes()
{
    return Select<Episodes>().where(Episodes::fromYoutube.eq(true));
}
} // namespace

QCoro::Task<std::optional<Episode>> PodcastRepository::getEpisode(qint64 id)
{
    co_return co_await _db.getSingleOrNull(Select<Episodes>().where(Episodes::id.eq(id)));
}

QueryWatch* PodcastRepository::watchYoutubeEpisodes(QObject* context, std::function<void(const QList<Episode>&)> onEpisodes,
                                                   std::function<void(std::exception_ptr)> onError)
{
    return _db.watch(youtubeEpisodes().orderBy({Episodes::id.desc()}), context, std::move(onEpisodes), std::move(onError));
}

// "YouTube (abc)" is a placeholder, with or without white space around it; "YouTube (abc) live" is
// not. The match is case-sensitive and looks only at the two ends, so a real title of that shape
// counts as well.
bool PodcastRepository::isPlaceholderTitle(const QString& title)
{
    const QString trimmed = trimEcmaWhiteSpace(title);
    return trimmed.startsWith(QStringLiteral("YouTube (")) && trimmed.endsWith(QLatin1Char(')'));
}

// One spelling for each video, however its link was written. The id is inserted as given, without
// escaping.
QString PodcastRepository::canonicalWatchUrl(const QString& videoId)
{
    return QStringLiteral("https://www.%1/watch?v=%2").arg(QLatin1String(youtubeMainDomain), videoId);
}

// Does not look for an existing episode; openOrAddYoutubeEpisode does that first. A failed
// metadata request passes on to the caller.
QCoro::Task<qint64> PodcastRepository::addYoutubeEpisode(QString url)
{
    const QString trimmed = trimEcmaWhiteSpace(url);
    const YoutubeMetadataResult metadata = co_await _client.fetchYoutubeMetadata(trimmed);
    if (!metadata.captionsAvailable) {
        // The backend's own reason is preferred; the fixed text only fills in when it gave none.
        throw StateError(metadata.captionsNote.isEmpty() ? QStringLiteral("This video has no captions. Pick one with CC enabled.")
                                                         : metadata.captionsNote);
    }
    EpisodePatch row;
    // Both columns take the same link. The guid is the one prepareSegments later sends for
    // captions.
    row.guid = trimmed;
    row.audioUrl = trimmed;
    row.title = metadata.title;
    row.fromYoutube = true;
    co_return co_await _db.insert<Episodes>(row);
}

QCoro::Task<qint64> PodcastRepository::openOrAddYoutubeEpisode(QString url)
{
    QString target = trimEcmaWhiteSpace(url);
    if (const auto videoId = youtubeVideoIdFromUrl(target)) {
        const auto existing = co_await findEpisodeIdByYoutubeVideoId(*videoId);
        if (existing)
            co_return *existing;
        // Reached only for a video not stored yet. A link without a recognisable id skips this
        // block and goes to the backend as typed, apart from trimming.
        target = canonicalWatchUrl(*videoId);
    }
    co_return co_await addYoutubeEpisode(target);
}

// The guid wins; the audio link is tried only when the guid yields no id.
std::optional<QString> PodcastRepository::youtubeVideoIdForEpisode(const Episode& episode)
{
    if (auto id = youtubeVideoIdFromUrl(episode.guid))
        return id;
    return youtubeVideoIdFromUrl(episode.audioUrl);
}

// Loads every YouTube episode and compares in memory, since the id is no column to search by.
// Lowest row id first: if a video is stored twice, the older id is the one returned. An episode
// without a video id matches nothing.
QCoro::Task<std::optional<qint64>> PodcastRepository::findEpisodeIdByYoutubeVideoId(QString videoId)
{
    const Select<Episodes> query = youtubeEpisodes().orderBy({Episodes::id.asc()});
    const auto episodes = co_await _db.get(query);
    for (const Episode& episode : episodes) {
        if (youtubeVideoIdForEpisode(episode) == videoId)
            co_return episode.id;
    }
    co_return std::nullopt;
}

// An unknown id or an episode not from YouTube is left alone without an error.
QCoro::Task<void> PodcastRepository::deleteYoutubeEpisode(qint64 id)
{
    const auto episode = co_await getEpisode(id);
    if (episode && episode->fromYoutube)
        co_await _deleteEpisodeCascade(id);
}

// Each episode is deleted in its own transaction: if one throws, those before it stay deleted and
// those after it stay stored.
QCoro::Task<void> PodcastRepository::deleteAllYoutubeEpisodes()
{
    const auto episodes = co_await _db.get(youtubeEpisodes());
    for (const Episode& episode : episodes)
        co_await _deleteEpisodeCascade(episode.id);
}

QCoro::Task<void> PodcastRepository::_deleteEpisodeCascade(qint64 id)
{
    // In a bulk deletion the list was read earlier, so the episode may have gone by the time its
    // turn comes.
    const auto episode = co_await getEpisode(id);
    if (!episode)
        co_return;
    // The files go only after the commit: if the transaction throws, the episode keeps its
    // recordings.
    co_await _deleteEpisodeRows(id);
    _deleteEpisodeFiles(id);
}

QCoro::Task<void> PodcastRepository::_deleteEpisodeRows(qint64 id)
{
    // Children go before parents. Attempts know only their segment, so the segment ids must be
    // collected before the segments are removed.
    co_await _db.transaction([id](SqlSession& s) {
        QList<qint64> segmentIds;
        for (const Segment& segment : s.get(Select<Segments>().where(Segments::episodeId.eq(id))))
            segmentIds << segment.id;
        if (!segmentIds.isEmpty())
            s.remove<SegmentAttempts>(SegmentAttempts::segmentId.isIn(segmentIds));
        s.remove<Segments>(Segments::episodeId.eq(id));
        s.remove<Episodes>(Episodes::id.eq(id));
    });
}

void PodcastRepository::_deleteEpisodeFiles(qint64 id)
{
    // Silent by design: the rows are gone, and a file that stays harms nothing. One file that
    // cannot go does not keep the others.
    const QDir folder(recordingsDirectory(*_paths));
    if (!folder.exists())
        return;
    // The listing is complete before the first removal, so deleting inside the loop skips nothing.
    // Subfolders are not searched.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // The name alone, and all of it: the folder's own path may hold the same text, and a
        // copy such as "old_ep3_seg1.wav.bak" is not a saved recording.
        if (isSegmentRecordingFileName(entry.fileName(), id))
            QFile::remove(entry.absoluteFilePath());
    }
}

QCoro::Task<void> PodcastRepository::refreshPlaceholderYoutubeTitles()
{
    auto read = co_await settle(_db.get(youtubeEpisodes()));
    if (!read.ok())
        co_return;
    for (const Episode& episode : *read.value) {
        if (!isPlaceholderTitle(episode.title))
            continue;
        const QString source = trimEcmaWhiteSpace(episode.guid).isEmpty() ? episode.audioUrl : episode.guid;
        // One episode's failure does not stop the others.
        auto fetched = co_await settle(_client.fetchYoutubeMetadata(source));
        QString title;
        if (fetched.ok())
            title = fetched.value->title;
        if (!title.isEmpty() && !isPlaceholderTitle(title)) {
            EpisodePatch patch;
            patch.title = title;
            auto updated = co_await settle(_db.update<Episodes>(patch, Episodes::id.eq(episode.id)));
            Q_UNUSED(updated);
        }
    }
}

QCoro::Task<QList<Segment>> PodcastRepository::getSegmentsForEpisode(qint64 episodeId)
{
    const auto query = Select<Segments>().where(Segments::episodeId.eq(episodeId)).orderBy({Segments::segmentIndex.asc()});
    co_return co_await _db.get(query);
}

QueryWatch* PodcastRepository::watchSegmentsForEpisode(qint64 episodeId, QObject* context,
                                                       std::function<void(const QList<Segment>&)> onSegments,
                                                       std::function<void(std::exception_ptr)> onError)
{
    return _db.watch(Select<Segments>().where(Segments::episodeId.eq(episodeId)).orderBy({Segments::segmentIndex.asc()}), context,
                     std::move(onSegments), std::move(onError));
}

QCoro::Task<qint64> PodcastRepository::countSegments(qint64 episodeId)
{
    const SqlRow args{SqlValue(episodeId)};
    const auto rows = co_await _db.customSelect(QStringLiteral("SELECT COUNT(*) FROM \"segments\" WHERE \"episode_id\" = ?"), args);
    co_return std::get<qint64>(rows.at(0).at(0));
}

// segmentRows numbers the segments from 0 and _replaceSegments removes the old set before
// inserting, so the pair names at most one row.
QCoro::Task<std::optional<Segment>> PodcastRepository::getSegmentByEpisodeAndIndex(qint64 episodeId, qint64 segmentIndex)
{
    co_return co_await _db.getSingleOrNull(
        Select<Segments>().where(Segments::episodeId.eq(episodeId) && Segments::segmentIndex.eq(segmentIndex)));
}

} // namespace kestrune
