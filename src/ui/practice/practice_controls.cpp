/*
 * Paints round tap controls by hand with QPainter and arranges them in two rows, one for moving
 * between segments and one for hearing and re-recording voices. An owner calls setInputs() on a
 * row, which passes labels, callbacks and enabled flags down to its buttons; a click then runs the
 * stored callback. Buttons built on LiveButton work out their enabled state from flag and callback
 * together, and their painting picks full or faded colours from it. RoundControl and
 * ShadowMicButton instead take their callback once, at construction. Custom icons are child
 * widgets lying over the painted circle, so code has to position them.
 */
#include "ui/practice/practice_controls.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/practice/shadow_mic_icon.h"
#include "ui/material_icons.h"
#include "ui/progress_indicators.h"
#include "ui/text_elide.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace kestrune {

namespace {
constexpr qreal ringWidth = 2.5;
constexpr qreal labelGap = 8;
constexpr qreal pressedScale = 0.06; // the circle shrinks by this share at full press

QColor black(qreal opacity)
{
    return QColor::fromRgbF(0, 0, 0, float(opacity));
}

// A circle with its ring; a live circle stands slightly raised on a soft shadow.
void paintCircle(QPainter& p, const QRectF& circle, const QColor& fill, const QColor& ring, qreal ringW, bool raised)
{
    // Save and restore keep the pen, brush and render hints set here from leaking into the
    // caller's later drawing.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (raised) {
        p.setPen(Qt::NoPen);
        // Three discs go down from largest to smallest, growing the circle by 2.1, 1.4 and 0.7.
        // Where they overlap the 5% blacks add up to about 14%, and towards the rim fewer layers
        // remain, which gives the soft edge without a blur.
        for (int i = 3; i >= 1; --i) {
            p.setBrush(black(0.05));
            p.drawEllipse(circle.translated(0, 1.5).adjusted(-i * 0.7, -i * 0.7, i * 0.7, i * 0.7));
        }
    }
    // A pen stroke is centred on its outline, so the body moves in by half the ring. With a ring
    // of 2.5 the inset is 1.25, and the ring's outer edge lands exactly on the given circle.
    const qreal inset = ringW / 2;
    const QRectF body = circle.adjusted(inset, inset, -inset, -inset);
    if (raised && fill.alpha() < 255) {
        // A see-through fill would show the shadow through it; lay it on the surface instead.
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::light().colors.surfaceContainerLowest);
        p.drawEllipse(body);
    }
    // The width test matters because Qt draws a pen of width 0 as a one-pixel line, not as
    // nothing.
    p.setPen(ring.alpha() > 0 && ringW > 0 ? QPen(ring, ringW) : Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(body);
    p.restore();
}

QRectF squareAround(const QPointF& centre, qreal side)
{
    return {centre.x() - side / 2, centre.y() - side / 2, side, side};
}

// Uses the child's current size, so the child must have its final size before this is called. A
// null child is accepted, which lets callers pass an icon slot that may be empty.
void centreWidget(QWidget* child, const QRectF& circle)
{
    if (child)
        child->move(qRound(circle.center().x() - child->width() / 2.0), qRound(circle.center().y() - child->height() / 2.0));
}

// Puts a custom icon in place of the drawn one: owned by the control, centred, and deaf to
// the mouse so the control keeps every tap.
void replaceCustomIcon(QWidget* owner, QPointer<QWidget>& slot, QWidget* icon, const QRectF& circle)
{
    // The old icon is deleted before the new one is stored, so the caller must not pass the widget
    // already in the slot. The slot is a QPointer: if the icon was destroyed elsewhere it reads
    // null and the delete does nothing.
    delete slot;
    slot = icon;
    if (!icon)
        return;
    // setParent() hides a widget, hence the show() below; without it the icon would stay invisible
    // on a control that is already on screen.
    icon->setParent(owner);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->show();
    centreWidget(icon, circle);
}

} // namespace

VoicePalette VoicePalette::host()
{
    const ElementColors& e = AppTheme::light().elements;
    return {e.speakerVoice, e.speakerVoiceEdge, e.onSpeakerVoice};
}

