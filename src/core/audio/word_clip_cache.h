#pragma once

#include "core/platform/process_runner.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace kestrune {

// Word clips cut out of sentence recordings by the ffmpeg program, kept in "word_clips" in the
// temporary folder so each cut is made once. Clips are in the recording format and are never
// removed.
class WordClipCache {
public:
    // ffmpeg's official download page, named when ffmpeg cannot be started.
    static constexpr const char* ffmpegDownloadUrl = "https://ffmpeg.org/download.html";

    // The clip of [startMs, endMs) of the recording at sourcePath under key, cut now unless a
    // clip longer than a bare header is already there. ffmpeg writes to a temporary name in the
    // cache folder that is renamed to the clip only on success. Extracts of one key that overlap
    // share one ffmpeg run. Raises StateErrors with the learner-facing reasons. Given `background`,
    // the cut runs as background work that the cancel kills (ProcessRunner::runInBackground).
    static QCoro::Task<QString> extract(std::shared_ptr<ProcessRunner> processes, QString temporaryDir, QString key,
                                        qint64 startMs, qint64 endMs, QString sourcePath,
                                        std::shared_ptr<ProcessCancel> background = nullptr);

    // The recording's size in bytes and its modification time in milliseconds, "96044_1718000000123":
    // part of a clip's key, because a segment recorded again keeps its file name. "0_0" when
    // there is no file.
    static QString sourceStamp(const QString& sourcePath);
    // "word_clips" in the temporary folder.
    static QString cacheDirectory(const QString& temporaryDir);
    // The key with every character outside A–Z, a–z, 0–9, "_", "-" and "." replaced by "_",
    // followed by ".wav".
    static QString clipFileName(const QString& key);
    // Milliseconds as ffmpeg seconds with exactly three decimals: 1250 → "1.250".
    static QString secondsArgument(qint64 ms);
    // The arguments that cut [startMs, endMs) of sourcePath into clipPath.
    static QStringList ffmpegArguments(const QString& sourcePath, qint64 startMs, qint64 endMs, const QString& clipPath);
};

} // namespace kestrune
