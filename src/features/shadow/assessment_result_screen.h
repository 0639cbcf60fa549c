#pragma once

#include "data/api/backend_records.h"
#include "features/shadow/assessment_result_view.h"
#include "features/shadow/assessment_route_args.h"
#include "features/shadow/word_practice_sheet.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class TestResultScreen;

class QLabel;

namespace kestrune {

class AudioPlayer;
class PracticePlayerSlot;
class ResultScoreHeader;
class ResultWordBoard;
class ScreenServices;
class ScreenKeys;
class SegmentNavActionRow;
class SpeakerStudio;
class StudioControlRow;
class TopAppBar;
class VoiceControlRow;
class WordClipPrefetch;

// The attempt a result screen shows, fixed for the screen's life.
struct AssessmentResultInputs {
    qint64 episodeId = 0;
    qint64 segmentIndex = 0;
    AssessResult result;
    std::optional<QString> recordingPath; // the kept recording of the segment, when the file exists
};

// One scored attempt at one segment: the sentence scores, the sentence, a coloured chip per word
// and what the recogniser heard; the host's segment in a small player and the learner's own
// recording; a word's dictionary sheet on a tap and its practice sheet on a long press; and the
// ways to record again and to move on; the speaker and the take back to back. A thin frame: the
// score header, the player slot, the word board and the control rows are its parts; the frame
// joins them and runs the flows. While it is shown with a recording, every word's clip is cut in
// the background so a replay starts at once. Keys: Space plays the speaker, R records again, B the
// speaker then the take, Left and Right move, Escape goes back to the list, ? lists them.
class AssessmentResultScreen : public QWidget {
    Q_OBJECT
public:
    AssessmentResultScreen(ScreenServices& services, AssessmentResultInputs inputs, QWidget* parent = nullptr);
    ~AssessmentResultScreen() override;

    const AssessResult& currentResult() const { return _state.current; }
    const QMap<int, QString>& wordTakes() const { return _state.wordTakes; }
    bool isNavigating() const { return _state.navigating; }
    bool isHostReady() const { return _state.hostReady; }
    bool isUserPlaying() const { return _state.userPlaying; }
    bool isHostPlaying() const { return _state.hostPlaying; }
    std::optional<qint64> segmentCount() const { return _state.segmentCount; }
    std::optional<qint64> recordingLength() const { return _state.recordingLength; }
    bool isPrefetching() const;
    SpeakerStudio* studio() const { return _studio; }

    // The attempt with the word at index replaced by a practised one: pronunciation and accuracy
    // become the mean accuracy of the words (0 without words); fluency and the recognised text stay.
    static AssessResult withPractisedWord(const AssessResult& result, int index, const WordAssessment& practised);

    static QString playerIdentity(const QString& videoId, int startMs, int endMs, qint64 segmentIndex)
    {
        return resultPlayerIdentity(videoId, startMs, endMs, segmentIndex);
    }
    static constexpr qreal playerHeight = resultPlayerHeight;
    static constexpr int loadingNoticeMs = 2000;

private:
    // Reaches states the controls do not offer: the host action before the player is ready, a
    // second tap while leaving.
    friend class ::TestResultScreen;

    enum class Sheet { Dictionary, Practice };
    void _buildFrame();
    void _refresh();
    void _showNotice(const QString& text, int durationMs);
    bool _handleKey(int key);
    QCoro::Task<void> _showKeys();

    // The operations behind the controls.
    QCoro::Task<void> _playWholeSentence();
    QCoro::Task<void> _playHostSegment();
    QCoro::Task<void> _stopVoices();
    QCoro::Task<void> _playSpeakerThenMe();
    QCoro::Task<void> _reRecordSentence();
    QCoro::Task<void> _goToSegment(qint64 target);
    QCoro::Task<void> _goToSummary();
    QCoro::Task<void> _openWordDictionary(int index);
    QCoro::Task<void> _openWordPractice(int index);

    // Loading.
    QCoro::Task<void> _loadSegmentCount();
    QCoro::Task<void> _loadRecordingDuration();
    QCoro::Task<void> _loadHostWordTimings();
    void _startPrefetch();

    // Player callbacks.
    void _onHostPlayerReady();
    void _onHostPlayingChanged(bool playing);

    // Leaving: stops the voices and tears the player down. False when the screen went meanwhile.
    QCoro::Task<bool> _removeHost();
    // Takes the player off the screen and pauses so the next screen's player can be made;
    // false when the screen went meanwhile or the player could not be removed.
    QCoro::Task<bool> _leave();
    void _goToSegmentList();

    // Word sheets.
    QCoro::Task<void> _openWordSheet(int index, Sheet sheet);
    QCoro::Task<void> _applyWordPracticeResult(int index, WordPracticeResult practice);

    ScreenServices& _services;
    AssessmentResultInputs _inputs;

    AssessmentResultState _state;
    std::shared_ptr<AudioPlayer> _audio; // shared: a playback under way holds it past the screen
    std::unique_ptr<WordClipPrefetch> _prefetch;
    SpeakerStudio* _studio = nullptr;
    ScreenKeys* _keys;

    TopAppBar* _bar;
    QLabel* _position;
    ResultScoreHeader* _header;
    PracticePlayerSlot* _player;
    ResultWordBoard* _words;
    VoiceControlRow* _voices;
    StudioControlRow* _studioRow;
    SegmentNavActionRow* _nav;
};

} // namespace kestrune
