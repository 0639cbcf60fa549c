#include "features/shadow/segment_practice_screen.h"
#include "features/routes.h"

#include "core/platform/audio_player.h"
#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/recording_paths.h"
#include "core/util/reference_text_sanitize.h"
#include "data/repositories/podcast_repository.h"
#include "features/screen_services.h"
#include "features/shadow/practice_control_row.h"
#include "features/shadow/practice_player_slot.h"
#include "features/shadow/practice_take.h"
#include "features/shadow/segment_reading.h"
#include "features/shadow/speaker_studio.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/notice_host.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/recording_waveform.h"
#include "ui/screen_keys.h"
#include "ui/scroll_area.h"
#include "ui/state_pages.h"
#include "ui/top_app_bar.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

SegmentPracticeScreen::SegmentPracticeScreen(ScreenServices& services, SegmentPracticeInputs inputs, QWidget* parent)
    : QWidget(parent), _services(services), _inputs(inputs)
{
    setObjectName(QStringLiteral("segmentPracticeScreen"));

    _take = new PracticeTake(services, this);
    _take->setBeforeStart([this] { return _stopHostBeforeTake(); });
    connect(_take, &PracticeTake::changed, this, &SegmentPracticeScreen::_refresh);
    connect(_take, &PracticeTake::noticeRequested, this, &SegmentPracticeScreen::_showNotice);
    connect(_take, &PracticeTake::noticeCleared, this, [this] { NoticeHost::of(this)->hideCurrent(); });
    connect(_take, &PracticeTake::scored, this, [this](const AssessmentRouteArgs& args) {
        runDetached(_openScoredResult(args), QStringLiteral("Open the result"));
    });
    connect(_take, &PracticeTake::limitReached, this, &SegmentPracticeScreen::_onTakeLimit);

    _audio = std::shared_ptr<AudioPlayer>(services.platform().createPlayer());
    _buildFrame();
    _studio = new SpeakerStudio(_player, _audio, this);
    connect(_studio, &SpeakerStudio::runChanged, this, &SegmentPracticeScreen::_refresh);
    _keys = new ScreenKeys(this,
                           {Qt::Key_Space, Qt::Key_R, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Left, Qt::Key_Right,
                            Qt::Key_Escape, Qt::Key_S, Qt::Key_L, Qt::Key_A, Qt::Key_B, Qt::Key_Question},
                           [this](int key) { return _handleKey(key); });
    runDetached(_loadStudioSettings(), QStringLiteral("Read the studio choices"));
    _state.autoRecordPending = _inputs.autoRecord;
    if (_state.autoRecordPending)
        _requestAutoStartAfterFrame();
    _startLoading();
    _refresh();
}

// The player goes with its slot; deleting it queues its web view's disposal, not waited for.
SegmentPracticeScreen::~SegmentPracticeScreen()
{
    if (_audio)
        _audio->stop();
}

// ---- Frame ----

void SegmentPracticeScreen::_buildFrame()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _bar = new TopAppBar(QStringLiteral("Practice"), this);
    _bar->setObjectName(QStringLiteral("practiceTopBar"));
    _bar->setBackAction([this] { runDetached(_goToSegmentsList(), QStringLiteral("Back to segments")); });
    _scoreAction = _bar->addAction(QStringLiteral("assessment"), QStringLiteral("View your score"),
                                   [this] { runDetached(_goToScorePage(), QStringLiteral("Open the score")); });
    _scoreAction->setObjectName(QStringLiteral("scoreAction"));
    layout->addWidget(_bar);

    _pages = new PageStack<Page>(Page::Loading, this);
    _pages->setObjectName(QStringLiteral("practicePages"));

    _pages->put(Page::Loading, new LoadingPage(QStringLiteral("practiceLoading"), QStringLiteral("Loading segment…")));
    _failed = new ErrorPage({QStringLiteral("practiceError"), QStringLiteral("practiceRetry")});
    // Reading again is what changing to this segment does.
    connect(_failed, &ErrorPage::retryRequested, this,
            [this] { runDetached(_onSegmentChanged(), QStringLiteral("Load the segment again")); });
    _pages->put(Page::Failed, _failed);

    _pages->put(Page::Practice, _buildPracticePage());
    layout->addWidget(_pages, 1);
}

