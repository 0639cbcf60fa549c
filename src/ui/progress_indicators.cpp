/*
 * Paints a circular spinner and a linear bar, both driven by an endlessly looping animation that
 * runs a phase from 0 to 1. Each animation step stores the phase and requests a repaint, and
 * paintEvent derives the whole picture from that phase. Show and hide events start and stop the
 * animation, so hidden widgets cause no repaints; the linear bar also stops it while it has a
 * value.
 */
#include "ui/progress_indicators.h"

#include "core/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace kestrune {

namespace {
QVariantAnimation* loopingPhase(QObject* owner, int durationMs, std::function<void(qreal)> onValue)
{
    auto* anim = new QVariantAnimation(owner);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    anim->setDuration(durationMs);
    // A loop count of -1 repeats until stop() is called.
    anim->setLoopCount(-1);
    QObject::connect(anim, &QVariantAnimation::valueChanged, owner,
                     [onValue = std::move(onValue)](const QVariant& v) { onValue(v.toReal()); });
    return anim;
}
} // namespace

CircularSpinner::CircularSpinner(int diameter, QWidget* parent)
    : QWidget(parent), _diameter(diameter), _stroke(qMax(2.0, diameter / 10.0)), _color(AppTheme::light().colors.primary)
{
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Loading"));
    _spin = loopingPhase(this, 1400, [this](qreal v) {
        _phase = v;
        update();
    });
}

void CircularSpinner::setColor(const QColor& color)
{
    _color = color;
    update();
}

void CircularSpinner::setStrokeWidth(qreal width)
{
    _stroke = width;
    update();
}

QSize CircularSpinner::sizeHint() const
{
    return {_diameter, _diameter};
}

void CircularSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the arc, so half its width must fit inside the widget; the rest leaves
    // room for antialiasing.
    const qreal inset = _stroke / 2 + 0.5;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPen pen(_color, _stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // The arc grows and shrinks while the whole turns, as Material's spinner does.
    const qreal grow = 0.5 - 0.5 * std::cos(_phase * 2 * M_PI);
    // drawArc counts sixteenths of a degree, anticlockwise when positive. The span goes from 30
    // degrees at phase 0 to 270 at 0.5 and back, and the start turns clockwise by 720 in all. Both
    // ends of the loop therefore look alike and it repeats without a jump.
    const int span = int((30 + 240 * grow) * 16);
    const int start = int((-_phase * 720 - 120 * grow) * 16);
    p.drawArc(r, start, span);
}

void CircularSpinner::showEvent(QShowEvent*)
{
    _spin->start();
}

void CircularSpinner::hideEvent(QHideEvent*)
{
    _spin->stop();
}

LinearProgressBar::LinearProgressBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("linearProgress"));
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _sweep = loopingPhase(this, 1600, [this](qreal v) {
        _phase = v;
        update();
    });
}

void LinearProgressBar::setValue(std::optional<qreal> value)
{
    if (value)
        value = std::clamp(*value, 0.0, 1.0);
    _value = value;
    _updateAnimation();
    update();
}

QSize LinearProgressBar::sizeHint() const
{
    return {120, 4};
}

void LinearProgressBar::paintEvent(QPaintEvent*)
{
    const ColorScheme& c = AppTheme::light().colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal h = height();
    const qreal w = width();
    p.setBrush(c.surfaceContainerHighest);
    p.drawRoundedRect(QRectF(0, 0, w, h), h / 2, h / 2);
    p.setBrush(c.primary);
    if (_value) {
        p.drawRoundedRect(QRectF(0, 0, w * *_value, h), h / 2, h / 2);
        return;
    }
    // A segment 40 % of the track sweeps from left to right.
    const qreal seg = w * 0.4;
    // On a track 100 wide, x runs from -40 to 100. The segment is fully outside at both ends, so
    // the restart is not seen.
    const qreal x = -seg + (w + seg) * _phase;
    p.setClipRect(rect());
    p.drawRoundedRect(QRectF(x, 0, seg, h), h / 2, h / 2);
}

void LinearProgressBar::showEvent(QShowEvent*)
{
    // A bar without a value that was set up while hidden has no running sweep yet, so the check is
    // repeated here.
    _updateAnimation();
}

void LinearProgressBar::hideEvent(QHideEvent*)
{
    _sweep->stop();
}

void LinearProgressBar::_updateAnimation()
{
    // Starting an animation that already runs does nothing, so setting no value again does not
    // restart the sweep.
    if (!_value && isVisible())
        _sweep->start();
    else
        _sweep->stop();
}

} // namespace kestrune
