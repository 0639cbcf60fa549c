#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace kestrune {

// Draws the microphone glyph on a square of side `side` whose top left corner is `origin`.
void paintShadowMic(QPainter& painter, const QPointF& origin, qreal side, const QColor& color);

// The microphone glyph in a colour on a square; redrawn only when the colour changes.
class ShadowMicIcon : public QWidget {
    Q_OBJECT
public:
    ShadowMicIcon(qreal size, const QColor& color, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return _color; }
    qreal side() const { return _size; }
    // How many times the glyph has been drawn afresh.
    int renderCount() const { return _renders; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal _size;
    QColor _color;
    QPixmap _cache;
    int _renders = 0;
};

} // namespace kestrune
