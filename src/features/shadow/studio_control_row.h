#pragma once

#include "data/user/studio_settings.h"

#include <QList>
#include <QWidget>

namespace kestrune {

struct AppTheme;
class Chip;
class IconButton;

// What the studio row shows, as its screen knows it.
struct StudioControlInputs {
    bool showsSpeakerChoices = true; // speed, loop and Along; the result screen shows only the comparison
    double rate = 1.0;
    bool rateAvailable = true; // the page can change its speed
    LoopMode loop = LoopMode::Once;
    bool along = false;
    bool alongAvailable = true;
    bool compareEnabled = false; // a take exists and the player is ready
    bool comparing = false;
    bool choicesEnabled = true; // off while a take records or is scored
};

// The shadowing studio's compact choices under the player: the speaker's speed, how often Play
// runs the segment, Along (record while the speaker plays), the speaker then the learner's take,
// and the list of keys. Announces what the learner chose; the screen keeps the choices.
class StudioControlRow : public QWidget {
    Q_OBJECT
public:
    explicit StudioControlRow(const AppTheme& theme, QWidget* parent = nullptr);

    void setInputs(const StudioControlInputs& inputs);

    Chip* rateChip(double rate) const;
    Chip* loopChip(LoopMode loop) const;
    Chip* alongChip() const { return _along; }
    Chip* compareChip() const { return _compare; }
    IconButton* keysButton() const { return _keys; }

    static const QString rateUnavailableTip;

signals:
    void rateChosen(double rate);
    void loopChosen(LoopMode loop);
    void alongToggled(bool on);
    void compareRequested();
    void keysRequested();

private:
    QWidget* _speakerChoices;
    QList<Chip*> _rates; // in the order of studioRates
    QList<Chip*> _loops; // Once, Three, UntilStopped
    Chip* _along;
    Chip* _compare;
    IconButton* _keys;
    StudioControlInputs _inputs;
};

} // namespace kestrune
