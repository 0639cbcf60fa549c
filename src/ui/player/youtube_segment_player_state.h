#pragma once

#include "core/platform/url_opener.h"
#include "core/platform/web_view.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace kestrune {

class YoutubeSegmentPlayer;

// What the owner gives the player: the segment to play and how to show it.
struct YoutubeSegmentPlayerInputs {
    QString videoId;
    int startMs = 0;
    int endMs = 0;
    qreal height = 264; // the video area is height × 16/9 wide
    bool showOpenInBrowser = false;
    // true when a segment play starts; false whenever playback stops, reloads or is torn down.
    std::function<void(bool playing)> onPlayingChanged;
    // Once per page load, when the player becomes ready.
    std::function<void()> onReady;
};

// What the player needs from the program.
struct YoutubeSegmentPlayerServices {
    std::shared_ptr<WebViewFactory> webViews;
    std::shared_ptr<UrlOpener> urlOpener;
    QUrl backendBaseUrl;                              // serves the embed page
    std::chrono::milliseconds readyPollInterval{250}; // between "isReady()" attempts
    std::chrono::milliseconds playStartLimit{20000};  // a play that has not begun by then is stopped
};

// The handle through which the owner drives its player: play, stop, tear down, hide under an
// overlay. Owned by the YoutubeSegmentPlayer; it goes when the player goes.
class YoutubeSegmentPlayerState : public QObject {
    Q_OBJECT
public:
    static constexpr int readyPollAttempts = 40;
    static constexpr std::chrono::milliseconds disposePause{220};
    static constexpr std::chrono::milliseconds disposeScriptLimit{2000}; // "pauseSegment()" before disposal
    static constexpr int segmentTailMs = 450;
    static constexpr int minSegmentPlayMs = 500;
    static constexpr int maxSegmentPlayMs = 120000;
    // A play counts from the moment the page says it has begun; a page that says nothing is
    // timed from the request, and one that never begins is stopped (see playStartLimit).
    static constexpr std::chrono::milliseconds startPollInterval{50};
    // Asks the page whether the play has begun; a page without the function answers null.
    static constexpr const char* segmentStartedScript = "typeof segmentStarted === 'function' ? segmentStarted() : null";
    // Asks the page whether the play reached the segment's end; null without the function.
    static constexpr const char* segmentEndedScript = "typeof segmentEnded === 'function' ? segmentEnded() : null";
    // Whether the page can change its speed.
    static constexpr const char* rateSupportedScript = "typeof setPlaybackRate === 'function'";
    static constexpr std::chrono::milliseconds endPollInterval{40};

    ~YoutubeSegmentPlayerState() override;

    bool isReady() const { return _ready; }
    // Whether the page plays at another speed than 1×; known once the player is ready.
    bool rateSupported() const { return _rateSupported; }
    double playbackRate() const { return _rateSupported ? _rate : 1.0; }
    // The speed of the next play, and of one under way; a page that cannot change it plays at 1×.
    QCoro::Task<void> setPlaybackRate(double rate);
    bool hasWebView() const { return bool(_controller); }

    // Plays the segment from its start when ready; does nothing otherwise.
    QCoro::Task<void> playSegment();
    QCoro::Task<void> stopSegment();
    // Tears the web view down; completes once it is disposed and the pause after it is over.
    QCoro::Task<void> destroyNative();
    QCoro::Task<void> hideForOverlay();
    void showAfterOverlay();
    void setNativeOverlayVisible(bool visible);
    void openInBrowser();

    // How long one play at this speed lasts before the player stops it.
    static int segmentPlayMs(int startMs, int endMs, double rate = 1.0);
    QUrl embedPageUrl() const { return _desktopEmbedPageUrl(); }
    QUrl watchPageUrl() const;

private:
    friend class YoutubeSegmentPlayer;
    YoutubeSegmentPlayerState(YoutubeSegmentPlayer* view, YoutubeSegmentPlayerInputs inputs,
                              YoutubeSegmentPlayerServices services);

    // Called by the view.
    void _queueCreation();
    void _didUpdateInputs(YoutubeSegmentPlayerInputs inputs);
    WebView* _webView() const { return _controller.get(); }

    QUrl _desktopEmbedPageUrl() const;
    void _createDesktopWebView();
    QCoro::Task<void> _pollDesktopReady();
    QCoro::Task<bool> _askReady();
    QCoro::Task<void> _learnRateSupport();
    // Ends the play of this generation once the page says it reached the segment's end.
    QCoro::Task<void> _watchEnd(int playGeneration);
    void _markReady();
    QCoro::Task<void> _stopInternal();
    // Starts the stop timer once the page reports that the play of this generation has begun.
    QCoro::Task<void> _timeFromStart(int playGeneration);
    void _reloadDesktopEmbed();
    void _cancelStopTimer();
    void _notifyPlaying(bool playing);
    void _redraw();
    // Takes the web view out of the state, out of the player's layout and off its signals.
    std::unique_ptr<WebView> _takeController();

    static QCoro::Task<void> _disposeAndPause(std::unique_ptr<WebView> controller);
    static QCoro::Task<void> _disposeDesktopController(std::unique_ptr<WebView> controller);
    static QCoro::Task<void> _runDesktopExclusive(std::function<QCoro::Task<void>()> operation);

    YoutubeSegmentPlayer* _view;
    YoutubeSegmentPlayerInputs _inputs;
    YoutubeSegmentPlayerServices _services;
    std::unique_ptr<WebView> _controller;
    bool _ready = false;
    bool _rateSupported = false;
    double _rate = 1.0;
    QTimer* _stopTimer = nullptr;
    int _loadGeneration = 0;
    int _playGeneration = 0; // moves on with every play and every stop
    bool _creationQueued = false;
    bool _tornDown = false; // destroyNative() ran: never create a web view again
};

} // namespace kestrune
