#include "features/progress/milestone_bar_chart.h"

#include "core/theme/app_theme.h"
#include "ui/labels.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QGraphicsLayout>
#include <QPainter>
#include <QPainterPath>
#include <QValueAxis>
#include <QVariantAnimation>

#include <algorithm>

namespace kestrune {

MilestoneBarChart::MilestoneBarChart(QWidget* parent) : QChartView(parent)
{
    setObjectName(QStringLiteral("milestoneChart"));
    const AppTheme& theme = AppTheme::light();
    _chart = new QChart;
    _chart->legend()->hide();
    _chart->setBackgroundVisible(false);
    _chart->setPlotAreaBackgroundVisible(false);
    _chart->setAnimationOptions(QChart::NoAnimation); // the painted bars animate themselves
    // Qt lays the axes out around the plot area; only a little air is added at the top (half
    // of the top value label) and on the right.
    _chart->setMargins(QMargins(0, Style::topInset, Style::rightInset, 0));
    _chart->layout()->setContentsMargins(0, 0, 0, 0);
    _chart->setBackgroundRoundness(0);

    // The series carries the values for the axes; its own bars stay invisible under ours.
    _series = new QBarSeries;
    _values = new QBarSet(QString());
    _values->setColor(Qt::transparent);
    _values->setBorderColor(Qt::transparent);
    _series->append(_values);
    _chart->addSeries(_series);

    _categories = new QBarCategoryAxis;
    _categories->setLabelsFont(pixelFont(Style::categoryFontSize, QFont::Normal));
    _categories->setLabelsColor(theme.colors.onSurfaceVariant);
    _categories->setLineVisible(false);
    _categories->setGridLineVisible(false);
    _chart->addAxis(_categories, Qt::AlignBottom);
    _series->attachAxis(_categories);

    _valueAxis = new QValueAxis;
    _valueAxis->setRange(0, 100);
    _valueAxis->setLabelFormat(QStringLiteral("%d"));
    _valueAxis->setLabelsFont(theme.text.bodySmall);
    _valueAxis->setLabelsColor(theme.colors.onSurfaceVariant);
    _valueAxis->setLineVisible(false);
    _valueAxis->setGridLineColor(theme.colors.outlineVariant);
    _chart->addAxis(_valueAxis, Qt::AlignLeft);
    _series->attachAxis(_valueAxis);

    setChart(_chart);
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("background: transparent"));

    _grow = new QVariantAnimation(this);
    _grow->setDuration(Style::animationMs);
    _grow->setEasingCurve(QEasingCurve::Linear);
    _grow->setStartValue(0.0);
    _grow->setEndValue(1.0);
    connect(_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _progress = value.toReal();
        viewport()->update();
    });
}

void MilestoneBarChart::setPoints(const QList<MilestonePoint>& points)
{
    // Bars grow from the height they show now; new ones from the axis.
    QList<double> shown;
    for (int i = 0; i < points.size(); ++i)
        shown << (i < _bars.size() ? shownHeight(i) : 0.0);
    _from = shown;

    const QColor primary = AppTheme::light().colors.primary;
    _bars.clear();
    QStringList labels;
    QList<qreal> heights;
    for (const MilestonePoint& point : points) {
        _bars << Bar{point.label, point.average.value_or(0.0), point.average ? primary : Style::emptyBar};
        labels << point.label;
        heights << point.average.value_or(0.0);
    }
    _categories->setCategories(labels);
    _values->remove(0, _values->count());
    _values->append(heights);

    _grow->stop();
    _progress = 0;
    _grow->start();
    viewport()->update();
}

QList<MilestoneBarChart::Bar> MilestoneBarChart::bars() const
{
    return _bars;
}

bool MilestoneBarChart::isAnimating() const
{
    return _grow->state() == QAbstractAnimation::Running;
}

double MilestoneBarChart::shownHeight(int index) const
{
    const double start = _from.value(index, 0.0);
    return start + (_bars[index].height - start) * _progress;
}

QRectF MilestoneBarChart::barSceneRect(int index) const
{
    if (index < 0 || index >= _bars.size())
        return {};
    // The plot area the axes are drawn in: one equal band per window, 0 to 100 upwards.
    const QRectF plot = _chart->mapRectToScene(_chart->plotArea());
    const double band = plot.width() / double(_bars.size());
    const double centre = plot.left() + band * (index + 0.5);
    const double height = plot.height() * std::clamp(shownHeight(index), 0.0, 100.0) / 100.0;
    return QRectF(centre - Style::barWidth / 2, plot.bottom() - height, Style::barWidth, height);
}

QRectF MilestoneBarChart::barRect(int index) const
{
    const QRectF scene = barSceneRect(index);
    return QRectF(QPointF(mapFromScene(scene.topLeft())), scene.size());
}

void MilestoneBarChart::drawForeground(QPainter* painter, const QRectF& rect)
{
    QChartView::drawForeground(painter, rect);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    for (int i = 0; i < _bars.size(); ++i) {
        const QRectF r = barSceneRect(i);
        if (r.height() <= 0)
            continue;
        // Rounded at the top, square where the bar stands on the axis.
        const qreal radius = qMin(Style::barRadius, r.height());
        QPainterPath path;
        path.moveTo(r.bottomLeft());
        path.lineTo(r.left(), r.top() + radius);
        path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
        path.lineTo(r.right() - radius, r.top());
        path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
        path.lineTo(r.bottomRight());
        path.closeSubpath();
        painter->setBrush(_bars[i].color);
        painter->drawPath(path);
    }
    painter->restore();
}

} // namespace kestrune
