#include "features/shadow/word_practice_sheet.h"

#include "core/audio/safe_stop_recorder.h"
#include "data/playback/user_recording_playback.h"
#include "core/theme/app_theme.h"
#include "core/util/app_exception.h"
#include "core/util/async.h"
#include "core/util/with_timeout.h"
#include "core/util/describe_http_error.h"
#include "core/util/recording_paths.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/recording_waveform.h"
#include "ui/practice/score_views.h"
#include "ui/practice/shadow_mic_icon.h"
#include "data/api/backend_client.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/notice_host.h"
#include "ui/progress_indicators.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kestrune {

namespace {
constexpr QRgb discGrey = 0xFF424242;
constexpr int noticeMs = 4000;
constexpr qreal compactPlayDiameter = 52;
constexpr qreal compactRecordDiameter = 76;
constexpr qreal compactGap = 28;
constexpr qreal compactMicSize = 28.88;

QColor muted()
{
    return AppTheme::withAlpha(QColor(Qt::black), 0.54);
}

// The dark disc with the take's accuracy as a whole number.
QLabel* accuracyDisc(QWidget* parent)
{
    auto* disc = new FilledLabel(QString(), QColor::fromRgba(discGrey), Qt::white, compactPlayDiameter, parent);
    disc->setObjectName(QStringLiteral("takeAccuracy"));
    disc->setFixedSize(int(compactPlayDiameter), int(compactPlayDiameter));
    disc->setAlignment(Qt::AlignCenter);
    disc->setFont(pixelFont(16, QFont::Bold));
    return disc;
}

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

QWidget* centred(QWidget* widget, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(widget);
    layout->addStretch(1);
    return row;
}
} // namespace

PracticeCompactControls::PracticeCompactControls(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("compactControls"));
    const QColor primary = AppTheme::light().colors.primary;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(0);
    row->addStretch(1);
    _play = new RoundControl(compactPlayDiameter, AppTheme::withAlpha(primary, 0.12), QStringLiteral("equalizer"), primary,
                             [this] { emit playRequested(); }, this);
    _play->setObjectName(QStringLiteral("replayTake"));
    _play->setAccessibleName(QStringLiteral("Play my pronunciation"));
    _play->setToolTip(QStringLiteral("Play my pronunciation"));
    row->addWidget(_play, 0, Qt::AlignVCenter);
    row->addSpacing(int(compactGap));
    _record = new RoundControl(compactRecordDiameter, primary, QString(), Qt::white, [this] { emit recordRequested(); }, this);
    _record->setObjectName(QStringLiteral("recordAgain"));
    _record->setAccessibleName(QStringLiteral("Record again"));
    _record->setToolTip(QStringLiteral("Record again"));
    _record->setCustomIcon(new ShadowMicIcon(compactMicSize, Qt::white));
    row->addWidget(_record, 0, Qt::AlignVCenter);
    row->addSpacing(int(compactGap));
    _accuracy = accuracyDisc(this);
    row->addWidget(_accuracy, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

void PracticeCompactControls::setInputs(bool canPlay, bool playing, bool scoring, double accuracy)
{
    _play->setIconName(playing ? QStringLiteral("volume_up") : QStringLiteral("equalizer"));
    _play->setEnabled(canPlay && !playing);
    _record->setEnabled(!scoring);
    _accuracy->setText(std::isfinite(accuracy) ? QString::number(std::lround(accuracy)) : QStringLiteral("0"));
}

WordPracticeSheet::WordPracticeSheet(Platform platform, BackendClient& backend, WordPracticeInputs inputs, QWidget* parent)
    : QWidget(parent), _platform(std::move(platform)), _backend(backend), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("wordPracticeSheet"));
    _player = std::shared_ptr<AudioPlayer>(_platform.createPlayer());
    _recorder = std::shared_ptr<AudioRecorder>(_platform.createRecorder());
    connect(_player.get(), &AudioPlayer::stateChanged, this, &WordPracticeSheet::onPlayerState);
    _replayWatch = new QTimer(this);
    _replayWatch->setSingleShot(true);
    connect(_replayWatch, &QTimer::timeout, this, [this] {
        endReplay(QStringLiteral("Playback failed: the audio output never reported the end of the take."));
    });

    const AppTheme& theme = AppTheme::light();
    auto* column = new QVBoxLayout(this);
    // Embedded, the dictionary sheet's own insets already hold it, so it lines up with the entry.
    if (_inputs.embedded)
        column->setContentsMargins(0, 8, 0, 8);
    else
        column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    if (!_inputs.embedded) {
        auto* headline = themedLabel(_inputs.word.word, theme.text.headlineSmall, theme.colors.onSurface, this);
        headline->setObjectName(QStringLiteral("practiceWord"));
        headline->setAlignment(Qt::AlignCenter);
        column->addWidget(headline);
        column->addSpacing(8);
    }
    _takePage = new QWidget(this);
    _takePage->setObjectName(QStringLiteral("takePage"));
    buildTakeArea(_takePage);
    column->addWidget(_takePage);
    _scoredPage = new QWidget(this);
    _scoredPage->setObjectName(QStringLiteral("scoredPage"));
    buildScoredArea(_scoredPage);
    column->addWidget(_scoredPage);
    refresh();
}