// The fill is a 14% tint, so paintCircle() lays an opaque surface under it when the circle is
// raised. Ring and foreground share the full primary colour.
VoicePalette VoicePalette::learner()
{
    const QColor primary = AppTheme::light().colors.primary;
    return {AppTheme::withAlpha(primary, 0.14), primary, primary};
}

LiveButton::LiveButton(QWidget* parent) : ButtonBase(parent)
{
    // Connected once for the control's lifetime; the callback is looked up at click time, so
    // setAction() never has to reconnect. Running a copy keeps the callable alive even if it
    // overwrites _action while it runs.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!isLive())
            return;
        auto action = _action; // the action may replace this control's inputs
        action();
    });
    // No action is set yet, so the control starts disabled. During this constructor the virtual
    // _liveChanged() resolves to the empty base version, so a subclass hook does not run on
    // members that are not built yet.
    _refreshLive();
}

void LiveButton::setAction(std::function<void()> action)
{
    _action = std::move(action);
    _refreshLive();
}

// The flag is kept apart from the widget's own enabled state, so the two setters may come in
// either order. Enabling a control without an action leaves it disabled until setAction() supplies
// one.
void LiveButton::setActionEnabled(bool enabled)
{
    _enabledFlag = enabled;
    _refreshLive();
}

void LiveButton::_refreshLive()
{
    // A control that is not live takes no taps and no keyboard focus.
    setEnabled(isLive());
    _liveChanged();
    update();
}

// The label lives in the button's text, which sizeHint() and paintEvent() read back. The fixed
// size policy makes a layout use sizeHint() as it is.
LabeledCircleAction::LabeledCircleAction(const QString& label, const QString& iconName, const VoicePalette& palette,
                                         qreal diameter, qreal labelSize, QWidget* parent)
    : LiveButton(parent), _iconName(iconName), _palette(palette), _diameter(diameter), _labelSize(labelSize)
{
    setText(label);
    setAccessibleName(label);
    QFont f = font();
    f.setPixelSize(qRound(labelSize));
    f.setBold(true);
    setFont(f);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LabeledCircleAction::setLabel(const QString& label)
{
    setText(label);
    setAccessibleName(label);
    // The hint's width depends on the label, so the layout has to ask for it again.
    updateGeometry();
}

void LabeledCircleAction::setIconName(const QString& iconName)
{
    _iconName = iconName;
    update();
}

// Passing null removes the custom icon, and paintEvent() goes back to drawing the named one.
void LabeledCircleAction::setCustomIcon(QWidget* icon)
{
    replaceCustomIcon(this, _customIcon, icon, _circleRect());
    _fadeCustomIcon();
    update();
}

// Runs on a change of palette, icon or live state. The cast yields null for an empty slot or
// another kind of widget, which then keeps its own colours.
void LabeledCircleAction::_fadeCustomIcon()
{
    // The microphone glyph carries its own colour; a control that is not live greys it too.
    if (auto* mic = qobject_cast<ShadowMicIcon*>(_customIcon.data()))
        mic->setColor(isLive() ? _palette.foreground : black(FadedLook::iconOpacity));
}

void LabeledCircleAction::setPalette(const VoicePalette& palette)
{
    _palette = palette;
    _fadeCustomIcon();
    update();
}

// For a diameter of 56 the width is at least 62, more if the label needs it. With a font height of
// 14 the height is 56 + 4 + 8 + 14 = 82; the circle ends at 57 and the label starts at 65, which
// leaves it 17. Rounding up keeps fractional text sizes from being clipped.
QSize LabeledCircleAction::sizeHint() const
{
    const QFontMetricsF fm(font());
    const qreal width = std::max(_diameter + 6, fm.horizontalAdvance(text()) + 4);
    return {int(std::ceil(width)), int(std::ceil(_diameter + 4 + labelGap + fm.height()))};
}

// The resting circle, one unit below the top edge. Painting, icon placement and the focus outline
// all take it from here, so they stay aligned.
QRectF LabeledCircleAction::_circleRect() const
{
    return {(width() - _diameter) / 2.0, 1, _diameter, _diameter};
}

// The circle is centred across the width and moves when the width changes; the icon is a separate
// widget and must be moved along.
void LabeledCircleAction::resizeEvent(QResizeEvent*)
{
    centreWidget(_customIcon, _circleRect());
}

void LabeledCircleAction::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Both tests are needed: a disabled parent makes isEnabled() false while isLive() stays true.
    const bool live = isLive() && isEnabled();
    const QRectF full = _circleRect();
    // Halved because it is taken off both sides: at a press progress of 1, a circle of 56 loses
    // 1.68 per side and becomes 52.64 across.
    const qreal shrink = full.width() * pressedScale * pressProgress() / 2;
    const QRectF circle = full.adjusted(shrink, shrink, -shrink, -shrink);

    const QColor fill = live ? _palette.fill : AppTheme::withAlpha(_palette.fill, FadedLook::fillOpacity);
    const QColor ring = live ? _palette.border : black(FadedLook::ringOpacity);
    paintCircle(p, circle, fill, ring, ringWidth, live);
    // Laid over fill and ring but before the icon and label, so the feedback does not tint them.
    if (live) {
        p.setPen(Qt::NoPen);
        p.setBrush(stateLayer(_palette.foreground));
        p.drawEllipse(circle);
    }
    if (!_customIcon) {
        const QColor iconColor = live ? _palette.foreground : black(FadedLook::iconOpacity);
        icons::paint(p, squareAround(circle.center(), 0.42 * _diameter), _iconName, iconColor);
    }
    p.setFont(font());
    p.setPen(live ? _palette.foreground : black(FadedLook::labelOpacity));
    // Measured from the resting circle, so the label stays put while the circle shrinks under a
    // press.
    const QRectF labelRect(0, full.bottom() + labelGap, width(), height() - full.bottom() - labelGap);
    p.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop, text());
}

