#include "features/shadow/studio_control_row.h"

#include "core/theme/app_theme.h"
#include "core/theme/metrics.h"
#include "ui/buttons.h"
#include "ui/chip.h"

#include <QHBoxLayout>

namespace kestrune {

const QString StudioControlRow::rateUnavailableTip = QStringLiteral("This video's player plays at 1× only");

namespace {

// Chips of one choice sit close together; the choices stand apart.
constexpr int withinGroup = space::xs;
constexpr int betweenGroups = space::l;

constexpr LoopMode loopModes[] = {LoopMode::Once, LoopMode::Three, LoopMode::UntilStopped};

QString loopChipText(LoopMode loop)
{
    switch (loop) {
    case LoopMode::Once:
        return QStringLiteral("Once");
    case LoopMode::Three:
        return QStringLiteral("3×");
    case LoopMode::UntilStopped:
        break;
    }
    return QStringLiteral("∞");
}

QString loopTip(LoopMode loop)
{
    switch (loop) {
    case LoopMode::Once:
        return QStringLiteral("Play the speaker once (L)");
    case LoopMode::Three:
        return QStringLiteral("Play the speaker 3 times (L)");
    case LoopMode::UntilStopped:
        break;
    }
    return QStringLiteral("Play the speaker until you stop it (L)");
}

} // namespace

StudioControlRow::StudioControlRow(const AppTheme& theme, QWidget* parent) : QWidget(parent)
{
    Q_UNUSED(theme); // the chips draw in the kit's colours
    setObjectName(QStringLiteral("studioControlRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(betweenGroups);
    row->addStretch(1);

    _speakerChoices = new QWidget(this);
    auto* choices = new QHBoxLayout(_speakerChoices);
    choices->setContentsMargins(0, 0, 0, 0);
    choices->setSpacing(withinGroup);
    for (double rate : studioRates) {
        auto* chip = new Chip(rateLabel(rate), _speakerChoices);
        chip->setObjectName(QStringLiteral("rateChip"));
        chip->setAccessibleName(QStringLiteral("Speaker's speed %1").arg(rateLabel(rate)));
        connect(chip, &QAbstractButton::clicked, this, [this, rate] { emit rateChosen(rate); });
        choices->addWidget(chip);
        _rates.push_back(chip);
    }
    choices->addSpacing(betweenGroups - withinGroup);
    for (LoopMode loop : loopModes) {
        auto* chip = new Chip(loopChipText(loop), _speakerChoices);
        chip->setObjectName(QStringLiteral("loopChip"));
        chip->setToolTip(loopTip(loop));
        chip->setAccessibleName(loopLabel(loop));
        connect(chip, &QAbstractButton::clicked, this, [this, loop] { emit loopChosen(loop); });
        choices->addWidget(chip);
        _loops.push_back(chip);
    }
    choices->addSpacing(betweenGroups - withinGroup);
    _along = new Chip(QStringLiteral("Along"), _speakerChoices);
    _along->setObjectName(QStringLiteral("alongChip"));
    _along->setIconName(QStringLiteral("headphones"));
    _along->setToolTip(QStringLiteral("Along: Record plays the speaker and records you at the same time (A)"));
    connect(_along, &QAbstractButton::clicked, this, [this] { emit alongToggled(!_inputs.along); });
    choices->addWidget(_along);
    row->addWidget(_speakerChoices);

    _compare = new Chip(QStringLiteral("Speaker, then me"), this);
    _compare->setObjectName(QStringLiteral("compareChip"));
    _compare->setIconName(QStringLiteral("compare_arrows"));
    connect(_compare, &QAbstractButton::clicked, this, [this] { emit compareRequested(); });
    row->addWidget(_compare);

    _keys = new IconButton(QStringLiteral("keyboard"), QStringLiteral("Keys of this screen (?)"), this);
    _keys->setObjectName(QStringLiteral("keysButton"));
    connect(_keys, &QAbstractButton::clicked, this, [this] { emit keysRequested(); });
    row->addWidget(_keys);
    row->addStretch(1);

    // A click leaves the keyboard with the screen, as the control row does.
    for (QAbstractButton* control : findChildren<QAbstractButton*>())
        control->setFocusPolicy(Qt::TabFocus);
    setInputs({});
}

Chip* StudioControlRow::rateChip(double rate) const
{
    for (qsizetype i = 0; i < qsizetype(studioRates.size()); ++i)
        if (studioRates[i] == rate)
            return _rates[i];
    return nullptr;
}

Chip* StudioControlRow::loopChip(LoopMode loop) const
{
    return _loops[int(loop)];
}

void StudioControlRow::setInputs(const StudioControlInputs& in)
{
    _inputs = in;
    _speakerChoices->setVisible(in.showsSpeakerChoices);
    const double shownRate = in.rateAvailable ? in.rate : 1.0;
    for (qsizetype i = 0; i < _rates.size(); ++i) {
        Chip* chip = _rates[i];
        chip->setSelected(studioRates[i] == shownRate);
        chip->setEnabled(in.rateAvailable && in.choicesEnabled);
        chip->setToolTip(in.rateAvailable ? QStringLiteral("Speaker's speed %1 (S)").arg(rateLabel(studioRates[i]))
                                          : rateUnavailableTip);
    }
    for (LoopMode loop : loopModes) {
        loopChip(loop)->setSelected(loop == in.loop);
        loopChip(loop)->setEnabled(in.choicesEnabled);
    }
    _along->setSelected(in.along);
    _along->setEnabled(in.alongAvailable && in.choicesEnabled);
    _compare->setSelected(in.comparing);
    _compare->setEnabled(in.compareEnabled || in.comparing);
    _compare->setText(in.comparing ? QStringLiteral("Stop") : QStringLiteral("Speaker, then me"));
    _compare->setIconName(in.comparing ? QStringLiteral("stop") : QStringLiteral("compare_arrows"));
    _compare->setToolTip(in.compareEnabled || in.comparing
                             ? QStringLiteral("The speaker, then your latest take, back to back (B)")
                             : QStringLiteral("Record a take first: then hear the speaker and your take back to back (B)"));
}

} // namespace kestrune
