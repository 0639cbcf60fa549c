#pragma once

#include <QWidget>

namespace kestrune {

struct AppTheme;

// A rounded panel headed "Full text" with the episode's spoken text, scrolling inside.
class TranscriptPanel : public QWidget {
    Q_OBJECT
public:
    TranscriptPanel(const QString& transcript, const AppTheme& theme, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const AppTheme& _theme;
};

} // namespace kestrune
