#include "ui/player/youtube_segment_player_state.h"

#include "core/config/app_constants.h"
#include "core/util/async.h"
#include "ui/player/youtube_segment_player.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QUrlQuery>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrune {

namespace {

// A precise pause: the 220 ms after a disposal must not end early.
QCoro::Task<void> pauseFor(std::chrono::milliseconds duration)
{
    Completer<bool> elapsed;
    // The application is the context object, so the pause ends even when the player that asked for
    // it is gone.
    QTimer::singleShot(duration, Qt::PreciseTimer, QCoreApplication::instance(), [elapsed]() mutable { elapsed.complete(true); });
    const bool done = co_await elapsed;
    Q_UNUSED(done);
}

// The script's value, or nothing when there is no page to ask or the evaluation failed.
QCoro::Task<std::optional<QVariant>> evaluateQuietly(WebView* view, QString script)
{
    std::optional<QVariant> result;
    if (!view)
        co_return result;
    // settle() turns a failure into a result that can be tested. A script that returns nothing
    // still fills the optional, with whatever variant came back; an empty optional means there was
    // no answer.
    auto evaluated = co_await settle(view->evaluate(std::move(script)));
    if (evaluated.ok())
        result = std::move(evaluated.value);
    co_return result;
}

// The script's value, or nothing when it failed or did not answer within the limit.
QCoro::Task<std::optional<QVariant>> evaluateWithin(WebView* view, QString script, std::chrono::milliseconds limit)
{
    // The script and the timer both hold this completer, and the wait ends with whichever
    // completes it first.
    Completer<std::optional<QVariant>> answer;
    // The lambda captures nothing and takes everything as parameters: a coroutine keeps its
    // parameters in its own frame, while captures would be lost with the lambda object.
    auto relay = [](QCoro::Task<std::optional<QVariant>> evaluation,
                    Completer<std::optional<QVariant>> to) -> QCoro::Task<void> {
        const std::optional<QVariant> value = co_await std::move(evaluation);
        to.complete(value);
    };
    runDetached(relay(evaluateQuietly(view, std::move(script)), answer), QStringLiteral("script evaluation"));
    QTimer::singleShot(limit, Qt::PreciseTimer, QCoreApplication::instance(), [answer]() mutable { answer.complete(std::nullopt); });
    const std::optional<QVariant> value = co_await answer;
    co_return value;
}

// The completion of the last creation or disposal of a web view, application-wide.
Completer<bool>& desktopExclusive()
{
    // Starts out completed, so the first operation in the chain has nothing to wait for.
    static Completer<bool> chain = [] {
        Completer<bool> done;
        done.complete(true);
        return done;
    }();
    return chain;
}

QCoro::Task<void> createIfMounted(QPointer<YoutubeSegmentPlayerState> state, std::function<void()> create)
{
    if (state)
        create();
    co_return;
}

} // namespace

YoutubeSegmentPlayerState::YoutubeSegmentPlayerState(YoutubeSegmentPlayer* view, YoutubeSegmentPlayerInputs inputs,
                                                     YoutubeSegmentPlayerServices services)
    : QObject(view), _view(view), _inputs(std::move(inputs)), _services(std::move(services)),
      _stopTimer(new QTimer(this))
{
    _stopTimer->setObjectName(QStringLiteral("youtubeSegmentStopTimer"));
    _stopTimer->setSingleShot(true);
    _stopTimer->setTimerType(Qt::PreciseTimer);
    // A timer slot cannot wait for a coroutine, so the stop runs detached.
    connect(_stopTimer, &QTimer::timeout, this, [this] { runDetached(_stopInternal(), QStringLiteral("segment stop")); });
}

YoutubeSegmentPlayerState::~YoutubeSegmentPlayerState()
{
    _stopTimer->stop();
    ++_loadGeneration;
    if (_controller) {
        // The disposal outlives this object and therefore gets the view itself and no pointer to
        // the player. std::function needs a copyable callable, which a lambda holding a unique_ptr
        // is not, hence the shared_ptr around it.
        auto taken = std::make_shared<std::unique_ptr<WebView>>(_takeController());
        runDetached(_runDesktopExclusive([taken] { return _disposeAndPause(std::move(*taken)); }),
                    QStringLiteral("web view disposal"));
    }
}

