/*
 * Makes labels that take their text colour from the palette's WindowText role, including one that
 * paints a rounded fill beneath its text.
 */
#include "ui/labels.h"

#include <QLabel>
#include <QPainter>

namespace kestrune {

QLabel* themedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent, bool wordWrap)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(wordWrap);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    // Inside a button a label would take the button's text role; it keeps its own colour.
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

QFont pixelFont(int size, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(size);
    f.setWeight(weight);
    return f;
}

FilledLabel::FilledLabel(const QString& text, const QColor& fill, const QColor& ink, qreal radius, QWidget* parent)
    : QLabel(text, parent), _radius(radius)
{
    setColors(fill, ink);
}

void FilledLabel::setColors(const QColor& fill, const QColor& ink)
{
    _fill = fill;
    // Starts from the current palette, so the other roles keep their colours.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, ink);
    setPalette(pal);
    setForegroundRole(QPalette::WindowText);
    update();
}

void FilledLabel::paintEvent(QPaintEvent* e)
{
    {
        // The inner block ends this painter before QLabel starts its own, as a widget can have
        // only one active painter at a time.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_fill);
        const QRectF r(rect());
        // At most half the shorter side: a radius of 99 on a 40 by 20 label becomes 10.
        const qreal radius = qMin(_radius, qMin(r.width(), r.height()) / 2);
        p.drawRoundedRect(r, radius, radius);
    }
    // Comes last so that the text lies on top of the fill.
    QLabel::paintEvent(e);
}

} // namespace kestrune
