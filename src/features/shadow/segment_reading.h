#pragma once

#include "data/db/tables.h"

#include <QCoroTask>

#include <optional>

namespace kestrune {

class PodcastRepository;

// A segment with the episode it belongs to; either is absent when it is not stored.
struct EpisodeSegment {
    std::optional<Episode> episode;
    std::optional<Segment> segment;
};

// Reads the episode, then its segment at index.
QCoro::Task<EpisodeSegment> readEpisodeSegment(PodcastRepository* repo, qint64 episodeId, qint64 segmentIndex);

// How many segments the episode has; nothing when that could not be read (the count only
// shapes the way on, so its failure is not reported).
QCoro::Task<std::optional<qint64>> readSegmentCount(PodcastRepository* repo, qint64 episodeId);

} // namespace kestrune
