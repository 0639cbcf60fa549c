/*
 * Shows an audio source's level reports as a row of vertical bars. The constructor and setInputs
 * start and stop the subscription, onLevel scales each report and appends it to a capped list, and
 * paintEvent draws that list padded with idle slots. The source last asked for reports is tracked
 * apart from the current input, so the right one is released.
 */
#include "core/widgets/recording_waveform.h"

#include "core/audio/audio_level_source.h"
#include "core/theme/app_theme.h"

#include <QPainter>

#include <cmath>

namespace kestrune {

RecordingWaveform::RecordingWaveform(AudioLevelSource* recorder, bool active, qreal height, QWidget* parent)
    : QWidget(parent), _height(height)
{
    setObjectName(QStringLiteral("recordingWaveform"));
    setFixedHeight(int(std::ceil(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _recorder = recorder;
    // A new view starts from an empty list and subscribes if the owner records already.
    if (active) {
        _active = true;
        subscribe();
    }
}

RecordingWaveform::~RecordingWaveform()
{
    // The source can outlive the view, so the reports requested from it are released here.
    unsubscribe();
}

void RecordingWaveform::setInputs(AudioLevelSource* recorder, bool active)
{
    // The comparison must come before the assignment, which overwrites the old source.
    const bool recorderChanged = recorder != _recorder;
    _recorder = recorder;
    // Repeating the same inputs while active changes nothing and keeps the bars; a new source
    // starts again from an empty list.
    if (active && (!_active || recorderChanged)) {
        unsubscribe();
        _levels.clear();
        _active = true;
        subscribe();
        update();
    } else if (!active) {
        unsubscribe();
        if (_active) {
            _levels.clear();
            update();
        }
        _active = false;
    }
}

qreal RecordingWaveform::levelForDbfs(double dbfs)
{
    // NaN fails every comparison and would pass through the clamp unchanged, so it is treated as
    // silence.
    if (std::isnan(dbfs))
        return 0;
    // −25 dBFS gives 25 / 50 = 0.5.
    return std::clamp((dbfs + 50.0) / 50.0, 0.0, 1.0);
}

QList<qreal> RecordingWaveform::slotLevels() const
{
    // After three reports there are 37 idle slots followed by the three levels. The count cannot
    // go negative because onLevel trims the list to slotCount.
    QList<qreal> bars(slotCount - _levels.size(), idleLevel);
    bars.append(_levels);
    return bars;
}

qreal RecordingWaveform::lineLength(qreal level) const
{
    // At height 40 a full level gives 34 pixels; the idle level gives 2.72 and is raised to 4, so
    // a slot never vanishes.
    return std::max(level * _height * 0.85, 4.0);
}

void RecordingWaveform::subscribe()
{
    if (!_recorder)
        return;
    // Remembered separately because setInputs replaces _recorder before unsubscribe releases the
    // old source.
    _subscribed = _recorder;
    _connection = connect(_recorder, &AudioLevelSource::levelReported, this, &RecordingWaveform::onLevel);
    _recorder->subscribeLevelReports(reportIntervalMs);
}

void RecordingWaveform::unsubscribe()
{
    disconnect(_connection);
    // Empty when nothing was subscribed or the source has been destroyed. Clearing it afterwards
    // makes a repeated call harmless.
    if (_subscribed)
        _subscribed->releaseLevelReports();
    _subscribed.clear();
}

void RecordingWaveform::onLevel(double dbfs)
{
    if (!_active)
        return;
    _levels.append(levelForDbfs(dbfs));
    while (_levels.size() > slotCount)
        _levels.removeFirst();
    update();
}

void RecordingWaveform::paintEvent(QPaintEvent*)
{
    const QColor primary = AppTheme::light().colors.primary;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel border inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(AppTheme::withAlpha(primary, _active ? 0.45 : 0.25), 1));
    p.setBrush(AppTheme::withAlpha(primary, 0.08));
    p.drawRoundedRect(box, 12, 12);

    p.setPen(QPen(_active ? primary : AppTheme::withAlpha(primary, 0.35), 3, Qt::SolidLine, Qt::RoundCap));
    const QList<qreal> bars = slotLevels();
    const qreal w = width();
    const qreal mid = height() / 2.0;
    for (int i = 0; i < slotCount; ++i) {
        // The middle of the slot: at width 400 the slots are 10 wide, so the first line is at 5
        // and the last at 395.
        const qreal x = (i + 0.5) * w / slotCount;
        const qreal half = lineLength(bars[i]) / 2;
        p.drawLine(QPointF(x, mid - half), QPointF(x, mid + half));
    }
}

} // namespace kestrune
