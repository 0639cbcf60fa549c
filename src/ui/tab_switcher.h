#pragma once

#include <QWidget>

namespace kestrune {

class ButtonBase;

// Two tabs side by side with an indicator under the current one.
class TwoTabSwitcher : public QWidget {
    Q_OBJECT
public:
    TwoTabSwitcher(const QString& first, const QString& second, QWidget* parent = nullptr);

    int currentIndex() const { return _current; }
    void setCurrentIndex(int index);
    ButtonBase* tab(int index) const { return _tabs[index]; }

signals:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ButtonBase* _tabs[2];
    int _current = 0;
};

} // namespace kestrune
