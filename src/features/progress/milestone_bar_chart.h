#pragma once

#include "data/progress/study_progress_service.h"

#include <QChartView>
#include <QColor>

class QBarCategoryAxis;
class QBarSeries;
class QBarSet;
class QValueAxis;
class QVariantAnimation;

namespace kestrune {

// The milestone windows as a bar chart: one bar per point, its height the window's average
// (0 when it has none), coloured when it has one and light grey when not. Qt Charts lays out
// the axes, grid and labels; the bars, with their rounded tops, are painted over its plot area
// and grow to new heights over a short linear animation.
class MilestoneBarChart : public QChartView {
    Q_OBJECT
public:
    struct Style {
        static constexpr qreal barWidth = 16;
        static constexpr qreal barRadius = 4;
        static constexpr int categoryFontSize = 9;
        static constexpr int topInset = 8;          // room for half of the top value label
        static constexpr int rightInset = 8;
        static constexpr int animationMs = 150;
        static inline const QColor emptyBar = QColor::fromRgba(0xFFE0E0E0);
    };

    // What one bar shows once the animation has ended.
    struct Bar {
        QString label;
        double height = 0;
        QColor color;
    };

    explicit MilestoneBarChart(QWidget* parent = nullptr);

    void setPoints(const QList<MilestonePoint>& points);
    QList<Bar> bars() const;
    // Where a bar is painted now, in the view's coordinates.
    QRectF barRect(int index) const;
    bool isAnimating() const;

protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    double shownHeight(int index) const;
    QRectF barSceneRect(int index) const;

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

} // namespace kestrune
