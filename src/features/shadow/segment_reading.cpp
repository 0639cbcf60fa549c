#include "features/shadow/segment_reading.h"

#include "data/repositories/podcast_repository.h"

namespace kestrune {

QCoro::Task<EpisodeSegment> readEpisodeSegment(PodcastRepository* repo, qint64 episodeId, qint64 segmentIndex)
{
    EpisodeSegment out;
    out.episode = co_await repo->getEpisode(episodeId);
    out.segment = co_await repo->getSegmentByEpisodeAndIndex(episodeId, segmentIndex);
    co_return out;
}

} // namespace kestrune
