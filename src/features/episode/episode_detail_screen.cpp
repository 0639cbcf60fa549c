/*
 * Runs the screen of one episode, from reading it to preparing its segments. The constructor
 * builds the frame and starts _readEpisode(), which leads either to the not-found page or to
 * _buildBody(), where the banner, the prepare section and the already running segment list are put
 * together. The banner's answers switch the prepare button on or off, and that button starts
 * _prepareSegments(). Reading the episode and first showing the screen can finish in either order,
 * so two flags make sure the banner is loaded once both have happened.
 */
#include "features/episode/episode_detail_screen.h"
#include "features/routes.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "core/util/error_text.h"
#include "data/repositories/podcast_repository.h"
#include "features/episode/readiness_banner.h"
#include "features/local_server_status.h"
#include "features/screen_services.h"
#include "ui/state_pages.h"
#include "ui/buttons.h"
#include "ui/layouts.h"
#include "ui/dialogs.h"
#include "ui/notice_host.h"
#include "ui/progress_indicators.h"
#include "ui/router/router.h"
#include "ui/scroll_area.h"
#include "ui/top_app_bar.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Gives "1 segment from YouTube captions…" for 1 and "12 segments from…" for 12; 0 takes the
// plural too.
QString preparedText(int count)
{
    return QStringLiteral("%1 %2 from YouTube captions — start shadowing below.")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("segment") : QStringLiteral("segments"));
}

} // namespace

