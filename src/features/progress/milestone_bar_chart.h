#pragma once

#include "data/progress/study_progress_service.h"
#include "features/progress/milestone_chart_view.h"

#include <QColor>
#include <QWidget>

namespace kestrune {

struct AppTheme;

// The milestone windows as a bar chart: one bar per point, its height the window's average
// (0 when it has none), coloured when it has one and light grey when not. The chart itself is
// drawn by the charts module's view, which fills this widget; it is loaded with the first chart.
class MilestoneBarChart : public QWidget {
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

    using Bar = MilestoneChartView::Bar;

    // Raises a StateError when the charts module cannot be loaded.
    explicit MilestoneBarChart(const AppTheme& theme, QWidget* parent = nullptr);

    void setPoints(const QList<MilestonePoint>& points);
    QList<Bar> bars() const { return _bars; }
    // The labels under the bars, as the chart's axis holds them.
    QStringList categories() const { return _view->categories(); }
    // Where a bar is painted now, in this widget's coordinates.
    QRectF barRect(int index) const;
    bool isAnimating() const { return _view->isAnimating(); }

private:
    MilestoneChartView* _view; // lives as long as its widget, a child of this one
    QList<Bar> _bars;
    const AppTheme& _theme;
};

} // namespace kestrune
