/*
 * Fills the word clip cache in the background with a few detached workers that drain one shared
 * queue. Each start creates a fresh run holding its own copy of the input, its queue and its
 * cancel flag, so workers of an earlier run never touch the new one. Ranges and keys come from the
 * same functions a replay uses, which is what makes the clips match.
 */
#include "data/playback/word_clip_prefetch.h"

#include "core/audio/word_clip_cache.h"
#include "core/util/async.h"
#include "core/util/describe_http_error.h"
#include "data/playback/user_recording_playback.h"

#include <QDebug>

#include <deque>

namespace kestrune {

// One start(): the words still to cut, shared by its workers, which outlive nothing but this.
struct WordClipPrefetch::Run {
    std::shared_ptr<ProcessCancel> cancel = std::make_shared<ProcessCancel>();
    Platform platform;
    QString recordingPath;
    qint64 totalMs = 0;
    QList<WordAssessment> words;
    std::deque<int> queue;
    int workers = 0;
};

QCoro::Task<void> WordClipPrefetch::_cutWords(std::shared_ptr<Run> run)
{
    while (!run->cancel->isCancelled() && !run->queue.empty()) {
        // The index leaves the queue before the wait below, so the other worker cannot pick the
        // same word.
        const int index = run->queue.front();
        run->queue.pop_front();
        const auto range = UserRecordingPlayback::wordRange(index, run->totalMs, run->words);
        if (range.end <= range.start)
            continue; // a replay refuses it as well
        const QString key = UserRecordingPlayback::wordClipKey(run->recordingPath, index, range);
        auto cut = co_await settle(WordClipCache::extract(run->platform.processes, run->platform.paths->temporaryDir(), key,
                                                          range.start, range.end, run->recordingPath, run->cancel));
        // A cut that fails after cancelling is expected and stays silent. Otherwise the shared
        // flag stops the other worker too.
        if (!cut.ok() && !run->cancel->isCancelled()) {
            qWarning().noquote() << "Prefetch word clips failed:" << describeHttpError(cut.failure);
            run->cancel->cancel();
        }
    }
    --run->workers;
}

WordClipPrefetch::WordClipPrefetch(Platform platform) : _platform(std::move(platform)) {}

WordClipPrefetch::~WordClipPrefetch()
{
    cancel();
}

void WordClipPrefetch::start(QString recordingPath, qint64 totalMs, QList<WordAssessment> words, QSet<int> skipped)
{
    cancel();
    auto run = std::make_shared<Run>();
    run->platform = _platform;
    run->recordingPath = std::move(recordingPath);
    run->totalMs = totalMs;
    run->words = std::move(words);
    for (int i = 0; i < run->words.size(); ++i) {
        if (!skipped.contains(i))
            run->queue.push_back(i);
    }
    _run = run;
    const int workers = std::min<int>(parallelRuns, int(run->queue.size()));
    for (int i = 0; i < workers; ++i) {
        // Counted before the launch, because the worker lowers the count itself when it ends.
        ++run->workers;
        runDetached(_cutWords(run), QStringLiteral("Prefetch word clips"));
    }
}

void WordClipPrefetch::cancel()
{
    if (_run)
        _run->cancel->cancel();
    // Workers keep their own reference, so the run lives until they finish, although isRunning()
    // is false from here on.
    _run.reset();
}

bool WordClipPrefetch::isRunning() const
{
    return _run && _run->workers > 0;
}

} // namespace kestrune
