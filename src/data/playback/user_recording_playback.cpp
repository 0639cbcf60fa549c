/*
 * Turns a recording on disk into sound, either whole or as the cut of one word. For a word, the
 * assessed offsets become a timeline that also covers words without times, and overlaps between
 * neighbours are split. The timeline gives a padded range, the range gives a cache key, and the
 * clip extracted under that key is played like any other file. All playback ends in the same
 * routine, which throws before it touches the player when the file is missing.
 */
#include "data/playback/user_recording_playback.h"

#include "core/audio/audio_clip_source.h"
#include "core/audio/wav_format.h"
#include "core/audio/word_clip_cache.h"
#include "core/util/app_exception.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {
bool fileExists(const QString& path)
{
    return QFileInfo(path).isFile();
}

// A duration of 0 or a negative offset counts as no timing at all, so the timeline lays such a
// word out from its neighbours.
bool isTimed(const WordAssessment& word)
{
    return word.offsetMs && word.durationMs && *word.durationMs > 0 && *word.offsetMs >= 0;
}
} // namespace

std::optional<qint64> UserRecordingPlayback::wavDurationMs(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    const qint64 length = info.size();
    if (length <= wav::headerBytes)
        return std::nullopt;
    // Working in floating point keeps parts of a second: 16044 bytes give 500 ms, where
    // whole-number division would give 0.
    return std::llround(double(length - wav::headerBytes) / wav::bytesPerSecond * 1000.0);
}

QCoro::Task<void> UserRecordingPlayback::playFile(PositionSubscriptionSetter setter, QString path, AudioPlayer& player)
{
    // Checked first, so that a missing file leaves the current playback and the caller's
    // subscription as they were.
    if (!fileExists(path))
        throw StateError(QStringLiteral("Audio file not found."));
    // The old subscription is dropped before the stop, so its listener does not react to position
    // changes of the new playback.
    if (setter)
        setter(std::nullopt);
    player.stop();
    player.setVolume(1.0);
    const AudioSource source = AudioClipSource::file(path);
    // Seeking and playing wait until the source is set. The player is held by reference meanwhile,
    // so it must outlive the task.
    co_await player.setSource(source);
    player.seek(0);
    player.play();
}

QCoro::Task<void> UserRecordingPlayback::playFull(AudioPlayer& player, QString path)
{
    if (!fileExists(path))
        throw StateError(QStringLiteral("No recording available for this segment."));
    co_await playFile({}, path, player);
}

QCoro::Task<void> UserRecordingPlayback::playWord(Platform platform, QList<WordAssessment> words,
                                                  PositionSubscriptionSetter setter, AudioPlayer& player, qint64 totalMs,
                                                  std::optional<QString> recordingPath, int index,
                                                  std::optional<QString> takePath)
{
    // A practised word replays from its own take, whole.
    if (takePath && fileExists(*takePath)) {
        co_await playFile(setter, *takePath, player);
        co_return;
    }
    // A take path that names no file also ends up here, so a lost take still replays from the
    // sentence.
    if (!recordingPath || !fileExists(*recordingPath))
        throw StateError(QStringLiteral("No recording available for this word."));

    const WordRange range = wordRange(index, totalMs, words);
    const QString key = wordClipKey(*recordingPath, index, range);
    const QString clip = co_await WordClipCache::extract(platform.processes, platform.paths->temporaryDir(), key,
                                                         range.start, range.end, *recordingPath);
    // A missing clip or a bare header counts as 0 ms and is refused along with the short ones; 40
    // ms is 1280 bytes of sound.
    const qint64 ms = wavDurationMs(clip).value_or(0);
    if (ms < 40)
        throw StateError(QStringLiteral("Word clip too short (%1ms). Try again.").arg(ms));
    co_await playFile(setter, clip, player);
}

