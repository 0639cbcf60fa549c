#pragma once

#include "core/platform/audio_player.h"
#include "core/platform/platform.h"
#include "data/api/backend_records.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class TestWordTimeline;

namespace kestrune {

// Hands the caller's position subscription back to it: called with nothing so the caller drops
// any subscription it still holds before a new playback starts.
using PositionSubscriptionSetter = std::function<void(std::optional<QMetaObject::Connection>)>;

// Plays the learner's own voice: whole recordings, any WAV file, and one word cut out of the
// sentence recording by the word timeline. Holds no state; the player is always the caller's.
class UserRecordingPlayback {
public:
    // One word's span in the recording, in milliseconds.
    struct WordTime {
        qint64 start = 0;
        qint64 end = 0;
        bool operator==(const WordTime&) const = default;
    };
    // The playable range of one word, in milliseconds.
    struct WordRange {
        qint64 start = 0;
        qint64 end = 0;
        bool operator==(const WordRange&) const = default;
    };

    // (length − 44) / 32000 seconds in milliseconds, rounded half away from zero; absent for a
    // missing file or a bare header. The header is not read: every take has the same format.
    static std::optional<qint64> wavDurationMs(const QString& path);

    static QCoro::Task<void> playFull(AudioPlayer& player, QString path);
    static QCoro::Task<void> playFile(PositionSubscriptionSetter setter, QString path, AudioPlayer& player);
    // Plays the practice take of the word when it exists, otherwise the word's range cut from
    // the sentence recording through the word clip cache.
    static QCoro::Task<void> playWord(Platform platform, QList<WordAssessment> words, PositionSubscriptionSetter setter,
                                      AudioPlayer& player, qint64 totalMs, std::optional<QString> recordingPath,
                                      int index, std::optional<QString> takePath);

    // The range to play for word index of a recording of totalMs.
    static WordRange wordRange(int index, qint64 totalMs, const QList<WordAssessment>& words);
    // The cache key of a word clip: "v9_<recording name>_<size>_<mtime ms>_w<index>_<start>_<end>".
    // The recording's size and time tell a segment recorded again from its earlier take.
    static QString wordClipKey(const QString& recordingPath, int index, WordRange range);

private:
    // Checks each step of the timeline on its own.
    friend class ::TestWordTimeline;

    static std::optional<QList<WordTime>> _resolveAssessTimeline(qint64 totalMs, const QList<WordAssessment>& words);
    static void _monotonize(QList<WordTime>& timeline, qint64 totalMs);
    static qint64 _onsetBoundaryBefore(const QList<WordTime>& timeline, int index, const WordAssessment& word);
    static qint64 _onsetBoundaryAfter(const QList<WordTime>& timeline, int index, qint64 totalMs,
                                      const WordAssessment& word);
    static int _charCount(const WordAssessment& word);
    static int _minAudibleMs(const WordAssessment& word);
    static int _preRollFor(const WordAssessment& word);
    static int _postTailFor(const WordAssessment& word);
};

} // namespace kestrune
