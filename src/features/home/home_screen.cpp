#include "features/home/home_screen.h"
#include "features/routes.h"

#include "features/screen_services.h"
#include "core/config/app_constants.h"
#include "core/config/editor_picks.h"
#include "ui/router/router.h"
#include "core/theme/app_theme.h"
#include "core/util/async.h"
#include "core/util/youtube_video_id.h"
#include "core/util/describe_http_error.h"
#include "core/util/error_text.h"
#include "data/repositories/podcast_repository.h"
#include "features/account/account_button.h"
#include "features/home/editor_pick_card.h"
#include "features/home/episode_list_section.h"
#include "features/home/picks_block.h"
#include "features/home/local_server_band.h"
#include "features/home/model_band.h"
#include "features/review/review_entry_button.h"
#include "core/theme/metrics.h"
#include "ui/after_first_frame.h"
#include "ui/buttons.h"
#include "ui/chip.h"
#include "ui/dialogs.h"
#include "ui/material_icons.h"
#include "ui/labels.h"
#include "ui/notice_host.h"
#include "ui/text_field.h"
#include "ui/scroll_area.h"
#include "ui/key_list.h"
#include "ui/screen_keys.h"
#include "ui/top_app_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QRegularExpression>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// The small "Beta" badge beside the title.
QLabel* betaBadge(const ColorScheme& c, QWidget* parent)
{
    auto* badge = new FilledLabel(QStringLiteral("Beta 7.1"), c.secondaryContainer, c.onSecondaryContainer, radius::s, parent);
    badge->setObjectName(QStringLiteral("betaChip"));
    badge->setFont(pixelFont(fontSize::caption, QFont::DemiBold));
    badge->setContentsMargins(space::s, space::xxs, space::s, space::xxs);
    return badge;
}

} // namespace

// Looks for typical connection wording in the error text. The search is case-sensitive, hence both
// spellings of "connection". "Connection refused" matches the first sign and yields the hint,
// which begins with a line break to stand under the error; a text without a sign yields an empty
// string, so callers can append the result unconditionally.
QString HomeScreen::startApiHint(const QString& errorText)
{
    static const QStringList signs = {QStringLiteral("Connection"), QStringLiteral("connection"), QStringLiteral("refused"),
                                      QStringLiteral("Failed host lookup")};
    for (const QString& sign : signs) {
        if (errorText.contains(sign))
            return QStringLiteral("\nStart the API: cd server && py -m uvicorn main:app --host 0.0.0.0 --port 8000");
    }
    return {};
}

QList<KeyHelp> HomeScreen::keys()
{
    return {
        {QStringLiteral("A"), QStringLiteral("Add a YouTube video")},
        {QStringLiteral("P"), QStringLiteral("Your progress")},
        {QStringLiteral("Tab"), QStringLiteral("Move between the videos and buttons")},
        {QStringLiteral("Enter"), QStringLiteral("Open or press the one in focus")},
        {QStringLiteral("?"), QStringLiteral("This list")},
    };
}