EpisodeDetailScreen::EpisodeDetailScreen(ScreenServices& services, qint64 episodeId, QWidget* parent)
    : QWidget(parent), _services(services), _episodeId(episodeId)
{
    setObjectName(QStringLiteral("episodeDetailScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new TopAppBar(QStringLiteral("Episode"), this);
    bar->setBackAction([this] { _services.router().go(routes::home()); });
    auto* summary = new MaterialButton(MaterialButton::Kind::Text, QStringLiteral("Summary"), bar);
    summary->setObjectName(QStringLiteral("summaryButton"));
    connect(summary, &QAbstractButton::clicked, this,
            [this] { _services.router().go(routes::summary(_episodeId)); });
    bar->addTrailingWidget(summary);
    layout->addWidget(bar);

    _pages = new PageStack<Page>(Page::Loading, this);
    _pages->put(Page::Loading, new LoadingPage(QStringLiteral("episodeLoading")));
    _notFound = new ErrorPage({QStringLiteral("episodeNotFound"), QStringLiteral("episodeRetry")});
    _notFound->setMessage(QStringLiteral("Episode not found"));
    // The loading page comes first, which takes the retry button off the screen while the new read
    // runs.
    connect(_notFound, &ErrorPage::retryRequested, this, [this] {
        _showPage(Page::Loading);
        runDetached(_readEpisode(), QStringLiteral("Read episode"));
    });
    _pages->put(Page::NotFound, _notFound);
    layout->addWidget(_pages, 1);

    // The list reads and watches from the start, so rows are ready when the episode is.
    _segments = new SegmentList(_services.repository(), _episodeId, _services.theme(), this);
    // Until _buildBody() places it, the list is a child of the frame outside any layout and would
    // be drawn over the pages.
    _segments->hide();
    connect(_segments, &SegmentList::segmentOpened, this, [this](qint64 index) {
        runDetached(_services.openSegment(QPointer<QWidget>(this), _episodeId, index), QStringLiteral("Open segment"));
    });
    runDetached(_readEpisode(), QStringLiteral("Read episode"));
}

EpisodeDetailScreen::Page EpisodeDetailScreen::page() const
{
    return _pages->page();
}

void EpisodeDetailScreen::_showPage(Page page)
{
    _pages->showPage(page);
}

// Loads the banner on the first showing only; later show events, such as coming back to this page,
// change nothing.
void EpisodeDetailScreen::showEvent(QShowEvent*)
{
    if (_firstShown)
        return;
    _firstShown = true;
    // The zero timer runs after the current event is done. If the body exists by then, the banner
    // loads here; if not, the flag leaves it to _buildBody(). Both run on the same thread, so
    // exactly one of them does this first load.
    QTimer::singleShot(0, this, [this] {
        if (_banner)
            _banner->load();
        else
            _loadReadinessOnBuild = true;
    });
}

// Tells a failed read from a successful one that found no episode: the first offers a retry, the
// second does not. Also run again by the retry button of the not-found page.
QCoro::Task<void> EpisodeDetailScreen::_readEpisode()
{
    QPointer<EpisodeDetailScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    auto read = co_await settle(repo->getEpisode(_episodeId));
    if (!self)
        co_return;
    if (!read.ok()) {
        // A read that failed may work again; the page says the same and offers another try.
        logFailure(QStringLiteral("Read episode"), read.failure);
        _notFound->setRetryVisible(true);
        _showPage(Page::NotFound);
        co_return;
    }
    // The outer value is the outcome of the read, the inner optional the episode itself. The outer
    // one may be dereferenced only after the ok() check above.
    if (!*read.value) {
        // There is nothing to list for an episode that does not exist. With the retry hidden, this
        // page offers no way back to _buildBody(), which needs _segments.
        delete _segments;
        _segments = nullptr;
        _notFound->setRetryVisible(false);
        _showPage(Page::NotFound);
        co_return;
    }
    _buildBody(**read.value);
}

// Builds the episode page and switches to it. It needs a live _segments, which it moves into its
// scroll area.
void EpisodeDetailScreen::_buildBody(const Episode& episode)
{
    _episodePage = new QWidget;
    auto* v = new QVBoxLayout(_episodePage);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    _banner = new ReadinessBanner(_services.backendClient(), _services.theme(), _episodePage);
    // _prepare is created further down. The lambda reads the member only when changed() arrives,
    // and the banner is not loaded before this method has finished building.
    connect(_banner, &ReadinessBanner::changed, this, [this] { _prepare->setAvailable(_banner->backendAvailable()); });
    LocalServerStatus* server = &_services.localServer();
    connect(_banner, &ReadinessBanner::retryRequested, this, [this, server] {
        // A local server that is down is started again; its coming up reloads the banner.
        if (server->state() == LocalServerStatus::State::Failed)
            server->retry();
        else
            _banner->load();
    });
    // With the banner as context, the connection ends when the banner is destroyed. A banner that
    // already has an answer from the backend is left alone.
    connect(server, &LocalServerStatus::changed, _banner, [this, server] {
        if (server->state() == LocalServerStatus::State::Running && !_banner->backendAvailable())
            _banner->load();
    });
    v->addWidget(_banner);

    _prepare = new PrepareSection(episode.title, _services.platform().clock, _services.theme(), _episodePage);
    connect(_prepare, &PrepareSection::prepareRequested, this,
            [this] { runDetached(_prepareSegments(), QStringLiteral("Prepare segments")); });
    v->addWidget(_prepare);
    v->addWidget(dividerLine(_episodePage));

    auto* scroll = themedScrollArea(_episodePage);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes the list over from the frame. Having been hidden explicitly, the list
    // stays invisible until show() is called.
    scroll->setWidget(_segments);
    _segments->show();
    v->addWidget(scroll, 1);

    _pages->put(Page::Episode, _episodePage);
    _showPage(Page::Episode);
    // Last on purpose: the answer reaches _prepare through changed(), so both parts must exist by
    // now.
    if (_loadReadinessOnBuild)
        _banner->load();
}

// Counts what would be lost, asks if there are segments already, then prepares, reloads the list
// and shows a notice. The screen may be closed during any of the waits, so self is checked after
// each one before members are used.
QCoro::Task<void> EpisodeDetailScreen::_prepareSegments()
{
    QPointer<EpisodeDetailScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    const qint64 id = _episodeId;
    // Preparing again replaces the segments, and the attempts of the old ones stop counting:
    // one tap must not do that unasked.
    auto counted = co_await settle(repo->countSegments(id));
    if (!self)
        co_return;
    const qint64 segments = counted.ok() ? *counted.value : 0;
    // Without segments there is nothing to replace, so a first preparation starts with no
    // question.
    if (segments > 0) {
        auto attempted = co_await settle(repo->countAttemptsForEpisode(id));
        if (!self)
            co_return;
        const qint64 attempts = attempted.ok() ? *attempted.value : 0;
        // With 12 segments and 3 attempts the text speaks of "the 12 segments" and "Your 3
        // recorded attempts"; with one of each it says "the segment" and "Your recorded attempt".
        // With no attempts the second sentence is left out.
        const QString replaced = segments == 1 ? QStringLiteral("the segment") : QStringLiteral("the %1 segments").arg(segments);
        QString text = QStringLiteral("This replaces %1 of this episode from its captions.").arg(replaced);
        if (attempts > 0)
            text += (attempts == 1 ? QStringLiteral(" Your recorded attempt")
                                   : QStringLiteral(" Your %1 recorded attempts").arg(attempts))
                    + QStringLiteral(" will no longer count in its scores, summary and ranking.");
        DialogAction cancel{QStringLiteral("Cancel"), false, MaterialButton::Kind::Text, true};
        DialogAction replace{QStringLiteral("Prepare again"), true, MaterialButton::Kind::Filled};
        const QList<DialogAction> actions{cancel, replace};
        const QString title = QStringLiteral("Prepare the segments again?");
        const auto answer = co_await Dialog::ask(this, title, text, actions);
        // No answer and a false answer both stop here, before anything has been replaced.
        if (!self || !answer || !answer->toBool())
            co_return;
    }
    // From here the button is disabled, so it cannot ask for a second run until
    // setPreparing(false) at the end.
    _prepare->setPreparing(true);
    auto prepared = co_await settle(repo->prepareSegments(id));
    // One variable carries the failure of either step, the preparing or the reload after it. When
    // it is null, prepared.value is set and can be read for the notice.
    std::exception_ptr failure = prepared.failure;
    if (self && prepared.ok()) {
        // The list shows the new rows before the notice says they are there.
        auto reloaded = co_await settle(_segments->reload());
        failure = reloaded.failure;
    }
    if (!self)
        co_return;
    if (!failure) {
        NoticeHost::of(this)->showNotice(preparedText(prepared.value->segmentCount), NoticeHost::defaultDurationMs);
    } else {
        NoticeHost::of(this)->showNotice(QStringLiteral("Prepare failed: ") + describeHttpError(failure), prepareFailedNoticeMs);
    }
    _prepare->setPreparing(false);
}

} // namespace kestrune
