#pragma once

#include "features/shadow/assessment_route_args.h"
#include "features/shadow/segment_practice_view.h"
#include "ui/page_stack.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;

namespace kestrune {

class AudioPlayer;
class ErrorPage;
class IconButton;
class PracticeControlRow;
class PracticePlayerSlot;
class PracticeTake;
class RecordingWaveform;
class ScreenKeys;
class ScreenServices;
class SegmentNavActionRow;
class SpeakerStudio;
class StudioControlRow;
class TopAppBar;

// Shadowing one segment: the host's segment in the embedded player above the sentence, a take
// recorded and scored, and the way to the result, the neighbouring segments, the list and the
// summary. A thin frame: the player slot, the control row, the navigation row and the take
// flow own their parts; the frame joins them and runs the route changes. The studio row under the
// player slows the speaker down, loops it, records along with it and plays it back to back with
// the latest take. Keys: Space plays, R records, Enter finishes, Left and Right move, Escape goes
// back to the list, S the speed, L the loop, A Along, B speaker-then-me, ? the list of keys.
class SegmentPracticeScreen : public QWidget {
    Q_OBJECT
public:
    using Page = SegmentPracticePage;

    SegmentPracticeScreen(ScreenServices& services, SegmentPracticeInputs inputs, QWidget* parent = nullptr);
    ~SegmentPracticeScreen() override;

    // The same screen given another segment or a fresh auto-record value.
    void setInputs(SegmentPracticeInputs inputs);

    Page page() const;
    PracticeTake* take() const { return _take; }
    SpeakerStudio* studio() const { return _studio; }
    const StudioSettings& studioSettings() const { return _studioSettings; }
    bool isAlong() const { return _along; }

    // Along: the take ends by itself this long after the speaker's segment.
    static constexpr std::chrono::milliseconds alongTail{1500};
    static const QString alongHintText;
    static const QString takeDiscardedText;

    static inline const QString& listenOnlyLine = practiceListenOnlyLine;
    static constexpr int sentencePixelSize = 22;
    static constexpr int waveformHeight = 56;

private:
    // Studio (segment_practice_studio.cpp).
    PracticeStudio _studioView() const;
    QCoro::Task<void> _loadStudioSettings();
    void _saveStudioSettings();
    void _chooseRate(double rate);
    void _chooseLoop(LoopMode loop);
    void _setAlong(bool on);
    QCoro::Task<void> _recordAlong();
    QCoro::Task<void> _finishTake();
    // Escape while a take records or waits after a failure: nothing is sent or saved.
    QCoro::Task<void> _discardTake();
    void _onTakeLimit();
    QCoro::Task<void> _playSpeakerThenMe();
    QCoro::Task<void> _showKeys();

    // Frame.
    void _buildFrame();
    QWidget* _buildPracticePage();
    void _refresh();
    PracticeTakeStatus _takeStatus() const;
    bool _busy() const;
    bool _handleKey(int key);
    void _showNotice(const QString& text, int durationMs);

    // Loading.
    QCoro::Task<void> _setup();
    QCoro::Task<void> _loadSegmentCount();
    QCoro::Task<void> _loadScoreAvailability();
    void _startLoading();
    void _requestAutoStartAfterFrame();
    void _scheduleAutoRecordIfNeeded();
    void _focusRecord();

    // Actions.
    QCoro::Task<void> _toggleSegmentPlayback();
    QCoro::Task<void> _stopSegmentPlayback();
    QCoro::Task<void> _startRecord();
    QCoro::Task<void> _stopHostBeforeTake();
    QCoro::Task<void> _openScoredResult(AssessmentRouteArgs args);
    QCoro::Task<void> _goToScorePage();
    // Stops a take and hands the web view over before the next screen.
    // False when the screen went meanwhile.
    QCoro::Task<bool> _prepareToLeave();
    // Opens a neighbouring segment; when that fails, the player comes back and the error goes on.
    QCoro::Task<void> _openNeighbour(qint64 episodeId, qint64 segmentIndex);
    QCoro::Task<void> _goToPreviousSegment();
    QCoro::Task<void> _goToNextSegment();
    QCoro::Task<void> _goToSegmentsList();
    // Takes the player off the screen and waits for its view to go, so the next one can be made.
    QCoro::Task<void> _detachYoutubeForScoreRoute();
    QCoro::Task<void> _reattachYoutubeAfterScoreRoute();
    QCoro::Task<void> _onSegmentChanged();

    ScreenServices& _services;
    SegmentPracticeInputs _inputs;

    SegmentPracticeState _state;
    int _generation = 0; // loads of an earlier segment drop their results

    PracticeTake* _take;
    std::shared_ptr<AudioPlayer> _audio; // plays the take after the speaker
    SpeakerStudio* _studio = nullptr;
    StudioSettings _studioSettings;
    int _studioEdits = 0; // choices made before the stored ones were read win
    bool _along = false;
    int _alongRun = 0; // moves on with every Along take and whatever stops one

    TopAppBar* _bar;
    IconButton* _scoreAction;
    PageStack<Page>* _pages;
    ErrorPage* _failed;
    PracticePlayerSlot* _player;
    QLabel* _sentence;
    QLabel* _position;
    QLabel* _takeFailure;
    RecordingWaveform* _waveform;
    PracticeControlRow* _controls;
    StudioControlRow* _studioRow;
    SegmentNavActionRow* _nav;
    ScreenKeys* _keys;
};

} // namespace kestrune
