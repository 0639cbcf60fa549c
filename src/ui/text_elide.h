#pragma once

#include <QFont>
#include <QStringList>

namespace kestrune {

// The text wrapped to the width in at most maxLines lines, the last cut with an ellipsis.
QStringList elidedLines(const QString& text, const QFont& font, qreal width, int maxLines);

} // namespace kestrune
