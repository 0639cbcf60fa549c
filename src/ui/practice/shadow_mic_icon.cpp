/*
 * Draws a microphone from a capsule, a curved holder and a stem, all in fractions of the side
 * length so that it scales freely. The free function paints on any painter, while the widget
 * renders through it into a pixmap and afterwards only copies that pixmap.
 */
#include "ui/practice/shadow_mic_icon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrune {

void paintShadowMic(QPainter& painter, const QPointF& origin, qreal s, const QColor& color)
{
    // Saved and restored so that the caller's pen, brush and origin survive; WordScoreChip goes on
    // painting with the same painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);

    // Capsule.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(0.5 * s - 0.15 * s, 0.16 * s, 0.30 * s, 0.36 * s), 0.15 * s, 0.15 * s);

    // Holder: a U below the capsule, then the stem, with the same pen.
    QPen pen(color, 0.075 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath holder(QPointF(0.5 * s - 0.186 * s, 0.4552 * s));
    holder.cubicTo(QPointF(0.5 * s - 0.186 * s, 0.70 * s), QPointF(0.5 * s + 0.186 * s, 0.70 * s),
                   QPointF(0.5 * s + 0.186 * s, 0.4552 * s));
    painter.drawPath(holder);
    // The curve bottoms out near 0.639 s, short of its control points at 0.70 s. Half the pen
    // width on each side closes the gap to the stem.
    painter.drawLine(QPointF(0.5 * s, 0.70 * s), QPointF(0.5 * s, 0.84 * s));
    painter.restore();
}

ShadowMicIcon::ShadowMicIcon(qreal size, const QColor& color, QWidget* parent)
    : QWidget(parent), _size(size), _color(color)
{
    setObjectName(QStringLiteral("shadowMicIcon"));
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShadowMicIcon::setColor(const QColor& color)
{
    if (color == _color)
        return;
    _color = color;
    // A null pixmap marks the cache as stale for the next paintEvent.
    _cache = QPixmap();
    update();
}

void ShadowMicIcon::paintEvent(QPaintEvent*)
{
    const qreal dpr = devicePixelRatioF();
    if (_cache.isNull() || _cache.devicePixelRatio() != dpr) {
        // Sized in device pixels to stay sharp: a side of 24 at ratio 2 gives 48 by 48.
        _cache = QPixmap(QSize(width(), height()) * dpr);
        _cache.setDevicePixelRatio(dpr);
        _cache.fill(Qt::transparent);
        QPainter cachePainter(&_cache);
        paintShadowMic(cachePainter, QPointF(0, 0), _size, _color);
        ++_renders;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, _cache);
}

} // namespace kestrune
