#include "ui/labels.h"

#include <QLabel>

namespace kestrune {

QLabel* themedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent, bool wordWrap)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(wordWrap);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    // Inside a button a label would take the button's text role; it keeps its own colour.
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

QFont pixelFont(int size, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(size);
    f.setWeight(weight);
    return f;
}

} // namespace kestrune
