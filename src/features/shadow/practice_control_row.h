#pragma once

#include "ui/practice/practice_controls.h"

#include <QWidget>

namespace kestrune {

class AppTheme;
class LabeledCircleAction;
class ShadowMicIcon;

// What the control row shows, as the practice screen knows it.
struct PracticeControlInputs {
    bool playerReady = false;
    bool hostPlaying = false;
    bool recording = false;
    bool assessing = false;
    bool hasTake = false;
    bool listenOnly = false;
    bool canScoreAgain = false; // a kept take whose scoring failed: Finish sends it again
};

// Play, Record and "Finish & score" as round controls, centred; a listen-only segment shows
// Play alone, scoring shows a spinner in place of the finish control, and a kept take whose
// scoring failed turns the finish control into "Score again". Announces what the
// learner asked for; the keyboard reaches the same requests through trigger().
class PracticeControlRow : public QWidget {
    Q_OBJECT
public:
    enum class Control { Play, Record, Finish };

    explicit PracticeControlRow(const AppTheme& theme, QWidget* parent = nullptr);

    void setInputs(const PracticeControlInputs& inputs);
    // Runs a control's request when the control is shown and live; false otherwise.
    bool trigger(Control control);

    LabeledCircleAction* playControl() const { return _play; }
    LabeledCircleAction* recordControl() const { return _record; }
    LabeledCircleAction* finishControl() const { return _finish; }
    QWidget* scoringIndicator() const { return _scoring; }

    static constexpr qreal diameter = 64;
    static constexpr qreal labelSize = 12;
    static constexpr int gap = 36;
    static inline const QString finishLabel = QStringLiteral("Finish & score");
    static inline const QString scoreAgainLabel = QStringLiteral("Score again");

signals:
    void playRequested();
    void recordRequested();
    void finishRequested();

private:
    LabeledCircleAction* _control(Control which) const;

    LabeledCircleAction* _play;
    LabeledCircleAction* _record;
    ShadowMicIcon* _mic;
    LabeledCircleAction* _finish;
    QWidget* _scoring;
    // The record control while a take records: grey, still live, as a restart.
    VoicePalette _recordingPalette;
};

} // namespace kestrune
