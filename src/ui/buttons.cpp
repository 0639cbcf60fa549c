/*
 * Draws a labelled pill button and a round icon button on top of ButtonBase. In the pill, a setter
 * changes the icon, busy or spinner state, then moves the spinner children and asks for a repaint.
 * _colors() turns the kind and state into the colours that both the painting and the spinners use.
 * The painting and _placeSpinners() work out the icon's place separately with the same sums, so a
 * change to one must be carried to the other. The round button has a fixed size, so its setters
 * only repaint.
 */
#include "ui/buttons.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/material_icons.h"
#include "ui/progress_indicators.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrune {

namespace {
constexpr int buttonHeight = size::button;
constexpr int kIconSide = size::smallIcon;
constexpr int iconGap = space::s;

// Padding for one side; sizeHint() doubles it. Text buttons get 12 with or without an icon, while
// the other kinds go from 24 to 16 when there is one.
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
    // _placeSpinners() uses _spinner without a null check, so nothing above this line may lead to
    // it. The button owns the spinner as its child.
    _spinner = new CircularSpinner(20, this);
    _spinner->setObjectName(QStringLiteral("buttonSpinner"));
    _spinner->hide();
}

void MaterialButton::setIconName(const QString& name)
{
    _iconName = name;
    _placeSpinners();
    updateGeometry();
    update();
}

void MaterialButton::setBusy(bool busy)
{
    // A second setBusy(true) would otherwise save the already disabled state in
    // _enabledBeforeBusy, and the button would stay disabled after the work ends.
    if (busy == _busy)
        return;
    // Set before setEnabled(), which sends EnabledChange at once: changeEvent() then already gets
    // the busy colours from _colors().
    _busy = busy;
    if (busy) {
        _enabledBeforeBusy = isEnabled();
        setEnabled(false);
    } else {
        // A button that was disabled before it became busy stays disabled.
        setEnabled(_enabledBeforeBusy);
    }
    _spinner->setVisible(busy);
    _placeSpinners();
    update();
}

void MaterialButton::setIconSpinner(bool spinning)
{
    // Made on first use, then only shown or hidden; a call with false before that finds no spinner
    // to hide.
    if (spinning && !_iconSpinner) {
        _iconSpinner = new CircularSpinner(kIconSide, this);
        _iconSpinner->setObjectName(QStringLiteral("buttonIconSpinner"));
        _iconSpinner->setStrokeWidth(2);
    }
    if (_iconSpinner)
        _iconSpinner->setVisible(spinning);
    _placeSpinners();
    updateGeometry();
    update();
}

QSize MaterialButton::sizeHint() const
{
    const bool withIcon = !_iconName.isEmpty();
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // A Filled label 40 wide without an icon needs 40 + 2 * 24 = 88. One 10 wide needs 58 and is
    // raised to the floor of 64.
    const int w = textWidth + 2 * horizontalPadding(_kind, withIcon) + (withIcon ? kIconSide + iconGap : 0);
    return {qMax(w, 64), buttonHeight};
}

QSize MaterialButton::minimumSizeHint() const
{
    // The same as the hint, so a layout does not squeeze the button below the width of its label.
    return sizeHint();
}

MaterialButton::Colors MaterialButton::_colors() const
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
    // Only parts that show are dimmed. A transparent container or outline has alpha 0 and is left
    // alone, or a disabled Text button would gain a grey background.
    if (!active) {
        if (out.container.alpha() > 0)
            out.container = AppTheme::withAlpha(c.onSurface, 0.12);
        out.content = AppTheme::withAlpha(c.onSurface, 0.38);
        if (out.outline.alpha() > 0)
            out.outline = AppTheme::withAlpha(c.onSurface, 0.12);
    }
    return out;
}

QPainterPath MaterialButton::focusShape() const
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    return path;
}

void MaterialButton::resizeEvent(QResizeEvent* e)
{
    ButtonBase::resizeEvent(e);
    // No layout manages the spinners, so a new size has to recentre them here.
    _placeSpinners();
}

void MaterialButton::changeEvent(QEvent* e)
{
    ButtonBase::changeEvent(e);
    // The spinner colour depends on the enabled state, so it is refreshed along with the position.
    if (e->type() == QEvent::EnabledChange)
        _placeSpinners();
}

void MaterialButton::_placeSpinners()
{
    const QColor content = _colors().content;
    _spinner->setColor(content);
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
    if (!_iconSpinner)
        return;
    // The icon spinner stands where the icon would, left of the centred text.
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int contentWidth = textWidth + kIconSide + iconGap;
    _iconSpinner->setColor(content);
    // The same left edge as x in paintEvent(), but rounded, as widgets sit on whole pixels: width
    // 120 and content 85 give 17.5, which becomes 18.
    _iconSpinner->move(qRound((width() - contentWidth) / 2.0), (height() - kIconSide) / 2);
}

void MaterialButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Colors col = _colors();
    // The half-pixel inset keeps the outline inside the widget; on the very edge, half of its
    // stroke would be cut off.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;

    p.setPen(col.outline.alpha() > 0 ? QPen(col.outline, 1) : Qt::NoPen);
    p.setBrush(col.container);
    p.drawRoundedRect(r, radius, radius);
    // setBusy() disables the button, so a busy one gets no state layer either.
    if (isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(stateLayer(col.content));
        p.drawRoundedRect(r, radius, radius);
    }
    if (_busy)
        return;

    // isVisibleTo() ignores whether the button itself is on screen, so the answer also holds when
    // it is rendered into a pixmap.
    const bool spinnerIcon = _iconSpinner && _iconSpinner->isVisibleTo(this);
    const bool withIcon = !_iconName.isEmpty() || spinnerIcon;
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int contentWidth = textWidth + (withIcon ? kIconSide + iconGap : 0);
    qreal x = (width() - contentWidth) / 2.0;
    // The spinner wins over a set icon. It paints itself as a child, so only the text has to move
    // past its slot.
    if (spinnerIcon) {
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
    // There is no text to read out, so the tooltip also names the button for assistive tools.
    setAccessibleName(tooltip);
    setFixedSize(size::iconButton, size::iconButton);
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

QPainterPath IconButton::focusShape() const
{
    QPainterPath path;
    path.addEllipse(QRectF(rect()));
    return path;
}

QSize IconButton::sizeHint() const
{
    return {size::iconButton, size::iconButton};
}

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(stateLayer(_color));
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const QColor iconColor = isEnabled() ? _color : AppTheme::withAlpha(AppTheme::light().colors.onSurface, 0.38);
    // Half of the space left over goes to each side. This counts on the fixed size from the
    // constructor, not on width().
    const qreal inset = (size::iconButton - size::icon) / 2.0;
    icons::paint(p, QRectF(inset, inset, size::icon, size::icon), _iconName, iconColor);
}

} // namespace kestrune