NavCircleAction::NavCircleAction(const QString& label, const QString& iconName, QWidget* parent)
    : LiveButton(parent), _iconName(iconName)
{
    setText(label);
    setAccessibleName(label);
    QFont f = font();
    f.setPixelSize(11);
    f.setBold(true);
    setFont(f);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NavCircleAction::setLabel(const QString& label)
{
    setText(label);
    setAccessibleName(label);
    update();
}

// Asks for room to show the label on one line: a text 48 wide gives 44 + 6 + 48 + 12 = 110.
QSize NavCircleAction::sizeHint() const
{
    const QFontMetricsF fm(font());
    return {int(circleDiameter + 6 + fm.horizontalAdvance(text()) + 12), circleDiameter + 8};
}

// Leaves the label out, so a tight layout can squeeze the item down to its circle and paintEvent()
// shortens the text.
QSize NavCircleAction::minimumSizeHint() const
{
    return {circleDiameter + 8, circleDiameter + 8};
}

void NavCircleAction::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool live = isLive() && isEnabled();
    const VoicePalette palette = VoicePalette::host();

    // The whole item is the tap target; its feedback fills the rounded item.
    if (live) {
        p.setPen(Qt::NoPen);
        p.setBrush(stateLayer(palette.foreground));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }

    const QFontMetricsF fm(font());
    const qreal lineHeight = fm.height() * 1.15;
    // The 8 reserves 4 on either side, matching the smallest left margin below. A width of 120
    // leaves 62 for text; at the minimum width of 52 the sum is -6, so it is held at 0.
    const qreal labelWidth = std::max(0.0, width() - circleDiameter - 6.0 - 8);
    const QStringList lines = elidedLines(text(), font(), labelWidth, 2);
    // Circle and text are centred as one group, using the widest line actually shown. In a width
    // of 120 with a widest line of 40, the content is 90 and starts at 15.
    const qreal contentWidth = circleDiameter + 6 + [&] {
        qreal w = 0;
        for (const QString& line : lines)
            w = std::max(w, fm.horizontalAdvance(line));
        return w;
    }();
    const qreal left = std::max(4.0, (width() - contentWidth) / 2);
    const QRectF circle(left, (height() - circleDiameter) / 2.0, circleDiameter, circleDiameter);

    paintCircle(p, circle, live ? palette.fill : AppTheme::withAlpha(palette.fill, FadedLook::fillOpacity),
                live ? palette.border : black(FadedLook::ringOpacity), 2, false);
    icons::paint(p, squareAround(circle.center(), 20), _iconName,
                 live ? palette.foreground : black(FadedLook::iconOpacity));

    p.setFont(font());
    p.setPen(live ? palette.foreground : black(FadedLook::labelOpacity));
    // Centres the block of lines on the item's height: two lines of 15 in a height of 52 start at
    // 11 and 26.
    const qreal textTop = (height() - lineHeight * lines.size()) / 2;
    for (int i = 0; i < lines.size(); ++i) {
        const QRectF lineRect(circle.right() + 6, textTop + i * lineHeight, labelWidth, lineHeight);
        p.drawText(lineRect, Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
}

SegmentNavActionRow::SegmentNavActionRow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("segmentNavRow"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // The buttons and the spinner sit in sibling containers, so setInputs() can swap them by
    // visibility without rebuilding anything.
    _items = new QWidget(this);
    auto* row = new QHBoxLayout(_items);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    _previous = new NavCircleAction(QString(), QStringLiteral("arrow_back"), _items);
    _previous->setObjectName(QStringLiteral("navPrevious"));
    _list = new NavCircleAction(QString(), QStringLiteral("list"), _items);
    _list->setObjectName(QStringLiteral("navList"));
    _next = new NavCircleAction(QString(), QStringLiteral("arrow_forward"), _items);
    _next->setObjectName(QStringLiteral("navNext"));
    for (NavCircleAction* item : {_previous, _list, _next})
        row->addWidget(item, 1);
    outer->addWidget(_items);

    _busy = new QWidget(this);
    auto* busyLayout = new QHBoxLayout(_busy);
    busyLayout->setContentsMargins(0, 16, 0, 16);
    _spinner = new CircularSpinner(28, _busy);
    _spinner->setObjectName(QStringLiteral("navSpinner"));
    busyLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    outer->addWidget(_busy);
    _busy->hide();
    // Must come last, since it touches the three items and both containers. Default inputs carry
    // no callbacks, so the items start faded with their default labels.
    setInputs({});
}

// The items are updated even while hidden by the busy state, so they are current when they
// reappear. Previous and next need both their flag and a callback; the list item depends on its
// callback alone.
void SegmentNavActionRow::setInputs(const SegmentNavInputs& in)
{
    _items->setVisible(!in.busy);
    _busy->setVisible(in.busy);

    _previous->setLabel(in.previousLabel);
    _previous->setAction(in.onPrevious);
    _previous->setActionEnabled(in.hasPrevious);
    _list->setLabel(in.listLabel);
    _list->setAction(in.onList);
    _list->setActionEnabled(true);
    _next->setLabel(in.nextLabel);
    _next->setAction(in.onNext);
    _next->setActionEnabled(in.hasNext);
}

VoiceControlRow::VoiceControlRow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("voiceControlRow"));
    _layout = new QHBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    const VoiceControlInputs defaults;
    _host = new LabeledCircleAction(QString(), QString(), VoicePalette::host(), diameter, defaults.labelSize, this);
    _host->setObjectName(QStringLiteral("hostVoiceAction"));
    _user = new LabeledCircleAction(QString(), QString(), VoicePalette::learner(), diameter, defaults.labelSize, this);
    _user->setObjectName(QStringLiteral("userVoiceAction"));
    _reRecord = new LabeledCircleAction(QStringLiteral("Re-record"), QString(), VoicePalette::learner(), diameter,
                                        defaults.labelSize, this);
    _reRecord->setObjectName(QStringLiteral("reRecordAction"));
    // The glyph is created without a parent because setCustomIcon() takes ownership. Its size is
    // 0.44 × 56 = 24.64, and its presence means the empty icon name is not painted.
    _reRecord->setCustomIcon(new ShadowMicIcon(micGlyphShare * diameter, VoicePalette::learner().foreground));
    // This stretch and the equal one at the end keep the three buttons centred.
    _layout->addStretch(1);
    _layout->addWidget(_host);
    _layout->addWidget(_user);
    _layout->addWidget(_reRecord);
    _layout->addStretch(1);
    setInputs(defaults);
}

