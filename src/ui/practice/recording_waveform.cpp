/*
 * Draws a strip of round-capped vertical bars from a level history that the widget owns. setInputs
 * hands the source and the active flag to that history, whose changed signal schedules a repaint.
 * paintEvent then reads the slot levels again, so the widget keeps no level of its own.
 */
#include "ui/practice/recording_waveform.h"

#include "core/audio/recording_level_history.h"
#include "core/theme/app_theme.h"

#include <QPainter>

#include <cmath>

namespace kestrune {

RecordingWaveform::RecordingWaveform(AudioLevelSource* recorder, bool active, qreal height, QWidget* parent)
    : QWidget(parent), _history(new RecordingLevelHistory(this)), _height(height)
{
    setObjectName(QStringLiteral("recordingWaveform"));
    setFixedHeight(int(std::ceil(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(_history, &RecordingLevelHistory::changed, this, qOverload<>(&QWidget::update));
    setInputs(recorder, active);
}

RecordingWaveform::~RecordingWaveform()
{
    // The history is a child object, so it is still alive here; the base destructor deletes it
    // afterwards.
    _history->detach();
}

void RecordingWaveform::setInputs(AudioLevelSource* recorder, bool active)
{
    _active = active;
    _history->update(recorder, active);
    update();
}

const QList<double>& RecordingWaveform::levels() const
{
    return _history->levels();
}

QList<double> RecordingWaveform::slotLevels() const
{
    return _history->slotLevels();
}

double RecordingWaveform::levelForDbfs(double dbfs)
{
    return RecordingLevelHistory::levelForDbfs(dbfs);
}

qreal RecordingWaveform::lineLength(qreal level) const
{
    // At height 100 a level of 0.5 gives 42.5, while a level of 0 still gives a visible line of 4.
    return std::max(level * _height * 0.85, 4.0);
}

void RecordingWaveform::paintEvent(QPaintEvent*)
{
    const QColor primary = AppTheme::light().colors.primary;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1 px outline inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(AppTheme::withAlpha(primary, _active ? 0.45 : 0.25), 1));
    p.setBrush(AppTheme::withAlpha(primary, 0.08));
    p.drawRoundedRect(box, 12, 12);

    p.setPen(QPen(_active ? primary : AppTheme::withAlpha(primary, 0.35), 3, Qt::SolidLine, Qt::RoundCap));
    const QList<double> bars = slotLevels();
    const qreal w = width();
    const qreal mid = height() / 2.0;
    for (int i = 0; i < bars.size(); ++i) {
        // Slot centres: with 40 bars in a width of 400, the first is at 5 and the last at 395.
        const qreal x = (i + 0.5) * w / bars.size();
        const qreal half = lineLength(bars[i]) / 2;
        p.drawLine(QPointF(x, mid - half), QPointF(x, mid + half));
    }
}

} // namespace kestrune
