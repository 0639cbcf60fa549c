#include "features/shadow/segment_practice_screen.h"
#include "features/routes.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/recording_paths.h"
#include "core/util/reference_text_sanitize.h"
#include "data/repositories/podcast_repository.h"
#include "features/screen_services.h"
#include "ui/state_pages.h"
#include "features/shadow/practice_control_row.h"
#include "features/shadow/practice_player_slot.h"
#include "features/shadow/segment_reading.h"
#include "features/shadow/practice_take.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/notice_host.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/recording_waveform.h"
#include "ui/progress_indicators.h"
#include "ui/router/router.h"
#include "ui/scroll_area.h"
#include "ui/top_app_bar.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

using namespace std::chrono_literals;

const QString SegmentPracticeScreen::listenOnlyLine = QStringLiteral("No spoken line in this part — listen, then continue.");

namespace {

constexpr auto handOverPause = 120ms;
constexpr auto nextScreenPause = 80ms;

struct FoundResult {
    qint64 index = 0;
    AssessResult result;
};

// The latest result of this segment, else of the one before it.
QCoro::Task<std::optional<FoundResult>> latestOfThisOrPrevious(PodcastRepository* repo, qint64 episodeId, qint64 index)
{
    std::optional<FoundResult> found;
    auto current = co_await repo->getLatestAttemptResult(episodeId, index);
    if (current) {
        found.emplace();
        found->index = index;
        found->result = *current;
        co_return found;
    }
    if (index < 1)
        co_return found;
    auto previous = co_await repo->getLatestAttemptResult(episodeId, index - 1);
    if (previous) {
        found.emplace();
        found->index = index - 1;
        found->result = *previous;
    }
    co_return found;
}

bool isTextInput(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

bool isActivationKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
}

bool isScreenKey(int key)
{
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_R:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

} // namespace

SegmentPracticeScreen::SegmentPracticeScreen(ScreenServices& services, SegmentPracticeInputs inputs, QWidget* parent)
    : QWidget(parent), _services(services), _inputs(inputs)
{
    setObjectName(QStringLiteral("segmentPracticeScreen"));
    // Takes the keyboard when nothing inside it has it, so the screen's keys work at once.
    setFocusPolicy(Qt::ClickFocus);

    _take = new PracticeTake(services, this);
    _take->setBeforeStart([this] { return _stopHostBeforeTake(); });
    connect(_take, &PracticeTake::changed, this, &SegmentPracticeScreen::refresh);
    connect(_take, &PracticeTake::noticeRequested, this, &SegmentPracticeScreen::showNotice);
    connect(_take, &PracticeTake::noticeCleared, this, [this] { NoticeHost::of(this)->hideCurrent(); });
    connect(_take, &PracticeTake::scored, this, [this](const AssessmentRouteArgs& args) {
        runDetached(_openScoredResult(args), QStringLiteral("Open the result"));
    });

    buildFrame();
    _autoRecordPending = _inputs.autoRecord;
    if (_autoRecordPending)
        _requestAutoStartAfterFrame();
    _startLoading();
    refresh();
}

SegmentPracticeScreen::~SegmentPracticeScreen()
{
    if (_filtering)
        qApp->removeEventFilter(this);
    // The player goes with its slot; deleting it queues its web view's disposal, not waited for.
}

// ---- Frame ----

void SegmentPracticeScreen::buildFrame()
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

    _pages->put(Page::Practice, buildPracticePage());
    layout->addWidget(_pages, 1);
}