int YoutubeSegmentPlayerState::segmentPlayMs(int startMs, int endMs, double rate)
{
    const double speed = rate > 0 ? rate : 1.0;
    const qint64 span = qint64(std::llround(double(qint64(endMs) - qint64(startMs)) / speed)) + segmentTailMs;
    return int(std::clamp<qint64>(span, minSegmentPlayMs, maxSegmentPlayMs));
}

QUrl YoutubeSegmentPlayerState::_desktopEmbedPageUrl() const
{
    QString base = _services.backendBaseUrl.toString(QUrl::StripTrailingSlash);
    while (base.endsWith(QLatin1Char('/'))) // a bare "/" path survives StripTrailingSlash
        base.chop(1);
    // The id comes from the video-id parser (letters, digits, "-" and "_"); nothing is escaped.
    return QUrl(base + QStringLiteral("/youtube/embed/")
                + _inputs.videoId + QStringLiteral("?start_ms=") + QString::number(_inputs.startMs)
                + QStringLiteral("&end_ms=") + QString::number(_inputs.endMs));
}

QUrl YoutubeSegmentPlayerState::watchPageUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(appconstants::youtubeWatchHost));
    url.setPath(QStringLiteral("/watch"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), _inputs.videoId);
    // Whole seconds, rounded down: 12999 ms becomes "12s", so the watch page opens at the
    // segment's start or just under a second before it.
    query.addQueryItem(QStringLiteral("t"), QString::number(_inputs.startMs / 1000) + QLatin1Char('s'));
    url.setQuery(query);
    return url;
}

void YoutubeSegmentPlayerState::openInBrowser()
{
    if (_services.urlOpener)
        _services.urlOpener->open(watchPageUrl());
}

void YoutubeSegmentPlayerState::_queueCreation()
{
    if (_creationQueued)
        return;
    _creationQueued = true;
    QPointer<YoutubeSegmentPlayerState> self(this);
    auto create = [self] {
        // A player torn down before its turn came stays empty.
        if (self && !self->_tornDown) {
            self->_createDesktopWebView();
            self->_redraw();
        }
    };
    runDetached(_runDesktopExclusive([self, create] { return createIfMounted(self, create); }),
                QStringLiteral("web view creation"));
}

void YoutubeSegmentPlayerState::_createDesktopWebView()
{
    // _controller is set last: if create() or load() throws, the player still counts as having no
    // web view.
    std::unique_ptr<WebView> controller = _services.webViews->create();
    WebView* view = controller.get();
    // Polling starts whether or not the load succeeded, since the handler does not look at the
    // result. The pointer check limits it to the view the player holds.
    connect(view, &WebView::pageFinished, this, [this, view] {
        if (_controller.get() == view)
            runDetached(_pollDesktopReady(), QStringLiteral("player readiness"));
    });
    view->load(_desktopEmbedPageUrl());
    _controller = std::move(controller);
}

QCoro::Task<void> YoutubeSegmentPlayerState::_pollDesktopReady()
{
    const int generation = ++_loadGeneration;
    const auto interval = _services.readyPollInterval;
    QPointer<YoutubeSegmentPlayerState> self(this);
    for (int attempt = 0; attempt < readyPollAttempts; ++attempt) {
        if (attempt > 0) {
            co_await pauseFor(interval);
        }
        if (!self || _loadGeneration != generation)
            co_return;
        const bool answeredReady = co_await _askReady();
        if (!self || _loadGeneration != generation)
            co_return;
        if (answeredReady) {
            const auto shown = co_await evaluateQuietly(_controller.get(), QStringLiteral("showSegmentStartFrame()"));
            Q_UNUSED(shown);
            if (!self || _loadGeneration != generation)
                co_return;
            co_await _learnRateSupport();
            if (!self || _loadGeneration != generation)
                co_return;
            _markReady();
            co_return;
        }
    }
    // The page never said so: let the owner's play control work anyway.
    co_await pauseFor(interval);
    if (self && _loadGeneration == generation && !_ready)
        _markReady();
}

