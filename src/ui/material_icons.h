#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace kestrune::icons {

// The Material Icons font: the installed file on Linux, embedded in the program on Windows. Icons are named as Material names them
// ("play_arrow", "mic"); the font turns the name into its glyph.
QString fontFamily();
QFont font(qreal pixelSize);

// Draws the named icon centred in the rectangle, as large as its shorter side.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

// An icon for Qt's own controls (tool buttons, line-edit actions), drawn at any size.
QIcon icon(const QString& name, const QColor& color);

} // namespace kestrune::icons
