#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace kestrune {

// The top bar of a page: a centred title and an optional leading back action.
class TopAppBar : public QWidget {
    Q_OBJECT
public:
    explicit TopAppBar(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setBackAction(std::function<void()> onBack);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* _title;
    QToolButton* _back;
};

} // namespace kestrune
