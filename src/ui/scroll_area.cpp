/*
 * Builds scroll areas with thin bars and redirects the wheel from a covering widget to the area
 * behind it. themedScrollArea hands both bars of a new area to themeScrollBar, which sets one
 * style shared by all of them. From then on Qt asks that style for sizes, part rectangles and
 * painting, and the painted handle comes from the same rectangle calculation that places the
 * parts. passWheelToScrollArea works apart from this, through an event filter on the application.
 * Both the shared style and the filter hang on qApp, so the application object must exist before
 * either is used.
 */
#include "ui/scroll_area.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"

#include <QApplication>
#include <QWheelEvent>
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

    // Works out the parts from the slider option alone, along whichever axis the bar runs.
    // Sub-page, handle and add-page lie end to end and fill the groove exactly; any other part,
    // such as an arrow button, gets an empty rectangle.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const QRect r = bar->rect;
        const bool vertical = bar->orientation == Qt::Vertical;
        const int length = vertical ? r.height() : r.width();
        // 64-bit, since maximum minus minimum can pass the int range, as can pageStep times length
        // below.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        // The handle's share of the track is the page's share of the content.
        int handle = length;
        // A 200 pixel track with range 0 to 800 and page step 200 gives 200 * 200 / 1000 = 40.
        // With range 0 to 9800 the share is only 4, so the handle is raised to 32. On a track
        // shorter than 32 the lower bound drops to the track's length, which keeps qBound's limits
        // in order. Without a range the handle fills the track.
        if (range > 0) {
            const qint64 share = qint64(bar->pageStep) * length / (range + bar->pageStep);
            handle = int(qBound(qint64(qMin(minHandle, length)), share, qint64(length)));
        }
        // The handle travels only the track it does not cover. In the 200 pixel example with
        // handle 40, position 400 of 800 lands at 80 of the 160 free pixels.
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
        // Mirrors horizontal bars in right-to-left layouts. Vertical parts span the full width, so
        // mirroring leaves them where they are.
        return visualRect(bar->direction, r, result);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::drawComplexControl(control, option, painter, widget);
        // With nothing to scroll the bar stays blank, even if it is still shown.
        if (bar->maximum <= bar->minimum)
            return;
        const ColorScheme& c = AppTheme::light().colors;
        const bool onHandle = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & (State_MouseOver | State_Sunken));
        QRectF handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
        // Trims a pixel from each long side. The radius is half of what remains of the bar's
        // extent, which makes the ends fully round.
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

// Created on first use and owned by qApp. The QPointer becomes null when the application deletes
// the style, so no stale pointer is handed out. The base style is passed by name so that the proxy
// creates its own instance; given the application's style object, QProxyStyle would take ownership
// of it.
QStyle* thinScrollBarStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new ThinScrollBarStyle(QApplication::style()->name());
        style->setParent(qApp);
    }
    return style;
}

// Watches the whole application: a web view creates its inner widgets after the fact, and the
// wheel goes to the innermost one.
class WheelToScrollArea final : public QObject {
public:
    WheelToScrollArea(QWidget* over, QAbstractScrollArea* area) : QObject(over), _over(over), _area(area)
    {
        qApp->installEventFilter(this);
    }
    ~WheelToScrollArea() override { qApp->removeEventFilter(this); }

protected:
    // Handles wheel events whose receiver is `over` or a descendant of it, and lets the rest
    // through. Once either widget is gone the filter does nothing.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel || !_area || !_over)
            return false;
        auto* target = qobject_cast<QWidget*>(watched);
        if (!target || (target != _over && !_over->isAncestorOf(target)))
            return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        QWidget* viewport = _area->viewport();
        // The incoming position is relative to the inner widget that was hit, so the viewport's
        // position is taken from the global point instead.
        const QPointF at = viewport->mapFromGlobal(wheel->globalPosition());
        QWheelEvent passed(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                           wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
        // The new event passes through this same filter. It gets by because the viewport is not
        // under `over`; an area placed inside `over` would have its events redirected again and
        // again.
        QCoreApplication::sendEvent(viewport, &passed);
        return true;
    }

private:
    QPointer<QWidget> _over;
    QPointer<QAbstractScrollArea> _area;
};

// Asks for the whole height of its page, where QScrollArea caps its wish at a few lines of text.
class ContentHeightScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // Only the height is replaced: the page's own hint plus the frame's top and bottom edges. The
    // width remains QScrollArea's choice.
    QSize sizeHint() const override
    {
        QSize hint = QScrollArea::sizeHint();
        if (widget())
            hint.setHeight(widget()->sizeHint().height() + 2 * frameWidth());
        return hint;
    }
};

} // namespace

void themeScrollBar(QScrollBar* bar)
{
    // setStyle takes no ownership, so many bars can share the one style.
    bar->setStyle(thinScrollBarStyle());
    bar->setAttribute(Qt::WA_Hover); // the handle darkens under the mouse
}

QScrollArea* themedScrollArea(QWidget* parent, ScrollAreaHeight height)
{
    auto* scroll = height == ScrollAreaHeight::Content ? new ContentHeightScrollArea(parent) : new QScrollArea(parent);
    // Maximum makes the size hint a ceiling: the area takes no spare height, but may shrink below
    // its page and scroll.
    if (height == ScrollAreaHeight::Content)
        scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    themeScrollBar(scroll->verticalScrollBar());
    themeScrollBar(scroll->horizontalScrollBar());
    return scroll;
}

void passWheelToScrollArea(QWidget* over, QAbstractScrollArea* area)
{
    // Owned by `over` through the parent set in the constructor. If one widget is given two areas,
    // the filter installed last runs first and takes the wheel while its area lives.
    new WheelToScrollArea(over, area);
}

} // namespace kestrune
