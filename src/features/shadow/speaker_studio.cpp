#include "features/shadow/speaker_studio.h"

#include "core/platform/audio_player.h"
#include "core/util/async.h"
#include "features/shadow/practice_player_slot.h"

#include <QUrl>

namespace kestrune {

SpeakerStudio::SpeakerStudio(PracticePlayerSlot* slot, std::shared_ptr<AudioPlayer> audio, QObject* parent)
    : QObject(parent), _slot(slot), _audio(std::move(audio))
{
}

SpeakerStudio::~SpeakerStudio()
{
    ++_generation;
    if (_run == Run::SpeakerThenMe && _audio)
        _audio->stop();
}

int SpeakerStudio::_restart(Run run)
{
    cancel();
    return _begin(run);
}

int SpeakerStudio::_begin(Run run)
{
    const int generation = ++_generation;
    _run = run;
    _playNumber = 0;
    emit runChanged();
    return generation;
}

void SpeakerStudio::_end(int generation)
{
    if (generation != _generation || _run == Run::None)
        return;
    _run = Run::None;
    _playNumber = 0;
    emit runChanged();
}

void SpeakerStudio::cancel()
{
    const Run was = _run;
    ++_generation;
    _run = Run::None;
    _playNumber = 0;
    if (was == Run::SpeakerThenMe && _audio)
        _audio->stop();
    if (was != Run::None)
        emit runChanged();
}

QCoro::Task<void> SpeakerStudio::stop()
{
    cancel();
    co_await _stopPage();
}

QCoro::Task<void> SpeakerStudio::_stopPage()
{
    // A page still loading has nothing to stop.
    if (_slot && _slot->isReady()) {
        if (auto* state = _slot->player()) {
            auto stopped = co_await settle(state->stopSegment());
            Q_UNUSED(stopped); // a page that no longer answers has stopped anyway
        }
    }
}

QCoro::Task<void> SpeakerStudio::playSpeaker(LoopMode loop)
{
    QPointer<SpeakerStudio> self(this);
    // The run counts from here, so a second press while the page stops is a stop.
    const int generation = _restart(Run::Speaker);
    co_await _stopPage();
    if (!self || generation != _generation)
        co_return;
    const std::optional<int> plays = loopPlays(loop);
    for (int play = 1; !plays || play <= *plays; ++play) {
        if (play > 1) {
            co_await sleepAtLeast(loopPause);
            if (!self || generation != _generation)
                co_return;
        }
        if (!_slot)
            break;
        _playNumber = play;
        emit runChanged();
        auto played = co_await settle(_slot->playToEnd());
        if (!self || generation != _generation)
            co_return;
        if (!played.ok()) {
            _end(generation);
            std::rethrow_exception(played.failure);
        }
        if (!*played.value)
            break; // no ready player: the loop has nothing to repeat
    }
    _end(generation);
}

QCoro::Task<void> SpeakerStudio::playSpeakerThenMe(QString takePath)
{
    QPointer<SpeakerStudio> self(this);
    const int generation = _restart(Run::SpeakerThenMe);
    co_await _stopPage();
    if (!self || generation != _generation)
        co_return;
    std::shared_ptr<AudioPlayer> audio = _audio;
    audio->stop();
    audio->setVolume(1.0);
    if (!_slot) {
        _end(generation);
        co_return;
    }
    _playNumber = 1;
    emit runChanged();
    auto played = co_await settle(_slot->playToEnd());
    QElapsedTimer sinceSpeaker;
    sinceSpeaker.start();
    if (!self || generation != _generation)
        co_return;
    if (!played.ok()) {
        _end(generation);
        std::rethrow_exception(played.failure);
    }
    if (!*played.value) {
        _end(generation); // no ready player: the comparison has no first half
        co_return;
    }
    // The take goes straight to the sound output, as a sequence of one.
    QStringList takes;
    takes << takePath;
    auto started = co_await settle(audio->playSequence(takes));
    if (!self || generation != _generation)
        co_return;
    if (!started.ok()) {
        _end(generation);
        std::rethrow_exception(started.failure);
    }
    _lastGapMs = sinceSpeaker.elapsed();
    emit takeStarted();
    // The run lasts until the take has played or is stopped.
    Completer<bool> finished;
    const auto watch = connect(audio.get(), &AudioPlayer::stateChanged, this, [finished](PlayerState state) mutable {
        if (state != PlayerState::playing)
            finished.complete(true);
    });
    if (audio->state() != PlayerState::playing)
        finished.complete(true);
    const auto cancelled = connect(this, &SpeakerStudio::runChanged, this, [this, generation, finished]() mutable {
        if (generation != _generation)
            finished.complete(true);
    });
    // A studio that goes while the take plays ends the wait with it.
    const auto gone = connect(this, &QObject::destroyed, [finished]() mutable { finished.complete(true); });
    const bool done = co_await finished;
    Q_UNUSED(done);
    if (!self)
        co_return;
    disconnect(watch);
    disconnect(cancelled);
    disconnect(gone);
    _end(generation);
}

} // namespace kestrune
