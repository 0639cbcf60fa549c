#include "features/shadow/practice_control_row.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/labels.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/shadow_mic_icon.h"
#include "ui/progress_indicators.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

PracticeControlRow::PracticeControlRow(const AppTheme& theme, QWidget* parent)
    : QWidget(parent),
      _recordingPalette{theme.colors.surfaceContainerHighest, theme.colors.outline, theme.colors.onSurfaceVariant}
{
    setObjectName(QStringLiteral("practiceControlRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);

    _play = new LabeledCircleAction(QStringLiteral("Loading…"), QStringLiteral("hourglass_empty"), VoicePalette::host(),
                                    diameter, labelSize, this);
    _play->setObjectName(QStringLiteral("playControl"));
    _play->setToolTip(QStringLiteral("Play or stop the speaker (Space)"));
    _play->setAction([this] { emit playRequested(); });

    _record = new LabeledCircleAction(QStringLiteral("Record"), QString(), VoicePalette::learner(), diameter, labelSize, this);
    _record->setObjectName(QStringLiteral("recordControl"));
    _record->setToolTip(QStringLiteral("Record a take (R)"));
    _mic = new ShadowMicIcon(micGlyphShare * diameter, VoicePalette::learner().foreground);
    _record->setCustomIcon(_mic);
    _record->setAction([this] { emit recordRequested(); });

    _finish = new LabeledCircleAction(finishLabel, QStringLiteral("stop_circle"), VoicePalette::learner(),
                                      diameter, labelSize, this);
    _finish->setObjectName(QStringLiteral("finishControl"));
    _finish->setToolTip(QStringLiteral("Finish the take and score it (Enter)"));
    _finish->setAction([this] { emit finishRequested(); });

    // Scoring: a spinner the size of the control, with its label in the primary colour.
    _scoring = new QWidget(this);
    _scoring->setObjectName(QStringLiteral("scoringIndicator"));
    auto* scoring = new QVBoxLayout(_scoring);
    scoring->setContentsMargins(0, 0, 0, 0);
    scoring->setSpacing(space::s);
    auto* spinner = new CircularSpinner(int(diameter), _scoring);
    spinner->setColor(theme.colors.primary);
    scoring->addWidget(spinner, 0, Qt::AlignHCenter);
    QFont font = _finish->font();
    auto* label = themedLabel(QStringLiteral("Scoring…"), font, theme.colors.primary, _scoring, false);
    label->setObjectName(QStringLiteral("scoringLabel"));
    label->setAlignment(Qt::AlignHCenter);
    scoring->addWidget(label, 0, Qt::AlignHCenter);
    scoring->addStretch(1);
    // As wide as the control it stands in for, so the row does not shift when scoring starts.
    _scoring->setFixedWidth(_finish->sizeHint().width());

    // A click leaves the keyboard with the screen, so Enter after a tap on Record finishes the
    // take instead of pressing Record again; Tab still reaches every control.
    for (LabeledCircleAction* control : {_play, _record, _finish})
        control->setFocusPolicy(Qt::TabFocus);

    row->addStretch(1);
    row->addWidget(_play, 0, Qt::AlignTop);
    row->addWidget(_record, 0, Qt::AlignTop);
    row->addWidget(_finish, 0, Qt::AlignTop);
    row->addWidget(_scoring, 0, Qt::AlignTop);
    row->addStretch(1);
    setInputs({});
}

void PracticeControlRow::setInputs(const PracticeControlInputs& in)
{
    const bool canPlay = in.playerReady && !in.recording && !in.assessing;
    if (in.hostPlaying) {
        _play->setLabel(QStringLiteral("Stop"));
        _play->setIconName(QStringLiteral("stop"));
    } else if (in.playerReady) {
        _play->setLabel(QStringLiteral("Play"));
        _play->setIconName(QStringLiteral("play_arrow"));
    } else {
        _play->setLabel(QStringLiteral("Loading…"));
        _play->setIconName(QStringLiteral("hourglass_empty"));
    }
    _play->setActionEnabled(canPlay);

    _record->setVisible(!in.listenOnly);
    _record->setLabel(in.recording || in.hasTake ? QStringLiteral("Re-record") : QStringLiteral("Record"));
    _record->setPalette(in.recording ? _recordingPalette : VoicePalette::learner());
    _record->setActionEnabled(!in.assessing && !in.listenOnly);

    _finish->setVisible(!in.listenOnly && !in.assessing);
    _finish->setLabel(in.canScoreAgain ? scoreAgainLabel : finishLabel);
    _finish->setIconName(in.canScoreAgain ? QStringLiteral("refresh") : QStringLiteral("stop_circle"));
    _finish->setToolTip(in.canScoreAgain ? QStringLiteral("Send the same take to be scored again (Enter)")
                                         : QStringLiteral("Finish the take and score it (Enter)"));
    _finish->setActionEnabled((in.recording || in.canScoreAgain) && !in.assessing);
    _scoring->setVisible(!in.listenOnly && in.assessing);
}

LabeledCircleAction* PracticeControlRow::_control(Control which) const
{
    switch (which) {
    case Control::Play:
        return _play;
    case Control::Record:
        return _record;
    case Control::Finish:
        return _finish;
    }
    // Reached only by a value outside the enumerators; trigger() answers it with false.
    return nullptr;
}

bool PracticeControlRow::trigger(Control which)
{
    LabeledCircleAction* target = _control(which);
    // Both tests are needed: with autoRecord set and no scoring under way, Record is live but
    // hidden, while an idle Finish is shown but not live. During scoring Finish is hidden, so a
    // second Enter returns false.
    if (!target || target->isHidden() || !target->isLive())
        return false;
    // Going through the button reuses its action, so the same signal is emitted as for a tap.
    target->click();
    return true;
}

} // namespace kestrune