WordPracticeSheet::~WordPracticeSheet()
{
    if (_speech)
        _speech->stop();
    dropPositionSubscription();
    disconnect(_player.get(), nullptr, this, nullptr);
    _player->stop();
    // A take being recorded is abandoned.
    _recorder->dispose();
}

void WordPracticeSheet::buildTakeArea(QWidget* page)
{
    const AppTheme& theme = AppTheme::light();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _accuracyLine = themedLabel(QString(), theme.text.titleMedium, theme.colors.onSurface, page);
    _accuracyLine->setObjectName(QStringLiteral("practiceAccuracy"));
    _accuracyLine->setAlignment(Qt::AlignCenter);
    column->addWidget(_accuracyLine);

    _recordingHint = themedLabel(QStringLiteral("Recording… say \"%1\"").arg(_inputs.word.word), theme.text.bodySmall,
                                 muted(), page);
    _recordingHint->setObjectName(QStringLiteral("recordingHint"));
    _recordingHint->setAlignment(Qt::AlignCenter);
    _recordingHint->setContentsMargins(0, 8, 0, 0);
    column->addWidget(_recordingHint);

    column->addSpacing(16);
    _waveform = new RecordingWaveform(_recorder.get(), false, levelHeight, page);
    _waveform->setObjectName(QStringLiteral("levelDisplay"));
    column->addWidget(_waveform);
    column->addSpacing(16);

    VoicePalette learner = VoicePalette::learner();
    _finish = new LabeledCircleAction(QStringLiteral("Finish & score"), QStringLiteral("stop"), learner, 64, 12, page);
    _finish->setObjectName(QStringLiteral("finishAndScore"));
    _finish->setAction([this] { runDetached(_stopAndScore(), QStringLiteral("Word scoring")); });
    column->addWidget(centred(_finish, page));

    _scoringBox = new QWidget(page);
    _scoringBox->setObjectName(QStringLiteral("scoringBox"));
    auto* scoring = new QVBoxLayout(_scoringBox);
    scoring->setContentsMargins(0, 0, 0, 0);
    scoring->setSpacing(12);
    auto* spinner = new CircularSpinner(32, _scoringBox);
    scoring->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* scoringText = themedLabel(QStringLiteral("Scoring…"), theme.text.bodySmall, muted(), _scoringBox, false);
    scoringText->setObjectName(QStringLiteral("scoringText"));
    scoringText->setAlignment(Qt::AlignCenter);
    scoring->addWidget(scoringText);
    column->addWidget(_scoringBox);

    // Listening first, the word by the speech engine and the learner's own clip sit side by side
    // above Record.
    const auto playKind = _inputs.listenFirst ? MaterialButton::Kind::Tonal : MaterialButton::Kind::Filled;
    _play = new MaterialButton(playKind, QStringLiteral("Play my pronunciation"), page);
    _play->setObjectName(QStringLiteral("playMyPronunciation"));
    connect(_play, &QAbstractButton::clicked, this, [this] { runDetached(_playUserTake(), QStringLiteral("Word replay")); });
    if (_inputs.listenFirst) {
        auto* listen = new QWidget(page);
        auto* row = new QHBoxLayout(listen);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addStretch(1);
        _hearWord = new MaterialButton(MaterialButton::Kind::Tonal, QStringLiteral("Hear the word"), listen);
        _hearWord->setObjectName(QStringLiteral("hearWord"));
        _hearWord->setIconName(QStringLiteral("record_voice_over"));
        connect(_hearWord, &QAbstractButton::clicked, this, [this] { _speakWord(); });
        row->addWidget(_hearWord);
        _play->setParent(listen);
        row->addWidget(_play);
        row->addStretch(1);
        column->addWidget(listen);
        column->addSpacing(12);
        _recordButton = new MaterialButton(MaterialButton::Kind::Filled, QStringLiteral("Record"), page);
        _recordButton->setObjectName(QStringLiteral("recordWord"));
        _recordButton->setIconName(QStringLiteral("mic"));
        connect(_recordButton, &QAbstractButton::clicked, this,
                [this] { runDetached(_startRecord(), QStringLiteral("Word recording")); });
        column->addWidget(centred(_recordButton, page));
    } else {
        column->addWidget(centred(_play, page));
    }

    _closeButton = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Close"), page);
    _closeButton->setObjectName(QStringLiteral("closePracticeSheet"));
    connect(_closeButton, &QAbstractButton::clicked, this, [this] { _close(); });
    column->addSpacing(8);
    column->addWidget(centred(_closeButton, page));
}

