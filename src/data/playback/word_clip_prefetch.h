#pragma once

#include "core/platform/platform.h"
#include "data/api/backend_records.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

namespace kestrune {

// Cuts the clip of every word of a sentence recording ahead of time, through the same word clip
// cache a replay uses, so that replaying a word later finds its clip cut. The cuts are background
// work: at most parallelRuns at a time, at the lowest priority, and all of them end when the
// prefetch is cancelled or destroyed. Failures are not shown: the first one is written to the
// console and ends the prefetch, since the next cuts would fail alike.
class WordClipPrefetch {
public:
    static constexpr int parallelRuns = 2;

    explicit WordClipPrefetch(Platform platform);
    ~WordClipPrefetch();
    WordClipPrefetch(const WordClipPrefetch&) = delete;
    WordClipPrefetch& operator=(const WordClipPrefetch&) = delete;

    // Starts cutting, in word order, the clips a replay of each word not in `skipped` would cut;
    // a prefetch still running is cancelled first.
    void start(QString recordingPath, qint64 totalMs, QList<WordAssessment> words, QSet<int> skipped = {});
    // Kills the cuts under way and starts no other.
    void cancel();
    // Some cut is still queued or running.
    bool isRunning() const;

private:
    struct Run;
    static QCoro::Task<void> _cutWords(std::shared_ptr<Run> run);

    Platform _platform;
    std::shared_ptr<Run> _run;
};

} // namespace kestrune
