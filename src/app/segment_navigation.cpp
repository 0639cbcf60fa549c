/*
 * Chooses between a segment's result screen and its practice screen. The coroutine loads the
 * segment, then its latest attempt unless it is listen-only, and ends in a single router call.
 * After each database wait it checks the calling widget and stops if that has gone.
 */
#include "app/segment_navigation.h"
#include "features/routes.h"

#include "app/app_container.h"
#include "features/shadow/assessment_route_args.h"
#include "ui/router/router.h"
#include "core/util/recording_paths.h"
#include "core/util/reference_text_sanitize.h"
#include "data/repositories/podcast_repository.h"

namespace kestrune {

QCoro::Task<void> openEpisodeSegment(QPointer<QWidget> context, AppContainer& container, qint64 episodeId,
                                     qint64 segmentIndex)
{
    // What later steps need from the container is fetched before the first wait; after it only
    // these locals are used.
    PodcastRepository* repo = &container.repository();
    Router* router = &container.router();
    const auto paths = container.platform().paths;
    const QString practice = routes::practice(episodeId, segmentIndex);

    auto segment = co_await repo->getSegmentByEpisodeAndIndex(episodeId, segmentIndex);
    if (!context)
        co_return;
    // A listen-only segment is never opened on a result.
    const bool listenOnly = segment && isListenOnlySegment(segment->referenceText, segment->wordTimingsJson);
    // A segment that was not found counts as not listen-only, so its attempts are still looked up.
    if (!listenOnly) {
        auto latest = co_await repo->getLatestAttemptResult(episodeId, segmentIndex);
        if (!context)
            co_return;
        if (latest) {
            const auto recording = existingSegmentRecordingPath(*paths, episodeId, int(segmentIndex));
            AssessmentRouteArgs args;
            args.result = std::make_shared<const AssessResult>(*latest);
            args.recordingPath = recording;
            router->go(routes::result(episodeId, segmentIndex), QVariant::fromValue(args));
            co_return;
        }
    }
    router->go(practice);
}

} // namespace kestrune
