#pragma once

#include "core/platform/clock.h"
#include "core/platform/paths.h"

#include <QString>

#include <optional>

namespace kestrune {

// The folder of the learner's saved segment recordings: "recordings" in the documents folder.
QString recordingsDirectory(const Paths& paths);

// Where the scored take of a segment is kept ("recordings/ep12_seg3.wav"), in the platform's
// separators, whether or not the file exists. The folder is not created here.
QString segmentRecordingFilePath(const Paths& paths, qint64 episodeId, int segmentIndex);

// Whether a file name is exactly that of one of the episode's saved recordings,
// "ep" + episode id + "_seg" + segment index + ".wav".
bool isSegmentRecordingFileName(const QString& fileName, qint64 episodeId);

// The same path when a file is there, otherwise absent.
std::optional<QString> existingSegmentRecordingPath(const Paths& paths, qint64 episodeId, int segmentIndex);

// A new segment take in the temporary folder: "/shadow_" + milliseconds since the epoch + ".wav".
QString segmentTakePath(const Paths& paths, const Clock& clock);

// A new word take in the temporary folder: "/word_" + milliseconds since the epoch + ".wav".
QString wordTakePath(const Paths& paths, const Clock& clock);

} // namespace kestrune
