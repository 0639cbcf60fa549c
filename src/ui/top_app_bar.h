#pragma once

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;

namespace kestrune {

class IconButton;

// The top bar of a page: a centred title, an optional leading back action, and trailing
// actions with tooltips.
class TopAppBar : public QWidget {
    Q_OBJECT
public:
    explicit TopAppBar(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setBackAction(std::function<void()> onBack);
    // Runs the back action as its button would; false when the bar has none.
    bool goBack();
    // Adds an icon action at the trailing end; the tooltip is also its accessible name.
    IconButton* addAction(const QString& iconName, const QString& tooltip, std::function<void()> action);
    // Places a small widget (a badge) right after the title, still centred as a whole.
    void addTitleAccessory(QWidget* widget);
    // Places any widget at the trailing end (before the icon actions added later).
    void addTrailingWidget(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* _title;
    QHBoxLayout* _titleRow;
    IconButton* _back;
    QHBoxLayout* _trailing;
};

} // namespace kestrune
