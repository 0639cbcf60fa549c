#pragma once

#include <QColor>
#include <QWidget>

namespace kestrune {

// A rounded surface that groups content; its fill and corner radius come from the theme's card
// style unless set. Lay children out in it as in any widget.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

    void setFill(const QColor& fill);
    void setRadius(qreal radius);
    void setOutlined(bool outlined);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor _fill;
    qreal _radius;
    bool _outlined = false;
};

} // namespace kestrune
