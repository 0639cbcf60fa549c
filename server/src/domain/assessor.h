#pragma once

#include "base/wav_audio.h"
#include "scoring/assessment.h"

#include <cstddef>
#include <string>

namespace kestrune::server {

class Scorer;
class ScoringGate;

// Which recordings are scored, and against what: a request's locale and sentence are checked
// before its audio is decoded, a recording before it takes a scoring turn.
class Assessor {
public:
    // A spoken sentence; longer texts are refused before any audio is decoded.
    static constexpr size_t longestReferenceCharacters = 1000;
    static constexpr size_t longestReferenceWords = 100;

    // scorer may be null: then nothing is scored.
    Assessor(Scorer* scorer, ScoringGate& gate);

    // Throws an unavailable Problem when no scorer is set up.
    void checkReady() const;

    // Only en-US speech, against a sentence of valid UTF-8 within the limits. Throws an
    // invalidFields Problem naming "locale" or "reference_text".
    static void checkRequest(const std::string& locale, const std::string& referenceText);

    // Scores the recording against its sentence once it has a scoring turn. Throws Problem:
    // invalidFields for a sentence without a word to score, noSpeech for a recording whose level
    // holds no speech (before it waits for a turn), busy when no turn comes, and whatever the
    // scorer throws.
    Assessment assess(const Recording& recording, const std::string& referenceText);

private:
    Scorer* _scorer;
    ScoringGate& _gate;
};

// Whether the recording's level may hold speech, before any scorer hears it. Measured over 10 ms
// frames: a frame may be voice when its level is at least -50 dBFS (where the offline scorer
// counts a word in full) and at least 10 dB above the recording's quietest tenth of frames (its
// noise floor: speech rises and falls by far more, steady noise of any level by about a decibel).
// At least 100 ms of such frames, the length of the shortest syllable, may be speech; less is
// silence, a murmur, steady noise or a click.
bool levelMayHoldSpeech(const Recording& recording);

// A score as it is handed out: on 0-100 with one decimal, so that noise in the last digits does
// not show; 0 for what is no number.
double shownScore(double value);

} // namespace kestrune::server
