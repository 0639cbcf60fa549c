/*
 * Lets QTextLayout break the text at the given width, collecting lines until the text or the
 * allowance runs out.
 */
#include "ui/text_elide.h"

#include <QFontMetricsF>
#include <QTextLayout>

namespace kestrune {

QStringList elidedLines(const QString& text, const QFont& font, qreal width, int maxLines)
{
    QStringList lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            // The last allowed line takes all remaining text, not just its wrapped part, so that
            // elidedText sees the overflow and cuts it. A remainder that fits stays whole.
            const QString rest = text.mid(line.textStart());
            lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

} // namespace kestrune
