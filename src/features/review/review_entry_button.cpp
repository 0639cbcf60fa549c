/*
 * Puts the number of words due today on a button that leads to the review. Showing the button
 * starts a detached count, and the old label stays until the answer is in; then text, accessible
 * name and size follow the new number.
 */
#include "features/review/review_entry_button.h"
#include "features/routes.h"

#include "core/util/async.h"
#include "data/repositories/word_review_repository.h"
#include "features/screen_services.h"
#include "ui/router/router.h"

#include <QPointer>

namespace kestrune {

ReviewEntryButton::ReviewEntryButton(ScreenServices& services, QWidget* parent)
    : MaterialButton(MaterialButton::Kind::Tonal, label(0), parent), _services(services)
{
    setObjectName(QStringLiteral("reviewButton"));
    setIconName(QStringLiteral("style"));
    setToolTip(QStringLiteral("Review the words you missed"));
    connect(this, &QAbstractButton::clicked, this, [this] { _services.router().go(routes::review()); });
}

QString ReviewEntryButton::label(qint64 dueToday)
{
    return dueToday > 0 ? QStringLiteral("Review · %1").arg(dueToday) : QStringLiteral("Review");
}

void ReviewEntryButton::showEvent(QShowEvent* event)
{
    MaterialButton::showEvent(event);
    runDetached(_refresh(), QStringLiteral("Count review words"));
}

QCoro::Task<void> ReviewEntryButton::_refresh()
{
    // The count can finish after the button is gone, so members are left alone until self is
    // checked.
    QPointer<ReviewEntryButton> self(this);
    const QDate today = WordReviewRules::dayOf(_services.platform().clock->nowUtc());
    auto summary = co_await settle(_services.wordReview().summary(today));
    if (!self)
        co_return;
    // Without a count the button still leads to the review, which says what went wrong.
    _dueToday = summary.ok() ? summary.value->dueToday : 0;
    setText(label(_dueToday));
    setAccessibleName(_dueToday > 0 ? QStringLiteral("Review, %1 due today").arg(_dueToday) : QStringLiteral("Review"));
    // A label that gained or lost its number has another width, so the layout has to measure
    // again.
    updateGeometry();
}

} // namespace kestrune
