#include "ui/button_base.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include <optional>

namespace kestrune {

namespace {

// Whether the learner's last input was a key rather than a mouse or touch press. Qt moves
// focus with a Tab reason when a focused page hides; that move is not the keyboard's.
// It also keeps where the mouse was last seen over a window, from the window system's own
// events: asking the window system (QCursor::pos) is a round trip that waits until it has
// finished drawing, and a relayout would make one for every control it moves.
class LastInput final : public QObject {
public:
    static LastInput& instance()
    {
        static LastInput* input = [] {
            auto* created = new LastInput;
            QCoreApplication::instance()->installEventFilter(created);
            return created;
        }();
        return *input;
    }
    bool wasKeyboard() const { return _keyboard; }
    // The mouse's global position while it is over window; nothing while it is elsewhere.
    std::optional<QPoint> pointerOver(const QWindow* window) const
    {
        if (!window || _pointerWindow != window)
            return std::nullopt;
        return _pointer;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::KeyPress:
            _keyboard = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
            _keyboard = false;
            break;
        default:
            break;
        }
        if (watched->isWindowType()) {
            switch (e->type()) {
            case QEvent::Enter:
            case QEvent::MouseMove:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
                _pointerWindow = static_cast<QWindow*>(watched);
                _pointer = static_cast<QSinglePointEvent*>(e)->globalPosition().toPoint();
                break;
            case QEvent::Leave:
                if (watched == _pointerWindow)
                    _pointerWindow = nullptr;
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    LastInput() : QObject(QCoreApplication::instance()) {}
    bool _keyboard = true;
    QPointer<QWindow> _pointerWindow;
    QPoint _pointer;
};

} // namespace

ButtonBase::ButtonBase(QWidget* parent) : QAbstractButton(parent)
{
    LastInput::instance();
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

QPainterPath ButtonBase::focusShape() const
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius::s, radius::s);
    return path;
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
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        // A relayout can move a control out from under a still mouse, which sends no leave.
        _updateHover();
        break;
    case QEvent::Paint: {
        const bool handled = QAbstractButton::event(e);
        _paintFocusRing();
        return handled;
    }
    default:
        break;
    }
    return QAbstractButton::event(e);
}

void ButtonBase::_updateHover()
{
    const QWidget* top = window();
    const auto pointer = LastInput::instance().pointerOver(top ? top->windowHandle() : nullptr);
    const bool over = isVisible() && pointer && rect().contains(mapFromGlobal(*pointer));
    if (over != _hovered) {
        _hovered = over;
        update();
    }
}

void ButtonBase::_paintFocusRing()
{
    if (!_keyboardFocus || !hasFocus() || !isEnabled())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The ring sits just inside the shape so that no parent clips it.
    const qreal inset = size::focusRing / 2.0;
    const QRectF bounds = focusShape().boundingRect();
    QTransform shrink;
    if (bounds.width() > 2 * inset && bounds.height() > 2 * inset) {
        shrink.translate(bounds.center().x(), bounds.center().y());
        shrink.scale((bounds.width() - 2 * inset) / bounds.width(), (bounds.height() - 2 * inset) / bounds.height());
        shrink.translate(-bounds.center().x(), -bounds.center().y());
    }
    const ElementColors& e = AppTheme::light().elements;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(e.focusRingOuter, size::focusRing));
    p.drawPath(shrink.map(focusShape()));
    // The light inner line carries the ring over dark fills, where the dark line disappears.
    QTransform inner;
    const qreal innerInset = size::focusRing * 1.5;
    if (bounds.width() > 2 * innerInset && bounds.height() > 2 * innerInset) {
        inner.translate(bounds.center().x(), bounds.center().y());
        inner.scale((bounds.width() - 2 * innerInset) / bounds.width(), (bounds.height() - 2 * innerInset) / bounds.height());
        inner.translate(-bounds.center().x(), -bounds.center().y());
    }
    p.setPen(QPen(e.focusRingInner, size::focusRing));
    p.drawPath(inner.map(focusShape()));
}

void ButtonBase::focusInEvent(QFocusEvent* e)
{
    const Qt::FocusReason reason = e->reason();
    _keyboardFocus = (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
        && LastInput::instance().wasKeyboard();
    update();
    QAbstractButton::focusInEvent(e);
}

void ButtonBase::focusOutEvent(QFocusEvent* e)
{
    _keyboardFocus = false;
    update();
    QAbstractButton::focusOutEvent(e);
}

void ButtonBase::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && isEnabled()) {
        _animatePress(true);
        animateClick();
        QTimer::singleShot(pressFeedbackMs, this, [this] { _animatePress(false); });
        e->accept();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void ButtonBase::mousePressEvent(QMouseEvent* e)
{
    // A click takes the ring away: it marks keyboard focus only.
    if (_keyboardFocus) {
        _keyboardFocus = false;
        update();
    }
    _longPressFired = false;
    QAbstractButton::mousePressEvent(e);
    if (isDown()) {
        _animatePress(true);
        _longPressTimer->start();
    }
}

void ButtonBase::mouseReleaseEvent(QMouseEvent* e)
{
    _longPressTimer->stop();
    _animatePress(false);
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

void ButtonBase::_animatePress(bool down)
{
    _pressAnimation->stop();
    _pressAnimation->setStartValue(_press);
    _pressAnimation->setEndValue(down ? 1.0 : 0.0);
    _pressAnimation->start();
}

} // namespace kestrune