QWidget* SegmentPracticeScreen::buildPracticePage()
{
    const AppTheme& theme = AppTheme::light();
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("practicePage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, space::l);
    column->setSpacing(space::m);

    // The player and the sentence scroll; the controls stay in reach below them.
    QScrollArea* scroll = themedScrollArea(page);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("practiceBody"));
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(space::l, space::l, space::l, space::l);
    bodyColumn->setSpacing(space::l);
    _player = new PracticePlayerSlot(_services.playerServices(), body);
    connect(_player, &PracticePlayerSlot::readyChanged, this, [this](bool ready) {
        _playerReady = ready;
        refresh();
    });
    connect(_player, &PracticePlayerSlot::playingChanged, this, [this](bool playing) {
        _hostPlaying = playing;
        refresh();
    });
    bodyColumn->addWidget(_player);
    QFont sentenceFont = theme.text.titleLarge;
    sentenceFont.setPixelSize(sentencePixelSize);
    sentenceFont.setWeight(QFont::Medium);
    _sentence = themedLabel(QString(), sentenceFont, theme.colors.onSurface, body);
    _sentence->setObjectName(QStringLiteral("sentenceText"));
    _sentence->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _sentence->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bodyColumn->addWidget(_sentence);
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    _waveform = new RecordingWaveform(_take->recorder(), false, waveformHeight, page);
    _waveform->setObjectName(QStringLiteral("recordingWaveform"));
    auto* waveformRow = new QHBoxLayout;
    waveformRow->setContentsMargins(space::xl, 0, space::xl, 0);
    waveformRow->addWidget(_waveform);
    column->addLayout(waveformRow);

    _controls = new PracticeControlRow(page);
    connect(_controls, &PracticeControlRow::playRequested, this,
            [this] { runDetached(_toggleSegmentPlayback(), QStringLiteral("Play the segment")); });
    connect(_controls, &PracticeControlRow::recordRequested, this,
            [this] { runDetached(_startRecord(), QStringLiteral("Record")); });
    connect(_controls, &PracticeControlRow::finishRequested, this, [this] {
        runDetached(_take->finishAndAssess(_inputs.episodeId, _inputs.segmentIndex), QStringLiteral("Finish and score"));
    });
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

void SegmentPracticeScreen::showPage(Page page)
{
    _pages->showPage(page);
}

bool SegmentPracticeScreen::listenOnly() const
{
    return isListenOnlyReferenceText(_referenceText);
}

bool SegmentPracticeScreen::busy() const
{
    return _take->isRecording() || _take->isAssessing();
}

void SegmentPracticeScreen::refresh()
{
    const bool ready = !_loading && !_error;
    showPage(_loading ? Page::Loading : _error ? Page::Failed : Page::Practice);
    _failed->setMessage(_error.value_or(QString()));
    const bool onlyListen = ready && listenOnly();
    _bar->setTitle(!ready ? QStringLiteral("Practice")
                   : onlyListen ? QStringLiteral("Listen")
                                : QStringLiteral("Shadow this segment"));

    const QString scoreTip = _currentHasScore ? QStringLiteral("View your score") : QStringLiteral("View previous score");
    _scoreAction->setToolTip(scoreTip);
    _scoreAction->setAccessibleName(scoreTip);
    _scoreAction->setVisible(ready && !onlyListen && (_previousHasScore || _currentHasScore));
    _scoreAction->setEnabled(!busy());

    if (_videoId)
        _player->showSegment(*_videoId, _startMs, _endMs);
    else
        _player->clear();

    if (onlyListen) {
        _sentence->setText(listenOnlyLine);
        _sentence->setVisible(true);
    } else {
        _sentence->setText(_referenceText.value_or(QString()));
        _sentence->setVisible(_referenceText.has_value());
    }

    const bool recording = _take->isRecording();
    _waveform->setVisible(recording && !onlyListen);
    _waveform->setInputs(_take->recorder(), recording);

    PracticeControlInputs controls;
    controls.playerReady = _playerReady;
    controls.hostPlaying = _hostPlaying;
    controls.recording = recording;
    controls.assessing = _take->isAssessing();
    controls.hasTake = _take->takePath().has_value();
    controls.listenOnly = onlyListen;
    controls.autoRecord = _inputs.autoRecord;
    _controls->setInputs(controls);

    const bool last = _segmentCount && _inputs.segmentIndex >= *_segmentCount - 1;
    SegmentNavInputs nav;
    nav.hasPrevious = _inputs.segmentIndex >= 1;
    nav.hasNext = _segmentCount.has_value();
    nav.busy = busy();
    nav.onPrevious = [this] { runDetached(_goToPreviousSegment(), QStringLiteral("Previous segment")); };
    nav.onList = [this] { runDetached(_goToSegmentsList(), QStringLiteral("Back to segments")); };
    nav.onNext = [this] { runDetached(_goToNextSegment(), QStringLiteral("Next segment")); };
    nav.nextLabel = last ? QStringLiteral("Summary") : QStringLiteral("Next");
    _nav->setInputs(nav);
    _nav->previousItem()->setToolTip(QStringLiteral("Previous segment (Left)"));
    _nav->listItem()->setToolTip(QStringLiteral("Back to segments (Esc)"));
    _nav->nextItem()->setToolTip(last ? QStringLiteral("Summary (Right)") : QStringLiteral("Next segment (Right)"));
}

void SegmentPracticeScreen::showNotice(const QString& text, int durationMs)
{
    NoticeHost::of(this)->showNotice(text, durationMs);
}

// ---- Keyboard ----

void SegmentPracticeScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!_filtering) {
        qApp->installEventFilter(this);
        _filtering = true;
    }
    // An open overlay keeps the keyboard; otherwise the keys come to this screen.
    QWidget* focus = QApplication::focusWidget();
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (w->inherits("kestrune::ModalOverlay"))
            return;
    }
    if (!focus || (focus != this && !isAncestorOf(focus)))
        setFocus(Qt::OtherFocusReason);
}