void VoiceControlRow::setInputs(const VoiceControlInputs& in)
{
    _layout->setSpacing(qRound(in.gap));
    for (LabeledCircleAction* action : {_host, _user, _reRecord}) {
        QFont f = action->font();
        f.setPixelSize(qRound(in.labelSize));
        action->setFont(f);
    }
    // Playback changes the label and icon but leaves the action live, so a tap during playback
    // still reaches the callback.
    _host->setLabel(in.hostPlaying ? QStringLiteral("Playing…") : QStringLiteral("Original voice"));
    _host->setIconName(in.hostPlaying ? QStringLiteral("volume_up") : QStringLiteral("play_arrow"));
    _host->setActionEnabled(true);
    _host->setAction(in.onHostVoice);

    _user->setLabel(QStringLiteral("User voice"));
    // The user voice shows playback by its icon alone, and its label stays the same.
    _user->setIconName(in.userPlaying ? QStringLiteral("volume_up") : QStringLiteral("equalizer"));
    _user->setActionEnabled(in.userVoiceEnabled);
    _user->setAction(in.onUserVoice);

    _reRecord->setActionEnabled(true);
    _reRecord->setAction(in.onReRecord);
}

// The callback is moved into the connection and cannot be replaced later. An empty one connects
// nothing, yet the control stays enabled and is painted in full colour. A fractional diameter is
// rounded up, so 40.5 gives a widget of 41.
RoundControl::RoundControl(qreal diameter, const QColor& fill, const QString& iconName, const QColor& iconColor,
                           std::function<void()> action, QWidget* parent)
    : ButtonBase(parent), _diameter(diameter), _fill(fill), _iconName(iconName), _iconColor(iconColor)
{
    const int side = int(std::ceil(diameter));
    setFixedSize(side, side);
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// The widget has a fixed size, so centring once is enough and no resize handling is needed.
void RoundControl::setCustomIcon(QWidget* icon)
{
    replaceCustomIcon(this, _customIcon, icon, QRectF(rect()));
    update();
}

void RoundControl::setIconName(const QString& iconName)
{
    _iconName = iconName;
    update();
}

void RoundControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal shrink = _diameter * pressedScale * pressProgress() / 2;
    const QRectF circle = QRectF(0, 0, _diameter, _diameter).adjusted(shrink, shrink, -shrink, -shrink);
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? _fill : AppTheme::withAlpha(_fill, FadedLook::fillOpacity));
    p.drawEllipse(circle);
    p.setBrush(stateLayer(_iconColor));
    p.drawEllipse(circle);
    if (!_customIcon)
        icons::paint(p, squareAround(circle.center(), 0.38 * _diameter), _iconName,
                     isEnabled() ? _iconColor : black(FadedLook::iconOpacity));
}

