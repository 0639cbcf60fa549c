/*
 * Builds the whole overview once from values handed to the constructor; it reads nothing itself
 * and has no way to refresh, so new data needs a new widget. From top to bottom it stacks the
 * start line and explanation, the chart or its substitute line, two word counts and the daily log.
 */
#include "features/progress/progress_overview.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "features/progress/daily_log.h"
#include "features/progress/milestone_bar_chart.h"
#include "ui/labels.h"
#include "ui/practice/score_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrune {

ProgressOverview::ProgressOverview(const QDateTime& firstStudyUtc, const QList<MilestonePoint>& points,
                                   const QList<DailyStudyStat>& days, const WordReviewSummary& review, const AppTheme& theme,
                                   QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("progressOverview"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(space::l, space::l, space::l, space::l);
    v->setSpacing(space::s);

    auto* started = themedLabel(startedText(firstStudyUtc), theme.text.titleMedium, theme.colors.onSurface, this);
    started->setObjectName(QStringLiteral("progressStarted"));
    v->addWidget(started);
    auto* explanation = themedLabel(QStringLiteral("Bars show your average session score in each milestone window after "
                                                   "your first study day. Gray bars mean no sessions in that window yet."),
                                    theme.text.bodyMedium, theme.colors.onSurfaceVariant, this);
    explanation->setObjectName(QStringLiteral("progressExplanation"));
    v->addWidget(explanation);
    v->addSpacing(space::s);

    // One window with an average is enough for the chart: none, 70, none shows it. An empty list
    // gives false and so the text line.
    const bool anyAverage = std::any_of(points.begin(), points.end(), [](const MilestonePoint& p) { return p.average.has_value(); });
    if (anyAverage) {
        _chart = new MilestoneBarChart(theme, this);
        _chart->setFixedHeight(chartHeight);
        _chart->setPoints(points);
        v->addWidget(_chart);
    } else {
        auto* none = themedLabel(QStringLiteral("Not enough data for the chart yet."), theme.text.bodyMedium,
                                 theme.colors.onSurfaceVariant, this);
        none->setObjectName(QStringLiteral("chartNotEnoughData"));
        none->setAlignment(Qt::AlignCenter);
        // The line takes the chart's height, so what follows sits at the same distance in both
        // cases.
        none->setFixedHeight(chartHeight);
        v->addWidget(none);
    }
    v->addSpacing(space::l);

    auto* words = new QHBoxLayout;
    words->setSpacing(space::m);
    auto* inReview = new ScoreTile(QStringLiteral("Words in review"), double(review.inReview), true, this);
    inReview->setObjectName(QStringLiteral("progressWordsInReview"));
    words->addWidget(inReview, 1);
    auto* mastered = new ScoreTile(QStringLiteral("Words mastered"), double(review.mastered), true, this);
    mastered->setObjectName(QStringLiteral("progressWordsMastered"));
    words->addWidget(mastered, 1);
    v->addLayout(words);
    v->addSpacing(space::l);

    auto* log = new DailyLog(theme, this);
    // The days are passed on in ascending order, as DailyLog expects; it does the reversing and
    // the cut to the latest ones.
    log->setRows(days);
    v->addWidget(log);
    // Spare height collects here instead of spreading the sections apart.
    v->addStretch(1);
}

QString ProgressOverview::startedText(const QDateTime& firstStudyUtc)
{
    // The day can differ from the stored one: 22:30:00 UTC reads 00:30:00 of the next day where
    // local time is two hours ahead. toLocalTime shifts the value only if it is marked as UTC, so
    // the caller must pass it that way.
    return QStringLiteral("Started ") +
           QLocale::c().toString(firstStudyUtc.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace kestrune