QCoro::Task<bool> YoutubeSegmentPlayerState::_askReady()
{
    // Only the local answer is read after this wait, because the player may be gone by then; the
    // caller checks for that.
    const std::optional<QVariant> answer = co_await evaluateQuietly(_controller.get(), QStringLiteral("isReady()"));
    if (!answer)
        co_return false;
    // Accepts a real boolean or exactly the string "true"; a number or "TRUE" counts as not ready.
    if (answer->typeId() == QMetaType::Bool)
        co_return answer->toBool();
    co_return answer->typeId() == QMetaType::QString && answer->toString() == QLatin1String("true");
}

QCoro::Task<void> YoutubeSegmentPlayerState::_learnRateSupport()
{
    QPointer<YoutubeSegmentPlayerState> self(this);
    const auto answer = co_await evaluateQuietly(_controller.get(), QString::fromLatin1(rateSupportedScript));
    if (self)
        _rateSupported = answer && answer->typeId() == QMetaType::Bool && answer->toBool();
}

QCoro::Task<void> YoutubeSegmentPlayerState::setPlaybackRate(double rate)
{
    _rate = rate > 0 ? rate : 1.0;
    if (!_rateSupported || !_controller)
        co_return;
    QPointer<YoutubeSegmentPlayerState> self(this);
    const auto set = co_await evaluateQuietly(_controller.get(), QStringLiteral("setPlaybackRate(%1)").arg(_rate));
    Q_UNUSED(set);
    // A play under way ends later or sooner now: its limit counts again at the new speed.
    if (self && _stopTimer->isActive())
        _stopTimer->start(segmentPlayMs(_inputs.startMs, _inputs.endMs, playbackRate()));
}

void YoutubeSegmentPlayerState::_markReady()
{
    // Keeps onReady to one call per load: _ready goes back to false only on a reload or a
    // teardown.
    if (_ready)
        return;
    _ready = true;
    _redraw();
    // Comes last because the callback may remove the player; nothing here touches a member
    // afterwards.
    if (auto onReady = _inputs.onReady)
        onReady();
}

QCoro::Task<void> YoutubeSegmentPlayerState::playSegment()
{
    if (!_ready)
        co_return;
    QPointer<YoutubeSegmentPlayerState> self(this);
    if (_rateSupported) {
        const auto set = co_await evaluateQuietly(_controller.get(), QStringLiteral("setPlaybackRate(%1)").arg(_rate));
        Q_UNUSED(set);
        if (!self)
            co_return;
    }
    const auto volume = co_await evaluateQuietly(_controller.get(), QStringLiteral("normalizeVolume()"));
    if (!self)
        co_return;
    if (volume) {
        const auto played = co_await evaluateQuietly(_controller.get(), QStringLiteral("playSegment()"));
        Q_UNUSED(played);
        if (!self)
            co_return;
    }
    // The timer of an earlier play must not end this one.
    _stopTimer->stop();
    const int generation = ++_playGeneration;
    _redraw();
    _notifyPlaying(true);
    if (self && _playGeneration == generation)
        runDetached(_timeFromStart(generation), QStringLiteral("segment start"));
}

QCoro::Task<void> YoutubeSegmentPlayerState::_timeFromStart(int playGeneration)
{
    QPointer<YoutubeSegmentPlayerState> self(this);
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    const int playMs = segmentPlayMs(_inputs.startMs, _inputs.endMs, playbackRate());
    for (;;) {
        const auto answer = co_await evaluateQuietly(_controller.get(), QString::fromLatin1(segmentStartedScript));
        if (!self || _playGeneration != playGeneration)
            co_return;
        const bool tells = answer && answer->typeId() == QMetaType::Bool;
        if (!tells) {
            // A page with only the five functions: the play is timed from the request.
            _stopTimer->start(int(std::max<qint64>(0, playMs - sinceRequest.elapsed())));
            co_return;
        }
        if (answer->toBool()) {
            // The timer stays as the limit; the page's own end usually comes first.
            _stopTimer->start(playMs);
            co_await _watchEnd(playGeneration);
            co_return;
        }
        if (sinceRequest.elapsed() >= _services.playStartLimit.count()) {
            co_await _stopInternal();
            co_return;
        }
        co_await pauseFor(startPollInterval);
        if (!self || _playGeneration != playGeneration)
            co_return;
    }
}

