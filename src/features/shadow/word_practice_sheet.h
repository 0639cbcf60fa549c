#pragma once

#include "core/platform/platform.h"
#include "features/shadow/word_practice_state.h"
#include "features/shadow/word_sheet_style.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QTimer;

namespace kestrune {

struct AppTheme;
class BackendClient;
class LabeledCircleAction;
class MaterialButton;
class PracticeCompactControls;
class RecordingWaveform;

// Says one word again and scores it alone. Recording starts by itself once the sheet is shown;
// the take is scored with the word as the reference text, and can be replayed along with an
// earlier take or the word cut from the sentence recording. Standalone it is a bottom sheet that
// closes with a WordPracticeResult or nothing; embedded it reports through its signals.
class WordPracticeSheet : public QWidget {
    Q_OBJECT
public:
    WordPracticeSheet(Platform platform, BackendClient& backend, WordPracticeInputs inputs, const AppTheme& theme,
                      QWidget* parent = nullptr);
    ~WordPracticeSheet() override;

    // Opens the standalone form over host's window and waits for the take it closes with.
    static QCoro::Task<std::optional<WordPracticeResult>> present(QWidget* host, Platform platform, BackendClient& backend,
                                                                  WordPracticeInputs inputs, const AppTheme& theme);

    static constexpr std::chrono::milliseconds defaultScoreLimit{90000};
    // How long past its own length a replay may go before the sheet stops waiting for its end.
    static constexpr int replayGraceMs = 2000;
    // The speech engine's pace for a single word: a little slower than its normal 0.5.
    static constexpr double spokenWordRate = 0.45;
    // Tests shorten the scoring limit.
    void setScoreLimit(std::chrono::milliseconds limit) { _scoreLimit = limit; }

    bool isRecording() const { return _state.recording; }
    bool isScoring() const { return _state.scoring; }
    bool isPlaying() const { return _state.playing; }
    bool isScored() const { return _state.isScored(); }
    const std::optional<QString>& takePath() const { return _state.takePath; }
    const std::optional<WordAssessment>& takeWord() const { return _state.takeWord; }
    const WordAssessment& shownWord() const { return shownPracticeWord(_state, _inputs); }

signals:
    void scored(const kestrune::WordPracticeResult& result);
    void exitRequested();
    void recordingStarted();

protected:
    void showEvent(QShowEvent*) override;

private:
    void _buildTakeArea(QWidget* page);
    void _buildScoredArea(QWidget* page);
    // Shows what the state derives to.
    void _refresh();
    void _showPhonemes(const QList<PhonemeAssessment>& phonemes);
    void _dropPositionSubscription();
    void _notice(const QString& text);
    void _onPlayerState(PlayerState state);
    void _endReplay(const QString& why);

    QCoro::Task<void> _startRecord();
    QCoro::Task<void> _stopAndScore();
    QCoro::Task<void> _playUserTake();
    // Says the word with the speech engine; a notice when the engine cannot speak.
    void _speakWord();
    void _close();
    // What closing the sheet now hands back: the scored take, or nothing.
    std::optional<QVariant> _closingValue() const;

    const AppTheme& _theme;
    const WordPracticeStyle _style;
    Platform _platform;
    BackendClient& _backend;
    WordPracticeInputs _inputs;
    std::chrono::milliseconds _scoreLimit = defaultScoreLimit;
    WordPracticeState _state;

    // Shared so a wait that outlives the sheet still holds what it works on.
    std::shared_ptr<AudioPlayer> _player;
    std::shared_ptr<AudioRecorder> _recorder;
    std::unique_ptr<SpeechEngine> _speech; // made on first use
    QTimer* _replayWatch = nullptr;
    std::optional<QMetaObject::Connection> _positionSubscription;

    QWidget* _takePage = nullptr;
    QWidget* _scoredPage = nullptr;
    QLabel* _accuracyLine = nullptr;
    QLabel* _recordingHint = nullptr;
    RecordingWaveform* _waveform = nullptr;
    LabeledCircleAction* _finish = nullptr;
    QWidget* _scoringBox = nullptr;
    MaterialButton* _play = nullptr;
    MaterialButton* _hearWord = nullptr;
    MaterialButton* _recordButton = nullptr;
    MaterialButton* _hearAgain = nullptr;
    MaterialButton* _closeButton = nullptr;
    QWidget* _phonemeHost = nullptr;
    PracticeCompactControls* _compact = nullptr;
    MaterialButton* _donePractice = nullptr;
    MaterialButton* _closePractice = nullptr;
};

} // namespace kestrune
