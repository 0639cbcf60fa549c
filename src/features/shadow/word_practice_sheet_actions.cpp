// What the word practice does: record, score, replay and say the word.
#include "features/shadow/word_practice_sheet.h"

#include "core/audio/safe_stop_recorder.h"
#include "core/util/app_exception.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/recording_paths.h"
#include "core/util/with_timeout.h"
#include "data/api/backend_client.h"
#include "data/playback/user_recording_playback.h"
#include "features/shadow/practice_take.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace kestrune {

namespace {
// Without a known length the word is cut from a timeline of this length.
constexpr qint64 unknownLengthMs = 3000;
constexpr qint64 longestReplayMs = 120000;

// The take's word: the word's own text, scored alone, from offset 0 for the take's length. The
// phonemes of every word the scorer heard, so a word it split in two shows both parts.
WordAssessment takeWordFrom(const AssessResult& result, const QString& text, const QString& takePath)
{
    const WordAssessment first = result.words.isEmpty() ? WordAssessment{text, result.accuracyScore, {}, {}, {}}
                                                        : result.words.first();
    QList<PhonemeAssessment> phonemes;
    for (const WordAssessment& word : result.words)
        phonemes += word.phonemes;
    if (phonemes.isEmpty())
        phonemes = first.phonemes;
    // Not greater than 0 also catches a missing number.
    const double accuracy = first.accuracy > 0 ? first.accuracy : result.accuracyScore;
    return WordAssessment{text, accuracy, 0, UserRecordingPlayback::wavDurationMs(takePath), phonemes};
}

// Stops the recorder and scores the take with the word as the reference text.
QCoro::Task<WordPracticeResult> stopAndScoreTake(std::shared_ptr<AudioRecorder> recorder, BackendClient* backend,
                                                 QString path, QString text, std::chrono::milliseconds limit)
{
    co_await safeStopRecorder(*recorder, recorderStopLimit, StopTail::skip);
    const QFileInfo take(path);
    if (!take.isFile() || take.size() < PracticeTake::minimumTakeBytes)
        throw StateError(QStringLiteral("Recording too short."));
    const QString timedOut = QStringLiteral("Scoring timed out. Check that the backend is running at ") +
                             backend->baseUrl().toString(QUrl::StripTrailingSlash);
    auto result = co_await withTimeout(backend->assess(path, text), limit, timedOut);
    co_return WordPracticeResult{takeWordFrom(result, text, path), path};
}
} // namespace

void WordPracticeSheet::_dropPositionSubscription()
{
    if (_positionSubscription)
        disconnect(*_positionSubscription);
    _positionSubscription.reset();
}

void WordPracticeSheet::_onPlayerState(PlayerState state)
{
    if (!_state.playing)
        return;
    if (state == PlayerState::playing) {
        _state.playStarted = true;
        return;
    }
    // Idle after playing is an output that stopped on its own (a device gone, a decode error).
    if (state == PlayerState::completed || _state.playStarted)
        _endReplay(QString());
}

void WordPracticeSheet::_endReplay(const QString& why)
{
    _replayWatch->stop();
    if (!_state.playing)
        return;
    _state.playing = false;
    _state.playStarted = false;
    _refresh();
    if (!why.isEmpty())
        _notice(why);
}

QCoro::Task<void> WordPracticeSheet::_startRecord()
{
    if (_state.recording || _state.scoring)
        co_return;
    QPointer<WordPracticeSheet> self(this);
    auto recorder = _recorder;
    const bool granted = co_await recorder->hasPermission();
    if (!self)
        co_return;
    if (!granted) {
        _notice(QStringLiteral("Microphone permission required"));
        co_return;
    }
    if (_state.recording || _state.scoring)
        co_return;
    _player->stop();
    if (_speech)
        _speech->stop();
    _dropPositionSubscription();
    const QString path = wordTakePath(*_platform.paths, *_platform.clock);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A new take: nothing plays, and the last take's score is gone.
    _state.playing = false;
    _state.playStarted = false;
    _state.recording = true;
    _state.takeWord.reset();
    _state.takePath = path;
    _refresh();
    auto started = co_await settle(recorder->start(path));
    if (!self)
        co_return;
    if (!started.ok()) {
        _state.recording = false;
        _refresh();
        _notice(QStringLiteral("Recording failed: ") + describeHttpError(started.failure));
        co_return;
    }
    emit recordingStarted();
}

QCoro::Task<void> WordPracticeSheet::_stopAndScore()
{
    if (!_state.recording || !_state.takePath)
        co_return;
    _state.recording = false;
    _state.scoring = true;
    _refresh();

    QPointer<WordPracticeSheet> self(this);
    auto outcome = co_await settle(stopAndScoreTake(_recorder, &_backend, *_state.takePath, _inputs.word.word, _scoreLimit));
    if (!self)
        co_return;
    _state.scoring = false;
    if (!outcome.ok()) {
        // The take stays, so the failed take can still be replayed.
        _refresh();
        _notice(QStringLiteral("Scoring failed: ") + describeHttpError(outcome.failure));
        co_return;
    }
    _state.takeWord = outcome.value->word;
    _showPhonemes(_state.takeWord->phonemes);
    _refresh();
    emit scored(*outcome.value);
}

QCoro::Task<void> WordPracticeSheet::_playUserTake()
{
    _player->stop();
    if (_speech)
        _speech->stop();
    _dropPositionSubscription();
    const std::optional<QString> path = _state.takePath ? _state.takePath : _inputs.earlierTakePath;
    const bool wholeFile = path && QFileInfo(*path).isFile();
    qint64 total = _inputs.totalMs;
    if (!wholeFile && total < 1)
        total = _inputs.recordingPath ? UserRecordingPlayback::wavDurationMs(*_inputs.recordingPath).value_or(0) : 0;
    const qint64 timeline = total > 0 ? total : unknownLengthMs;

    QPointer<WordPracticeSheet> self(this);
    auto player = _player;
    PositionSubscriptionSetter setter = [self](std::optional<QMetaObject::Connection> subscription) {
        if (self)
            self->_positionSubscription = subscription;
    };
    _state.playing = true;
    _state.playStarted = false;
    _replayWatch->stop();
    _refresh();
    auto replay = wholeFile ? UserRecordingPlayback::playFile(setter, *path, *player)
                            : UserRecordingPlayback::playWord(_platform, _inputs.words, setter, *player, timeline,
                                                              _inputs.recordingPath, _inputs.wordIndex, path);
    auto played = co_await settle(std::move(replay));
    if (!self)
        co_return;
    if (!played.ok()) {
        _endReplay(QStringLiteral("Playback failed: ") + describeHttpError(played.failure));
        co_return;
    }
    // The end may never be reported: the control comes back once the clip's length has passed.
    if (_state.playing) {
        // A word cut from the sentence is never longer than the sentence.
        const qint64 clipMs = wholeFile ? UserRecordingPlayback::wavDurationMs(*path).value_or(unknownLengthMs) : timeline;
        _replayWatch->start(int(std::min<qint64>(clipMs, longestReplayMs)) + replayGraceMs);
    }
}

void WordPracticeSheet::_speakWord()
{
    if (_state.recording)
        return;
    _player->stop();
    try {
        if (!_speech)
            _speech = _platform.createSpeech();
        _speech->stop();
        _speech->setLanguage(QStringLiteral("en-US"));
        _speech->setSpeechRate(spokenWordRate);
        _speech->speak(_inputs.word.word);
    } catch (...) {
        _notice(QStringLiteral("Could not say the word: ") + describeHttpError(std::current_exception()));
    }
}

} // namespace kestrune
