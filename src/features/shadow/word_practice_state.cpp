/*
 * Derives what the practice shows from its state and inputs, changing neither, so equal arguments
 * give an equal view and the whole screen can be recomputed after any state change.
 */
#include "features/shadow/word_practice_state.h"

#include "ui/practice/score_views.h"

#include <cmath>

namespace kestrune {

// The result refers into one of the arguments, so both must outlive it, and resetting or replacing
// takeWord ends a reference taken from it.
const WordAssessment& shownPracticeWord(const WordPracticeState& state, const WordPracticeInputs& inputs)
{
    return state.takeWord ? *state.takeWord : inputs.word;
}

WordPracticeView wordPracticeView(const WordPracticeState& state, const WordPracticeInputs& inputs)
{
    const bool busy = state.recording || state.scoring;
    const bool idle = !busy;
    WordPracticeView view;
    // Recording again returns to the take page at once, since isScored is false while a take is
    // recorded or scored.
    view.page = state.isScored() ? WordPracticeView::Page::Scored : WordPracticeView::Page::Take;
    // Only the presence of a path counts here; whether its file exists is not checked.
    view.canPlay = idle && (state.takePath || inputs.earlierTakePath || inputs.recordingPath);
    const double accuracy = shownPracticeWord(state, inputs).accuracy;

    view.accuracyLine = QStringLiteral("Accuracy ") + wholeScoreText(accuracy);
    view.recordingHint = state.recording;
    view.levelActive = state.recording;
    view.finishVisible = state.recording;
    view.finishEnabled = !state.scoring;
    // Recording wins if both flags are set, so the scoring box and the finish control never show
    // together.
    view.scoringVisible = !state.recording && state.scoring;
    view.playVisible = idle;
    view.playText = state.playing ? QStringLiteral("Playing…") : QStringLiteral("Play my pronunciation");
    view.playIcon = state.playing ? QStringLiteral("volume_up") : QStringLiteral("hearing");
    view.listenVisible = inputs.listenFirst && idle;
    view.recordEnabled = !state.playing;
    view.closeVisible = !inputs.embedded && !state.recording;
    view.closeEnabled = !state.scoring;

    view.replayIcon = state.playing ? QStringLiteral("volume_up") : QStringLiteral("equalizer");
    view.replayEnabled = view.canPlay && !state.playing;
    view.recordAgainEnabled = !state.scoring;
    // The disc has room for digits only: a missing number reads 0.
    view.takeAccuracy = std::isfinite(accuracy) ? QString::number(std::lround(accuracy)) : QStringLiteral("0");
    view.doneVisible = !inputs.embedded;
    view.closePracticeVisible = inputs.embedded;
    return view;
}

} // namespace kestrune
