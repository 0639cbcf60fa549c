/*
 * Draws plain text with a chosen line spacing by wrapping it in a small piece of HTML, while
 * keeping the original string for callers.
 */
#include "features/account/paragraph_label.h"

namespace kestrune {

ParagraphLabel::ParagraphLabel(const QFont& font, const QColor& color, qreal lineHeight, QWidget* parent)
    : QLabel(parent), _lineHeight(lineHeight)
{
    setFont(font);
    setWordWrap(true);
    // Line height is set through HTML styling, so the format is fixed to rich text instead of
    // being detected from the content.
    setTextFormat(Qt::RichText);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    setPalette(pal);
    setForegroundRole(QPalette::WindowText);
}

void ParagraphLabel::setParagraph(const QString& text)
{
    _paragraph = text;
    setAccessibleName(text);
    // Escaped, so a server's message can never turn into markup or a link.
    QString html = text.toHtmlEscaped();
    // Must follow the escaping, or the inserted tags would be escaped too and show as text. A
    // factor of 1.35 becomes "line-height:135%" below.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    setText(QStringLiteral("<div style=\"line-height:%1%\">%2</div>").arg(qRound(_lineHeight * 100)).arg(html));
    setVisible(!text.isEmpty());
}

} // namespace kestrune
