#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

class QWidget;

namespace kestrune {

// A label in a theme text style and colour; wrapped unless told otherwise.
QLabel* themedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                    bool wordWrap = true);

// A font of the given pixel size and weight, for texts the design sizes outside the type scale.
QFont pixelFont(int size, QFont::Weight weight);

// A label on a rounded fill: badges, score pills and discs. A radius of at least half the
// height gives a pill, or a circle when the label is square.
class FilledLabel : public QLabel {
    Q_OBJECT
public:
    FilledLabel(const QString& text, const QColor& fill, const QColor& ink, qreal radius, QWidget* parent = nullptr);

    void setColors(const QColor& fill, const QColor& ink);
    QColor fill() const { return _fill; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor _fill;
    qreal _radius;
};

} // namespace kestrune