QString UserRecordingPlayback::wordClipKey(const QString& recordingPath, int index, WordRange range)
{
    // With the range in the name, a changed timeline leads to a new clip instead of an old cut
    // with other borders.
    return QStringLiteral("v9_%1_%2_w%3_%4_%5")
        .arg(QFileInfo(recordingPath).completeBaseName())
        .arg(WordClipCache::sourceStamp(recordingPath))
        .arg(index)
        .arg(range.start)
        .arg(range.end);
}

// Counts ASCII letters, digits and underscores, so "don't" gives 4. A word with none of them still
// counts as 1, and the upper limit holds the minimum length derived from it at 24 * 55 = 1320 ms.
int UserRecordingPlayback::_charCount(const WordAssessment& word)
{
    int count = 0;
    for (QChar c : word.word) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_')
            ++count;
    }
    return std::clamp(count, 1, 24);
}

// The minimum does not simply grow with the word: 2 characters need 200 ms, 4 need 160 ms and 5
// need 275 ms.
int UserRecordingPlayback::_minAudibleMs(const WordAssessment& word)
{
    const int n = _charCount(word);
    if (n <= 2)
        return 200;
    if (n <= 4)
        return 160;
    return std::max(120, 55 * n);
}

int UserRecordingPlayback::_preRollFor(const WordAssessment& word)
{
    return _charCount(word) <= 3 ? 80 : 42;
}

int UserRecordingPlayback::_postTailFor(const WordAssessment& word)
{
    return _charCount(word) <= 3 ? 65 : 35;
}

std::optional<QList<UserRecordingPlayback::WordTime>>
UserRecordingPlayback::_resolveAssessTimeline(qint64 totalMs, const QList<WordAssessment>& words)
{
    if (words.isEmpty() || totalMs <= 0)
        return std::nullopt;
    const qsizetype n = words.size();
    QList<qint64> starts(n, 0);
    QList<qint64> ends(n, 0);
    for (qsizetype i = 0; i < n; ++i) {
        if (isTimed(words[i])) {
            starts[i] = *words[i].offsetMs;
            ends[i] = *words[i].offsetMs + *words[i].durationMs;
        }
    }

    // Untimed runs share the gap to the next timed word; when there is no gap they are laid out
    // in slots from the previous end and settled below.
    for (qsizetype i = 0; i < n;) {
        if (isTimed(words[i])) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && !isTimed(words[j]))
            ++j;
        // A run is taken at its full length, so the word before it is a timed one whose end is
        // already known.
        const qint64 prev = i == 0 ? 0 : ends[i - 1];
        const qint64 next = j < n ? starts[j] : totalMs;
        if (prev < next) {
            const qint64 step = (next - prev) / qint64(j - i);
            for (qsizetype k = i; k < j; ++k) {
                starts[k] = prev + qint64(k - i) * step;
                ends[k] = starts[k] + step;
            }
            // The last word takes the remainder of the division: a gap of 100 ms over three words
            // has steps of 33, and the third ends at 100, not 99.
            ends[j - 1] = next;
        } else {
            // What is left of the recording is divided among all remaining words, timed ones
            // included. Starts may pass totalMs here; the clamp in _monotonize brings them back.
            const qint64 slot = std::max<qint64>(80, (totalMs - prev) / std::max<qint64>(1, n - i));
            for (qsizetype k = i; k < j; ++k) {
                starts[k] = prev + qint64(k - i) * slot;
                ends[k] = std::min(totalMs, starts[k] + slot);
            }
        }
        i = j;
    }

    QList<WordTime> timeline;
    timeline.reserve(n);
    for (qsizetype j = 0; j < n; ++j) {
        const qint64 minAudible = _minAudibleMs(words[j]);
        const bool last = j + 1 == n;
        const qint64 next = last ? totalMs : starts[j + 1];
        const qint64 reach = last ? std::min(totalMs, starts[j] + minAudible) : (starts[j] + starts[j + 1]) / 2;
        // A short word is stretched towards its audible minimum, but not past the midpoint to the
        // next onset: 40 ms of "a" at 100 with the next word at 500 ends at 300. The outer limit
        // stops 8 ms before the next onset, yet leaves at least 1 ms.
        const qint64 end = std::min(std::max(starts[j] + 1, next - 8),
                                    std::max(ends[j], std::min(reach, starts[j] + minAudible)));
        timeline.append({starts[j], end});
    }
    _monotonize(timeline, totalMs);
    return timeline;
}

