/*
 * Wraps the chart view from the charts module in an ordinary widget. The constructor fetches the
 * module's factory, passes it the look and places the view in its layout; setPoints then turns
 * milestone points into bars for the view, which animates them.
 */
#include "features/progress/milestone_bar_chart.h"

#include "core/config/build_config.h"
#include "core/platform/module_loader.h"
#include "core/theme/app_theme.h"
#include "ui/labels.h"

#include <QVBoxLayout>

namespace kestrune {

namespace {

CreateMilestoneChartView createViewFunction()
{
    // Kept across calls, so later charts skip the lookup. If the lookup throws, the pointer stays
    // null and the next chart tries again.
    static CreateMilestoneChartView create = nullptr;
    if (!create)
        create = reinterpret_cast<CreateMilestoneChartView>(
            resolveModuleSymbol(QStringLiteral("kestrune_charts"), QString::fromUtf8(buildconfig::chartsModuleBuildPath),
                                createMilestoneChartViewSymbol, QStringLiteral("charts")));
    return create;
}

} // namespace

MilestoneBarChart::MilestoneBarChart(const AppTheme& theme, QWidget* parent) : QWidget(parent), _theme(theme)
{
    setObjectName(QStringLiteral("milestoneChart"));
    MilestoneChartView::Look look;
    look.categoryFont = pixelFont(Style::categoryFontSize, QFont::Normal);
    look.valueFont = theme.text.bodySmall;
    look.labelColor = theme.colors.onSurfaceVariant;
    look.gridColor = theme.colors.outlineVariant;
    look.barWidth = Style::barWidth;
    look.barRadius = Style::barRadius;
    look.topInset = Style::topInset;
    look.rightInset = Style::rightInset;
    look.animationMs = Style::animationMs;
    _view = createViewFunction()(look);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the view to the layout makes it a child of this widget, which then owns it.
    layout->addWidget(_view->widget());
}

void MilestoneBarChart::setPoints(const QList<MilestonePoint>& points)
{
    const QColor primary = _theme.colors.primary;
    _bars.clear();
    // The colour follows the presence of an average, not its value: a real average of 0 still gets
    // the primary colour.
    for (const MilestonePoint& point : points)
        _bars << Bar{point.label, point.average.value_or(0.0), point.average ? primary : Style::emptyBar};
    _view->setBars(_bars);
}

QRectF MilestoneBarChart::barRect(int index) const
{
    const QRectF inView = _view->barRect(index);
    return inView.translated(_view->widget()->pos());
}

} // namespace kestrune
