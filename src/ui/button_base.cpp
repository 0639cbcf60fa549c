#include "ui/button_base.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QVariantAnimation>

namespace kestrune {

ButtonBase::ButtonBase(QWidget* parent) : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);

    _pressAnimation = new QVariantAnimation(this);
    _pressAnimation->setDuration(pressFeedbackMs);
    _pressAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_pressAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _press = v.toReal();
        update();
    });

    _longPressTimer = new QTimer(this);
    _longPressTimer->setSingleShot(true);
    _longPressTimer->setInterval(longPressMs);
    connect(_longPressTimer, &QTimer::timeout, this, [this] {
        if (!isDown())
            return;
        _longPressFired = true;
        emit longPressed();
    });
}

QColor ButtonBase::stateLayer(const QColor& onColor) const
{
    // Material: 8 % on hover, 10 % more at full press.
    const qreal opacity = (_hovered ? 0.08 : 0.0) + 0.10 * _press;
    QColor c = onColor;
    c.setAlphaF(float(opacity));
    return c;
}

bool ButtonBase::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::HoverEnter:
        _hovered = true;
        update();
        break;
    case QEvent::HoverLeave:
        _hovered = false;
        update();
        break;
    default:
        break;
    }
    return QAbstractButton::event(e);
}

void ButtonBase::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && isEnabled()) {
        animatePress(true);
        animateClick();
        QTimer::singleShot(pressFeedbackMs, this, [this] { animatePress(false); });
        e->accept();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void ButtonBase::mousePressEvent(QMouseEvent* e)
{
    _longPressFired = false;
    QAbstractButton::mousePressEvent(e);
    if (isDown()) {
        animatePress(true);
        _longPressTimer->start();
    }
}

void ButtonBase::mouseReleaseEvent(QMouseEvent* e)
{
    _longPressTimer->stop();
    animatePress(false);
    if (_longPressFired) {
        // The long press already answered; this release is not also a tap.
        _longPressFired = false;
        setDown(false);
        e->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(e);
}

void ButtonBase::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        if (!isEnabled()) {
            _longPressTimer->stop();
            _pressAnimation->stop();
            _press = 0;
        }
        update();
    }
    QAbstractButton::changeEvent(e);
}

void ButtonBase::animatePress(bool down)
{
    _pressAnimation->stop();
    _pressAnimation->setStartValue(_press);
    _pressAnimation->setEndValue(down ? 1.0 : 0.0);
    _pressAnimation->start();
}

} // namespace kestrune
