#include "features/shadow/episode_summary_screen.h"
#include "features/routes.h"

#include "core/audio/audio_clip_source.h"
#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "ui/state_pages.h"
#include "features/account/ranking_screen.h"
#include "features/account/register_sheet.h"
#include "features/screen_services.h"
#include "features/shadow/summary_actions.h"
#include "features/shadow/summary_overview.h"
#include "features/shadow/transcript_panel.h"
#include "ui/labels.h"
#include "ui/notice_host.h"
#include "ui/progress_indicators.h"
#include "ui/router/router.h"
#include "ui/scroll_area.h"
#include "ui/screen_keys.h"
#include "ui/top_app_bar.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrune {

EpisodeSummaryScreen::EpisodeSummaryScreen(ScreenServices& services, qint64 episodeId, QWidget* parent)
    : QWidget(parent), _services(services), _episodeId(episodeId),
      _voicePlayer(std::shared_ptr<AudioPlayer>(services.platform().createPlayer()))
{
    setObjectName(QStringLiteral("episodeSummaryScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new TopAppBar(QStringLiteral("Episode complete"), this);
    bar->setObjectName(QStringLiteral("summaryTopBar"));
    bar->setBackAction([this] {
        Router& router = _services.router();
        if (router.canPop())
            router.pop();
        else
            router.go(routes::episode(_episodeId));
    });
    // Escape goes back, as on the practice and result screens.
    new ScreenKeys(this, {Qt::Key_Escape}, [bar](int) { return bar->goBack(); });
    layout->addWidget(bar);

    _pages = new PageStack<Page>(Page::Loading, this);
    _pages->put(Page::Loading, new LoadingPage(QStringLiteral("summaryLoading")));
    _error = new ErrorPage({QStringLiteral("summaryError"), QStringLiteral("summaryRetry")});
    connect(_error, &ErrorPage::retryRequested, this, [this] { runDetached(_load(), QStringLiteral("Episode summary")); });
    _pages->put(Page::Error, _error);
    layout->addWidget(_pages, 1);

    // Playback that ends by itself, or a player that falls idle, hands the button back.
    connect(_voicePlayer.get(), &AudioPlayer::stateChanged, this, [this](PlayerState state) {
        if (_startingVoice)
            return;
        if (state == PlayerState::completed || state == PlayerState::idle)
            _setPlayingVoice(false);
    });
    runDetached(_load(), QStringLiteral("Episode summary"));
}

EpisodeSummaryScreen::~EpisodeSummaryScreen()
{
    // Disconnecting comes before stop(), so a state change caused by the stop cannot call back
    // into a screen that is being destroyed.
    disconnect(_voicePlayer.get(), nullptr, this, nullptr);
    // A suspended _toggleUserVoice() may hold its own reference to the player, so releasing the
    // screen's reference alone might not end the sound.
    _voicePlayer->stop();
}

EpisodeSummaryScreen::Page EpisodeSummaryScreen::page() const
{
    return _pages->page();
}

void EpisodeSummaryScreen::_showPage(Page page)
{
    _pages->showPage(page);
}

QCoro::Task<void> EpisodeSummaryScreen::_load()
{
    // Becomes null when the screen is destroyed; testing it after the await is what makes the
    // later member accesses valid.
    QPointer<EpisodeSummaryScreen> self(this);
    _showPage(Page::Loading);
    std::shared_ptr<const Paths> paths = _services.platform().paths;
    // settle() hands a failure back as a value, so a database error leads to the error page
    // instead of ending the coroutine before `loaded` is emitted.
    auto read = co_await settle(readEpisodeSummary(&_services.repository(), &_services.profileService(), paths, _episodeId));
    if (!self)
        co_return;
    if (!read.ok()) {
        _error->setMessage(describeHttpError(read.failure));
        _showPage(Page::Error);
    } else {
        _summary = std::move(*read.value);
        // Building follows the move into `_summary`, because the widgets take their values from
        // that member.
        _buildSummary();
        _showPage(Page::Summary);
    }
    // Emitted on success and on failure, after the page has been switched, so a listener can read
    // page() at once.
    emit loaded();
}

void EpisodeSummaryScreen::_buildSummary()
{
    _summaryPage = new QWidget;
    _summaryPage->setObjectName(QStringLiteral("summaryBody"));
    auto* v = new QVBoxLayout(_summaryPage);
    v->setContentsMargins(space::xl, space::l, space::xl, space::xl);
    v->setSpacing(space::l);
    // The episode row may be absent; the page is still built, with a generic title.
    const QString title = _summary.episode ? _summary.episode->title : QStringLiteral("Episode");
    v->addWidget(new SummaryOverview(title, _summary.averageScore, _summary.segmentCount, _summary.attemptCount, _services.theme(), _summaryPage));
    v->addWidget(new TranscriptPanel(_summary.transcript, _services.theme(), _summaryPage), 1);

    _actions = new SummaryActions(_summaryPage);
    // Replay is offered only if the load found a recording with sound.
    _actions->setVoice(!_summary.recordingPaths.isEmpty(), _playingVoice);
    _actions->setRegistered(_summary.profile.mode == AccountMode::registered);
    connect(_actions, &SummaryActions::voiceToggled, this, [this] { runDetached(_toggleUserVoice(), QStringLiteral("Replay my voice")); });
    connect(_actions, &SummaryActions::rankingRequested, this, [this] {
        // `_rankingOpen` turns away a second tap while the first flow is suspended in the sheet or
        // the pushed page.
        if (!_rankingOpen)
            runDetached(_openRankingFlow(), QStringLiteral("Ranking"));
    });
    connect(_actions, &SummaryActions::homeRequested, this, [this] { _services.router().go(routes::home()); });
    connect(_actions, &SummaryActions::segmentsRequested, this,
            [this] { _services.router().go(routes::episode(_episodeId)); });
    v->addWidget(_actions);
    // A short window scrolls the page rather than squeezing the buttons; a tall one gives the
    // room to the transcript.
    QScrollArea* scroll = themedScrollArea();
    scroll->setWidget(_summaryPage);
    _pages->put(Page::Summary, scroll);
}

void EpisodeSummaryScreen::_setPlayingVoice(bool playing)
{
    _playingVoice = playing;
    // `_actions` stays null until the summary page is built; before that only the flag changes.
    if (_actions)
        _actions->setVoice(!_summary.recordingPaths.isEmpty(), playing);
}

// Starts the replay or, if it is already marked as playing, stops it. The button changes before
// the sound is ready, and a failed start changes it back and shows a notice.
QCoro::Task<void> EpisodeSummaryScreen::_toggleUserVoice()
{
    QPointer<EpisodeSummaryScreen> self(this);
    // The local copies of the paths and the player stay valid across the awaits even if the screen
    // goes away.
    const QStringList paths = _summary.recordingPaths;
    if (paths.isEmpty())
        co_return;
    std::shared_ptr<AudioPlayer> player = _voicePlayer;
    if (_playingVoice) {
        player->stop();
        _setPlayingVoice(false);
        co_return;
    }
    // Set before the first await, so that a tap during loading takes the stop branch above instead
    // of starting a second replay.
    _setPlayingVoice(true);
    player->setVolume(1.0);
    std::exception_ptr failure;
    // Loading a source stops the player first; that stop is not the learner's.
    _startingVoice = true;
    if (paths.size() == 1) {
        const AudioSource source = AudioClipSource::file(paths.first());
        auto loaded = co_await settle(player->setSource(source));
        failure = loaded.failure;
        // `_playingVoice` is tested again because a tap during loading clears it; the loaded
        // source then stays silent.
        if (self && !failure && _playingVoice) {
            player->seek(0);
            player->play();
        }
    } else {
        // One stream from the first sample of the first recording: a gapless sequence
        // always starts from its beginning.
        auto started = co_await settle(player->playSequence(paths));
        failure = started.failure;
    }
    if (!self)
        co_return;
    // Lowered before the failure is handled, on success and failure alike; left raised, it would
    // make the stateChanged handler ignore the end of playback.
    _startingVoice = false;
    if (failure) {
        // The handler ignored state changes during the start, so the button has to be reset here.
        _setPlayingVoice(false);
        NoticeHost::of(this)->showNotice(QStringLiteral("Playback failed: ") + describeHttpError(failure), NoticeHost::defaultDurationMs);
    }
}

QCoro::Task<void> EpisodeSummaryScreen::_openRankingFlow()
{
    QPointer<EpisodeSummaryScreen> self(this);
    // This check also guards the dereference of `averageScore` when the request is built below.
    if (!_summary.averageScore) {
        NoticeHost::of(this)->showNotice(QStringLiteral("Record at least one scored segment to join ranking."), NoticeHost::defaultDurationMs);
        co_return;
    }
    // Raised before the first await and lowered on the paths where the screen survives: a
    // dismissed sheet, or the return from the ranking page.
    _rankingOpen = true;
    ScreenServices* services = &_services;
    UserProfile profile = _summary.profile;
    // The sheet appears only for a learner with no account mode chosen; any other mode goes
    // straight to the ranking.
    if (profile.mode == AccountMode::none) {
        auto chosen = co_await showRegisterSheet(this, profile, *services);
        if (!self)
            co_return;
        if (!chosen) {
            _rankingOpen = false;
            co_return;
        }
        profile = *chosen;
        // Storing the choice lets a later tap skip the sheet, unless the mode is still none.
        _summary.profile = profile;
        _actions->setRegistered(profile.mode == AccountMode::registered);
    }
    RankingRequest request{episodeKey(), _summary.episode ? _summary.episode->title : QStringLiteral("Episode"),
                           *_summary.averageScore, _summary.attemptCount, profile};
    auto* ranking = new RankingScreen(*services, std::move(request));
    const QVariant closed = co_await services->router().pushPage(ranking);
    if (!self)
        co_return;
    _rankingOpen = false;
    // The profile is read afresh after the ranking page, in case it changed meanwhile. If the read
    // fails, the earlier profile and button state stay.
    auto reread = co_await settle(services->profileService().getProfile());
    if (!self || !reread.ok())
        co_return;
    _summary.profile = *reread.value;
    _actions->setRegistered(_summary.profile.mode == AccountMode::registered);
}

} // namespace kestrune
