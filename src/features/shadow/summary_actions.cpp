/*
 * Stacks four buttons and passes their clicks on as signals, leaving playback, routes and account
 * checks to the receiver. Two buttons have fixed texts; the voice and ranking buttons are
 * rewritten by the setters from the arguments alone, so a caller must call again when that state
 * changes.
 */
#include "features/shadow/summary_actions.h"

#include "core/theme/metrics.h"
#include "ui/buttons.h"

#include <QVBoxLayout>

namespace kestrune {

SummaryActions::SummaryActions(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("summaryActions"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(space::s);
    // Parenting to this widget gives it ownership of the button. An empty icon name leaves the
    // icon unset.
    auto add = [&](MaterialButton::Kind kind, const QString& text, const QString& name, const QString& icon) {
        auto* button = new MaterialButton(kind, text, this);
        button->setObjectName(name);
        if (!icon.isEmpty())
            button->setIconName(icon);
        layout->addWidget(button);
        return button;
    };
    _voice = add(MaterialButton::Kind::Outlined, QString(), QStringLiteral("voiceButton"), QStringLiteral("equalizer"));
    _ranking = add(MaterialButton::Kind::Tonal, QString(), QStringLiteral("rankingButton"), QStringLiteral("emoji_events"));
    auto* home = add(MaterialButton::Kind::Filled, QStringLiteral("Back to home"), QStringLiteral("backHomeButton"), {});
    auto* more = add(MaterialButton::Kind::Outlined, QStringLiteral("More segments"), QStringLiteral("moreSegmentsButton"), {});
    connect(_voice, &QAbstractButton::clicked, this, &SummaryActions::voiceToggled);
    connect(_ranking, &QAbstractButton::clicked, this, &SummaryActions::rankingRequested);
    connect(home, &QAbstractButton::clicked, this, &SummaryActions::homeRequested);
    connect(more, &QAbstractButton::clicked, this, &SummaryActions::segmentsRequested);
    // Both buttons were made without text, so these calls give them their first labels; they must
    // follow the creation, as the setters use the stored pointers.
    setVoice(false, false);
    setRegistered(false);
}

void SummaryActions::setVoice(bool hasRecordings, bool playing)
{
    if (playing) {
        _voice->setIconName(QStringLiteral("stop"));
        _voice->setText(QStringLiteral("Stop my voice"));
    } else {
        // The icon is set again here so that the stop icon goes when playback ends.
        _voice->setIconName(QStringLiteral("equalizer"));
        _voice->setText(hasRecordings ? QStringLiteral("Replay my voice") : QStringLiteral("No recordings yet"));
    }
    _voice->setEnabled(hasRecordings);
}

void SummaryActions::setRegistered(bool registered)
{
    _ranking->setText(registered ? QStringLiteral("See your ranking") : QStringLiteral("Register · see your ranking"));
}

} // namespace kestrune
