#pragma once

#include "ui/button_base.h"

namespace kestrune {

// A compact Material chip: a label with an optional leading icon; selected chips are filled.
class Chip : public ButtonBase {
    Q_OBJECT
public:
    explicit Chip(const QString& text, QWidget* parent = nullptr);

    void setIconName(const QString& name);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _iconName;
    bool _selected = false;
};

} // namespace kestrune