ShadowMicButton::ShadowMicButton(std::function<void()> action, QWidget* parent) : ButtonBase(parent)
{
    setObjectName(QStringLiteral("shadowMicButton"));
    setAccessibleName(QStringLiteral("Record"));
    // Two more than the diameter, 74 in all, which leaves a margin of 1 around the circle painted
    // at (1, 1).
    setFixedSize(int(diameter) + 2, int(diameter) + 2);
    auto* glyph = new ShadowMicIcon(micGlyphShare * diameter, AppTheme::light().colors.primary, this);
    centreWidget(glyph, QRectF(1, 1, diameter, diameter));
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void ShadowMicButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor primary = AppTheme::light().colors.primary;
    const qreal shrink = diameter * pressedScale * pressProgress() / 2;
    const QRectF circle = QRectF(1, 1, diameter, diameter).adjusted(shrink, shrink, -shrink, -shrink);
    // Not raised, so there is no shadow and no opaque layer: whatever lies behind the button shows
    // through the 18% tint.
    paintCircle(p, circle, AppTheme::withAlpha(primary, 0.18), primary, ringWidth, false);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(stateLayer(primary));
    p.drawEllipse(circle);
}

// Follows the resting circle and leaves out the label below it.
QPainterPath LabeledCircleAction::focusShape() const
{
    QPainterPath path;
    path.addEllipse(_circleRect());
    return path;
}

// Encloses the whole item, label included, because all of it takes the tap.
QPainterPath NavCircleAction::focusShape() const
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius::m, radius::m);
    return path;
}

QPainterPath RoundControl::focusShape() const
{
    QPainterPath path;
    path.addEllipse(QRectF(0, 0, _diameter, _diameter));
    return path;
}

QPainterPath ShadowMicButton::focusShape() const
{
    QPainterPath path;
    path.addEllipse(QRectF(0, 0, diameter, diameter));
    return path;
}

} // namespace kestrune