QWidget* SegmentPracticeScreen::_buildPracticePage()
{
    const AppTheme& theme = _services.theme();
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("practicePage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, space::l);
    column->setSpacing(space::m);

    // Only the player scrolls: the sentence and the controls below it stay in sight in the
    // smallest window, and the player's own area gives way first.
    QScrollArea* scroll = themedScrollArea(page, ScrollAreaHeight::Content);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("practiceBody"));
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(space::l, space::l, space::l, 0);
    _player = new PracticePlayerSlot(_services.playerServices(), body);
    connect(_player, &PracticePlayerSlot::readyChanged, this, [this](bool ready) {
        _state.playerReady = ready;
        _state.rateSupported = ready && _player->player() && _player->player()->rateSupported();
        _refresh();
    });
    connect(_player, &PracticePlayerSlot::playingChanged, this, [this](bool playing) {
        _state.hostPlaying = playing;
        _refresh();
    });
    bodyColumn->addWidget(_player);
    scroll->setWidget(body);
    passWheelToScrollArea(_player, scroll);
    column->addWidget(scroll);

    _studioRow = new StudioControlRow(theme, page);
    connect(_studioRow, &StudioControlRow::rateChosen, this, &SegmentPracticeScreen::_chooseRate);
    connect(_studioRow, &StudioControlRow::loopChosen, this, &SegmentPracticeScreen::_chooseLoop);
    connect(_studioRow, &StudioControlRow::alongToggled, this, &SegmentPracticeScreen::_setAlong);
    connect(_studioRow, &StudioControlRow::compareRequested, this,
            [this] { runDetached(_playSpeakerThenMe(), QStringLiteral("Speaker, then me")); });
    connect(_studioRow, &StudioControlRow::keysRequested, this, [this] { runDetached(_showKeys(), QStringLiteral("Keys")); });
    auto* studioRow = new QHBoxLayout;
    studioRow->setContentsMargins(space::l, 0, space::l, 0);
    studioRow->addWidget(_studioRow);
    column->addLayout(studioRow);

    QFont sentenceFont = theme.text.titleLarge;
    sentenceFont.setPixelSize(sentencePixelSize);
    sentenceFont.setWeight(QFont::Medium);
    _sentence = themedLabel(QString(), sentenceFont, theme.colors.onSurface, page);
    _sentence->setObjectName(QStringLiteral("sentenceText"));
    _sentence->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _sentence->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _position = themedLabel(QString(), theme.text.labelLarge, theme.colors.onSurfaceVariant, page);
    _position->setObjectName(QStringLiteral("segmentPosition"));
    _position->setAlignment(Qt::AlignHCenter);
    _takeFailure = themedLabel(QString(), theme.text.bodyMedium, theme.colors.error, page);
    _takeFailure->setObjectName(QStringLiteral("takeFailureText"));
    _takeFailure->setAlignment(Qt::AlignHCenter);
    _takeFailure->setWordWrap(true);
    auto* sentenceColumn = new QVBoxLayout;
    sentenceColumn->setContentsMargins(space::l, 0, space::l, 0);
    sentenceColumn->setSpacing(space::s);
    sentenceColumn->addWidget(_position);
    sentenceColumn->addWidget(_sentence);
    sentenceColumn->addWidget(_takeFailure);
    column->addLayout(sentenceColumn);
    column->addStretch(1);

    _waveform = new RecordingWaveform(_take->recorder(), false, waveformHeight, page);
    _waveform->setObjectName(QStringLiteral("recordingWaveform"));
    auto* waveformRow = new QHBoxLayout;
    waveformRow->setContentsMargins(space::xl, 0, space::xl, 0);
    waveformRow->addWidget(_waveform);
    column->addLayout(waveformRow);

    _controls = new PracticeControlRow(theme, page);
    connect(_controls, &PracticeControlRow::playRequested, this,
            [this] { runDetached(_toggleSegmentPlayback(), QStringLiteral("Play the segment")); });
    connect(_controls, &PracticeControlRow::recordRequested, this,
            [this] { runDetached(_startRecord(), QStringLiteral("Record")); });
    connect(_controls, &PracticeControlRow::finishRequested, this,
            [this] { runDetached(_finishTake(), QStringLiteral("Finish and score")); });
    column->addWidget(_controls);

    _nav = new SegmentNavActionRow(page);
    _nav->setObjectName(QStringLiteral("segmentNavRow"));
    auto* navRow = new QHBoxLayout;
    navRow->setContentsMargins(space::l, 0, space::l, 0);
    navRow->addWidget(_nav);
    column->addLayout(navRow);
    return page;
}

