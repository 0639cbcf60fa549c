#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace kestrune {

// A label in a theme text style and colour; wrapped unless told otherwise.
QLabel* themedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                    bool wordWrap = true);

// A font of the given pixel size and weight, for texts the design sizes outside the type scale.
QFont pixelFont(int size, QFont::Weight weight);

} // namespace kestrune
