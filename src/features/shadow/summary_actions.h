#pragma once

#include <QWidget>

namespace kestrune {

class MaterialButton;

// The summary's buttons: the learner's voice, the ranking, home and the episode's segments.
// It shows the voice and account state it is given and announces what the learner asked for.
class SummaryActions : public QWidget {
    Q_OBJECT
public:
    explicit SummaryActions(QWidget* parent = nullptr);

    void setVoice(bool hasRecordings, bool playing);
    void setRegistered(bool registered);

signals:
    void voiceToggled();
    void rankingRequested();
    void homeRequested();
    void segmentsRequested();

private:
    MaterialButton* _voice;
    MaterialButton* _ranking;
};

} // namespace kestrune