void SegmentPracticeScreen::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (_filtering) {
        qApp->removeEventFilter(this);
        _filtering = false;
    }
}

bool SegmentPracticeScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !isVisible())
        return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target)
        return false;
    QWidget* focus = QApplication::focusWidget();
    // Only the first delivery counts: a key a child passed on comes back here for its parents.
    if (focus ? target != focus : target != window())
        return false;
    // Keys inside an overlay, another window or a text field are theirs.
    if (focus && focus != this && !isAncestorOf(focus))
        return false;
    if (focus && isTextInput(focus))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    // A focused button keeps the keys that press it.
    if (qobject_cast<QAbstractButton*>(focus) && isActivationKey(key->key()))
        return false;
    // A held key acts once.
    if (key->isAutoRepeat())
        return isScreenKey(key->key());
    return handleKey(key->key());
}

bool SegmentPracticeScreen::handleKey(int key)
{
    const bool practising = page() == Page::Practice && !_navigating;
    auto navigate = [this, practising](NavCircleAction* item) {
        // The items hide while busy: the keys then do nothing, as the row does.
        if (practising && item->isVisibleTo(_nav) && item->isLive())
            item->click();
        return true;
    };
    switch (key) {
    case Qt::Key_Space:
        if (practising)
            _controls->trigger(PracticeControlRow::Control::Play);
        return true;
    case Qt::Key_R:
        if (practising)
            _controls->trigger(PracticeControlRow::Control::Record);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (practising)
            _controls->trigger(PracticeControlRow::Control::Finish);
        return true;
    case Qt::Key_Left:
        return navigate(_nav->previousItem());
    case Qt::Key_Right:
        return navigate(_nav->nextItem());
    case Qt::Key_Escape:
        if (page() == Page::Practice)
            return navigate(_nav->listItem());
        if (!_navigating)
            runDetached(_goToSegmentsList(), QStringLiteral("Back to segments"));
        return true;
    default:
        return false;
    }
}

// ---- Loading ----

void SegmentPracticeScreen::_startLoading()
{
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
        _error = describeHttpError(loaded.failure);
    } else if (!loaded.value->episode || !loaded.value->segment) {
        _error = QStringLiteral("Episode or segment not found");
    } else if (const auto videoId = PodcastRepository::youtubeVideoIdForEpisode(*loaded.value->episode); !videoId) {
        _error = QStringLiteral("Could not parse YouTube video ID from this episode.");
    } else {
        const Segment& segment = *loaded.value->segment;
        _videoId = videoId;
        _startMs = int(segment.startMs);
        _endMs = int(segment.endMs);
        _referenceText = referenceTextFromSegment(segment.referenceText, segment.wordTimingsJson);
        _playerReady = false;
    }
    _loading = false;
    refresh();
    if (!_error)
        _scheduleAutoRecordIfNeeded();
}

QCoro::Task<void> SegmentPracticeScreen::_loadSegmentCount()
{
    QPointer<SegmentPracticeScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    const qint64 episodeId = _inputs.episodeId;
    const int generation = _generation;
    auto count = co_await settle(repo->countSegments(episodeId));
    if (!self || generation != _generation || !count.ok())
        co_return;
    _segmentCount = *count.value;
    refresh();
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
    _previousHasScore = previous;
    _currentHasScore = current.value->has_value();
    refresh();
}

// Both requests for an automatic take come here or to _scheduleAutoRecordIfNeeded; each
// consumes the pending mark, so one opening starts one take. A request that comes while the
// segment still loads leaves the mark for the end of loading, which knows whether the segment
// has a line to record.
void SegmentPracticeScreen::_requestAutoStartAfterFrame()
{
    QTimer::singleShot(0, this, [this] {
        if (!_autoRecordPending || _loading || _error || listenOnly() || busy())
            return;
        _autoRecordPending = false;
        runDetached(_startRecord(), QStringLiteral("Record"));
    });
}