QCoro::Task<void> YoutubeSegmentPlayerState::_watchEnd(int playGeneration)
{
    QPointer<YoutubeSegmentPlayerState> self(this);
    for (;;) {
        co_await pauseFor(endPollInterval);
        if (!self || _playGeneration != playGeneration)
            co_return;
        const auto answer = co_await evaluateQuietly(_controller.get(), QString::fromLatin1(segmentEndedScript));
        if (!self || _playGeneration != playGeneration)
            co_return;
        if (!answer || answer->typeId() != QMetaType::Bool)
            co_return; // a page that cannot tell: the timer ends the play
        if (answer->toBool()) {
            co_await _stopInternal();
            co_return;
        }
    }
}

QCoro::Task<void> YoutubeSegmentPlayerState::stopSegment()
{
    return _stopInternal();
}

QCoro::Task<void> YoutubeSegmentPlayerState::_stopInternal()
{
    _cancelStopTimer();
    QPointer<YoutubeSegmentPlayerState> self(this);
    // The owner is told before the page has confirmed the pause, and also when nothing was
    // playing. The callback may remove the player, hence the check that follows.
    _notifyPlaying(false);
    if (!self)
        co_return;
    if (_controller) {
        const auto paused = co_await evaluateQuietly(_controller.get(), QStringLiteral("pauseSegment()"));
        Q_UNUSED(paused);
        if (!self)
            co_return;
    }
    _redraw();
}

QCoro::Task<void> YoutubeSegmentPlayerState::hideForOverlay()
{
    QPointer<YoutubeSegmentPlayerState> self(this);
    // Pauses before hiding, so that the sound does not go on behind the overlay.
    co_await _stopInternal();
    if (self)
        setNativeOverlayVisible(false);
}

void YoutubeSegmentPlayerState::showAfterOverlay()
{
    setNativeOverlayVisible(true);
}

void YoutubeSegmentPlayerState::setNativeOverlayVisible(bool visible)
{
    if (!_controller)
        return;
    // Showing or hiding is a best effort: a view that throws must not break the owner's overlay
    // handling.
    try {
        _controller->setNativeVisible(visible);
    } catch (...) {
    }
}

void YoutubeSegmentPlayerState::_didUpdateInputs(YoutubeSegmentPlayerInputs inputs)
{
    // Compared before the move below overwrites the old values. A change of height, links or
    // callbacks alone takes effect without a reload.
    const bool sameSegment =
        inputs.videoId == _inputs.videoId && inputs.startMs == _inputs.startMs && inputs.endMs == _inputs.endMs;
    _inputs = std::move(inputs);
    if (!sameSegment)
        _reloadDesktopEmbed();
}

void YoutubeSegmentPlayerState::_reloadDesktopEmbed()
{
    _cancelStopTimer();
    ++_loadGeneration;
    _ready = false;
    _rateSupported = false;
    QPointer<YoutubeSegmentPlayerState> self(this);
    _notifyPlaying(false);
    if (!self)
        return;
    // Without a web view there is nothing to reload: a queued creation loads the new
    // address, and a torn-down player stays empty and not ready.
    if (!_controller) {
        _redraw();
        return;
    }
    _controller->load(_desktopEmbedPageUrl());
    _redraw();
    runDetached(_pollDesktopReady(), QStringLiteral("player readiness"));
}