SegmentPracticeScreen::Page SegmentPracticeScreen::page() const
{
    return _pages->page();
}

PracticeTakeStatus SegmentPracticeScreen::_takeStatus() const
{
    PracticeTakeStatus status{_take->isRecording(), _take->isAssessing(), _take->takePath().has_value()};
    if (const auto& failure = _take->failure())
        status.failure = takeFailureText(*failure);
    status.canScoreAgain = _take->canScoreAgain();
    return status;
}

// Does not cover a take that is still starting or a readiness check that still runs; PracticeTake
// drops repeated requests in those phases itself.
bool SegmentPracticeScreen::_busy() const
{
    return _take->isRecording() || _take->isAssessing();
}

void SegmentPracticeScreen::_refresh()
{
    const SegmentPracticeView view = deriveSegmentPracticeView(_state, _inputs, _takeStatus(), _studioView());
    _pages->showPage(view.page);
    _failed->setMessage(view.errorText);
    _bar->setTitle(view.title);

    _scoreAction->setToolTip(view.scoreTip);
    _scoreAction->setAccessibleName(view.scoreTip);
    _scoreAction->setVisible(view.scoreVisible);
    _scoreAction->setEnabled(view.scoreEnabled);

    if (view.showsPlayer)
        _player->showSegment(*_state.videoId, _state.startMs, _state.endMs);
    else
        _player->clear();

    _sentence->setText(view.sentence);
    _sentence->setVisible(view.sentenceVisible);
    _position->setText(view.position);
    _position->setVisible(!view.position.isEmpty() && view.page == Page::Practice);
    _takeFailure->setText(view.failureText);
    _takeFailure->setVisible(!view.failureText.isEmpty());
    _waveform->setVisible(view.waveformVisible);
    _waveform->setInputs(_take->recorder(), view.controls.recording);
    _controls->setInputs(view.controls);
    _studioRow->setInputs(view.studio);

    SegmentNavInputs nav;
    nav.hasPrevious = view.hasPrevious;
    nav.hasNext = view.hasNext;
    nav.busy = view.navBusy;
    nav.onPrevious = [this] { runDetached(_goToPreviousSegment(), QStringLiteral("Previous segment")); };
    nav.onList = [this] { runDetached(_goToSegmentsList(), QStringLiteral("Back to segments")); };
    nav.onNext = [this] { runDetached(_goToNextSegment(), QStringLiteral("Next segment")); };
    nav.nextLabel = view.nextLabel;
    _nav->setInputs(nav);
    _nav->previousItem()->setToolTip(QStringLiteral("Previous segment (Left)"));
    _nav->listItem()->setToolTip(QStringLiteral("Back to segments (Esc)"));
    _nav->nextItem()->setToolTip(view.nextTip);
}

void SegmentPracticeScreen::_showNotice(const QString& text, int durationMs)
{
    NoticeHost::of(this)->showNotice(text, durationMs);
}

