#pragma once

#include "ui/button_base.h"

class QVariantAnimation;

namespace kestrune {

class CircularSpinner;

// Material's common buttons: a pill with a label and an optional leading icon. While busy the
// label and icon give way to a spinner in place, and the button ignores taps.
class MaterialButton : public ButtonBase {
    Q_OBJECT
public:
    enum class Kind { Filled, Tonal, Outlined, Text };

    MaterialButton(Kind kind, const QString& text, QWidget* parent = nullptr);

    void setIconName(const QString& name);
    QString iconName() const { return _iconName; }
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    // A small spinner in place of the icon, the label kept.
    void setIconSpinner(bool spinning);
    Kind kind() const { return _kind; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    QPainterPath focusShape() const override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    // Spinners are children: they move with the size and content, never while painting.
    void _placeSpinners();
    struct Colors {
        QColor container;
        QColor content;
        QColor outline;
    };
    Colors _colors() const;

    Kind _kind;
    QString _iconName;
    bool _busy = false;
    bool _enabledBeforeBusy = true;
    CircularSpinner* _spinner;
    CircularSpinner* _iconSpinner = nullptr;
};

// A round icon-only button with a tooltip, as in the top app bar.
class IconButton : public ButtonBase {
    Q_OBJECT
public:
    IconButton(const QString& iconName, const QString& tooltip, QWidget* parent = nullptr);

    void setIconName(const QString& name);
    void setIconColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    QPainterPath focusShape() const override;
    void paintEvent(QPaintEvent*) override;

private:
    QString _iconName;
    QColor _color;
};

} // namespace kestrune
