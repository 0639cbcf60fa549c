#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace kestrune {

// An indeterminate circular spinner; it animates only while shown.
class CircularSpinner : public QWidget {
    Q_OBJECT
public:
    explicit CircularSpinner(int diameter = 24, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    void setStrokeWidth(qreal width);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int _diameter;
    qreal _stroke;
    QColor _color;
    qreal _phase = 0;
    QVariantAnimation* _spin;
};

// A thin linear progress bar: a value in 0..1, or indeterminate when no value is set.
class LinearProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit LinearProgressBar(QWidget* parent = nullptr);

    void setValue(std::optional<qreal> value);
    std::optional<qreal> value() const { return _value; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void _updateAnimation();

    std::optional<qreal> _value;
    qreal _phase = 0;
    QVariantAnimation* _sweep;
};

} // namespace kestrune
