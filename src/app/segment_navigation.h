#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

namespace kestrune {

class AppContainer;

// Opens a segment the way the learner expects: on its latest result when it was scored,
// otherwise on the practice screen. Nothing happens when the calling screen closes meanwhile.
// Database failures propagate to the caller.
QCoro::Task<void> openEpisodeSegment(QPointer<QWidget> context, AppContainer& container, qint64 episodeId,
                                     qint64 segmentIndex);

} // namespace kestrune
