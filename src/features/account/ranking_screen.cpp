#include "features/account/ranking_screen.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "ui/state_pages.h"
#include "data/api/backend_client.h"
#include "data/user/user_profile_service.h"
#include "features/account/ranking_board_view.h"
#include "features/account/register_sheet.h"
#include "features/screen_services.h"
#include "ui/buttons.h"
#include "ui/labels.h"
#include "ui/progress_indicators.h"
#include "ui/router/router.h"
#include "ui/scroll_area.h"
#include "ui/top_app_bar.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

RankingScreen::RankingScreen(ScreenServices& services, RankingRequest request, QWidget* parent)
    : QWidget(parent), _services(services), _request(std::move(request))
{
    setObjectName(QStringLiteral("rankingScreen"));
    const AppTheme& theme = _services.theme();
    const bool registered = _request.profile.mode == AccountMode::registered;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new TopAppBar(QStringLiteral("Ranking"), this);
    bar->setBackAction([this] { _services.router().pop(); });
    layout->addWidget(bar);

    auto* head = new QWidget(this);
    auto* headLayout = new QVBoxLayout(head);
    headLayout->setContentsMargins(space::l, space::l, space::l, space::s);
    headLayout->setSpacing(space::xs);
    auto* title = themedLabel(_request.episodeTitle, theme.text.titleMedium, theme.colors.onSurface, head);
    title->setObjectName(QStringLiteral("rankingEpisodeTitle"));
    const QString who = registered ? QStringLiteral("Signed in as ") + _request.profile.rankingName()
                                   : QStringLiteral("Playing as guest — register anytime to keep your name.");
    auto* whoLabel = themedLabel(who, theme.text.bodyMedium, theme.colors.onSurfaceVariant, head);
    whoLabel->setObjectName(QStringLiteral("rankingWho"));
    _keyringNote = themedLabel(QString(), theme.text.bodyMedium, theme.colors.onSurfaceVariant, head);
    _keyringNote->setObjectName(QStringLiteral("rankingKeyringNote"));
    _keyringNote->setWordWrap(true);
    _keyringNote->hide();
    headLayout->addWidget(title);
    headLayout->addWidget(whoLabel);
    headLayout->addWidget(_keyringNote);
    layout->addWidget(head);

    _pages = new PageStack<Page>(Page::Loading, this);
    _pages->put(Page::Loading, new LoadingPage(QStringLiteral("rankingLoading")));
    _error = new ErrorPage({QStringLiteral("rankingError"), QStringLiteral("rankingRetryButton")},
                           {QStringLiteral("Retry"), MaterialButton::Kind::Filled});
    connect(_error, &ErrorPage::retryRequested, this, [this] { runDetached(_submitAndLoad(), QStringLiteral("Ranking")); });
    _pages->put(Page::Error, _error);

    _board = new RankingBoardView(theme);
    auto* scroll = themedScrollArea();
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(_board);
    _boardPage = scroll;
    _pages->put(Page::Board, _boardPage);
    layout->addWidget(_pages, 1);

    auto* actions = new QWidget(this);
    auto* actionLayout = new QVBoxLayout(actions);
    actionLayout->setContentsMargins(space::l, space::s, space::l, space::l);
    actionLayout->setSpacing(space::s);
    if (!registered) {
        auto* signUp = new MaterialButton(MaterialButton::Kind::Outlined, QStringLiteral("Register with Ondrava ID"), actions);
        signUp->setObjectName(QStringLiteral("rankingRegisterButton"));
        signUp->setIconName(QStringLiteral("person_add"));
        connect(signUp, &QAbstractButton::clicked, this, [this] { runDetached(_register(), QStringLiteral("Register")); });
        actionLayout->addWidget(signUp);
    }
    auto* done = new MaterialButton(MaterialButton::Kind::Filled, QStringLiteral("Done"), actions);
    done->setObjectName(QStringLiteral("rankingDoneButton"));
    connect(done, &QAbstractButton::clicked, this, [this] { _services.router().pop(); });
    actionLayout->addWidget(done);
    layout->addWidget(actions);

    runDetached(_submitAndLoad(), QStringLiteral("Ranking"));
}

RankingScreen::Page RankingScreen::page() const
{
    return _pages->page();
}

void RankingScreen::_showPage(Page page)
{
    _pages->showPage(page);
}

QString RankingScreen::keyringNote() const
{
    return _keyringNote->isVisible() ? _keyringNote->text() : QString();
}

QString RankingScreen::errorText() const
{
    return _error->message();
}

QCoro::Task<void> RankingScreen::_submitAndLoad()
{
    QPointer<RankingScreen> self(this);
    if (_loading)
        co_return;
    _loading = true;
    _showPage(Page::Loading);
    BackendClient* client = &_services.backendClient();
    const RankingRequest request = _request;
    const UserProfile& profile = request.profile;
    RankingSubmission submission{request.episodeKey, profile.clientId, profile.rankingName(), request.score, request.attempts,
                                 profile.mode != AccountMode::registered, request.episodeTitle};
    // The session proves an account's entry is the account holder's own; a guest's secret
    // proves a guest entry is this installation's.
    QString token;
    if (profile.isSignedIn())
        token = *profile.sessionToken;
    if (submission.isGuest) {
        UserProfileService* profiles = &_services.profileService();
        // The system may ask the learner to unlock its keyring in a window of its own.
        QTimer patience;
        patience.setSingleShot(true);
        connect(&patience, &QTimer::timeout, this, [this] {
            _keyringNote->setText(keyringAskingText);
            _keyringNote->show();
        });
        patience.start(keyringPatienceMs);
        const GuestSecret secret = co_await profiles->guestSecretForRun();
        if (!self)
            co_return;
        patience.stop();
        _keyringNote->setText(secret.kept ? QString() : keyringUnavailableText);
        _keyringNote->setVisible(!secret.kept);
        submission.clientSecret = secret.value;
    }
    auto submitted = co_await settle(client->submitRanking(submission, token));
    if (!self)
        co_return;
    std::exception_ptr failure = submitted.failure;
    std::optional<RankingBoard> board;
    if (!failure) {
        auto fetched = co_await settle(client->fetchRanking(request.episodeKey, profile.clientId));
        if (!self)
            co_return;
        failure = fetched.failure;
        board = std::move(fetched.value);
    }
    _loading = false;
    if (failure) {
        _error->setMessage(describeHttpError(failure));
        _showPage(Page::Error);
    } else {
        _board->setBoard(*board, profile.clientId, request.score);
        _showPage(Page::Board);
    }
    emit settled();
}

// Opens the register sheet and goes on only if it returns a registered profile. A dismissed sheet
// or a guest profile leaves this page as it is.
QCoro::Task<void> RankingScreen::_register()
{
    QPointer<RankingScreen> self(this);
    ScreenServices* services = &_services;
    auto chosen = co_await showRegisterSheet(this, _request.profile, *services);
    if (!self || !chosen || chosen->mode != AccountMode::registered)
        co_return;
    // Episode, score and attempts carry over; only the profile is swapped.
    RankingRequest next = _request;
    next.profile = *chosen;
    // A fresh page submits again under the account's id and name.
    services->router().replacePage(this, new RankingScreen(*services, std::move(next)));
}

} // namespace kestrune
