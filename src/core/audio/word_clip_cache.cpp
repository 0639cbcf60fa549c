/*
 * Cuts short clips out of recordings with ffmpeg and keeps them as files named after a key.
 * extract() checks its input, takes the lock for that clip and returns an existing file at once;
 * otherwise it runs ffmpeg into a partial file and renames that on success. The lock table is
 * shared by all calls and has no mutex of its own, so extract() is to be called from one thread.
 */
#include "core/audio/word_clip_cache.h"

#include "core/audio/wav_format.h"
#include "core/util/app_exception.h"
#include "core/util/async.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace kestrune {

namespace {
// A file of 44 bytes or fewer holds no samples beyond its header and counts as absent, so it is
// cut again.
bool isPresent(const QString& clipPath)
{
    const QFileInfo info(clipPath);
    return info.isFile() && info.size() > wav::headerBytes;
}

// One lock per clip being cut, so an overlapping extract of the same key waits for the running
// ffmpeg and then finds the clip instead of cutting it again.
QHash<QString, std::shared_ptr<AsyncLock>>& clipLocks()
{
    static QHash<QString, std::shared_ptr<AsyncLock>> locks;
    return locks;
}

std::shared_ptr<AsyncLock> lockFor(const QString& clipPath)
{
    auto& locks = clipLocks();
    auto found = locks.find(clipPath);
    if (found != locks.end())
        return found.value();
    auto lock = std::make_shared<AsyncLock>();
    locks.insert(clipPath, lock);
    return lock;
}

// Call this after releasing the guard. A lock that is held again belongs to another extract and
// stays in the table, and the comparison spares a newer lock stored under the same path.
void forgetLock(const QString& clipPath, const std::shared_ptr<AsyncLock>& lock)
{
    auto& locks = clipLocks();
    if (!lock->isHeld() && locks.value(clipPath) == lock)
        locks.remove(clipPath);
}

// ffmpeg writes here first; only a finished, non-empty clip takes the clip's own name, so a run
// that fails half-way never leaves something that looks like a clip.
QString partialPathFor(const QString& clipPath)
{
    // The process id and the counter keep concurrent runs apart: the first partial for a.wav in
    // process 812 is a.part812-1.wav. The .wav ending also tells ffmpeg which container to write.
    static quint64 counter = 0;
    const QFileInfo clip(clipPath);
    return clip.dir().filePath(QStringLiteral("%1.part%2-%3.wav")
                                   .arg(clip.completeBaseName())
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(++counter));
}

// Puts the finished clip in place of any leftover under the clip's name.
bool moveIntoPlace(const QString& partialPath, const QString& clipPath)
{
    // QFile::rename does not overwrite, so a leftover has to go first.
    if (QFileInfo::exists(clipPath) && !QFile::remove(clipPath))
        return false;
    return QFile::rename(partialPath, clipPath);
}

// Either result is set or notStarted is true; other failures leave runFfmpeg as exceptions.
struct RunOutcome {
    std::optional<ProcessResult> result;
    bool notStarted = false;
};

QCoro::Task<RunOutcome> runFfmpeg(std::shared_ptr<ProcessRunner> processes, QStringList arguments,
                                  std::shared_ptr<ProcessCancel> background)
{
    // One plain co_await per branch: GCC 12 frees a task picked by ?: before its end.
    Settled<ProcessResult> ran;
    if (background) {
        auto finished = co_await settle(processes->runInBackground(QStringLiteral("ffmpeg"), arguments, background));
        ran = std::move(finished);
    } else {
        auto finished = co_await settle(processes->run(QStringLiteral("ffmpeg"), arguments));
        ran = std::move(finished);
    }
    RunOutcome outcome;
    if (ran.ok())
        outcome.result = std::move(ran.value);
    else if (failureAs<ProcessStartError>(ran.failure))
        outcome.notStarted = true;
    else
        std::rethrow_exception(ran.failure);
    co_return outcome;
}
} // namespace

