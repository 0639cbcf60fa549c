/*
 * Lays out three round items in a centred row and forwards taps on the first two as signals. It
 * keeps no practice state of its own: setView() copies icon, enabled flags and accuracy text from
 * a view prepared elsewhere, so the owner has to call it again after a change.
 */
#include "features/shadow/practice_compact_controls.h"

#include "core/theme/app_theme.h"
#include "features/shadow/word_practice_state.h"
#include "ui/labels.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/shadow_mic_icon.h"

#include <QHBoxLayout>
#include <QLabel>

namespace kestrune {

// `_style` is initialised before this body runs, so its sizes can be used throughout; `theme` is
// kept by reference and must outlive the widget.
PracticeCompactControls::PracticeCompactControls(const AppTheme& theme, QWidget* parent) : QWidget(parent), _theme(theme)
{
    setObjectName(QStringLiteral("compactControls"));
    const ColorScheme& colors = theme.colors;
    const QColor primary = colors.primary;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(space::none, _style.padding, space::none, _style.padding);
    row->setSpacing(space::none);
    // This stretch and its twin at the end share the spare width equally, which keeps the group
    // centred.
    row->addStretch(1);
    // The icon given here is only a starting value; setView() replaces it.
    _play = new RoundControl(_style.playDiameter, AppTheme::withAlpha(primary, 0.12), QStringLiteral("equalizer"), primary,
                             [this] { emit playRequested(); }, this);
    _play->setObjectName(QStringLiteral("replayTake"));
    _play->setAccessibleName(QStringLiteral("Play my pronunciation"));
    _play->setToolTip(QStringLiteral("Play my pronunciation"));
    row->addWidget(_play, 0, Qt::AlignVCenter);
    row->addSpacing(_style.gap);
    _record = new RoundControl(_style.recordDiameter, primary, QString(), colors.onPrimary,
                               [this] { emit recordRequested(); }, this);
    _record->setObjectName(QStringLiteral("recordAgain"));
    _record->setAccessibleName(QStringLiteral("Record again"));
    _record->setToolTip(QStringLiteral("Record again"));
    _record->setCustomIcon(new ShadowMicIcon(_style.micGlyph, colors.onPrimary));
    row->addWidget(_record, 0, Qt::AlignVCenter);
    row->addSpacing(_style.gap);
    // The disc has the replay control's diameter, so with equal gaps on both sides the record
    // control sits in the middle of the row.
    _accuracy = _accuracyDisc();
    row->addWidget(_accuracy, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

// The dark disc with the take's accuracy as a whole number.
QLabel* PracticeCompactControls::_accuracyDisc()
{
    const AppTheme& theme = _theme;
    // Created with empty text, so no score shows before the first setView().
    auto* disc = new FilledLabel(QString(), theme.elements.scoreDisc, theme.elements.onScoreDisc, _style.playDiameter, this);
    disc->setObjectName(QStringLiteral("takeAccuracy"));
    disc->setFixedSize(_style.playDiameter, _style.playDiameter);
    disc->setAlignment(Qt::AlignCenter);
    disc->setFont(pixelFont(_style.discFont, QFont::Bold));
    return disc;
}

// Recording is announced but not tracked here, so both enabled flags come ready-made from the
// view. The accuracy arrives as finished text and is shown unchanged.
void PracticeCompactControls::setView(const WordPracticeView& view)
{
    _play->setIconName(view.replayIcon);
    _play->setEnabled(view.replayEnabled);
    _record->setEnabled(view.recordAgainEnabled);
    _accuracy->setText(view.takeAccuracy);
}

} // namespace kestrune
