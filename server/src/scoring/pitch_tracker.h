#pragma once

#include "base/wav_audio.h"

#include <optional>
#include <vector>

namespace kestrune::server {

// The pitch of a voice every 10 ms, by YIN (de Cheveigné and Kawahara, 2002): each frame's
// cumulative mean normalised difference function gives candidate periods at its dips, and a
// dynamic-programming path through the candidates of each voiced run picks the one that keeps
// the voice continuous, as pYIN does, so a frame whose deepest dip is at twice or half the
// period (an octave error) follows its neighbours. Frames are voiced where the level is within
// 40 dB of the recording's loudest frame and a dip is periodic enough; runs shorter than 30 ms
// are dropped.
class PitchTracker {
public:
    static constexpr int frameMs = 10;
    static constexpr double lowestHz = 60;  // a low adult voice
    static constexpr double highestHz = 500; // a child's voice

    // One value per 10 ms frame from the recording's start, in hertz; absent where unvoiced.
    static std::vector<std::optional<double>> track(const Recording& recording);
};

// A contour in semitones from its own median over the voiced frames (so that a child and an
// adult compare); absent where unvoiced.
std::vector<std::optional<double>> semitonesFromMedian(const std::vector<std::optional<double>>& hz);

} // namespace kestrune::server
