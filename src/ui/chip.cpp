#include "ui/chip.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/material_icons.h"

#include <QPainter>

namespace kestrune {

namespace {
constexpr int chipHeight = 32;
constexpr int chipIcon = 18;
} // namespace

Chip::Chip(const QString& text, QWidget* parent) : ButtonBase(parent)
{
    setText(text);
    setAccessibleName(text);
    setFont(AppTheme::light().text.labelLarge);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::setIconName(const QString& name)
{
    _iconName = name;
    updateGeometry();
    update();
}

void Chip::setSelected(bool selected)
{
    _selected = selected;
    update();
}

QSize Chip::sizeHint() const
{
    // A label 50 wide gives 50 + 32 = 82 without an icon, and 50 + 32 + 26 = 108 with one.
    const int iconPart = _iconName.isEmpty() ? 0 : chipIcon + 8;
    return {fontMetrics().horizontalAdvance(text()) + 32 + iconPart, chipHeight};
}

void Chip::paintEvent(QPaintEvent*)
{
    const ColorScheme& c = AppTheme::light().colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The chosen chip is filled with the secondary colour: it stands out from its neighbours
    // (over 6:1 against the surface), where the tonal container hardly did.
    const QColor content = !isEnabled() ? AppTheme::withAlpha(c.onSurface, 0.38)
                          : _selected   ? c.onSecondary
                                        : c.onSurfaceVariant;
    p.setPen(_selected ? Qt::NoPen : QPen(isEnabled() ? c.outlineVariant : AppTheme::withAlpha(c.onSurface, 0.12), 1));
    p.setBrush(!_selected ? QColor(Qt::transparent)
               : isEnabled() ? c.secondary
                             : AppTheme::withAlpha(c.onSurface, 0.12));
    p.drawRoundedRect(r, radius::s, radius::s);
    p.setPen(Qt::NoPen);
    p.setBrush(stateLayer(content));
    p.drawRoundedRect(r, radius::s, radius::s);

    qreal x = 16;
    if (!_iconName.isEmpty()) {
        x = 8;
        icons::paint(p, QRectF(x, (height() - chipIcon) / 2.0, chipIcon, chipIcon), _iconName,
                     _selected ? content : c.primary);
        x += chipIcon + 8;
    }
    p.setPen(content);
    p.setFont(font());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace kestrune
