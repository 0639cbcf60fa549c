#include "features/shadow/word_practice_sheet.h"

#include "core/theme/app_theme.h"
#include "core/util/async.h"
#include "features/shadow/practice_compact_controls.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/layouts.h"
#include "ui/notice_host.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/recording_waveform.h"
#include "ui/practice/score_views.h"
#include "ui/progress_indicators.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

namespace {
// The layout makes the new row the widget's parent. _refresh relies on this when it hides a
// button's parentWidget to take the whole row away.
QWidget* centred(QWidget* widget, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(QMargins());
    layout->addStretch(1);
    layout->addWidget(widget);
    layout->addStretch(1);
    return row;
}
} // namespace

// The theme and backend are kept as references and must outlive the sheet. The player and recorder
// are made before the pages, because _buildTakeArea hands the recorder to the waveform.
WordPracticeSheet::WordPracticeSheet(Platform platform, BackendClient& backend, WordPracticeInputs inputs, const AppTheme& theme,
                                     QWidget* parent)
    : QWidget(parent), _theme(theme), _platform(std::move(platform)), _backend(backend), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("wordPracticeSheet"));
    _player = std::shared_ptr<AudioPlayer>(_platform.createPlayer());
    _recorder = std::shared_ptr<AudioRecorder>(_platform.createRecorder());
    connect(_player.get(), &AudioPlayer::stateChanged, this, &WordPracticeSheet::_onPlayerState);
    // A limit on replay: if the player never reports the end of the take, the timeout ends the
    // replay with this message, so the sheet does not wait for an event that never comes.
    _replayWatch = new QTimer(this);
    _replayWatch->setSingleShot(true);
    connect(_replayWatch, &QTimer::timeout, this, [this] {
        _endReplay(QStringLiteral("Playback failed: the audio output never reported the end of the take."));
    });

    auto* column = new QVBoxLayout(this);
    // Embedded, the dictionary sheet's own insets already hold it, so it lines up with the entry.
    if (_inputs.embedded)
        column->setContentsMargins(space::none, _style.embeddedPadding, space::none, _style.embeddedPadding);
    else
        column->setContentsMargins(_style.sheetPadding, _style.sheetPadding, _style.sheetPadding, _style.sheetPadding);
    column->setSpacing(space::none);
    // Embedded, the word is left out here because the dictionary sheet's header already shows it.
    if (!_inputs.embedded) {
        auto* headline = themedLabel(_inputs.word.word, theme.text.headlineSmall, theme.colors.onSurface, this);
        headline->setObjectName(QStringLiteral("practiceWord"));
        headline->setAlignment(Qt::AlignCenter);
        column->addWidget(headline);
        column->addSpacing(_style.headlineGap);
    }
    _takePage = new QWidget(this);
    _takePage->setObjectName(QStringLiteral("takePage"));
    _buildTakeArea(_takePage);
    column->addWidget(_takePage);
    _scoredPage = new QWidget(this);
    _scoredPage->setObjectName(QStringLiteral("scoredPage"));
    _buildScoredArea(_scoredPage);
    column->addWidget(_scoredPage);
    // Both pages have to exist by now, since _refresh sets widgets on each of them whichever one
    // is visible.
    _refresh();
}

WordPracticeSheet::~WordPracticeSheet()
{
    // The constructor does not create _speech, so it may be null here, unlike the player and
    // recorder.
    if (_speech)
        _speech->stop();
    _dropPositionSubscription();
    // Disconnected before the stop, so a state change caused by stopping does not call
    // _onPlayerState on a sheet that is being destroyed.
    disconnect(_player.get(), nullptr, this, nullptr);
    _player->stop();
    // A take being recorded is abandoned.
    _recorder->dispose();
}

