#include "features/shadow/segment_practice_view.h"

#include "core/util/reference_text_sanitize.h"

namespace kestrune {

const QString practiceListenOnlyLine = QStringLiteral("No spoken line in this part — listen, then continue.");

bool isListenOnly(const SegmentPracticeState& state)
{
    return isListenOnlyReferenceText(state.referenceText);
}

QString segmentPositionText(qint64 index, std::optional<qint64> count)
{
    if (!count || *count <= 0)
        return {};
    return QStringLiteral("Segment %1 of %2").arg(index + 1).arg(*count);
}

bool isLastSegment(const SegmentPracticeState& state, const SegmentPracticeInputs& inputs)
{
    // Indexes start at zero: with a count of 5, index 4 gives 4 >= 4 and is the last. An unknown
    // count makes no segment the last.
    return state.segmentCount && inputs.segmentIndex >= *state.segmentCount - 1;
}

SegmentPracticeView deriveSegmentPracticeView(const SegmentPracticeState& state, const SegmentPracticeInputs& inputs,
                                              const PracticeTakeStatus& take, const PracticeStudio& studio)
{
    SegmentPracticeView view;
    const bool ready = !state.loading && !state.error;
    const bool onlyListen = ready && isListenOnly(state);
    const bool busy = take.recording || take.assessing;

    view.page = state.loading ? SegmentPracticePage::Loading
        : state.error         ? SegmentPracticePage::Failed
                              : SegmentPracticePage::Practice;
    view.errorText = state.error.value_or(QString());
    view.title = !ready ? QStringLiteral("Practice")
        : onlyListen    ? QStringLiteral("Listen")
                        : QStringLiteral("Shadow this segment");

    view.scoreTip = state.currentHasScore ? QStringLiteral("View your score") : QStringLiteral("View previous score");
    view.scoreVisible = ready && !onlyListen && (state.previousHasScore || state.currentHasScore);
    view.scoreEnabled = !busy;

    view.showsPlayer = state.videoId.has_value();
    if (onlyListen) {
        view.sentence = practiceListenOnlyLine;
        view.sentenceVisible = true;
    } else {
        view.sentence = state.referenceText.value_or(QString());
        view.sentenceVisible = state.referenceText.has_value();
    }
    view.waveformVisible = take.recording && !onlyListen;
    view.position = segmentPositionText(inputs.segmentIndex, state.segmentCount);
    view.failureText = take.recording || take.assessing ? QString() : take.failure.value_or(QString());

    view.controls.playerReady = state.playerReady;
    // A loop between its plays, and the speaker-then-me run, stop with Play too.
    view.controls.hostPlaying = state.hostPlaying || studio.speakerRunning || studio.comparing;
    view.controls.recording = take.recording;
    view.controls.assessing = take.assessing;
    view.controls.hasTake = take.hasTake;
    view.controls.canScoreAgain = take.canScoreAgain && !take.recording && !take.assessing;
    view.controls.listenOnly = onlyListen;

    const bool last = isLastSegment(state, inputs);
    view.hasPrevious = inputs.segmentIndex >= 1;
    view.hasNext = state.segmentCount.has_value();
    view.navBusy = busy;
    view.nextLabel = last ? QStringLiteral("Summary") : QStringLiteral("Next");
    view.nextTip = last ? QStringLiteral("Summary (Right)") : QStringLiteral("Next segment (Right)");

    view.keysLive = view.page == SegmentPracticePage::Practice && !state.navigating;
    view.canRecord = ready && !onlyListen && !busy;

    const bool choices = view.keysLive && !busy;
    // Until the page is ready its speed is unknown: the choice is kept and applied then.
    const bool rateAvailable = !state.playerReady || state.rateSupported;
    view.canCycleRate = choices && rateAvailable;
    view.canChangeLoop = choices;
    view.canToggleAlong = choices && !onlyListen;
    view.canCompare = view.keysLive && ready && !onlyListen && !busy && state.playerReady && state.hasKeptTake;
    view.studio.rate = studio.settings.rate;
    view.studio.rateAvailable = rateAvailable;
    view.studio.loop = studio.settings.loop;
    view.studio.along = studio.along && !onlyListen;
    view.studio.alongAvailable = !onlyListen;
    view.studio.compareEnabled = view.canCompare;
    view.studio.comparing = studio.comparing;
    view.studio.choicesEnabled = !busy && !state.navigating;
    view.escapeDiscards = view.keysLive && (take.recording || (!take.assessing && take.failure.has_value()));
    return view;
}

} // namespace kestrune
