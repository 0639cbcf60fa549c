#include "ui/scroll_area.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace kestrune {

namespace {

constexpr int minHandle = 32;

// Thin scroll bars: a rounded handle on a transparent track, no arrow buttons. One style
// serves every bar; a style sheet per bar cost each screen a style of its own to build.
class ThinScrollBarStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_ScrollBarExtent)
            return size::scrollBar;
        if (metric == PM_ScrollBarSliderMin)
            return minHandle;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const QRect r = bar->rect;
        const bool vertical = bar->orientation == Qt::Vertical;
        const int length = vertical ? r.height() : r.width();
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        // The handle's share of the track is the page's share of the content.
        int handle = length;
        if (range > 0) {
            const qint64 share = qint64(bar->pageStep) * length / (range + bar->pageStep);
            handle = int(qBound(qint64(qMin(minHandle, length)), share, qint64(length)));
        }
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle, bar->upsideDown);
        auto span = [&](int from, int extent) {
            return vertical ? QRect(r.x(), r.y() + from, r.width(), extent) : QRect(r.x() + from, r.y(), extent, r.height());
        };
        QRect result;
        switch (part) {
        case SC_ScrollBarGroove:
            result = r;
            break;
        case SC_ScrollBarSlider:
            result = span(start, handle);
            break;
        case SC_ScrollBarSubPage:
            result = span(0, start);
            break;
        case SC_ScrollBarAddPage:
            result = span(start + handle, length - start - handle);
            break;
        default: // no arrow buttons
            break;
        }
        return visualRect(bar->direction, r, result);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (bar->maximum <= bar->minimum)
            return;
        const ColorScheme& c = AppTheme::light().colors;
        const bool onHandle = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & (State_MouseOver | State_Sunken));
        QRectF handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
        handle = bar->orientation == Qt::Vertical ? handle.adjusted(1, 0, -1, 0) : handle.adjusted(0, 1, 0, -1);
        const qreal radius = size::scrollBar / 2.0 - 1;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(AppTheme::withAlpha(c.onSurfaceVariant, onHandle ? 0.7 : 0.45));
        painter->drawRoundedRect(handle, radius, radius);
        painter->restore();
    }
};

QStyle* thinScrollBarStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new ThinScrollBarStyle(QApplication::style()->name());
        style->setParent(qApp);
    }
    return style;
}

} // namespace

void themeScrollBar(QScrollBar* bar)
{
    bar->setStyle(thinScrollBarStyle());
    bar->setAttribute(Qt::WA_Hover); // the handle darkens under the mouse
}

QScrollArea* themedScrollArea(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    themeScrollBar(scroll->verticalScrollBar());
    themeScrollBar(scroll->horizontalScrollBar());
    return scroll;
}

} // namespace kestrune
