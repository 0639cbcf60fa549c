#include "ui/top_app_bar.h"

#include "core/theme/app_theme.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

namespace kestrune {

TopAppBar::TopAppBar(const QString& title, QWidget* parent) : QWidget(parent)
{
    const AppTheme& theme = AppTheme::light();
    setObjectName(QStringLiteral("topAppBar"));
    setFixedHeight(theme.topBar.height);

    // A three-column grid keeps the title centred whatever sits at either end.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(2, 1);

    _back = new QToolButton(this);
    _back->setObjectName(QStringLiteral("backButton"));
    _back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    _back->setIconSize(QSize(24, 24));
    _back->setAutoRaise(true);
    _back->setToolTip(QStringLiteral("Back"));
    _back->setAccessibleName(QStringLiteral("Back"));
    _back->hide();
    layout->addWidget(_back, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

    _title = new QLabel(title, this);
    _title->setObjectName(QStringLiteral("topAppBarTitle"));
    QFont font = _title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    _title->setFont(font);
    QPalette palette = _title->palette();
    palette.setColor(QPalette::WindowText, theme.topBar.foreground);
    _title->setPalette(palette);
    layout->addWidget(_title, 0, 1, Qt::AlignCenter);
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
    disconnect(_back, nullptr, this, nullptr);
    _back->setVisible(bool(onBack));
    if (onBack)
        connect(_back, &QToolButton::clicked, this, [onBack = std::move(onBack)] { onBack(); });
}

void TopAppBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppTheme::light().topBar.background);
}

} // namespace kestrune
