#include "ui/buttons.h"

#include "core/theme/app_theme.h"
#include "ui/material_icons.h"
#include "ui/progress_indicators.h"

#include <QPainter>

namespace kestrune {

namespace {
constexpr int buttonHeight = 40;
constexpr int kIconSide = 18;
constexpr int iconGap = 8;

int horizontalPadding(MaterialButton::Kind kind, bool withIcon)
{
    if (kind == MaterialButton::Kind::Text)
        return 12;
    return withIcon ? 16 : 24;
}
} // namespace

MaterialButton::MaterialButton(Kind kind, const QString& text, QWidget* parent) : ButtonBase(parent), _kind(kind)
{
    setText(text);
    setAccessibleName(text);
    setFont(AppTheme::light().text.labelLarge);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _spinner = new CircularSpinner(20, this);
    _spinner->setObjectName(QStringLiteral("buttonSpinner"));
    _spinner->hide();
}

void MaterialButton::setIconName(const QString& name)
{
    _iconName = name;
    updateGeometry();
    update();
}

void MaterialButton::setBusy(bool busy)
{
    if (busy == _busy)
        return;
    _busy = busy;
    if (busy) {
        _enabledBeforeBusy = isEnabled();
        setEnabled(false);
    } else {
        setEnabled(_enabledBeforeBusy);
    }
    _spinner->setColor(colors().content);
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
    _spinner->setVisible(busy);
    update();
}

void MaterialButton::setIconSpinner(bool spinning)
{
    if (spinning && !_iconSpinner) {
        _iconSpinner = new CircularSpinner(kIconSide, this);
        _iconSpinner->setObjectName(QStringLiteral("buttonIconSpinner"));
        _iconSpinner->setStrokeWidth(2);
    }
    if (_iconSpinner)
        _iconSpinner->setVisible(spinning);
    updateGeometry();
    update();
}

QSize MaterialButton::sizeHint() const
{
    const bool withIcon = !_iconName.isEmpty();
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int w = textWidth + 2 * horizontalPadding(_kind, withIcon) + (withIcon ? kIconSide + iconGap : 0);
    return {qMax(w, 64), buttonHeight};
}

QSize MaterialButton::minimumSizeHint() const
{
    return sizeHint();
}

MaterialButton::Colors MaterialButton::colors() const
{
    const ColorScheme& c = AppTheme::light().colors;
    // The busy look keeps the enabled colours: the spinner says why taps are ignored.
    const bool active = isEnabled() || _busy;
    Colors out;
    switch (_kind) {
    case Kind::Filled:
        out = {c.primary, c.onPrimary, Qt::transparent};
        break;
    case Kind::Tonal:
        out = {c.secondaryContainer, c.onSecondaryContainer, Qt::transparent};
        break;
    case Kind::Outlined:
        out = {Qt::transparent, c.primary, c.outline};
        break;
    case Kind::Text:
        out = {Qt::transparent, c.primary, Qt::transparent};
        break;
    }
    if (!active) {
        if (out.container.alpha() > 0)
            out.container = AppTheme::withAlpha(c.onSurface, 0.12);
        out.content = AppTheme::withAlpha(c.onSurface, 0.38);
        if (out.outline.alpha() > 0)
            out.outline = AppTheme::withAlpha(c.onSurface, 0.12);
    }
    return out;
}

void MaterialButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Colors col = colors();
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;

    p.setPen(col.outline.alpha() > 0 ? QPen(col.outline, 1) : Qt::NoPen);
    p.setBrush(col.container);
    p.drawRoundedRect(r, radius, radius);
    if (isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(stateLayer(col.content));
        p.drawRoundedRect(r, radius, radius);
    }
    if (hasFocus() && isEnabled()) {
        p.setPen(QPen(AppTheme::light().colors.secondary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    if (_busy) {
        _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
        return;
    }

    const bool spinnerIcon = _iconSpinner && _iconSpinner->isVisibleTo(this);
    const bool withIcon = !_iconName.isEmpty() || spinnerIcon;
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int contentWidth = textWidth + (withIcon ? kIconSide + iconGap : 0);
    qreal x = (width() - contentWidth) / 2.0;
    if (spinnerIcon) {
        _iconSpinner->setColor(col.content);
        _iconSpinner->move(qRound(x), (height() - kIconSide) / 2);
        x += kIconSide + iconGap;
    } else if (withIcon) {
        icons::paint(p, QRectF(x, (height() - kIconSide) / 2.0, kIconSide, kIconSide), _iconName, col.content);
        x += kIconSide + iconGap;
    }
    p.setPen(col.content);
    p.setFont(font());
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

IconButton::IconButton(const QString& iconName, const QString& tooltip, QWidget* parent)
    : ButtonBase(parent), _iconName(iconName), _color(AppTheme::light().colors.onSurfaceVariant)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFixedSize(40, 40);
}

void IconButton::setIconName(const QString& name)
{
    _iconName = name;
    update();
}

void IconButton::setIconColor(const QColor& color)
{
    _color = color;
    update();
}

QSize IconButton::sizeHint() const
{
    return {40, 40};
}

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(stateLayer(_color));
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const QColor iconColor = isEnabled() ? _color : AppTheme::withAlpha(AppTheme::light().colors.onSurface, 0.38);
    icons::paint(p, QRectF(8, 8, 24, 24), _iconName, iconColor);
}

} // namespace kestrune