bool SegmentPracticeScreen::_handleKey(int key)
{
    const SegmentPracticeView view = deriveSegmentPracticeView(_state, _inputs, _takeStatus(), _studioView());
    const bool live = view.keysLive;
    auto navigate = [this, live](NavCircleAction* item) {
        // The items hide while busy: the keys then do nothing, as the row does.
        if (live && item->isVisibleTo(_nav) && item->isLive())
            item->click();
        return true;
    };
    switch (key) {
    case Qt::Key_Space:
        if (live)
            _controls->trigger(PracticeControlRow::Control::Play);
        return true;
    case Qt::Key_R:
        if (live)
            _controls->trigger(PracticeControlRow::Control::Record);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (live)
            _controls->trigger(PracticeControlRow::Control::Finish);
        return true;
    case Qt::Key_Left:
        return navigate(_nav->previousItem());
    case Qt::Key_Right:
        return navigate(_nav->nextItem());
    case Qt::Key_S:
        if (view.canCycleRate)
            _chooseRate(nextStudioRate(_studioSettings.rate));
        return true;
    case Qt::Key_L:
        if (view.canChangeLoop)
            _chooseLoop(nextLoopMode(_studioSettings.loop));
        return true;
    case Qt::Key_A:
        if (view.canToggleAlong)
            _setAlong(!_along);
        return true;
    case Qt::Key_B:
        if (view.canCompare || view.studio.comparing)
            runDetached(_playSpeakerThenMe(), QStringLiteral("Speaker, then me"));
        return true;
    case Qt::Key_Question:
        if (live)
            runDetached(_showKeys(), QStringLiteral("Keys"));
        return true;
    case Qt::Key_Escape:
        if (view.escapeDiscards) {
            runDetached(_discardTake(), QStringLiteral("Discard the take"));
            return true;
        }
        if (page() == Page::Practice)
            return navigate(_nav->listItem());
        if (!_state.navigating)
            runDetached(_goToSegmentsList(), QStringLiteral("Back to segments"));
        return true;
    default:
        return false;
    }
}

// ---- Loading ----

void SegmentPracticeScreen::_startLoading()
{
    // The three loads run side by side and each refreshes when it is done, so the segment can
    // appear before its count or scores are known. _onSegmentChanged runs the same three one after
    // another.
    runDetached(_setup(), QStringLiteral("Load the segment"));
    runDetached(_loadSegmentCount(), QStringLiteral("Count the segments"));
    runDetached(_loadScoreAvailability(), QStringLiteral("Read the scores"));
}

QCoro::Task<void> SegmentPracticeScreen::_setup()
{
    QPointer<SegmentPracticeScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    const SegmentPracticeInputs inputs = _inputs;
    const int generation = _generation;
    auto loaded = co_await settle(readEpisodeSegment(repo, inputs.episodeId, inputs.segmentIndex));
    if (!self || generation != _generation)
        co_return;
    if (!loaded.ok()) {
        _state.error = describeHttpError(loaded.failure);
    } else if (!loaded.value->episode || !loaded.value->segment) {
        _state.error = QStringLiteral("Episode or segment not found");
    } else if (const auto videoId = PodcastRepository::youtubeVideoIdForEpisode(*loaded.value->episode); !videoId) {
        _state.error = QStringLiteral("Could not parse YouTube video ID from this episode.");
    } else {
        const Segment& segment = *loaded.value->segment;
        _state.videoId = videoId;
        _state.startMs = int(segment.startMs);
        _state.endMs = int(segment.endMs);
        _state.referenceText = referenceTextFromSegment(segment.referenceText, segment.wordTimingsJson);
        _state.playerReady = false;
        _take->setTakeLimit(PracticeTake::takeLimitFor(segment.endMs - segment.startMs));
    }
    _state.loading = false;
    _refresh();
    if (!_state.error)
        _scheduleAutoRecordIfNeeded();
}

QCoro::Task<void> SegmentPracticeScreen::_loadSegmentCount()
{
    QPointer<SegmentPracticeScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    const qint64 episodeId = _inputs.episodeId;
    const int generation = _generation;
    auto count = co_await readSegmentCount(repo, episodeId);
    // Without a count, segmentCount stays empty, and _goToNextSegment then does nothing.
    if (!self || generation != _generation || !count)
        co_return;
    _state.segmentCount = count;
    _refresh();
}

