/*
 * Declares a row widget that displays a prepared view and reports taps through signals, leaving
 * playback and recording to its owner.
 */
#pragma once

#include "features/shadow/word_sheet_style.h"

#include <QWidget>

class QLabel;

namespace kestrune {

struct AppTheme;

class RoundControl;
struct WordPracticeView;

// The compact row of a scored take: replay, record again, and the take's accuracy.
class PracticeCompactControls : public QWidget {
    Q_OBJECT
public:
    explicit PracticeCompactControls(const AppTheme& theme, QWidget* parent = nullptr);

    // Overwrites the icon, enabled flags and accuracy together; nothing is merged with the
    // previous view.
    void setView(const WordPracticeView& view);
    RoundControl* playControl() const { return _play; }
    RoundControl* recordControl() const { return _record; }
    QLabel* accuracyBadge() const { return _accuracy; }

signals:
    void playRequested();
    void recordRequested();

private:
    QLabel* _accuracyDisc();

    // Held by reference, so the theme must outlive this widget.
    const AppTheme& _theme;
    const CompactControlsStyle _style;
    RoundControl* _play;
    RoundControl* _record;
    QLabel* _accuracy;
};

} // namespace kestrune
