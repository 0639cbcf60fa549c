#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

class QWidget;

namespace kestrune {

// The milestone chart's view on Qt Charts, made inside the charts module
// (milestone_chart_module.cpp). The program loads that module when it first shows the chart,
// so a start that never shows it never pays for Qt Charts and its OpenGL widgets. Only Qt and
// standard types cross between the two; the module is never unloaded.
class MilestoneChartView {
public:
    // What one bar shows once the animation has ended.
    struct Bar {
        QString label;
        double height = 0;
        QColor color;
    };

    struct Look {
        QFont categoryFont;
        QFont valueFont;
        QColor labelColor;
        QColor gridColor;
        qreal barWidth = 16;
        qreal barRadius = 4;
        int topInset = 0;
        int rightInset = 0;
        int animationMs = 0;
    };

    virtual ~MilestoneChartView() = default;
    // The view itself: made unparented; deleting it deletes this object too.
    virtual QWidget* widget() = 0;
    // Bars grow from the heights they show now to these; new ones from the axis.
    virtual void setBars(const QList<Bar>& bars) = 0;
    // The category axis's labels, as the axis holds them.
    virtual QStringList categories() const = 0;
    // Where a bar is painted now, in the view's coordinates.
    virtual QRectF barRect(int index) const = 0;
    virtual bool isAnimating() const = 0;
};

// The module's one exported function, by this name.
using CreateMilestoneChartView = MilestoneChartView* (*)(const MilestoneChartView::Look& look);
inline constexpr const char* createMilestoneChartViewSymbol = "kestruneCreateMilestoneChartView";

} // namespace kestrune