void WordPracticeSheet::buildScoredArea(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _phonemeHost = new QWidget(page);
    _phonemeHost->setObjectName(QStringLiteral("phonemeHost"));
    auto* phonemes = new QVBoxLayout(_phonemeHost);
    phonemes->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_phonemeHost);
    column->addSpacing(8);

    _compact = new PracticeCompactControls(page);
    connect(_compact, &PracticeCompactControls::playRequested, this,
            [this] { runDetached(_playUserTake(), QStringLiteral("Word replay")); });
    connect(_compact, &PracticeCompactControls::recordRequested, this,
            [this] { runDetached(_startRecord(), QStringLiteral("Word recording")); });
    column->addWidget(_compact);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 4, 0, 0);
    actions->addStretch(1);
    if (_inputs.listenFirst) {
        _hearAgain = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Hear the word"), page);
        _hearAgain->setObjectName(QStringLiteral("hearWordAgain"));
        _hearAgain->setIconName(QStringLiteral("record_voice_over"));
        connect(_hearAgain, &QAbstractButton::clicked, this, [this] { _speakWord(); });
        actions->addWidget(_hearAgain);
    }
    // The standalone sheet hands a scored take back through this action; dismissing returns nothing.
    _donePractice = new MaterialButton(MaterialButton::Kind::Filled, QStringLiteral("Done"), page);
    _donePractice->setObjectName(QStringLiteral("donePractice"));
    _donePractice->setIconName(QStringLiteral("check"));
    connect(_donePractice, &QAbstractButton::clicked, this, [this] { _close(); });
    actions->addWidget(_donePractice);
    _closePractice = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Close practice"), page);
    _closePractice->setObjectName(QStringLiteral("closePractice"));
    connect(_closePractice, &QAbstractButton::clicked, this, [this] { emit exitRequested(); });
    actions->addWidget(_closePractice);
    column->addLayout(actions);
    _donePractice->setVisible(!_inputs.embedded);
    _closePractice->setVisible(_inputs.embedded);
}

bool WordPracticeSheet::isScored() const
{
    return _takePath && _takeWord && !_recording && !_scoring;
}

bool WordPracticeSheet::_canPlay() const
{
    if (_scoring || _recording)
        return false;
    return _takePath || _inputs.earlierTakePath || _inputs.recordingPath;
}

