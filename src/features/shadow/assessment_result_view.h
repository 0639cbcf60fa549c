#pragma once

#include "data/api/backend_records.h"
#include "features/shadow/result_word_board.h"

#include <QMap>
#include <QString>

#include <optional>

namespace kestrune {

// What the result screen knows beside the attempt it was opened with.
struct AssessmentResultState {
    AssessResult current;                 // the attempt, with the words practised since
    QMap<int, QString> wordTakes;         // word index -> its practised take
    std::optional<qint64> segmentCount;
    std::optional<qint64> recordingLength;
    std::optional<QString> videoId;
    int hostStartMs = 0;
    int hostEndMs = 0;
    std::optional<QString> referenceText;
    bool navigating = false;
    bool hostRemoved = false;
    bool userPlaying = false;
    bool hostPlaying = false;
    bool hostReady = false;
    bool sheetOpen = false; // the host's native view stays hidden under a word sheet
    bool comparing = false; // the speaker, then the take
};

// Everything the result screen shows, worked out from its state.
struct AssessmentResultView {
    bool showsPlayer = false;
    QString playerIdentity;
    ResultWordBoardContent words;
    bool userVoiceEnabled = false;
    bool hostVoiceAvailable = false;
    bool userPlaying = false;
    bool hostPlaying = false;
    bool hasPrevious = false;
    bool hasNext = false;
    bool navBusy = false;
    bool nextIsSummary = false;
    QString nextLabel;
    // The speaker, then the take (B); the keys act while nothing else holds the screen.
    bool canCompare = false;
    bool comparing = false;
    bool keysLive = false;
    QString position; // "Segment 3 of 12"
};

// "yt-score-<video>-<start>-<end>-108.0-<segment index>".
QString resultPlayerIdentity(const QString& videoId, int startMs, int endMs, qint64 segmentIndex);
inline constexpr double resultPlayerHeight = 108;

// recordingOnDisk: the kept recording of the segment is there to play.
AssessmentResultView deriveAssessmentResultView(const AssessmentResultState& state, qint64 segmentIndex,
                                                bool recordingOnDisk);

} // namespace kestrune
