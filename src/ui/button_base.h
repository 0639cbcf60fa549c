#pragma once

#include <QAbstractButton>

class QTimer;
class QVariantAnimation;

namespace kestrune {

// The one base of every clickable control in the kit. It owns hover, press, focus, keyboard
// activation (Space, Enter, Return), the long press and the 200 ms press feedback; subclasses
// only paint, reading pressProgress() and hovered().
class ButtonBase : public QAbstractButton {
    Q_OBJECT
public:
    explicit ButtonBase(QWidget* parent = nullptr);

    // 0 at rest, 1 fully pressed; moves over 200 ms.
    qreal pressProgress() const { return _press; }
    bool hovered() const { return _hovered; }

    // Holding the button this long emits longPressed() instead of clicked().
    static constexpr int longPressMs = 500;
    static constexpr int pressFeedbackMs = 200;

signals:
    void longPressed();

protected:
    // A state layer over the control, as Material draws hover and press.
    QColor stateLayer(const QColor& onColor) const;

    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void animatePress(bool down);

    qreal _press = 0;
    bool _hovered = false;
    bool _longPressFired = false;
    QVariantAnimation* _pressAnimation;
    QTimer* _longPressTimer;
};

} // namespace kestrune
