#include "app/plain_pages.h"

#include "ui/router/router.h"
#include "ui/top_app_bar.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

PlaceholderScreen::PlaceholderScreen(const QString& location, Router* router, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("placeholderScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new TopAppBar(location, this);
    if (router && location != QStringLiteral("/"))
        bar->setBackAction([router] { router->pop(); });
    layout->addWidget(bar);
    layout->addStretch(1);
}

MissingResultPage::MissingResultPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("missingResultPage"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Missing result data"), this);
    text->setObjectName(QStringLiteral("missingResultText"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
}

} // namespace kestrune
