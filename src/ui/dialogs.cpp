/*
 * Builds modal dialogs on ModalOverlay. Each constructor creates a card as the panel, fills it
 * through a layout and ends by opening the overlay. A pressed action hands its value to
 * closeWith(), and ask() returns the task that carries the result. The layoutPanel() and
 * panelRect() overrides set and report the panel's geometry, with one sizing rule for both
 * dialogs.
 */
#include "ui/dialogs.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/card.h"
#include "ui/labels.h"
#include "ui/progress_indicators.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

namespace {
constexpr int dialogMinWidth = 280;
constexpr int dialogMaxWidth = 560;

Card* dialogSurface(QWidget* parent)
{
    auto* panel = new Card(parent);
    // Replaces the name "card" that the Card constructor sets.
    panel->setObjectName(QStringLiteral("dialogPanel"));
    panel->setFill(AppTheme::light().colors.surfaceContainerHigh);
    panel->setRadius(radius::sheet);
    return panel;
}

// Centres a panel of at most the dialog width, as tall as it needs.
QRect centredPanel(QWidget* panel, const QSize& area)
{
    const int width = std::clamp(panel->sizeHint().width(), dialogMinWidth, qMin(dialogMaxWidth, area.width() - 48));
    // Wrapped text makes the height depend on the width, so the width has to be settled first.
    const int wanted = panel->hasHeightForWidth() ? panel->heightForWidth(width) : panel->sizeHint().height();
    // A height of zero or less falls back to the size hint. The cap leaves 48 of the area free: a
    // wanted 900 in an area 800 high becomes 752.
    const int height = qMin(wanted > 0 ? wanted : panel->sizeHint().height(), area.height() - 48);
    return {(area.width() - width) / 2, (area.height() - height) / 2, width, height};
}
} // namespace

Dialog::Dialog(QWidget* host, const QString& title, const QString& text, const QList<DialogAction>& actions)
    : ModalOverlay(host, true)
{
    const AppTheme& theme = AppTheme::light();
    // Made without a parent because the panel does not exist yet; _build() moves the label into
    // it.
    auto* label = themedLabel(text, theme.text.bodyMedium, theme.colors.onSurfaceVariant, nullptr);
    label->setObjectName(QStringLiteral("dialogText"));
    _build(title, label, actions);
}

Dialog::Dialog(QWidget* host, const QString& title, QWidget* content, const QList<DialogAction>& actions)
    : ModalOverlay(host, true)
{
    _build(title, content, actions);
}

QCoro::Task<std::optional<QVariant>> Dialog::ask(QWidget* host, const QString& title, const QString& text,
                                                 const QList<DialogAction>& actions)
{
    // The constructor opens the dialog, so it is already open when the task is returned.
    auto* dialog = new Dialog(host, title, text, actions);
    return dialog->result();
}

void Dialog::_build(const QString& title, QWidget* content, const QList<DialogAction>& actions)
{
    setObjectName(QStringLiteral("dialog"));
    const AppTheme& theme = AppTheme::light();
    _panel = dialogSurface(this);
    auto* layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(space::xl, space::xl, space::xl, space::xl);
    layout->setSpacing(space::l);
    // An empty title adds no label, so no blank line or spacing is left above the content.
    if (!title.isEmpty()) {
        auto* titleLabel = themedLabel(title, theme.text.headlineSmall, theme.colors.onSurface, _panel);
        titleLabel->setObjectName(QStringLiteral("dialogTitle"));
        layout->addWidget(titleLabel);
    }
    // The panel takes over the content, whatever parent it had, and deletes it along with itself.
    content->setParent(_panel);
    layout->addWidget(content, 1);

    auto* row = new QHBoxLayout;
    row->setSpacing(space::s);
    // The stretch takes the spare width and pushes the buttons to the end of the row.
    row->addStretch(1);
    for (const DialogAction& action : actions) {
        auto* button = new MaterialButton(action.kind, action.label, _panel);
        button->setObjectName(QStringLiteral("dialogAction"));
        // The value is copied into the lambda, since the click comes after the caller's action
        // list may be gone.
        connect(button, &QAbstractButton::clicked, this, [this, value = action.value] { closeWith(value); });
        row->addWidget(button);
        _buttons.append(button);
    }
    layout->addLayout(row);
    // Opened once the panel is complete, so that its size hint counts all the widgets.
    open();
    // Buttons and actions share their indexes because the loop above appends in order. If several
    // actions ask for the focus, the last of them gets it; with no actions, nothing is focused.
    MaterialButton* focused = _buttons.isEmpty() ? nullptr : _buttons.last();
    for (int i = 0; i < actions.size(); ++i) {
        if (actions[i].initialFocus)
            focused = _buttons[i];
    }
    if (focused)
        focused->setFocus();
}

MaterialButton* Dialog::actionButton(const QString& label) const
{
    // With duplicate labels the first button wins; an unknown label gives null.
    for (MaterialButton* button : _buttons) {
        if (button->text() == label)
            return button;
    }
    return nullptr;
}

QRect Dialog::panelRect() const
{
    return _panel ? _panel->geometry() : QRect();
}

void Dialog::layoutPanel()
{
    // _panel is null until _build() creates it, so an earlier call has nothing to place.
    if (_panel)
        _panel->setGeometry(centredPanel(_panel, size()));
}

WaitingDialog::WaitingDialog(QWidget* host, const QString& message) : ModalOverlay(host, false)
{
    setObjectName(QStringLiteral("waitingDialog"));
    const AppTheme& theme = AppTheme::light();
    _panel = dialogSurface(this);
    auto* row = new QHBoxLayout(_panel);
    row->setContentsMargins(space::xl, space::xl, space::xl, space::xl);
    row->setSpacing(20);
    row->addWidget(new CircularSpinner(32, _panel));
    auto* label = themedLabel(message, theme.text.bodyLarge, theme.colors.onSurface, _panel);
    label->setObjectName(QStringLiteral("waitingText"));
    row->addWidget(label, 1);
    open();
}

void WaitingDialog::finish()
{
    // There is no action to report, so the result is empty.
    closeWith(std::nullopt);
}

QRect WaitingDialog::panelRect() const
{
    return _panel->geometry();
}

void WaitingDialog::layoutPanel()
{
    _panel->setGeometry(centredPanel(_panel, size()));
}

} // namespace kestrune
