#pragma once

#include "ui/player/youtube_segment_player_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

class QVBoxLayout;

namespace kestrune {

class LinearProgressBar;
class YoutubeSegmentPlayer;

// How large a slot's player is: the practice screen's (the defaults), or a smaller one
// without the links.
struct PlayerSlotShape {
    qreal playerHeight = 264;
    int areaHeight = 340;
    bool showOpenInBrowser = true;
};

// Where a screen shows the host's segment: the embedded player at the top of an area of fixed
// height, and a thin progress bar until the player is ready. A player is identified by its
// video, bounds and height (or the identity its owner gives); other values make a fresh player.
class PracticePlayerSlot : public QWidget {
    Q_OBJECT
public:
    explicit PracticePlayerSlot(YoutubeSegmentPlayerServices services, QWidget* parent = nullptr,
                                PlayerSlotShape shape = {});

    // Shows the player of this video and range, keeping the current one when its identity is
    // the same.
    void showSegment(const QString& videoId, int startMs, int endMs, std::optional<QString> identity = {});
    // Takes the player off the screen; its web view is disposed in the background.
    void clear();
    // Tears the web view down and waits for it, then takes the player off the screen.
    QCoro::Task<void> detach();
    // After detach() and the screen's own update: the end of this frame, then time for the native
    // view to go before the next screen makes its player.
    static QCoro::Task<void> waitForHandOver();

    // Plays the segment and waits for the play to end: by itself, by a stop, or with the player.
    // False when there was no ready player to play.
    QCoro::Task<bool> playToEnd();
    // The speed of every play from now on, kept for the players this slot makes later.
    QCoro::Task<void> setPlaybackRate(double rate);
    double playbackRate() const { return _rate; }

    bool hasPlayer() const { return !_player.isNull(); }
    bool isReady() const { return _ready; }
    std::optional<QString> identity() const { return _identity; }
    YoutubeSegmentPlayerState* player() const;

    static constexpr std::chrono::milliseconds handOverPause{120};

    // "yt-<video>-<start>-<end>-264.0", the practice screen's identity.
    static QString identityFor(const QString& videoId, int startMs, int endMs);

signals:
    void readyChanged(bool ready);
    void playingChanged(bool playing);

private:
    void _setReady(bool ready);

    YoutubeSegmentPlayerServices _services;
    PlayerSlotShape _shape;
    QVBoxLayout* _area;
    LinearProgressBar* _progress;
    QPointer<YoutubeSegmentPlayer> _player;
    std::optional<QString> _identity;
    bool _ready = false;
    double _rate = 1.0;
};

} // namespace kestrune
