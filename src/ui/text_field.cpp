/*
 * Draws an outlined box with a floating label around a frameless QLineEdit, which holds the text,
 * the focus and the echo mode. Text and focus changes lead to _refresh, which updates the hint and
 * the visibility button and asks for a repaint; paintEvent then places the label by the same
 * _labelFloats test. Return moves on to the next field if one is set, and otherwise runs the
 * submit action.
 */
#include "ui/text_field.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/buttons.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace kestrune {

namespace {
constexpr int fieldHeight = 64;
constexpr int outlineTop = 8; // room for the floated label above the box
constexpr int sidePadding = 16;
} // namespace

OutlinedTextField::OutlinedTextField(const QString& label, QWidget* parent) : QWidget(parent), _label(label)
{
    const AppTheme& theme = AppTheme::light();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(fieldHeight);
    setFocusPolicy(Qt::StrongFocus);
    _edit = new QLineEdit(this);
    _edit->setObjectName(QStringLiteral("textFieldInput"));
    _edit->setFrame(false);
    _edit->setFont(theme.text.bodyLarge);
    _edit->setAccessibleName(label);
    // The field shows focus through its own outline, so the macOS focus ring is turned off.
    _edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = _edit->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, theme.colors.onSurface);
    pal.setColor(QPalette::PlaceholderText, theme.colors.onSurfaceVariant);
    _edit->setPalette(pal);
    // The label's place depends on the edit's focus, and this widget receives no focus events of
    // its own for it.
    _edit->installEventFilter(this);
    // Focus given to the field lands in the edit. The Return handler relies on this when it calls
    // setFocus on the next field.
    setFocusProxy(_edit);
    // Fires for setText as well as for typing, so changes made in code also move the label and are
    // announced.
    connect(_edit, &QLineEdit::textChanged, this, [this](const QString& t) {
        _refresh();
        emit textChanged(t);
    });
    connect(_edit, &QLineEdit::returnPressed, this, [this] {
        if (_next) {
            _next->setFocus(Qt::TabFocusReason);
        } else if (_submit) {
            auto submit = _submit; // the action may close this field's page
            submit();
        }
    });
}

QString OutlinedTextField::text() const
{
    return _edit->text();
}

void OutlinedTextField::setText(const QString& text)
{
    _edit->setText(text);
}

void OutlinedTextField::setHint(const QString& hint)
{
    _hint = hint;
    _refresh();
}

// Switches between a password field and a plain one. The visibility button is created the first
// time it is needed, then only shown or hidden. Passing true also hides text the user had
// revealed.
void OutlinedTextField::setObscured(bool obscured)
{
    _edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    if (obscured && !_visibility) {
        _visibility = new IconButton(QStringLiteral("visibility"), QStringLiteral("Show password"), this);
        _visibility->setObjectName(QStringLiteral("textVisibilityToggle"));
        // Clicking the button leaves the focus, and with it the caret, in the edit.
        _visibility->setFocusPolicy(Qt::NoFocus);
        connect(_visibility, &QAbstractButton::clicked, this, [this] {
            const bool hidden = !isTextHidden();
            setTextHidden(hidden);
            emit textHiddenToggled(hidden);
        });
    }
    if (_visibility)
        _visibility->setVisible(obscured);
    _refresh();
    // The button's presence changes the edit's width without any change in the field's size, so
    // the layout is run by hand. The null event is fine because resizeEvent does not read its
    // argument.
    resizeEvent(nullptr);
}

bool OutlinedTextField::isTextHidden() const
{
    return _edit->echoMode() == QLineEdit::Password;
}

// Does not emit textHiddenToggled; only a click on the button does. A listener can therefore call
// this on another field without setting off a chain of signals.
void OutlinedTextField::setTextHidden(bool hidden)
{
    _edit->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    _refresh();
}

void OutlinedTextField::setNextField(OutlinedTextField* next)
{
    _next = next;
}

void OutlinedTextField::setSubmitAction(std::function<void()> action)
{
    _submit = std::move(action);
}