// Creates the widgets for all phases of a take at once; _refresh then shows those that the current
// phase needs. _hearWord and _recordButton are made only when listening first, so other code must
// test that flag before using them.
void WordPracticeSheet::_buildTakeArea(QWidget* page)
{
    const AppTheme& theme = _theme;
    const QColor muted = theme.colors.onSurfaceVariant;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(QMargins());
    column->setSpacing(space::none);

    _accuracyLine = themedLabel(QString(), theme.text.titleMedium, theme.colors.onSurface, page);
    _accuracyLine->setObjectName(QStringLiteral("practiceAccuracy"));
    _accuracyLine->setAlignment(Qt::AlignCenter);
    column->addWidget(_accuracyLine);

    _recordingHint = themedLabel(QStringLiteral("Recording… say \"%1\"").arg(_inputs.word.word), theme.text.bodySmall,
                                 muted, page);
    _recordingHint->setObjectName(QStringLiteral("recordingHint"));
    _recordingHint->setAlignment(Qt::AlignCenter);
    _recordingHint->setContentsMargins(space::none, _style.hintGap, space::none, space::none);
    column->addWidget(_recordingHint);

    column->addSpacing(_style.levelGap);
    // The waveform gets a plain pointer while _recorder keeps ownership. _refresh passes it again
    // together with whether the level is active.
    _waveform = new RecordingWaveform(_recorder.get(), false, _style.levelHeight, page);
    _waveform->setObjectName(QStringLiteral("levelDisplay"));
    column->addWidget(_waveform);
    column->addSpacing(_style.levelGap);

    VoicePalette learner = VoicePalette::learner();
    _finish = new LabeledCircleAction(QStringLiteral("Finish & score"), QStringLiteral("stop"), learner, _style.finishDiameter,
                                      _style.finishLabel, page);
    _finish->setObjectName(QStringLiteral("finishAndScore"));
    // Scoring is a coroutine and a click cannot wait for it, so it runs detached under a label, as
    // recording and replay do below.
    _finish->setAction([this] { runDetached(_stopAndScore(), QStringLiteral("Word scoring")); });
    column->addWidget(centred(_finish, page));

    // One box holds the spinner and its text, so a single setVisible covers both.
    _scoringBox = new QWidget(page);
    _scoringBox->setObjectName(QStringLiteral("scoringBox"));
    auto* scoring = new QVBoxLayout(_scoringBox);
    scoring->setContentsMargins(QMargins());
    scoring->setSpacing(_style.scoringGap);
    auto* spinner = new CircularSpinner(_style.spinner, _scoringBox);
    scoring->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* scoringText = themedLabel(QStringLiteral("Scoring…"), theme.text.bodySmall, muted, _scoringBox, false);
    scoringText->setObjectName(QStringLiteral("scoringText"));
    scoringText->setAlignment(Qt::AlignCenter);
    scoring->addWidget(scoringText);
    column->addWidget(_scoringBox);

    // Listening first, the word by the speech engine and the learner's own clip sit side by side
    // above Record.
    const auto playKind = _inputs.listenFirst ? MaterialButton::Kind::Tonal : MaterialButton::Kind::Filled;
    // Tonal when listening first, which leaves Record as the filled button among the three;
    // otherwise Play is the filled one.
    _play = new MaterialButton(playKind, QStringLiteral("Play my pronunciation"), page);
    _play->setObjectName(QStringLiteral("playMyPronunciation"));
    connect(_play, &QAbstractButton::clicked, this, [this] { runDetached(_playUserTake(), QStringLiteral("Word replay")); });
    if (_inputs.listenFirst) {
        auto* listen = new QWidget(page);
        auto* row = new QHBoxLayout(listen);
        row->setContentsMargins(QMargins());
        row->setSpacing(_style.listenGap);
        row->addStretch(1);
        _hearWord = new MaterialButton(MaterialButton::Kind::Tonal, QStringLiteral("Hear the word"), listen);
        _hearWord->setObjectName(QStringLiteral("hearWord"));
        _hearWord->setIconName(QStringLiteral("record_voice_over"));
        connect(_hearWord, &QAbstractButton::clicked, this, [this] { _speakWord(); });
        row->addWidget(_hearWord);
        // Moved from the page into the listen row, so that hiding the row in _refresh hides Play
        // along with "Hear the word".
        _play->setParent(listen);
        row->addWidget(_play);
        row->addStretch(1);
        column->addWidget(listen);
        column->addSpacing(_style.listenGap);
        _recordButton = new MaterialButton(MaterialButton::Kind::Filled, QStringLiteral("Record"), page);
        _recordButton->setObjectName(QStringLiteral("recordWord"));
        _recordButton->setIconName(QStringLiteral("mic"));
        connect(_recordButton, &QAbstractButton::clicked, this,
                [this] { runDetached(_startRecord(), QStringLiteral("Word recording")); });
        column->addWidget(centred(_recordButton, page));
    } else {
        // No Record button is needed here: the first take starts from showEvent, and later ones
        // from the compact controls on the scored page.
        column->addWidget(centred(_play, page));
    }

    _closeButton = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Close"), page);
    _closeButton->setObjectName(QStringLiteral("closePracticeSheet"));
    connect(_closeButton, &QAbstractButton::clicked, this, [this] { _close(); });
    column->addSpacing(_style.closeGap);
    column->addWidget(centred(_closeButton, page));
}

