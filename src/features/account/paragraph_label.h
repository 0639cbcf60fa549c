#pragma once

#include <QLabel>

namespace kestrune {

// A wrapped label whose lines sit a given factor apart (1.4 = 140 % of the font's height). The
// text stays plain: paragraph() gives it back exactly as set, whatever markup draws it.
class ParagraphLabel : public QLabel {
    Q_OBJECT
public:
    ParagraphLabel(const QFont& font, const QColor& color, qreal lineHeight, QWidget* parent = nullptr);

    void setParagraph(const QString& text);
    QString paragraph() const { return _paragraph; }

private:
    qreal _lineHeight;
    QString _paragraph;
};

} // namespace kestrune