QCoro::Task<void> SegmentPracticeScreen::_loadScoreAvailability()
{
    QPointer<SegmentPracticeScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    const SegmentPracticeInputs inputs = _inputs;
    const int generation = _generation;
    bool previous = false;
    if (inputs.segmentIndex >= 1) {
        auto before = co_await settle(repo->getLatestAttemptResult(inputs.episodeId, inputs.segmentIndex - 1));
        if (!self || generation != _generation || !before.ok())
            co_return;
        previous = before.value->has_value();
    }
    auto current = co_await settle(repo->getLatestAttemptResult(inputs.episodeId, inputs.segmentIndex));
    if (!self || generation != _generation || !current.ok())
        co_return;
    _state.previousHasScore = previous;
    _state.currentHasScore = current.value->has_value();
    _state.hasKeptTake =
        existingSegmentRecordingPath(*_services.platform().paths, inputs.episodeId, int(inputs.segmentIndex)).has_value();
    _refresh();
}

// Both requests to get ready for a take come here or to _scheduleAutoRecordIfNeeded; each
// consumes the pending mark, so one opening focuses Record once. A request that comes while the
// segment still loads leaves the mark for the end of loading, which knows whether the segment
// has a line to record.
void SegmentPracticeScreen::_requestAutoStartAfterFrame()
{
    QTimer::singleShot(0, this, [this] {
        if (!_state.autoRecordPending || _state.loading || _state.error || isListenOnly(_state) || _busy())
            return;
        _state.autoRecordPending = false;
        _focusRecord();
    });
}

void SegmentPracticeScreen::_scheduleAutoRecordIfNeeded()
{
    if (isListenOnly(_state) || !_state.autoRecordPending || _busy())
        return;
    _state.autoRecordPending = false;
    QTimer::singleShot(0, this, [this] { _focusRecord(); });
}

// Opened to record again: the take waits for R or the Record control, so the learner can
// listen first; the keyboard is on Record.
void SegmentPracticeScreen::_focusRecord()
{
    if (QWidget* record = _controls->recordControl(); record && record->isVisible())
        record->setFocus(Qt::OtherFocusReason);
}

// ---- New inputs ----

void SegmentPracticeScreen::setInputs(SegmentPracticeInputs inputs)
{
    const SegmentPracticeInputs old = _inputs;
    _inputs = inputs;
    // The same segment keeps its state, player and take; only the request for an automatic take
    // and the view need attention.
    if (inputs.episodeId == old.episodeId && inputs.segmentIndex == old.segmentIndex) {
        // A request counts as a repeat only when the old inputs had it too and a take is
        // recording. True after true with no take running asks for a new take.
        if (inputs.autoRecord && !(old.autoRecord && _take->isRecording())) {
            _state.autoRecordPending = true;
            _requestAutoStartAfterFrame();
        }
        _refresh();
        return;
    }
    // _inputs already names the new segment here, while the old one's playback and take are
    // stopped only inside this call.
    runDetached(_onSegmentChanged(), QStringLiteral("Change the segment"));
}

QCoro::Task<void> SegmentPracticeScreen::_onSegmentChanged()
{
    QPointer<SegmentPracticeScreen> self(this);
    co_await _stopSegmentPlayback();
    if (!self)
        co_return;
    co_await _take->stopIfActive();
    if (!self)
        co_return;
    ++_alongRun;
    ++_generation;
    _state = {};
    _player->clear(); // a fresh player for the new segment
    _take->reset();
    _state.autoRecordPending = _inputs.autoRecord;
    if (_state.autoRecordPending)
        _requestAutoStartAfterFrame();
    _refresh();
    co_await _setup();
    if (!self)
        co_return;
    co_await _loadSegmentCount();
    if (!self)
        co_return;
    co_await _loadScoreAvailability();
}

} // namespace kestrune
