/*
 * Builds a page with one centred line of text; its layout and label are children of the page and
 * are destroyed with it.
 */
#include "app/plain_pages.h"


#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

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
