#pragma once

#include <QAbstractButton>
#include <QPainterPath>

class QTimer;
class QVariantAnimation;

namespace kestrune {

// The one base of every clickable control in the kit. It owns hover, press, focus, keyboard
// activation (Space, Enter, Return), the long press, the 200 ms press feedback and the focus
// ring; subclasses only paint, reading pressProgress() and hovered(), and name the shape the
// ring follows.
class ButtonBase : public QAbstractButton {
    Q_OBJECT
public:
    explicit ButtonBase(QWidget* parent = nullptr);

    // 0 at rest, 1 fully pressed; moves over 200 ms.
    qreal pressProgress() const { return _press; }
    bool hovered() const { return _hovered; }
    // True while focus came from the keyboard (Tab, Backtab, a shortcut): the ring shows.
    bool keyboardFocus() const { return _keyboardFocus; }

    // Holding the button this long emits longPressed() instead of clicked().
    static constexpr int longPressMs = 500;
    static constexpr int pressFeedbackMs = 200;

signals:
    void longPressed();

protected:
    // A state layer over the control, as Material draws hover and press.
    QColor stateLayer(const QColor& onColor) const;
    // The outline the focus ring follows, in widget coordinates; a rounded rectangle by default.
    virtual QPainterPath focusShape() const;

    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void _animatePress(bool down);
    void _paintFocusRing();
    void _updateHover();

    qreal _press = 0;
    bool _hovered = false;
    bool _longPressFired = false;
    bool _keyboardFocus = false;
    QVariantAnimation* _pressAnimation;
    QTimer* _longPressTimer;
};

} // namespace kestrune
