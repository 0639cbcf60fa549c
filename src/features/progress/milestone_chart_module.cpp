// The charts module: the only code that touches Qt Charts. Built as a module of its own and
// loaded by the program when it first shows the milestone chart.
#include "features/progress/milestone_chart_view.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QGraphicsLayout>
#include <QPainter>
#include <QPainterPath>
#include <QValueAxis>
#include <QVariantAnimation>

#include <algorithm>

namespace kestrune {

namespace {

// Qt Charts lays out the axes, grid and labels; the bars, with their rounded tops, are painted
// over its plot area and grow to new heights over a short linear animation.
class ChartView final : public QChartView, public MilestoneChartView {
public:
    explicit ChartView(const Look& look) : _look(look)
    {
        setObjectName(QStringLiteral("milestoneChartView"));
        _chart = new QChart;
        _chart->legend()->hide();
        _chart->setBackgroundVisible(false);
        _chart->setPlotAreaBackgroundVisible(false);
        _chart->setAnimationOptions(QChart::NoAnimation); // the painted bars animate themselves
        // Qt lays the axes out around the plot area; only a little air is added at the top
        // (half of the top value label) and on the right.
        _chart->setMargins(QMargins(0, look.topInset, look.rightInset, 0));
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
        _categories->setLabelsFont(look.categoryFont);
        _categories->setLabelsColor(look.labelColor);
        _categories->setLineVisible(false);
        _categories->setGridLineVisible(false);
        _chart->addAxis(_categories, Qt::AlignBottom);
        _series->attachAxis(_categories);

        _valueAxis = new QValueAxis;
        _valueAxis->setRange(0, 100);
        _valueAxis->setLabelFormat(QStringLiteral("%d"));
        _valueAxis->setLabelsFont(look.valueFont);
        _valueAxis->setLabelsColor(look.labelColor);
        _valueAxis->setLineVisible(false);
        _valueAxis->setGridLineColor(look.gridColor);
        _chart->addAxis(_valueAxis, Qt::AlignLeft);
        _series->attachAxis(_valueAxis);

        setChart(_chart);
        setRenderHint(QPainter::Antialiasing);
        setFrameShape(QFrame::NoFrame);
        setStyleSheet(QStringLiteral("background: transparent"));

        _grow = new QVariantAnimation(this);
        _grow->setDuration(look.animationMs);
        _grow->setEasingCurve(QEasingCurve::Linear);
        _grow->setStartValue(0.0);
        _grow->setEndValue(1.0);
        connect(_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            _progress = value.toReal();
            viewport()->update();
        });
    }

    QWidget* widget() override { return this; }

    void setBars(const QList<Bar>& bars) override
    {
        QList<double> shown;
        for (int i = 0; i < bars.size(); ++i)
            shown << (i < _bars.size() ? _shownHeight(i) : 0.0);
        _from = shown;
        _bars = bars;

        QStringList labels;
        QList<qreal> heights;
        for (const Bar& bar : bars) {
            labels << bar.label;
            heights << bar.height;
        }
        _categories->setCategories(labels);
        _values->remove(0, _values->count());
        _values->append(heights);

        _grow->stop();
        _progress = 0;
        _grow->start();
        viewport()->update();
    }

    QStringList categories() const override { return _categories->categories(); }

    QRectF barRect(int index) const override
    {
        const QRectF scene = _barSceneRect(index);
        return QRectF(QPointF(mapFromScene(scene.topLeft())), scene.size());
    }

    bool isAnimating() const override { return _grow->state() == QAbstractAnimation::Running; }

protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override
    {
        QChartView::drawForeground(painter, rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        for (int i = 0; i < _bars.size(); ++i) {
            const QRectF r = _barSceneRect(i);
            if (r.height() <= 0)
                continue;
            // Rounded at the top, square where the bar stands on the axis.
            const qreal radius = qMin(_look.barRadius, r.height());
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

private:
    double _shownHeight(int index) const
    {
        const double start = _from.value(index, 0.0);
        return start + (_bars[index].height - start) * _progress;
    }

    QRectF _barSceneRect(int index) const
    {
        if (index < 0 || index >= _bars.size())
            return {};
        // The plot area the axes are drawn in: one equal band per window, 0 to 100 upwards.
        const QRectF plot = _chart->mapRectToScene(_chart->plotArea());
        const double band = plot.width() / double(_bars.size());
        const double centre = plot.left() + band * (index + 0.5);
        const double height = plot.height() * std::clamp(_shownHeight(index), 0.0, 100.0) / 100.0;
        return QRectF(centre - _look.barWidth / 2, plot.bottom() - height, _look.barWidth, height);
    }

    const Look _look;
    QChart* _chart;
    QBarSeries* _series;
    QBarSet* _values;
    QBarCategoryAxis* _categories;
    QValueAxis* _valueAxis;
    QVariantAnimation* _grow;
    QList<Bar> _bars;
    QList<double> _from;  // heights when the animation started
    qreal _progress = 1;  // of the animation, 0..1
};

} // namespace

} // namespace kestrune

extern "C" Q_DECL_EXPORT kestrune::MilestoneChartView* kestruneCreateMilestoneChartView(const kestrune::MilestoneChartView::Look& look)
{
    return new kestrune::ChartView(look);
}
