#include "ui/state_pages.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/labels.h"
#include "ui/material_icons.h"
#include "ui/progress_indicators.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

LoadingPage::LoadingPage(const QString& spinnerName, const QString& text, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loadingPage"));
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* spinner = new CircularSpinner(size::spinner, this);
    spinner->setObjectName(spinnerName);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    // Without text neither the gap nor the label is added, so the spinner alone sits between the
    // two equal stretches.
    if (!text.isEmpty()) {
        const AppTheme& theme = AppTheme::light();
        column->addSpacing(space::l);
        auto* line = themedLabel(text, theme.text.bodyLarge, theme.colors.onSurfaceVariant, this, false);
        line->setObjectName(QStringLiteral("loadingText"));
        column->addWidget(line, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}

ErrorPage::ErrorPage(ErrorPageNames names, RetryButtonStyle retry, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("errorPage"));
    const AppTheme& theme = AppTheme::light();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(space::xl, space::xl, space::xl, space::xl);
    column->setSpacing(space::l);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("errorIcon"));
    icon->setFont(icons::font(size::icon * 2));
    icon->setText(QStringLiteral("error_outline"));
    QPalette palette = icon->palette();
    palette.setColor(QPalette::WindowText, theme.colors.error);
    icon->setPalette(palette);
    icon->setAlignment(Qt::AlignCenter);
    // The label's text is the icon's name, which the icon font draws as a glyph. Without this, a
    // screen reader would be given that raw name.
    icon->setAccessibleName(QStringLiteral("Error"));
    column->addWidget(icon);
    _message = themedLabel(QString(), theme.text.bodyLarge, theme.colors.onSurface, this);
    _message->setObjectName(names.message);
    _message->setAlignment(Qt::AlignCenter);
    _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_message);
    _retry = new MaterialButton(retry.kind, retry.text, this);
    _retry->setObjectName(names.retry);
    _retry->setIconName(QStringLiteral("refresh"));
    connect(_retry, &QAbstractButton::clicked, this, &ErrorPage::retryRequested);
    column->addWidget(_retry, 0, Qt::AlignHCenter);
    // Twice the stretch above, so the content sits higher than the middle: 300 spare pixels split
    // into 100 above and 200 below.
    column->addStretch(2);
}

void ErrorPage::setMessage(const QString& text)
{
    _message->setText(text);
}

QString ErrorPage::message() const
{
    return _message->text();
}

void ErrorPage::setRetryVisible(bool visible)
{
    // A hidden button takes no room in the layout, so the icon and message move to fill the column
    // afresh.
    _retry->setVisible(visible);
}

} // namespace kestrune