void SegmentPracticeScreen::_scheduleAutoRecordIfNeeded()
{
    if (listenOnly() || !_autoRecordPending || busy())
        return;
    _autoRecordPending = false;
    QTimer::singleShot(0, this, [this] { runDetached(_startRecord(), QStringLiteral("Record")); });
}

// ---- Actions ----

QCoro::Task<void> SegmentPracticeScreen::_toggleSegmentPlayback()
{
    QPointer<YoutubeSegmentPlayerState> player(_player->player());
    if (!player)
        co_return;
    if (_hostPlaying) {
        co_await _stopSegmentPlayback();
        co_return;
    }
    QPointer<SegmentPracticeScreen> self(this);
    auto played = co_await settle(player->playSegment());
    if (!self)
        co_return;
    if (!played.ok()) {
        showNotice(QStringLiteral("Play failed: ") + describeHttpError(played.failure), NoticeHost::defaultDurationMs);
        co_return;
    }
    _hostPlaying = true;
    refresh();
}

QCoro::Task<void> SegmentPracticeScreen::_stopSegmentPlayback()
{
    QPointer<SegmentPracticeScreen> self(this);
    QPointer<YoutubeSegmentPlayerState> player(_player->player());
    if (player) {
        auto stopped = co_await settle(player->stopSegment());
        Q_UNUSED(stopped);
        if (!self)
            co_return;
    }
    _hostPlaying = false;
    refresh();
}

QCoro::Task<void> SegmentPracticeScreen::_stopHostBeforeTake()
{
    if (_hostPlaying)
        co_await _stopSegmentPlayback();
}

QCoro::Task<void> SegmentPracticeScreen::_startRecord()
{
    if (listenOnly())
        co_return;
    co_await _take->start();
}

QCoro::Task<void> SegmentPracticeScreen::_openScoredResult(AssessmentRouteArgs args)
{
    QPointer<SegmentPracticeScreen> self(this);
    Router* router = &_services.router();
    const QString location = routes::result(_inputs.episodeId, _inputs.segmentIndex);
    // The scores go on screen at once. The result's player is created after this one is
    // disposed whatever the order here (web views are made and disposed one at a time), so the
    // disposal runs on while the result screen is built.
    auto detaching = _detachYoutubeForScoreRoute();
    auto pushed = co_await settle(router->push(location, QVariant::fromValue(args)));
    co_await std::move(detaching);
    if (!self)
        co_return;
    co_await _reattachYoutubeAfterScoreRoute();
    if (!self)
        co_return;
    if (!pushed.ok()) {
        _take->failAssessment(pushed.failure);
        co_return;
    }
    // This segment has a score now.
    co_await _loadScoreAvailability();
}

QCoro::Task<void> SegmentPracticeScreen::_goToScorePage()
{
    if (busy() || _navigating)
        co_return;
    QPointer<SegmentPracticeScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    Router* router = &_services.router();
    const auto paths = _services.platform().paths;
    const SegmentPracticeInputs inputs = _inputs;
    auto found = co_await latestOfThisOrPrevious(repo, inputs.episodeId, inputs.segmentIndex);
    if (!self || !found)
        co_return;
    AssessmentRouteArgs args;
    args.result = std::make_shared<const AssessResult>(found->result);
    args.recordingPath = existingSegmentRecordingPath(*paths, inputs.episodeId, int(found->index));
    _navigating = true;
    co_await _detachYoutubeForScoreRoute();
    if (!self)
        co_return;
    auto pushed = co_await settle(router->push(routes::result(inputs.episodeId, found->index), QVariant::fromValue(args)));
    if (!self)
        co_return;
    _navigating = false;
    co_await _reattachYoutubeAfterScoreRoute();
    if (!self)
        co_return;
    if (!pushed.ok())
        std::rethrow_exception(pushed.failure);
    co_await _loadScoreAvailability();
}