void WordPracticeSheet::_buildScoredArea(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(QMargins());
    column->setSpacing(space::none);
    // Empty until _showPhonemes puts a comparison row into its layout.
    _phonemeHost = new QWidget(page);
    _phonemeHost->setObjectName(QStringLiteral("phonemeHost"));
    auto* phonemes = new QVBoxLayout(_phonemeHost);
    phonemes->setContentsMargins(QMargins());
    column->addWidget(_phonemeHost);
    column->addSpacing(_style.phonemesGap);

    // These controls start the same replay and recording coroutines as the take page's buttons, so
    // both pages act on one state.
    _compact = new PracticeCompactControls(_theme, page);
    connect(_compact, &PracticeCompactControls::playRequested, this,
            [this] { runDetached(_playUserTake(), QStringLiteral("Word replay")); });
    connect(_compact, &PracticeCompactControls::recordRequested, this,
            [this] { runDetached(_startRecord(), QStringLiteral("Word recording")); });
    column->addWidget(_compact);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(space::none, _style.actionsGap, space::none, space::none);
    actions->addStretch(1);
    // A second button for the same action, because the first one sits on the take page, which is
    // hidden while this page shows.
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
    // Emits a signal instead of closing: the dictionary sheet answers by removing the practice and
    // showing its entry, and its overlay stays open.
    connect(_closePractice, &QAbstractButton::clicked, this, [this] { emit exitRequested(); });
    actions->addWidget(_closePractice);
    column->addLayout(actions);
}

// Sets both pages from a single view, so they cannot disagree. Code that changes _state has to
// call this afterwards, or the buttons keep offering what the earlier state allowed.
void WordPracticeSheet::_refresh()
{
    const WordPracticeView view = wordPracticeView(_state, _inputs);
    const bool scored = view.page == WordPracticeView::Page::Scored;
    _takePage->setVisible(!scored);
    _scoredPage->setVisible(scored);

    _accuracyLine->setText(view.accuracyLine);
    _recordingHint->setVisible(view.recordingHint);
    _waveform->setInputs(_recorder.get(), view.levelActive);
    _finish->setVisible(view.finishVisible);
    _finish->setActionEnabled(view.finishEnabled);
    _scoringBox->setVisible(view.scoringVisible);
    _play->setVisible(view.playVisible);
    // The two pointers below are set only when listening first, so this test must match the one in
    // _buildTakeArea.
    if (_inputs.listenFirst) {
        // The parent is the listen row, so this covers Play too: its own setVisible above has no
        // visible effect while the row is hidden.
        _hearWord->parentWidget()->setVisible(view.listenVisible);
        _recordButton->setVisible(view.listenVisible);
        _recordButton->setEnabled(view.recordEnabled);
    }
    _play->setText(view.playText);
    _play->setIconName(view.playIcon);
    _play->setEnabled(view.canPlay);
    // Hides the centring row and not just the button, so that no empty row is left in the column.
    _closeButton->parentWidget()->setVisible(view.closeVisible);
    _closeButton->setEnabled(view.closeEnabled);

    _compact->setView(view);
    _donePractice->setVisible(view.doneVisible);
    _closePractice->setVisible(view.closePracticeVisible);
}

void WordPracticeSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget is shown again. The flag limits what follows to
    // the first one; without it, hiding and showing the sheet would start another recording.
    if (_state.autoStarted)
        return;
    _state.autoStarted = true;
    // Standalone, Escape, a tap outside or a drag down close with the scored take, as Done does.
    if (!_inputs.embedded) {
        // The value is worked out when the overlay is dismissed, not now, so it includes a take
        // scored later. An embedded practice must not do this: it would find the dictionary
        // sheet's overlay and replace the dismiss value set there.
        if (ModalOverlay* sheet = ModalOverlay::containing(this)) {
            QPointer<WordPracticeSheet> self(this);
            sheet->setDismissValue([self]() -> std::optional<QVariant> {
                return self ? self->_closingValue() : std::nullopt;
            });
        }
    }
    // Recording then waits for the Record button. Otherwise the timer below is bound to this sheet
    // and is dropped if the sheet is destroyed before the event loop reaches it.
    if (_inputs.listenFirst)
        return;
    // Recording starts without a tap, once the sheet has been drawn.
    QTimer::singleShot(0, this, [this] { runDetached(_startRecord(), QStringLiteral("Word recording")); });
}

void WordPracticeSheet::_showPhonemes(const QList<PhonemeAssessment>& phonemes)
{
    // The comparison row is drawn from its inputs alone: a new take gets a new row.
    clearLayout(_phonemeHost->layout());
    // _phonemeHost owns the row, which shows the phonemes passed here and does not follow later
    // changes of _state.
    _phonemeHost->layout()->addWidget(new PhonemeCompareRow(phonemes, _phonemeHost));
}

void WordPracticeSheet::_notice(const QString& text)
{
    NoticeHost::of(this)->showNotice(text, NoticeHost::defaultDurationMs);
}

std::optional<QVariant> WordPracticeSheet::_closingValue() const
{
    // Both parts are required: a take with a path but no scored word yet, or the reverse, counts
    // as no result.
    if (_state.takeWord && _state.takePath)
        return QVariant::fromValue(WordPracticeResult{*_state.takeWord, *_state.takePath});
    return std::nullopt;
}

void WordPracticeSheet::_close()
{
    // A take being recorded or scored has no complete result yet, so the request is ignored until
    // that has ended.
    if (_state.recording || _state.scoring)
        return;
    if (ModalOverlay* sheet = ModalOverlay::containing(this))
        sheet->closeWith(_closingValue());
}

QCoro::Task<std::optional<WordPracticeResult>> WordPracticeSheet::present(QWidget* host, Platform platform,
                                                                          BackendClient& backend, WordPracticeInputs inputs,
                                                                          const AppTheme& theme)
{
    // Forced whatever the caller passed, because the headline, the padding and the dismiss value
    // in showEvent depend on it.
    inputs.embedded = false;
    auto* sheet = new WordPracticeSheet(std::move(platform), backend, std::move(inputs), theme);
    auto closed = co_await BottomSheet::present(host, sheet);
    // Closing without a scored take gives no value, which the caller receives as nullopt.
    if (!closed || !closed->canConvert<WordPracticeResult>())
        co_return std::nullopt;
    co_return closed->value<WordPracticeResult>();
}

} // namespace kestrune
