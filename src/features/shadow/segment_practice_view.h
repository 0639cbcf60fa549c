#pragma once

#include "data/user/studio_settings.h"
#include "features/shadow/practice_control_row.h"
#include "features/shadow/studio_control_row.h"

#include <QString>

#include <optional>

namespace kestrune {

// Which segment the practice screen shows, and whether it starts recording by itself.
struct SegmentPracticeInputs {
    qint64 episodeId = 0;
    qint64 segmentIndex = 0;
    bool autoRecord = false;
};

// What the practice screen knows about its segment; a new segment starts from `= {}`.
struct SegmentPracticeState {
    bool loading = true;
    std::optional<QString> error;
    std::optional<QString> videoId;
    int startMs = 0;
    int endMs = 0;
    std::optional<QString> referenceText;
    std::optional<qint64> segmentCount;
    bool playerReady = false;
    bool hostPlaying = false;
    bool previousHasScore = false;
    bool currentHasScore = false;
    bool hasKeptTake = false;   // the segment's latest take is on disk
    bool rateSupported = false; // the player's page can change its speed
    bool autoRecordPending = false;
    bool navigating = false; // a route change is under way: keys and controls wait
};

// The studio as the screen holds it: the learner's choices outlive a segment, the run does not.
struct PracticeStudio {
    StudioSettings settings;
    bool along = false;
    bool speakerRunning = false; // the speaker plays, or pauses between the plays of a loop
    bool comparing = false;      // the speaker, then the take
};

// Where the take is, as the screen shows it.
struct PracticeTakeStatus {
    bool recording = false;
    bool assessing = false;
    bool hasTake = false;
    std::optional<QString> failure; // a kept take's scoring failed: what the learner reads
    bool canScoreAgain = false;      // ... and it may be sent again
};

enum class SegmentPracticePage { Loading, Failed, Practice };

// Everything the practice screen shows, worked out from its state alone.
struct SegmentPracticeView {
    SegmentPracticePage page = SegmentPracticePage::Loading;
    QString title;
    QString errorText;
    bool scoreVisible = false;
    bool scoreEnabled = false;
    QString scoreTip;
    bool showsPlayer = false; // else the player slot is cleared
    QString sentence;
    bool sentenceVisible = false;
    QString position; // "Segment 3 of 12" once the count is known
    QString failureText; // why the kept take has no score; empty for none
    bool waveformVisible = false;
    PracticeControlInputs controls;
    bool hasPrevious = false;
    bool hasNext = false;
    bool navBusy = false;
    QString nextLabel;
    QString nextTip;
    bool keysLive = false; // Space, R, Enter and the arrows act
    bool canRecord = false;
    StudioControlInputs studio;
    // What S, L, A and B may do now.
    bool canCycleRate = false;
    bool canChangeLoop = false;
    bool canToggleAlong = false;
    bool canCompare = false;
    // What Escape does: discard the take that records or failed, else leave for the list.
    bool escapeDiscards = false;
};

extern const QString practiceListenOnlyLine;

bool isListenOnly(const SegmentPracticeState& state);
// "Segment 3 of 12" for the segment at index; empty until the count is known.
QString segmentPositionText(qint64 index, std::optional<qint64> count);
bool isLastSegment(const SegmentPracticeState& state, const SegmentPracticeInputs& inputs);

SegmentPracticeView deriveSegmentPracticeView(const SegmentPracticeState& state, const SegmentPracticeInputs& inputs,
                                              const PracticeTakeStatus& take, const PracticeStudio& studio = {});

} // namespace kestrune
