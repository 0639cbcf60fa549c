/*
 * Paints a rounded, filled rectangle behind the widget's children, starting from the theme's card
 * style; each setter stores its value and asks for a repaint.
 */
#include "ui/card.h"

#include "core/theme/app_theme.h"

#include <QPainter>

namespace kestrune {

Card::Card(QWidget* parent) : QWidget(parent), _fill(AppTheme::light().card.fill), _radius(AppTheme::light().card.radius)
{
    setObjectName(QStringLiteral("card"));
}

void Card::setFill(const QColor& fill)
{
    _fill = fill;
    update();
}

void Card::setRadius(qreal radius)
{
    _radius = radius;
    update();
}

void Card::setOutlined(bool outlined)
{
    _outlined = outlined;
    update();
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(_outlined ? QPen(AppTheme::light().colors.outlineVariant, 1) : Qt::NoPen);
    p.setBrush(_fill);
    // The half-pixel inset keeps the whole outline stroke inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
}

} // namespace kestrune
