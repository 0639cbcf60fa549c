#pragma once

#include <QWidget>

namespace kestrune {

// A rounded panel headed "Full text" with the episode's spoken text, scrolling inside.
class TranscriptPanel : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptPanel(const QString& transcript, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kestrune
