#include "ui/top_app_bar.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/buttons.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kestrune {

TopAppBar::TopAppBar(const QString& title, QWidget* parent) : QWidget(parent)
{
    const AppTheme& theme = AppTheme::light();
    setObjectName(QStringLiteral("topAppBar"));
    setFixedHeight(theme.topBar.height);

    // A three-column grid with equal side columns keeps the title centred whatever sits at either end.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(space::xs, 0, space::s, 0);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(2, 1);

    _back = new IconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), this);
    _back->setObjectName(QStringLiteral("backButton"));
    _back->setIconColor(theme.topBar.foreground);
    _back->hide();
    layout->addWidget(_back, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

    auto* titleBox = new QWidget(this);
    _titleRow = new QHBoxLayout(titleBox);
    _titleRow->setContentsMargins(0, 0, 0, 0);
    _titleRow->setSpacing(space::s);
    _title = new QLabel(title, titleBox);
    _title->setObjectName(QStringLiteral("topAppBarTitle"));
    _title->setFont(theme.text.titleLarge);
    QPalette palette = _title->palette();
    palette.setColor(QPalette::WindowText, theme.topBar.foreground);
    _title->setPalette(palette);
    _titleRow->addWidget(_title);
    layout->addWidget(titleBox, 0, 1, Qt::AlignCenter);

    _trailing = new QHBoxLayout;
    _trailing->setSpacing(space::xs);
    // The stretch stays first in the row and takes up the spare width, so widgets appended later
    // sit against the right edge in call order.
    _trailing->addStretch(1);
    layout->addLayout(_trailing, 0, 2);
}

void TopAppBar::setTitle(const QString& title)
{
    _title->setText(title);
}

QString TopAppBar::title() const
{
    return _title->text();
}

void TopAppBar::setBackAction(std::function<void()> onBack)
{
    // Handlers are connected with this as their context, so this drops the previous one; without
    // it, a second call would leave both running on a click. An empty function leaves the button
    // hidden and unconnected.
    disconnect(_back, nullptr, this, nullptr);
    _back->setVisible(bool(onBack));
    if (onBack)
        connect(_back, &QAbstractButton::clicked, this, [onBack = std::move(onBack)] { onBack(); });
}

bool TopAppBar::goBack()
{
    if (_back->isHidden() || !_back->isEnabled())
        return false;
    _back->click();
    return true;
}

IconButton* TopAppBar::addAction(const QString& iconName, const QString& tooltip, std::function<void()> action)
{
    auto* button = new IconButton(iconName, tooltip, this);
    button->setIconColor(AppTheme::light().colors.onSurfaceVariant);
    connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] {
        // An empty action still gives a visible button, whose click does nothing.
        if (action)
            action();
    });
    _trailing->addWidget(button);
    return button;
}

void TopAppBar::addTitleAccessory(QWidget* widget)
{
    // The label's parent is the box in the middle cell, so the accessory is centred together with
    // the title.
    widget->setParent(_title->parentWidget());
    _titleRow->addWidget(widget, 0, Qt::AlignVCenter);
}

void TopAppBar::addTrailingWidget(QWidget* widget)
{
    widget->setParent(this);
    _trailing->addWidget(widget);
}

void TopAppBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppTheme::light().topBar.background);
}

} // namespace kestrune