void WordPracticeSheet::refresh()
{
    const bool scored = isScored();
    _takePage->setVisible(!scored);
    _scoredPage->setVisible(scored);
    if (scored) {
        _compact->setInputs(_canPlay(), _playing, _scoring, shownWord().accuracy);
        return;
    }
    _accuracyLine->setText(QStringLiteral("Accuracy ") + wholeScoreText(shownWord().accuracy));
    _recordingHint->setVisible(_recording);
    _waveform->setInputs(_recorder.get(), _recording);
    _finish->setVisible(_recording);
    _finish->setActionEnabled(!_scoring);
    _scoringBox->setVisible(!_recording && _scoring);
    _play->setVisible(!_recording && !_scoring);
    if (_inputs.listenFirst) {
        _hearWord->parentWidget()->setVisible(!_recording && !_scoring);
        _recordButton->setVisible(!_recording && !_scoring);
        _recordButton->setEnabled(!_playing);
    }
    _play->setText(_playing ? QStringLiteral("Playing…") : QStringLiteral("Play my pronunciation"));
    _play->setIconName(_playing ? QStringLiteral("volume_up") : QStringLiteral("hearing"));
    _play->setEnabled(_canPlay());
    _closeButton->parentWidget()->setVisible(!_inputs.embedded && !_recording);
    _closeButton->setEnabled(!_scoring);
}

void WordPracticeSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_autoStarted)
        return;
    _autoStarted = true;
    // Standalone, Escape, a tap outside or a drag down close with the scored take, as Done does.
    if (!_inputs.embedded) {
        if (ModalOverlay* sheet = ModalOverlay::containing(this)) {
            QPointer<WordPracticeSheet> self(this);
            sheet->setDismissValue([self]() -> std::optional<QVariant> {
                return self ? self->_closingValue() : std::nullopt;
            });
        }
    }
    if (_inputs.listenFirst)
        return;
    // Recording starts without a tap, once the sheet has been drawn.
    QTimer::singleShot(0, this, [this] { runDetached(_startRecord(), QStringLiteral("Word recording")); });
}

void WordPracticeSheet::showPhonemes(const QList<PhonemeAssessment>& phonemes)
{
    // The comparison row is drawn from its inputs alone: a new take gets a new row.
    auto* layout = _phonemeHost->layout();
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(new PhonemeCompareRow(phonemes, _phonemeHost));
}

void WordPracticeSheet::dropPositionSubscription()
{
    if (_positionSubscription)
        disconnect(*_positionSubscription);
    _positionSubscription.reset();
}

void WordPracticeSheet::notice(const QString& text)
{
    NoticeHost::of(this)->showNotice(text, noticeMs);
}

void WordPracticeSheet::onPlayerState(PlayerState state)
{
    if (!_playing)
        return;
    if (state == PlayerState::playing) {
        _playStarted = true;
        return;
    }
    // Idle after playing is an output that stopped on its own (a device gone, a decode error).
    if (state == PlayerState::completed || _playStarted)
        endReplay(QString());
}

void WordPracticeSheet::endReplay(const QString& why)
{
    _replayWatch->stop();
    if (!_playing)
        return;
    _playing = false;
    _playStarted = false;
    refresh();
    if (!why.isEmpty())
        notice(why);
}

