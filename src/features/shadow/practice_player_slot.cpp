#include "features/shadow/practice_player_slot.h"

#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "ui/player/youtube_segment_player.h"
#include "ui/progress_indicators.h"

#include <QVBoxLayout>

namespace kestrune {

PracticePlayerSlot::PracticePlayerSlot(YoutubeSegmentPlayerServices services, QWidget* parent, PlayerSlotShape shape)
    : QWidget(parent), _services(std::move(services)), _shape(shape)
{
    setObjectName(QStringLiteral("practicePlayerSlot"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::s);
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("practicePlayerArea"));
    area->setFixedHeight(_shape.areaHeight);
    _area = new QVBoxLayout(area);
    _area->setContentsMargins(0, 0, 0, 0);
    _area->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    column->addWidget(area);
    _progress = new LinearProgressBar(this);
    _progress->setObjectName(QStringLiteral("playerLoadingBar"));
    column->addWidget(_progress);
    _setReady(false);
}

QString PracticePlayerSlot::identityFor(const QString& videoId, int startMs, int endMs)
{
    // The height is the default shape's, not this slot's. Video "abc" from 1500 to 4200 gives
    // "yt-abc-1500-4200-264.0".
    return QStringLiteral("yt-%1-%2-%3-%4").arg(videoId).arg(startMs).arg(endMs).arg(PlayerSlotShape{}.playerHeight, 0, 'f', 1);
}

YoutubeSegmentPlayerState* PracticePlayerSlot::player() const
{
    return _player ? _player->state() : nullptr;
}

void PracticePlayerSlot::showSegment(const QString& videoId, int startMs, int endMs, std::optional<QString> given)
{
    const QString identity = given.value_or(identityFor(videoId, startMs, endMs));
    if (_player && _identity == identity)
        return;
    clear();
    YoutubeSegmentPlayerInputs inputs;
    inputs.videoId = videoId;
    inputs.startMs = startMs;
    inputs.endMs = endMs;
    inputs.height = _shape.playerHeight;
    inputs.showOpenInBrowser = _shape.showOpenInBrowser;
    QPointer<PracticePlayerSlot> self(this);
    inputs.onReady = [self] {
        if (!self)
            return;
        // The page learns the speed before anyone can press Play.
        if (auto* state = self->player())
            runDetached(state->setPlaybackRate(self->_rate), QStringLiteral("Set the speed"));
        self->_setReady(true);
    };
    inputs.onPlayingChanged = [self](bool playing) {
        if (self)
            emit self->playingChanged(playing);
    };
    _player = new YoutubeSegmentPlayer(std::move(inputs), _services);
    _player->setProperty("identity", identity);
    _identity = identity;
    _area->addWidget(_player);
    _setReady(false);
}

QCoro::Task<bool> PracticePlayerSlot::playToEnd()
{
    QPointer<YoutubeSegmentPlayerState> state(player());
    if (!state || !_ready || !state->isReady())
        co_return false;
    QPointer<PracticePlayerSlot> self(this);
    Completer<bool> ended;
    // Whatever ends the play ends the wait: its end, a stop, the player or this slot going.
    const auto onPlaying = connect(this, &PracticePlayerSlot::playingChanged, this, [ended](bool playing) mutable {
        if (!playing)
            ended.complete(true);
    });
    const auto onGone = connect(state.data(), &QObject::destroyed, this, [ended]() mutable { ended.complete(true); });
    const auto onSlotGone = connect(this, &QObject::destroyed, [ended]() mutable { ended.complete(true); });
    auto played = co_await settle(state->playSegment());
    if (!self)
        co_return false;
    // A player that did not start (no longer ready) reports nothing: nothing to wait for.
    if (!played.ok() || !state) {
        disconnect(onPlaying);
        disconnect(onGone);
        disconnect(onSlotGone);
        if (!played.ok())
            std::rethrow_exception(played.failure);
        co_return false;
    }
    const bool done = co_await ended;
    Q_UNUSED(done);
    if (self) {
        disconnect(onPlaying);
        disconnect(onGone);
        disconnect(onSlotGone);
    }
    co_return true;
}

QCoro::Task<void> PracticePlayerSlot::setPlaybackRate(double rate)
{
    _rate = rate;
    if (auto* state = player())
        co_await state->setPlaybackRate(rate);
}

void PracticePlayerSlot::clear()
{
    if (_player) {
        // Deleting the player queues its web view's disposal behind any other.
        _player->hide();
        delete _player.data();
    }
    _identity.reset();
    _setReady(false);
}

QCoro::Task<void> PracticePlayerSlot::detach()
{
    QPointer<PracticePlayerSlot> self(this);
    if (auto* state = player()) {
        co_await state->destroyNative();
        // The slot may be destroyed while the web view is torn down; clear() must not run then.
        if (!self)
            co_return;
    }
    clear();
}

QCoro::Task<void> PracticePlayerSlot::waitForHandOver()
{
    // Even a zero delay gives control back to the event loop, letting pending work run before the
    // fixed pause begins.
    co_await sleepAtLeast(std::chrono::milliseconds(0));
    co_await sleepAtLeast(handOverPause);
}

void PracticePlayerSlot::_setReady(bool ready)
{
    _progress->setVisible(!ready);
    if (_ready == ready)
        return;
    _ready = ready;
    emit readyChanged(ready);
}

} // namespace kestrune