// Changes when the file's size or modification time does; a missing file gives a fixed stamp.
QString WordClipCache::sourceStamp(const QString& sourcePath)
{
    const QFileInfo info(sourcePath);
    if (!info.isFile())
        return QStringLiteral("0_0");
    return QStringLiteral("%1_%2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

QString WordClipCache::cacheDirectory(const QString& temporaryDir)
{
    return QDir(temporaryDir).filePath(QStringLiteral("word_clips"));
}

// Each code point outside the kept ASCII set becomes one underscore, so "ep 1/2" gives ep_1_2.wav.
// Keys that differ only in replaced characters share a file. Going through UCS-4 makes a surrogate
// pair one underscore, not two.
QString WordClipCache::clipFileName(const QString& key)
{
    QString name;
    for (char32_t c : key.toUcs4()) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-' || c == '.';
        name += kept ? QChar(char16_t(c)) : QLatin1Char('_');
    }
    return name + QStringLiteral(".wav");
}

// QString::number ignores the locale, so 1234 gives 1.234 with a point, as ffmpeg expects.
QString WordClipCache::secondsArgument(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 3);
}

// -t takes a length, not an end: 1500 to 2250 ms becomes -ss 1.500 -t 0.750. With -ss after -i,
// ffmpeg decodes from the beginning and discards up to the start. The rate and channel count must
// match the constants in wav_format.h.
QStringList WordClipCache::ffmpegArguments(const QString& sourcePath, qint64 startMs, qint64 endMs,
                                           const QString& clipPath)
{
    return {QStringLiteral("-y"),         QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error"),      QStringLiteral("-i"),           sourcePath,
            QStringLiteral("-ss"),        secondsArgument(startMs),       QStringLiteral("-t"),
            secondsArgument(endMs - startMs), QStringLiteral("-vn"),      QStringLiteral("-acodec"),
            QStringLiteral("pcm_s16le"),  QStringLiteral("-ar"),          QStringLiteral("16000"),
            QStringLiteral("-ac"),        QStringLiteral("1"),            clipPath};
}

QCoro::Task<QString> WordClipCache::extract(std::shared_ptr<ProcessRunner> processes, QString temporaryDir,
                                            QString key, qint64 startMs, qint64 endMs, QString sourcePath,
                                            std::shared_ptr<ProcessCancel> background)
{
    if (!QFileInfo(sourcePath).isFile())
        throw StateError(QStringLiteral("Recording file not found."));
    if (startMs >= endMs)
        throw StateError(QStringLiteral("Invalid word clip range."));
    const QString folder = cacheDirectory(temporaryDir);
    if (!QDir().mkpath(folder))
        throw StateError(QStringLiteral("Cannot create the word clip folder %1.").arg(QDir::toNativeSeparators(folder)));
    const QString clip = QDir(folder).filePath(clipFileName(key));

    const auto lock = lockFor(clip);
    auto guard = co_await lock->acquire();
    // Only the clip's presence is checked, not its source or range, so the key must change
    // whenever either does.
    if (isPresent(clip)) {
        guard.release();
        forgetLock(clip, lock);
        co_return clip;
    }

    const QString partial = partialPathFor(clip);
    const QStringList arguments = ffmpegArguments(sourcePath, startMs, endMs, partial);
    const RunOutcome outcome = co_await runFfmpeg(processes, arguments, background);
    // The order matters: result is empty when ffmpeg did not start, and the clip's name is taken
    // only after a zero exit code and a non-empty partial.
    const bool succeeded = !outcome.notStarted && outcome.result->exitCode == 0 && isPresent(partial)
        && moveIntoPlace(partial, clip);
    if (!succeeded)
        QFile::remove(partial);
    // Released before any of the errors below is raised, so a waiting extract can go on and try
    // for itself.
    guard.release();
    forgetLock(clip, lock);

    if (outcome.notStarted)
        throw StateError(QStringLiteral("ffmpeg is not on PATH. Install from %1 and restart the app.")
                             .arg(QLatin1String(ffmpegDownloadUrl)));
    const ProcessResult& result = *outcome.result;
    if (succeeded)
        co_return clip;
    const QString reported = result.standardError.trimmed();
    if (!reported.isEmpty())
        throw StateError(QStringLiteral("ffmpeg: ") + reported);
    throw StateError(QStringLiteral("ffmpeg could not create word clip (exit %1).").arg(result.exitCode));
}

} // namespace kestrune