QCoro::Task<void> WordPracticeSheet::_startRecord()
{
    if (_recording || _scoring)
        co_return;
    QPointer<WordPracticeSheet> self(this);
    auto recorder = _recorder;
    const bool granted = co_await recorder->hasPermission();
    if (!self)
        co_return;
    if (!granted) {
        notice(QStringLiteral("Microphone permission required"));
        co_return;
    }
    if (_recording || _scoring)
        co_return;
    _player->stop();
    if (_speech)
        _speech->stop();
    dropPositionSubscription();
    _playing = false;
    _recording = true;
    _takeWord.reset();
    const QString path = wordTakePath(*_platform.paths, *_platform.clock);
    QDir().mkpath(QFileInfo(path).absolutePath());
    _takePath = path;
    refresh();
    std::exception_ptr failure;
    try {
        co_await recorder->start(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _recording = false;
        refresh();
        notice(QStringLiteral("Recording failed: ") + describeHttpError(failure));
        co_return;
    }
    emit recordingStarted();
}

QCoro::Task<void> WordPracticeSheet::_stopAndScore()
{
    if (!_recording || !_takePath)
        co_return;
    _recording = false;
    _scoring = true;
    refresh();

    QPointer<WordPracticeSheet> self(this);
    auto recorder = _recorder;
    const QString path = *_takePath;
    const QString text = _inputs.word.word;
    BackendClient* backend = &_backend;
    const auto limit = _scoreLimit;
    std::optional<WordPracticeResult> outcome;
    std::exception_ptr failure;
    try {
        co_await safeStopRecorder(*recorder, recorderStopLimit, StopTail::skip);
        const QFileInfo take(path);
        if (!take.isFile() || take.size() < 100)
            throw StateError(QStringLiteral("Recording too short."));
        const QString timedOut = QStringLiteral("Scoring timed out. Check that the backend is running at ") +
                                 backend->baseUrl().toString(QUrl::StripTrailingSlash);
        auto result = co_await withTimeout(backend->assess(path, text), limit, timedOut);
        outcome = WordPracticeResult{takeWordFrom(result, text, path), path};
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _scoring = false;
    if (failure) {
        // The take stays, so the failed take can still be replayed.
        refresh();
        notice(QStringLiteral("Scoring failed: ") + describeHttpError(failure));
        co_return;
    }
    _takeWord = outcome->word;
    showPhonemes(_takeWord->phonemes);
    refresh();
    emit scored(*outcome);
}

QCoro::Task<void> WordPracticeSheet::_playUserTake()
{
    _player->stop();
    if (_speech)
        _speech->stop();
    dropPositionSubscription();
    const std::optional<QString> path = _takePath ? _takePath : _inputs.earlierTakePath;
    const bool wholeFile = path && QFileInfo(*path).isFile();
    qint64 total = _inputs.totalMs;
    if (!wholeFile && total < 1)
        total = _inputs.recordingPath ? UserRecordingPlayback::wavDurationMs(*_inputs.recordingPath).value_or(0) : 0;

    QPointer<WordPracticeSheet> self(this);
    auto player = _player;
    const Platform platform = _platform;
    const WordPracticeInputs inputs = _inputs;
    PositionSubscriptionSetter setter = [self](std::optional<QMetaObject::Connection> subscription) {
        if (self)
            self->_positionSubscription = subscription;
    };
    _playing = true;
    _playStarted = false;
    _replayWatch->stop();
    refresh();
    std::exception_ptr failure;
    try {
        if (wholeFile) {
            co_await UserRecordingPlayback::playFile(setter, *path, *player);
        } else {
            // Without a known length the word is cut from a 3-second timeline.
            co_await UserRecordingPlayback::playWord(platform, inputs.words, setter, *player, total > 0 ? total : 3000,
                                                     inputs.recordingPath, inputs.wordIndex, path);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        endReplay(QStringLiteral("Playback failed: ") + describeHttpError(failure));
        co_return;
    }
    // The end may never be reported: the control comes back once the clip's length has passed.
    if (_playing) {
        // A word cut from the sentence is never longer than the sentence.
        const qint64 clipMs = wholeFile ? UserRecordingPlayback::wavDurationMs(*path).value_or(3000) : (total > 0 ? total : 3000);
        _replayWatch->start(int(std::min<qint64>(clipMs, 120000)) + replayGraceMs);
    }
}

void WordPracticeSheet::_speakWord()
{
    if (_recording)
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
        notice(QStringLiteral("Could not say the word: ") + describeHttpError(std::current_exception()));
    }
}

std::optional<QVariant> WordPracticeSheet::_closingValue() const
{
    if (_takeWord && _takePath)
        return QVariant::fromValue(WordPracticeResult{*_takeWord, *_takePath});
    return std::nullopt;
}

void WordPracticeSheet::_close()
{
    if (_recording || _scoring)
        return;
    if (ModalOverlay* sheet = ModalOverlay::containing(this))
        sheet->closeWith(_closingValue());
}

QCoro::Task<std::optional<WordPracticeResult>> WordPracticeSheet::present(QWidget* host, Platform platform,
                                                                          BackendClient& backend, WordPracticeInputs inputs)
{
    inputs.embedded = false;
    auto* sheet = new WordPracticeSheet(std::move(platform), backend, std::move(inputs));
    auto closed = co_await BottomSheet::present(host, sheet);
    if (!closed || !closed->canConvert<WordPracticeResult>())
        co_return std::nullopt;
    co_return closed->value<WordPracticeResult>();
}

} // namespace kestrune