HomeScreen::HomeScreen(ScreenServices& services, QWidget* parent)
    : QWidget(parent), _services(services), _thumbnails(new ThumbnailLoader(this))
{
    setObjectName(QStringLiteral("homeScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new TopAppBar(QStringLiteral("Kestrune"), this);
    bar->addTitleAccessory(betaBadge(_services.theme().colors, bar));
    bar->addTrailingWidget(new ReviewEntryButton(_services, bar));
    bar->addAction(QStringLiteral("help_outline"), QStringLiteral("Help"), [this] { _openHelp(); })
        ->setObjectName(QStringLiteral("helpButton"));
    // Loads the profile by itself once the screen has been drawn.
    bar->addTrailingWidget(new AccountButton(_services, bar));
    bar->addAction(QStringLiteral("insights"), QStringLiteral("Progress"), [this] { _services.router().go(routes::progress()); })
        ->setObjectName(QStringLiteral("progressButton"));
    layout->addWidget(bar);
    layout->addWidget(new LocalServerBand(_services.localServer(), _services.theme(), this));
    layout->addWidget(new ModelBand(_services.localServer(), _services.backendClient(), _services.theme(), this));
    new ScreenKeys(this, {Qt::Key_A, Qt::Key_P, Qt::Key_Question}, [this](int key) {
        switch (key) {
        case Qt::Key_A:
            runDetached(_addVideo(), QStringLiteral("Add video"));
            return true;
        case Qt::Key_P:
            _services.router().go(routes::progress());
            return true;
        case Qt::Key_Question:
            runDetached(showKeyList(this, _services.theme(), keys()), QStringLiteral("Keys"));
            return true;
        default:
            return false;
        }
    });

    auto* scroll = themedScrollArea(this);
    scroll->setObjectName(QStringLiteral("homeScroll"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("homeColumn"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, space::xl);
    columnLayout->setSpacing(0);
    _picks = new PicksBlock(_services.theme(), column);
    connect(_picks, &PicksBlock::addRequested, this, [this] { runDetached(_addVideo(), QStringLiteral("Add video")); });
    connect(_picks, &PicksBlock::pickOpened, this,
            [this](const EditorPick& pick) { runDetached(_openPick(pick), QStringLiteral("Open pick")); });
    columnLayout->addWidget(_picks);
    auto* episodes = new EpisodeListSection(_services.theme(), column);
    connect(episodes, &EpisodeListSection::episodeOpened, this,
            [this](qint64 id) { _services.router().go(routes::episode(id)); });
    connect(episodes, &EpisodeListSection::deleteRequested, this, [this](qint64 id, const QString& title) {
        PodcastRepository* repo = &_services.repository();
        runDetached(_confirmThenDelete(QStringLiteral("Delete this episode?"), title,
                                       [repo, id] { return repo->deleteYoutubeEpisode(id); }),
                    QStringLiteral("Delete episode"));
    });
    connect(episodes, &EpisodeListSection::deleteAllRequested, this, [this] {
        PodcastRepository* repo = &_services.repository();
        runDetached(_confirmThenDelete(QStringLiteral("Delete all YouTube episodes?"),
                                       QStringLiteral("This removes every YouTube episode and its practice data."),
                                       [repo] { return repo->deleteAllYoutubeEpisodes(); }),
                    QStringLiteral("Delete all"));
    });
    columnLayout->addWidget(episodes);
    columnLayout->addStretch(1);
    scroll->setWidget(column);
    // The column sits on the window's own surface: neither it nor the viewport paints a
    // background of its own under it.
    scroll->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    _services.repository().watchYoutubeEpisodes(episodes, [episodes](const QList<Episode>& list) { episodes->setEpisodes(list); });
}

void HomeScreen::showEvent(QShowEvent*)
{
    // Show events come again whenever the page returns from being hidden; the work below belongs
    // to the first one only.
    if (_firstShown)
        return;
    // Set before the work is scheduled, so that hiding and showing the page ahead of its first
    // frame does not schedule it twice.
    _firstShown = true;
    // After the first frame: titles of videos added offline, and the covers.
    afterFirstFrame(this, [this] {
        runDetached(_services.repository().refreshPlaceholderYoutubeTitles(), QStringLiteral("Refresh video titles"));
        _picks->loadThumbnails(_thumbnails);
    });
}

void HomeScreen::_openHelp()
{
    // open() reports whether the address could be handed over; the notice is the only sign of a
    // failure.
    if (!_services.platform().urlOpener->open(QUrl(QString::fromLatin1(appconstants::helpPageUrl))))
        NoticeHost::of(this)->showNotice(QStringLiteral("Could not open Help in your browser."), NoticeHost::defaultDurationMs);
}

QCoro::Task<std::optional<QString>> HomeScreen::_askForVideoLink(QString url, QString failure)
{
    QPointer<HomeScreen> self(this);
    const AppTheme& theme = _services.theme();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::xs);
    auto* field = new OutlinedTextField(QStringLiteral("URL"), content);
    field->setObjectName(QStringLiteral("youtubeUrlField"));
    field->setHint(QStringLiteral("https://www.youtube.com/watch?v=…"));
    field->setMinimumWidth(360);
    field->setText(url);
    column->addWidget(field);
    // The line under the field keeps its height, so the dialog does not jump as the link is typed.
    auto* problem = themedLabel(QString(), theme.text.bodySmall, theme.colors.error, content);
    problem->setObjectName(QStringLiteral("youtubeUrlProblem"));
    problem->setWordWrap(true);
    problem->setMaximumWidth(field->minimumWidth());
    problem->setMinimumHeight(problem->fontMetrics().height());
    // Set before the dialog takes its size, so a failure of several lines has its room.
    problem->setText(failure);
    column->addWidget(problem);

    const QList<DialogAction> actions = {{QStringLiteral("Cancel"), false},
                                         {QStringLiteral("Add"), true, MaterialButton::Kind::Filled}};
    auto* dialog = new Dialog(this, QStringLiteral("YouTube URL"), content, actions);
    dialog->setObjectName(QStringLiteral("addVideoDialog"));
    // The server takes the same links: a video id after "v=", "youtu.be/", "embed/" or "shorts/".
    MaterialButton* addButton = dialog->actionButton(QStringLiteral("Add"));
    // The last attempt's failure stays under the link it was about until the link changes.
    auto check = [field, problem, addButton, url, failure] {
        const QString text = field->text().trimmed();
        const bool ok = youtubeVideoIdFromUrl(text).has_value();
        addButton->setEnabled(ok);
        if (!failure.isEmpty() && field->text() == url)
            problem->setText(failure);
        else
            problem->setText(text.isEmpty() || ok ? QString() : addVideoLinkProblem);
    };
    connect(field, &OutlinedTextField::textChanged, addButton, check);
    check();
    field->setSubmitAction([addButton] {
        if (addButton->isEnabled())
            addButton->click();
    });
    field->setFocus();
    QPointer<OutlinedTextField> fieldGuard(field);
    auto answer = co_await dialog->result();
    if (!self || !answer || !answer->toBool() || !fieldGuard)
        co_return std::nullopt;
    const QString chosen = fieldGuard->text().trimmed();
    if (chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen;
}

QCoro::Task<void> HomeScreen::_addVideo()
{
    QPointer<HomeScreen> self(this);
    QString url;
    QString failure;
    // A link that could not be added comes back in the dialog with what went wrong.
    for (;;) {
        const std::optional<QString> chosen = co_await _askForVideoLink(url, failure);
        if (!self || !chosen)
            co_return;
        url = *chosen;
        PodcastRepository* repo = &_services.repository();
        std::function<QCoro::Task<qint64>()> add = [repo, link = url] { return repo->addYoutubeEpisode(link); };
        const QString message = QStringLiteral("Adding video…");
        const auto outcome = co_await _whileWaiting(message, std::move(add));
        if (!self)
            co_return;
        if (!outcome.failure) {
            NoticeHost::of(this)->showNotice(QStringLiteral("YouTube video added"), NoticeHost::defaultDurationMs);
            _services.router().go(routes::episode(*outcome.value));
            co_return;
        }
        const QString text = describeHttpError(outcome.failure);
        NoticeHost::of(this)->showNotice(QStringLiteral("YouTube failed: ") + text + startApiHint(text), addFailedNoticeMs);
        // Under the link, the reason alone.
        failure = text;
        failure.remove(QRegularExpression(QStringLiteral("^(Exception|Bad state): ")));
    }
}

// The pick is a parameter by value because a coroutine keeps its own copy of it; a reference to
// the signal's argument could dangle once the flow is suspended.
QCoro::Task<void> HomeScreen::_openPick(EditorPick pick)
{
    QPointer<HomeScreen> self(this);
    PodcastRepository* repo = &_services.repository();
    const QString watchUrl = pick.watchUrl().toString();
    std::function<QCoro::Task<qint64>()> open = [repo, watchUrl] { return repo->openOrAddYoutubeEpisode(watchUrl); };
    const QString message = QStringLiteral("Opening video…");
    const auto outcome = co_await _whileWaiting(message, std::move(open));
    if (!self)
        co_return;
    if (outcome.failure) {
        NoticeHost::of(this)->showNotice(QStringLiteral("Could not open pick: ") + describeHttpError(outcome.failure),
                                         pickFailedNoticeMs);
        co_return;
    }
    _services.router().go(routes::episode(*outcome.value));
}

// Uses "this" only to create the dialog, before the first suspension. After the await it works on
// locals alone, so it can finish when the screen is gone; code added there must not touch members.
// The call is held by value in the coroutine's frame, which keeps its captures, such as the
// address, alive until the task ends.
QCoro::Task<Settled<qint64>> HomeScreen::_whileWaiting(QString message, std::function<QCoro::Task<qint64>()> call)
{
    // The dialog belongs to the window, not to this screen: it is closed even when the screen is gone.
    QPointer<WaitingDialog> waiting(new WaitingDialog(this, message));
    // The outcome carries either a value or a failure, so the dialog is closed in both cases and
    // the caller decides what to tell the learner.
    auto outcome = co_await settle(call());
    // The dialog may already have gone with its window while the call was running.
    if (waiting)
        waiting->finish();
    co_return outcome;
}

// Shared by both deletions: the caller supplies the wording and the action. The action is started
// only after Delete is chosen, so passing it in has no effect by itself.
QCoro::Task<void> HomeScreen::_confirmThenDelete(QString title, QString text, std::function<QCoro::Task<void>()> action)
{
    QPointer<HomeScreen> self(this);
    const QList<DialogAction> actions = {{QStringLiteral("Cancel"), false, MaterialButton::Kind::Text, true},
                                         {QStringLiteral("Delete"), true, MaterialButton::Kind::Filled}};
    auto* dialog = new Dialog(this, title, text, actions);
    dialog->setObjectName(QStringLiteral("confirmDeleteDialog"));
    auto answer = co_await dialog->result();
    if (!self || !answer || !answer->toBool())
        co_return;
    // From here the deletion runs on even if the screen closes; only the notice is then left out.
    auto deleted = co_await settle(action());
    if (!self)
        co_return;
    if (!deleted.ok())
        NoticeHost::of(this)->showNotice(QStringLiteral("Delete failed: ") + textForm(deleted.failure), NoticeHost::defaultDurationMs);
    else
        NoticeHost::of(this)->showNotice(QStringLiteral("Deleted"), NoticeHost::defaultDurationMs);
}

} // namespace kestrune
