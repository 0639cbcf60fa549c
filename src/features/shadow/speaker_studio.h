#pragma once

#include "data/user/studio_settings.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrune {

class AudioPlayer;
class PracticePlayerSlot;

// The speaker's side of shadowing on one screen: the segment played once, several times or until
// stopped with a short pause between plays, and the speaker followed at once by the learner's
// take. One run at a time; a new run or stop() ends the one before.
class SpeakerStudio : public QObject {
    Q_OBJECT
public:
    enum class Run { None, Speaker, SpeakerThenMe };

    SpeakerStudio(PracticePlayerSlot* slot, std::shared_ptr<AudioPlayer> audio, QObject* parent = nullptr);
    ~SpeakerStudio() override;

    Run run() const { return _run; }
    bool isRunning() const { return _run != Run::None; }
    // The play under way, from 1, while the speaker runs.
    int playNumber() const { return _playNumber; }

    // The speaker's segment as many times as the loop asks. Ends early with stop() or when the
    // player goes.
    QCoro::Task<void> playSpeaker(LoopMode loop);
    // The speaker's segment once, then the take at takePath right after it. Raises when the take
    // cannot be played.
    QCoro::Task<void> playSpeakerThenMe(QString takePath);
    // Ends the run: the speaker and the take stop.
    QCoro::Task<void> stop();
    // Ends the run and the take without asking the player, for when the player goes anyway.
    void cancel();

    // From the speaker's end to the take's start, in the last speaker-then-me.
    std::optional<qint64> lastGapMs() const { return _lastGapMs; }

    static constexpr std::chrono::milliseconds loopPause{600};

signals:
    void runChanged();
    // The take began after the speaker, lastGapMs() after the speaker's end.
    void takeStarted();

private:
    int _begin(Run run);
    // Ends the run before and begins run.
    int _restart(Run run);
    // Stops what the page plays, if it is ready to be asked.
    QCoro::Task<void> _stopPage();
    void _end(int generation);

    QPointer<PracticePlayerSlot> _slot;
    std::shared_ptr<AudioPlayer> _audio;
    Run _run = Run::None;
    int _generation = 0;
    int _playNumber = 0;
    std::optional<qint64> _lastGapMs;
};

} // namespace kestrune
