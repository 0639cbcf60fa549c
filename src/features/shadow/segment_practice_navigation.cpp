// The practice screen's actions: playing the host's segment, starting a take, and the ways
// off the screen, each of which hands the embedded player over before the next screen makes its own.
#include "features/shadow/segment_practice_screen.h"
#include "features/routes.h"

#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/recording_paths.h"
#include "data/repositories/podcast_repository.h"
#include "features/screen_services.h"
#include "features/shadow/practice_player_slot.h"
#include "features/shadow/practice_take.h"
#include "features/shadow/speaker_studio.h"
#include "ui/notice_host.h"
#include "ui/router/router.h"

namespace kestrune {

namespace {

// A result together with the segment it belongs to, which may be the one before the segment asked
// for.
struct FoundResult {
    qint64 index = 0;
    AssessResult result;
};

// The latest result of this segment, else of the one before it.
QCoro::Task<std::optional<FoundResult>> latestOfThisOrPrevious(PodcastRepository* repo, qint64 episodeId, qint64 index)
{
    std::optional<FoundResult> found;
    auto current = co_await repo->getLatestAttemptResult(episodeId, index);
    if (current) {
        found.emplace();
        found->index = index;
        found->result = *current;
        co_return found;
    }
    // Segment 0 has nothing before it, so the answer stays empty. For index 4 the lookups are 4
    // and then 3, and no further back.
    if (index < 1)
        co_return found;
    auto previous = co_await repo->getLatestAttemptResult(episodeId, index - 1);
    if (previous) {
        found.emplace();
        found->index = index - 1;
        found->result = *previous;
    }
    co_return found;
}

} // namespace

QCoro::Task<void> SegmentPracticeScreen::_toggleSegmentPlayback()
{
    QPointer<YoutubeSegmentPlayerState> player(_player->player());
    if (!player)
        co_return;
    if (_state.hostPlaying || _studio->isRunning()) {
        ++_alongRun; // a stopped speaker does not end an Along take by itself
        co_await _stopSegmentPlayback();
        co_return;
    }
    QPointer<SegmentPracticeScreen> self(this);
    // The whole loop runs here; the player's own reports keep the screen up to date meanwhile.
    auto played = co_await settle(_studio->playSpeaker(_studioSettings.loop));
    if (self && !played.ok())
        _showNotice(QStringLiteral("Play failed: ") + describeHttpError(played.failure), NoticeHost::defaultDurationMs);
}

QCoro::Task<void> SegmentPracticeScreen::_stopSegmentPlayback()
{
    QPointer<SegmentPracticeScreen> self(this);
    // Stops the speaker, a loop between its plays and a speaker-then-me run alike.
    co_await _studio->stop();
    if (!self)
        co_return;
    _state.hostPlaying = false;
    _refresh();
}

QCoro::Task<void> SegmentPracticeScreen::_stopHostBeforeTake()
{
    if (_state.hostPlaying || _studio->isRunning())
        co_await _stopSegmentPlayback();
}

QCoro::Task<void> SegmentPracticeScreen::_startRecord()
{
    if (isListenOnly(_state))
        co_return;
    if (_along) {
        co_await _recordAlong();
        co_return;
    }
    ++_alongRun; // a take that is not Along ends none by itself
    co_await _take->start();
}

// args is a copy because the coroutine runs on after the signal that passed it by reference has
// returned.
QCoro::Task<void> SegmentPracticeScreen::_openScoredResult(AssessmentRouteArgs args)
{
    QPointer<SegmentPracticeScreen> self(this);
    Router* router = &_services.router();
    const QString location = routes::result(_inputs.episodeId, _inputs.segmentIndex);
    // The scores go on screen at once. The result's player is created after this one is
    // disposed whatever the order here (web views are made and disposed one at a time), so the
    // disposal runs on while the result screen is built.
    auto detaching = _detachYoutubeForScoreRoute();
    auto pushed = co_await settle(router->push(location, QVariant::fromValue(args)));
    // The disposal has to be finished before the player is brought back below, or it could clear
    // the video id that was just set again.
    co_await std::move(detaching);
    if (!self)
        co_return;
    co_await _reattachYoutubeAfterScoreRoute();
    if (!self)
        co_return;
    if (!pushed.ok()) {
        _take->failAssessment(pushed.failure);
        co_return;
    }
    // This segment has a score now.
    co_await _loadScoreAvailability();
}

QCoro::Task<void> SegmentPracticeScreen::_goToScorePage()
{
    // Leaving is refused while a take records or is being scored, unlike the moves to another
    // segment, which end the take themselves.
    if (_busy() || _state.navigating)
        co_return;
    QPointer<SegmentPracticeScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    Router* router = &_services.router();
    const auto paths = _services.platform().paths;
    const SegmentPracticeInputs inputs = _inputs;
    auto found = co_await latestOfThisOrPrevious(repo, inputs.episodeId, inputs.segmentIndex);
    if (!self || !found)
        co_return;
    AssessmentRouteArgs args;
    args.result = std::make_shared<const AssessResult>(found->result);
    // The index found, not the screen's own, picks both the recording and the route. With segment
    // 5 unscored and 4 scored, the result of 4 opens with the recording of 4.
    args.recordingPath = existingSegmentRecordingPath(*paths, inputs.episodeId, int(found->index));
    _state.navigating = true;
    co_await _detachYoutubeForScoreRoute();
    if (!self)
        co_return;
    auto pushed = co_await settle(router->push(routes::result(inputs.episodeId, found->index), QVariant::fromValue(args)));
    if (!self)
        co_return;
    _state.navigating = false;
    co_await _reattachYoutubeAfterScoreRoute();
    if (!self)
        co_return;
    // Thrown only after navigating is cleared and the player has been asked back, so the screen
    // can be used again after a failed push.
    if (!pushed.ok())
        std::rethrow_exception(pushed.failure);
    co_await _loadScoreAvailability();
}

// The shared first half of leaving for another segment, the summary or the list: it ends a running
// take, then gives up the player. False means the screen is gone and its members must not be
// touched. On true, navigating stays set, which blocks a second move; _openNeighbour clears it if
// the screen remains.
QCoro::Task<bool> SegmentPracticeScreen::_prepareToLeave()
{
    QPointer<SegmentPracticeScreen> self(this);
    _state.navigating = true;
    co_await _take->stopIfActive();
    if (!self)
        co_return false;
    co_await _detachYoutubeForScoreRoute();
    if (!self)
        co_return false;
    co_return true;
}

QCoro::Task<void> SegmentPracticeScreen::_openNeighbour(qint64 episodeId, qint64 segmentIndex)
{
    QPointer<SegmentPracticeScreen> self(this);
    auto opened = co_await settle(_services.openSegment(QPointer<QWidget>(this), episodeId, segmentIndex));
    if (!self)
        co_return;
    // Still here: the segment could not be opened. Bring the player back and report it.
    _state.navigating = false;
    co_await _reattachYoutubeAfterScoreRoute();
    if (!opened.ok())
        std::rethrow_exception(opened.failure);
}

QCoro::Task<void> SegmentPracticeScreen::_goToPreviousSegment()
{
    if (_inputs.segmentIndex <= 0 || _state.navigating)
        co_return;
    QPointer<SegmentPracticeScreen> self(this);
    const SegmentPracticeInputs inputs = _inputs;
    const bool leaving = co_await _prepareToLeave();
    if (!self || !leaving)
        co_return;
    co_await _openNeighbour(inputs.episodeId, inputs.segmentIndex - 1);
}

QCoro::Task<void> SegmentPracticeScreen::_goToNextSegment()
{
    // Until the count has been read, it is unknown whether a next segment exists, so the request
    // is dropped.
    if (!_state.segmentCount || _state.navigating)
        co_return;
    QPointer<SegmentPracticeScreen> self(this);
    const SegmentPracticeInputs inputs = _inputs;
    const qint64 count = *_state.segmentCount;
    Router* router = &_services.router();
    const bool leaving = co_await _prepareToLeave();
    if (!self || !leaving)
        co_return;
    // Indexes start at 0: with 10 segments, index 9 goes to the summary and index 8 opens segment
    // 9.
    if (inputs.segmentIndex >= count - 1) {
        router->go(routes::summary(inputs.episodeId));
        co_return;
    }
    co_await _openNeighbour(inputs.episodeId, inputs.segmentIndex + 1);
}

QCoro::Task<void> SegmentPracticeScreen::_goToSegmentsList()
{
    if (_state.navigating)
        co_return;
    QPointer<SegmentPracticeScreen> self(this);
    const qint64 episodeId = _inputs.episodeId;
    Router* router = &_services.router();
    const bool leaving = co_await _prepareToLeave();
    if (!self || !leaving)
        co_return;
    router->go(routes::episode(episodeId));
}

QCoro::Task<void> SegmentPracticeScreen::_detachYoutubeForScoreRoute()
{
    QPointer<SegmentPracticeScreen> self(this);
    ++_alongRun;
    // No wait before the detach: the next screen's player must queue behind this one's disposal.
    _studio->cancel();
    co_await _player->detach();
    if (!self)
        co_return;
    _state.videoId.reset();
    _state.playerReady = false;
    _state.hostPlaying = false;
    _refresh();
    co_await PracticePlayerSlot::waitForHandOver();
}

// Only sets the video id again; _refresh then passes it to the slot with the times kept in _state.
// If the episode cannot be read or yields no video id, the screen stays without a player and no
// error is reported.
QCoro::Task<void> SegmentPracticeScreen::_reattachYoutubeAfterScoreRoute()
{
    QPointer<SegmentPracticeScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    auto episode = co_await settle(repo->getEpisode(_inputs.episodeId));
    if (!self || !episode.ok() || !*episode.value)
        co_return;
    const auto videoId = PodcastRepository::youtubeVideoIdForEpisode(**episode.value);
    if (!videoId)
        co_return;
    _state.videoId = videoId;
    _state.playerReady = false;
    _refresh();
}

} // namespace kestrune