QCoro::Task<bool> SegmentPracticeScreen::_prepareToLeave(bool pause)
{
    QPointer<SegmentPracticeScreen> self(this);
    _navigating = true;
    co_await _take->stopIfActive();
    if (!self)
        co_return false;
    co_await _detachYoutubeForScoreRoute();
    if (!self)
        co_return false;
    if (pause) {
        co_await sleepAtLeast(nextScreenPause);
        if (!self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<void> SegmentPracticeScreen::_openNeighbour(qint64 episodeId, qint64 segmentIndex)
{
    QPointer<SegmentPracticeScreen> self(this);
    auto opened = co_await settle(_services.openSegment(QPointer<QWidget>(this), episodeId, segmentIndex));
    if (!self)
        co_return;
    // Still here: the segment could not be opened. Bring the player back and report it.
    _navigating = false;
    co_await _reattachYoutubeAfterScoreRoute();
    if (!opened.ok())
        std::rethrow_exception(opened.failure);
}

QCoro::Task<void> SegmentPracticeScreen::_goToPreviousSegment()
{
    if (_inputs.segmentIndex <= 0 || _navigating)
        co_return;
    QPointer<SegmentPracticeScreen> self(this);
    const SegmentPracticeInputs inputs = _inputs;
    const bool leaving = co_await _prepareToLeave(true);
    if (!self || !leaving)
        co_return;
    co_await _openNeighbour(inputs.episodeId, inputs.segmentIndex - 1);
}

QCoro::Task<void> SegmentPracticeScreen::_goToNextSegment()
{
    if (!_segmentCount || _navigating)
        co_return;
    QPointer<SegmentPracticeScreen> self(this);
    const SegmentPracticeInputs inputs = _inputs;
    const qint64 count = *_segmentCount;
    Router* router = &_services.router();
    const bool leaving = co_await _prepareToLeave(true);
    if (!self || !leaving)
        co_return;
    if (inputs.segmentIndex >= count - 1) {
        router->go(routes::summary(inputs.episodeId));
        co_return;
    }
    co_await _openNeighbour(inputs.episodeId, inputs.segmentIndex + 1);
}

QCoro::Task<void> SegmentPracticeScreen::_goToSegmentsList()
{
    if (_navigating)
        co_return;
    QPointer<SegmentPracticeScreen> self(this);
    const qint64 episodeId = _inputs.episodeId;
    Router* router = &_services.router();
    const bool leaving = co_await _prepareToLeave(false);
    if (!self || !leaving)
        co_return;
    router->go(routes::episode(episodeId));
}

QCoro::Task<void> SegmentPracticeScreen::_detachYoutubeForScoreRoute()
{
    QPointer<SegmentPracticeScreen> self(this);
    co_await _player->detach();
    if (!self)
        co_return;
    _videoId.reset();
    _playerReady = false;
    _hostPlaying = false;
    refresh();
    // The end of this frame, then time for the native view to go.
    co_await sleepAtLeast(0ms);
    co_await sleepAtLeast(handOverPause);
}

QCoro::Task<void> SegmentPracticeScreen::_reattachYoutubeAfterScoreRoute()
{
    QPointer<SegmentPracticeScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    auto episode = co_await settle(repo->getEpisode(_inputs.episodeId));
    if (!self || !episode.ok() || !*episode.value)
        co_return;
    const auto videoId = PodcastRepository::youtubeVideoIdForEpisode(**episode.value);
    if (!videoId)
        co_return;
    _videoId = videoId;
    _playerReady = false;
    refresh();
}

// ---- New inputs ----

void SegmentPracticeScreen::setInputs(SegmentPracticeInputs inputs)
{
    const SegmentPracticeInputs old = _inputs;
    _inputs = inputs;
    if (inputs.episodeId == old.episodeId && inputs.segmentIndex == old.segmentIndex) {
        if (inputs.autoRecord && !(old.autoRecord && _take->isRecording())) {
            _autoRecordPending = true;
            _requestAutoStartAfterFrame();
        }
        refresh();
        return;
    }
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
    ++_generation;
    _playerReady = false;
    _loading = true;
    _error.reset();
    _referenceText.reset();
    _hostPlaying = false;
    _videoId.reset();
    _navigating = false;
    _player->clear(); // a fresh player for the new segment
    _take->reset();
    _autoRecordPending = _inputs.autoRecord;
    if (_autoRecordPending)
        _requestAutoStartAfterFrame();
    refresh();
    co_await _setup();
    if (!self)
        co_return;
    co_await _loadSegmentCount();
    if (!self)
        co_return;
    co_await _loadScoreAvailability();
}

} // namespace kestrune
