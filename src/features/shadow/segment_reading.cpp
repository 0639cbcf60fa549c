/*
 * Reads an episode and its segments through a borrowed repository, which must outlive the returned
 * tasks.
 */
#include "features/shadow/segment_reading.h"

#include "core/util/async.h"
#include "data/repositories/podcast_repository.h"

namespace kestrune {

QCoro::Task<EpisodeSegment> readEpisodeSegment(PodcastRepository* repo, qint64 episodeId, qint64 segmentIndex)
{
    EpisodeSegment out;
    out.episode = co_await repo->getEpisode(episodeId);
    out.segment = co_await repo->getSegmentByEpisodeAndIndex(episodeId, segmentIndex);
    co_return out;
}

QCoro::Task<std::optional<qint64>> readSegmentCount(PodcastRepository* repo, qint64 episodeId)
{
    // A failed count ends here as an empty optional, whereas an exception from
    // readEpisodeSegment's reads reaches whoever awaits it.
    auto count = co_await settle(repo->countSegments(episodeId));
    if (!count.ok())
        co_return std::nullopt;
    co_return *count.value;
}

} // namespace kestrune
