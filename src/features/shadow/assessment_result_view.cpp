#include "features/shadow/assessment_result_view.h"
#include "features/shadow/segment_practice_view.h"

namespace kestrune {

QString resultPlayerIdentity(const QString& videoId, int startMs, int endMs, qint64 segmentIndex)
{
    return QStringLiteral("yt-score-%1-%2-%3-%4-%5")
        .arg(videoId)
        .arg(startMs)
        .arg(endMs)
        .arg(resultPlayerHeight, 0, 'f', 1)
        .arg(segmentIndex);
}

AssessmentResultView deriveAssessmentResultView(const AssessmentResultState& state, qint64 segmentIndex,
                                                bool recordingOnDisk)
{
    AssessmentResultView view;
    view.position = segmentPositionText(segmentIndex, state.segmentCount);
    view.showsPlayer = state.videoId && !state.hostRemoved;
    if (view.showsPlayer)
        view.playerIdentity = resultPlayerIdentity(*state.videoId, state.hostStartMs, state.hostEndMs, segmentIndex);

    view.words.referenceText = state.referenceText;
    view.words.result = state.current;
    for (auto it = state.wordTakes.cbegin(); it != state.wordTakes.cend(); ++it)
        view.words.practised.insert(it.key());

    view.userVoiceEnabled = recordingOnDisk;
    view.hostVoiceAvailable = state.videoId && state.hostReady;
    view.userPlaying = state.userPlaying;
    view.hostPlaying = state.hostPlaying;

    view.nextIsSummary = state.segmentCount && segmentIndex >= *state.segmentCount - 1;
    view.hasPrevious = segmentIndex > 0 && !state.navigating;
    view.hasNext = !state.navigating;
    view.navBusy = state.navigating;
    view.nextLabel = view.nextIsSummary ? QStringLiteral("Summary") : QStringLiteral("Next");

    view.keysLive = !state.navigating && !state.sheetOpen;
    view.comparing = state.comparing;
    view.canCompare = view.keysLive && recordingOnDisk && view.showsPlayer && state.hostReady;
    return view;
}

} // namespace kestrune