// Finishes only when the chain has carried out the disposal and its pause, so a caller that waits
// for it knows the view has been dealt with.
QCoro::Task<void> YoutubeSegmentPlayerState::destroyNative()
{
    _cancelStopTimer();
    // Set before the callback and the wait, so that a creation still queued in the chain finds it
    // and makes no view.
    _tornDown = true;
    QPointer<YoutubeSegmentPlayerState> self(this);
    _notifyPlaying(false);
    if (!self) {
        // The owner removed the player from its callback; the removal queued the disposal,
        // so wait for the chain to pass it.
        std::function<QCoro::Task<void>()> passQueue = []() -> QCoro::Task<void> { co_return; };
        co_await _runDesktopExclusive(std::move(passQueue));
        co_return;
    }
    ++_loadGeneration;
    // May hold null when no view was made. The disposal then has nothing to close, but still takes
    // its turn and its pause.
    auto taken = std::make_shared<std::unique_ptr<WebView>>(_takeController());
    _ready = false;
    _redraw();
    std::function<QCoro::Task<void>()> dispose = [taken] { return _disposeAndPause(std::move(*taken)); };
    co_await _runDesktopExclusive(std::move(dispose));
}

std::unique_ptr<WebView> YoutubeSegmentPlayerState::_takeController()
{
    // Moving from the member leaves it null, so calls made while the disposal is still queued
    // already find no web view.
    std::unique_ptr<WebView> controller = std::move(_controller);
    if (controller) {
        // Disconnected first, so that a late pageFinished from the departing view cannot start a
        // poll.
        disconnect(controller.get(), nullptr, this, nullptr);
        // The widget leaves the player now; the view owns it until its disposal.
        if (QWidget* widget = controller->widget()) {
            widget->hide();
            widget->setParent(nullptr);
        }
    }
    return controller;
}

QCoro::Task<void> YoutubeSegmentPlayerState::_disposeAndPause(std::unique_ptr<WebView> controller)
{
    co_await _disposeDesktopController(std::move(controller));
    // The pause belongs to the chained operation, so the next creation waits for it as well.
    co_await pauseFor(disposePause);
}

QCoro::Task<void> YoutubeSegmentPlayerState::_disposeDesktopController(std::unique_ptr<WebView> controller)
{
    if (!controller)
        co_return;
    // A page that never answers must not hold up every later web view.
    const auto paused = co_await evaluateWithin(controller.get(), QStringLiteral("pauseSegment()"), disposeScriptLimit);
    Q_UNUSED(paused);
    // Hiding and disposing have a try block each, so a failure to hide does not skip the disposal.
    try {
        controller->setNativeVisible(false);
    } catch (...) {
    }
    try {
        controller->dispose();
    } catch (...) {
    }
}

QCoro::Task<void> YoutubeSegmentPlayerState::_runDesktopExclusive(std::function<QCoro::Task<void>()> operation)
{
    // Each call takes the chain's tail to wait for and puts its own completer in its place before
    // the first wait. With A, B and C queued, B waits for A and C for B, in the order of the
    // calls. A wait between these lines would let two operations follow the same one.
    Completer<bool> previous = desktopExclusive();
    Completer<bool> mine;
    desktopExclusive() = mine;
    const bool previousDone = co_await previous;
    Q_UNUSED(previousDone);
    // The failure is held until mine is complete and rethrown only then; otherwise one failed
    // creation would block every later web view.
    auto ran = co_await settle(operation());
    mine.complete(true);
    if (!ran.ok())
        std::rethrow_exception(ran.failure);
}

// Stopping the timer is not enough: a _timeFromStart() still waiting for its answer would start it
// again. The new number makes it give up.
void YoutubeSegmentPlayerState::_cancelStopTimer()
{
    _stopTimer->stop();
    ++_playGeneration;
}

void YoutubeSegmentPlayerState::_notifyPlaying(bool playing)
{
    // Calls a local copy, because the callback may replace the inputs or delete the player, and
    // the function must live until it returns.
    if (auto onPlayingChanged = _inputs.onPlayingChanged)
        onPlayingChanged(playing);
}

void YoutubeSegmentPlayerState::_redraw()
{
    // The view is this object's parent and deletes it in its own destructor, so the pointer holds
    // as long as the player exists.
    _view->_refresh();
}

} // namespace kestrune
