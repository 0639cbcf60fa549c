#pragma once

#include "core/platform/paths.h"
#include "data/db/tables.h"
#include "data/user/user_profile_service.h"

#include <QCoroTask>
#include <QStringList>

#include <optional>

namespace kestrune {

class PodcastRepository;

// What the summary of one episode shows, gathered once per opening.
struct EpisodeSummary {
    std::optional<Episode> episode;
    std::optional<double> averageScore;
    qint64 segmentCount = 0;
    qint64 attemptCount = 0;
    QString transcript;
    QStringList recordingPaths; // saved recordings with sound, in segment order
    UserProfile profile;
};

// Reads the episode, its average and counts, its spoken lines and saved recordings, and the
// learner's profile. Database failures propagate.
QCoro::Task<EpisodeSummary> readEpisodeSummary(PodcastRepository* repository, UserProfileService* profiles,
                                               std::shared_ptr<const Paths> paths, qint64 episodeId);

// The identity an episode is ranked under: "yt:" + video id, else "guid:" + guid, else
// "episode-" + id.
QString episodeRankingKey(const std::optional<Episode>& episode, qint64 episodeId);

// The word of encouragement for an average, or for none yet.
QString encouragementFor(std::optional<double> average);

// An average as shown: one decimal and " / 100".
QString averageScoreText(double average);

} // namespace kestrune
