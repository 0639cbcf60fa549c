#include "features/progress/progress_screen.h"
#include "features/routes.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "data/progress/study_progress_service.h"
#include "data/repositories/word_review_repository.h"
#include "features/progress/progress_overview.h"
#include "features/screen_services.h"
#include "ui/labels.h"
#include "ui/router/router.h"
#include "ui/scroll_area.h"
#include "ui/state_pages.h"
#include "ui/screen_keys.h"
#include "ui/top_app_bar.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrune {

ProgressScreen::ProgressScreen(ScreenServices& services, QWidget* parent) : QWidget(parent), _services(services)
{
    setObjectName(QStringLiteral("progressScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new TopAppBar(QStringLiteral("Progress"), this);
    // The home screen replaces this one; the stack is not popped.
    bar->setBackAction([this] { _services.router().go(routes::home()); });
    // Escape goes back, as on the practice and result screens.
    new ScreenKeys(this, {Qt::Key_Escape}, [bar](int) { return bar->goBack(); });
    layout->addWidget(bar);

    _pages = new PageStack<Page>(Page::Loading, this);
    _failed = new ErrorPage({QStringLiteral("progressError"), QStringLiteral("progressRetry")});
    connect(_failed, &ErrorPage::retryRequested, this, [this] { runDetached(_load(), QStringLiteral("Load progress")); });
    _invitationPage = _buildInvitationPage();
    _pages->put(Page::Loading, new LoadingPage(QStringLiteral("progressLoading")));
    _pages->put(Page::Failed, _failed);
    _pages->put(Page::Invitation, _invitationPage);
    layout->addWidget(_pages, 1);

    runDetached(_load(), QStringLiteral("Load progress"));
}

QWidget* ProgressScreen::_buildInvitationPage()
{
    const AppTheme& theme = _services.theme();
    // Made without a parent; the constructor hands it to the page stack.
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(space::xl, space::xl, space::xl, space::xl);
    auto* text = themedLabel(QStringLiteral("Complete a scored shadow session to start tracking progress."),
                             theme.text.bodyLarge, theme.colors.onSurface, page);
    text->setObjectName(QStringLiteral("progressInvitation"));
    text->setAlignment(Qt::AlignCenter);
    // The alignment here centres the label in the page, while the label's own alignment centres
    // its text lines.
    v->addWidget(text, 0, Qt::AlignCenter);
    return page;
}

ProgressScreen::Page ProgressScreen::page() const
{
    return _pages->page();
}

void ProgressScreen::_showPage(Page page)
{
    _pages->showPage(page);
}

QCoro::Task<void> ProgressScreen::_load()
{
    // Leaving the screen during the reads deletes it, and this pointer then turns null while the
    // coroutine lives on.
    QPointer<ProgressScreen> self(this);
    _showPage(Page::Loading);
    StudyProgressService* service = &_services.progressService();
    const QDate today = WordReviewRules::dayOf(_services.platform().clock->nowUtc());
    // The reads start together; the screen waits for all of them.
    auto firstRead = settle(service->getFirstStudyUtc());
    auto pointsRead = settle(service->milestoneAverages());
    auto daysRead = settle(service->allDailyStats());
    auto reviewRead = settle(_services.wordReview().summary(today));
    auto first = co_await std::move(firstRead);
    auto points = co_await std::move(pointsRead);
    auto days = co_await std::move(daysRead);
    auto review = co_await std::move(reviewRead);
    // One check after the last wait is enough, since the lines between the waits touch only
    // locals. From here on members are used, so any new wait below needs its own check.
    if (!self)
        co_return;

    // Several reads may fail, but the page has room for one message, so the first in this order is
    // shown. A null exception_ptr means that the read succeeded.
    const std::exception_ptr failure = first.failure   ? first.failure
                                       : points.failure ? points.failure
                                       : days.failure   ? days.failure
                                                        : review.failure;
    if (failure) {
        _failed->setMessage(describeHttpError(failure));
        _showPage(Page::Failed);
        co_return;
    }
    // There are two levels here: the outer value is the result of the read, and the inner one is
    // empty when the learner has no first session yet. The failure check above must come first, as
    // it is what makes the outer value present.
    if (!*first.value) {
        _showPage(Page::Invitation);
        co_return;
    }
    auto* scroll = themedScrollArea();
    scroll->setObjectName(QStringLiteral("progressScroll"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The overview takes its data in the constructor, so this page can only be made now and not
    // with the other three.
    scroll->setWidget(new ProgressOverview(**first.value, *points.value, *days.value, *review.value, _services.theme()));
    _progressPage = scroll;
    _pages->put(Page::Progress, _progressPage);
    _showPage(Page::Progress);
}

} // namespace kestrune
