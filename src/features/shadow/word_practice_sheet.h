#pragma once

#include "core/platform/platform.h"
#include "data/api/backend_records.h"

#include <QCoroTask>
#include <QMetaType>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;

namespace kestrune {

class BackendClient;
class CircularSpinner;
class LabeledCircleAction;
class MaterialButton;
class RecordingWaveform;
class RoundControl;

// A scored word take: the word as scored alone (offset 0, the take's own length) and its file.
struct WordPracticeResult {
    WordAssessment word;
    QString takePath;
    bool operator==(const WordPracticeResult&) const = default;
};

// What the word practice is about.
struct WordPracticeInputs {
    WordAssessment word;                     // the word as assessed in the sentence
    std::optional<QString> recordingPath;    // the sentence recording
    std::optional<QString> earlierTakePath;  // the latest practice take of this word
    QList<WordAssessment> words;             // the sentence's words, for cutting the word out
    int wordIndex = 0;
    qint64 totalMs = 0;                      // the sentence recording's length; 0 when unknown
    bool embedded = false;                   // inside the dictionary sheet instead of its own sheet
    // The learner hears the word first: the speech engine says it on request, and recording
    // waits for Record instead of starting as the sheet opens.
    bool listenFirst = false;
};

// The compact row of a scored take: replay, record again, and the take's accuracy.
class PracticeCompactControls : public QWidget {
    Q_OBJECT
public:
    explicit PracticeCompactControls(QWidget* parent = nullptr);

    void setInputs(bool canPlay, bool playing, bool scoring, double accuracy);
    RoundControl* playControl() const { return _play; }
    RoundControl* recordControl() const { return _record; }
    QLabel* accuracyBadge() const { return _accuracy; }

signals:
    void playRequested();
    void recordRequested();

private:
    RoundControl* _play;
    RoundControl* _record;
    QLabel* _accuracy;
};

// Says one word again and scores it alone. Recording starts by itself once the sheet is shown;
// the take is scored with the word as the reference text, and can be replayed along with an
// earlier take or the word cut from the sentence recording. Standalone it is a bottom sheet that
// closes with a WordPracticeResult or nothing; embedded it reports through its signals.
class WordPracticeSheet : public QWidget {
    Q_OBJECT
public:
    WordPracticeSheet(Platform platform, BackendClient& backend, WordPracticeInputs inputs, QWidget* parent = nullptr);
    ~WordPracticeSheet() override;

    // Opens the standalone form over host's window and waits for the take it closes with.
    static QCoro::Task<std::optional<WordPracticeResult>> present(QWidget* host, Platform platform, BackendClient& backend,
                                                                  WordPracticeInputs inputs);

    static constexpr std::chrono::milliseconds defaultScoreLimit{90000};
    static constexpr int levelHeight = 88;
    // How long past its own length a replay may go before the sheet stops waiting for its end.
    static constexpr int replayGraceMs = 2000;
    // The speech engine's pace for a single word: a little slower than its normal 0.5.
    static constexpr double spokenWordRate = 0.45;
    // Tests shorten the scoring limit.
    void setScoreLimit(std::chrono::milliseconds limit) { _scoreLimit = limit; }

    bool isRecording() const { return _recording; }
    bool isScoring() const { return _scoring; }
    bool isPlaying() const { return _playing; }
    bool isScored() const;
    const std::optional<QString>& takePath() const { return _takePath; }
    const std::optional<WordAssessment>& takeWord() const { return _takeWord; }
    const WordAssessment& shownWord() const { return _takeWord ? *_takeWord : _inputs.word; }
    bool _canPlay() const;

    QCoro::Task<void> _startRecord();
    QCoro::Task<void> _stopAndScore();
    QCoro::Task<void> _playUserTake();
    // Says the word with the speech engine; a notice when the engine cannot speak.
    void _speakWord();
    void _close();
    // What closing the sheet now hands back: the scored take, or nothing.
    std::optional<QVariant> _closingValue() const;

signals:
    void scored(const kestrune::WordPracticeResult& result);
    void exitRequested();
    void recordingStarted();

protected:
    void showEvent(QShowEvent*) override;

private:
    void buildTakeArea(QWidget* page);
    void buildScoredArea(QWidget* page);
    void refresh();
    void showPhonemes(const QList<PhonemeAssessment>& phonemes);
    void dropPositionSubscription();
    void notice(const QString& text);
    void onPlayerState(PlayerState state);
    void endReplay(const QString& why);

    Platform _platform;
    BackendClient& _backend;
    WordPracticeInputs _inputs;
    std::chrono::milliseconds _scoreLimit = defaultScoreLimit;

    // Shared so a wait that outlives the sheet still holds what it works on.
    std::shared_ptr<AudioPlayer> _player;
    std::shared_ptr<AudioRecorder> _recorder;
    std::unique_ptr<SpeechEngine> _speech; // made on first use
    bool _recording = false;
    bool _scoring = false;
    bool _playing = false;
    bool _playStarted = false; // the output reported playing since the last replay began
    QTimer* _replayWatch = nullptr;
    bool _autoStarted = false;
    std::optional<QString> _takePath;
    std::optional<WordAssessment> _takeWord;
    std::optional<QMetaObject::Connection> _positionSubscription;

    QStackedWidget* _pages = nullptr;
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

Q_DECLARE_METATYPE(kestrune::WordPracticeResult)