void UserRecordingPlayback::_monotonize(QList<WordTime>& timeline, qint64 totalMs)
{
    for (qsizetype i = 1; i < timeline.size(); ++i) {
        // Overlapping neighbours meet halfway: 100 to 300 and 200 to 400 become 100 to 250 and 250
        // to 400.
        if (timeline[i].start < timeline[i - 1].end) {
            const qint64 mid = (timeline[i].start + timeline[i - 1].end) / 2;
            timeline[i - 1] = {timeline[i - 1].start, mid};
            timeline[i] = {mid, timeline[i].end};
        }
    }
    for (WordTime& t : timeline) {
        t.start = std::clamp<qint64>(t.start, 0, totalMs);
        t.end = std::clamp<qint64>(t.end, 0, totalMs);
        if (t.start >= t.end)
            t.end = std::min(totalMs, t.start + 80);
    }
}

qint64 UserRecordingPlayback::_onsetBoundaryBefore(const QList<WordTime>& timeline, int index,
                                                   const WordAssessment& word)
{
    // Uses onsets rather than ends, so an overlong duration of the previous word cannot push this
    // border back.
    if (index > 0)
        return (timeline[index - 1].start + timeline[index].start) / 2;
    return std::max<qint64>(0, timeline[0].start - _preRollFor(word));
}

qint64 UserRecordingPlayback::_onsetBoundaryAfter(const QList<WordTime>& timeline, int index, qint64 totalMs,
                                                  const WordAssessment& word)
{
    if (index + 1 < timeline.size())
        return (timeline[index].start + timeline[index + 1].start) / 2;
    return std::min(totalMs, std::max(timeline[index].end + _postTailFor(word), timeline[index].start + _minAudibleMs(word)));
}

UserRecordingPlayback::WordRange UserRecordingPlayback::wordRange(int index, qint64 totalMs,
                                                                  const QList<WordAssessment>& words)
{
    // A bad index gives the opening of the recording, 500 ms at most, instead of an error.
    if (words.isEmpty() || index < 0 || index >= words.size() || totalMs < 1)
        return {0, std::min<qint64>(totalMs, 500)};
    // The check above rules out both cases in which the timeline is absent, so it can be
    // dereferenced.
    const QList<WordTime> timeline = *_resolveAssessTimeline(totalMs, words);
    const WordAssessment& w = words[index];
    const WordTime t = timeline[index];

    const qint64 lower = _onsetBoundaryBefore(timeline, index, w);
    qint64 upper = _onsetBoundaryAfter(timeline, index, totalMs, w);
    // The pre-roll stops at the border with the previous word, and the start never falls after the
    // word's own onset.
    qint64 start = std::min(std::max(lower, t.start - _preRollFor(w)), t.start);
    if (index + 1 < timeline.size())
        upper = std::min(upper, timeline[index + 1].start - 8);
    qint64 end = std::min(upper, totalMs);

    const qint64 m = _minAudibleMs(w);
    // Missing length is taken from before the start first, then from after the end. "hello" at 100
    // to 300 with the next onset at 500 starts as 58 to 300; it needs 275 ms and has no room in
    // front, so it ends at 333.
    if (end - start < m) {
        const qint64 deficit = m - (end - start);
        // A start already past lower (an onset left before its predecessor's) has no room
        // behind it; the whole deficit then goes forwards.
        const qint64 room = std::max<qint64>(0, start - lower);
        const qint64 take = std::min(deficit, room);
        start -= take;
        end = std::min(totalMs, end + deficit - take);
    }
    if (start >= end)
        end = std::min(totalMs, start + m);
    return {start, end};
}

} // namespace kestrune
