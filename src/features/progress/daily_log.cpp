/*
 * Shows recent study days under a fixed heading. The constructor makes only the heading and an
 * empty inner layout; setRows then fills that layout with either day rows or a single line for an
 * empty list, and can be called again with new data. The theme is kept by reference for those
 * later calls, so it must outlive the widget.
 */
#include "features/progress/daily_log.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/labels.h"
#include "ui/layouts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace kestrune {

namespace {

QWidget* dayRow(const DailyStudyStat& day, const AppTheme& theme, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("dailyLogRow"));
    row->setFixedHeight(DailyLog::rowHeight);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(space::l);
    auto* key = themedLabel(day.dayKey, theme.text.bodyLarge, theme.colors.onSurface, row, false);
    key->setObjectName(QStringLiteral("dailyLogDay"));
    // The day key takes the spare width, which pushes the summary to the right edge.
    h->addWidget(key, 1);
    auto* summary = themedLabel(DailyLog::summaryText(day), theme.text.bodyMedium, theme.colors.onSurfaceVariant, row, false);
    summary->setObjectName(QStringLiteral("dailyLogSummary"));
    h->addWidget(summary);
    return row;
}

} // namespace

DailyLog::DailyLog(const AppTheme& theme, QWidget* parent) : QWidget(parent), _theme(theme)
{
    setObjectName(QStringLiteral("dailyLog"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(space::s);
    auto* heading = themedLabel(QStringLiteral("Daily log"), theme.text.titleSmall, theme.colors.onSurface, this);
    heading->setObjectName(QStringLiteral("dailyLogHeading"));
    v->addWidget(heading);
    _rows = new QVBoxLayout;
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(0);
    v->addLayout(_rows);
}

QString DailyLog::summaryText(const DailyStudyStat& day)
{
    // The C locale keeps the decimal point whatever the system's language: 82.46 gives "82.5".
    return QStringLiteral("%1 (%2 sessions)").arg(QLocale::c().toString(day.avgScore, 'f', 1)).arg(day.sessionCount);
}

void DailyLog::setRows(const QList<DailyStudyStat>& rows)
{
    // Rows and the empty line share this layout, so clearing it first makes each call replace the
    // last one.
    clearLayout(_rows);
    if (rows.isEmpty()) {
        auto* none = themedLabel(QStringLiteral("No days recorded yet."), _theme.text.bodyMedium, _theme.colors.onSurface, this);
        none->setObjectName(QStringLiteral("dailyLogEmpty"));
        _rows->addWidget(none);
        return;
    }
    // Walks back from the newest day. With 20 rows i runs from 19 to 6, which is 14 rows; with 5
    // the second bound is negative and i >= 0 ends the loop.
    for (qsizetype i = rows.size() - 1; i >= 0 && i >= rows.size() - shownDays; --i)
        _rows->addWidget(dayRow(rows[i], _theme, this));
}

} // namespace kestrune