QSize OutlinedTextField::sizeHint() const
{
    return {280, fieldHeight};
}

bool OutlinedTextField::_labelFloats() const
{
    return _edit->hasFocus() || !_edit->text().isEmpty();
}

void OutlinedTextField::_refresh()
{
    // A resting label occupies the place where the hint would appear, so the hint waits until the
    // label floats. As QLineEdit shows it only when empty, it is seen in a focused field without
    // text.
    _edit->setPlaceholderText(_labelFloats() ? _hint : QString());
    if (_visibility) {
        const bool hidden = isTextHidden();
        _visibility->setIconName(hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"));
        _visibility->setToolTip(hidden ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    }
    update();
}

void OutlinedTextField::resizeEvent(QResizeEvent*)
{
    const int boxHeight = height() - outlineTop;
    const bool toggle = _visibility && _visibility->isVisible();
    const int right = toggle ? 48 : sidePadding;
    const int editHeight = _edit->sizeHint().height();
    // With the button showing, a field 280 wide leaves the edit 280 - 16 - 48 = 216 pixels and the
    // button starts at 236; without it the edit gets 248. Both are centred in the box, not in the
    // whole widget, whose top 8 pixels belong to the label.
    _edit->setGeometry(sidePadding, outlineTop + (boxHeight - editHeight) / 2, width() - sidePadding - right, editHeight);
    if (_visibility)
        _visibility->move(width() - 44, outlineTop + (boxHeight - _visibility->height()) / 2);
}

void OutlinedTextField::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(e);
}

// Only watches: the event is never consumed here, so the edit still handles its own focus change.
bool OutlinedTextField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        _refresh();
    return QWidget::eventFilter(watched, event);
}

void OutlinedTextField::paintEvent(QPaintEvent*)
{
    const AppTheme& theme = AppTheme::light();
    const ColorScheme& c = theme.colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const bool focused = _edit->hasFocus();
    QColor outline = focused ? c.primary : c.outline;
    QColor labelColor = focused ? c.primary : c.onSurfaceVariant;
    // Comes after the focus colours so that the disabled look wins over them.
    if (!isEnabled()) {
        outline = AppTheme::withAlpha(c.onSurface, 0.12);
        labelColor = AppTheme::withAlpha(c.onSurface, 0.38);
    }
    // The pen is centred on the path, so a 2 pixel outline reaches 1 pixel beyond it. The inset
    // keeps that inside the widget.
    const QRectF box = QRectF(0, outlineTop, width(), height() - outlineTop).adjusted(1, 1, -1, -1);

    const bool floats = _labelFloats();
    const QFont labelFont = floats ? theme.text.bodySmall : theme.text.bodyLarge;
    const QFontMetricsF fm(labelFont);
    const qreal labelWidth = fm.horizontalAdvance(_label);
    QRectF labelRect;
    // A label 50 wide and 16 high gets the rectangle x 12, y 0, 58 by 16. The 4 extra pixels on
    // each side become the gap in the border, and the text itself starts at 16, in line with the
    // edit.
    if (floats)
        labelRect = QRectF(sidePadding - 4, outlineTop - fm.height() / 2, labelWidth + 8, fm.height());
    else
        labelRect = QRectF(sidePadding, box.top(), labelWidth, box.height());

    p.save();
    if (floats) {
        // Cut the border where the label sits on it, whatever lies behind the field.
        QPainterPath clip;
        clip.addRect(QRectF(rect()));
        QPainterPath notch;
        notch.addRect(labelRect);
        p.setClipPath(clip.subtracted(notch));
    }
    p.setPen(QPen(outline, focused ? 2 : 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, radius::xs, radius::xs);
    // Drops the clip before the label is drawn; the clip leaves out exactly the label's rectangle
    // and would hide the text.
    p.restore();

    p.setFont(labelFont);
    p.setPen(labelColor);
    p.drawText(floats ? labelRect.adjusted(4, 0, -4, 0) : labelRect, Qt::AlignVCenter | Qt::AlignLeft, _label);
}

} // namespace kestrune
