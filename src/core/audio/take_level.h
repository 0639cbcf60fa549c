#pragma once

#include <QByteArray>

namespace kestrune {

// How much of a take carries a voice: its length and the time spent above the level a voice
// near the microphone reaches, counted in 20 ms frames.
struct TakeLevel {
    qint64 durationMs = 0;
    qint64 voicedMs = 0;

    // A frame whose RMS is at or above this counts as voiced; a room's noise floor through a
    // desktop microphone sits around −60 to −50 dBFS.
    static constexpr double voicedFrameDbfs = -45.0;
    // Less voiced time than this is no speech: a cough or a click, not a word.
    static constexpr qint64 minimumVoicedMs = 200;
    static constexpr int frameMs = 20;

    // Measures 16-bit mono samples at the recording format's rate.
    static TakeLevel measure(const QByteArray& samples);
    bool speechHeard() const { return voicedMs >= minimumVoicedMs; }
};

} // namespace kestrune
