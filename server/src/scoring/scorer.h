#pragma once

#include "base/problem.h"
#include "base/wav_audio.h"
#include "scoring/assessment.h"

#include <string>
#include <vector>

namespace kestrune::server {

// The detail of the noSpeech Problem for a recording in which no speech is heard.
inline constexpr const char* noSpeechDetail = "No speech was heard in the recording.";

// Scores a recording against its sentence. Which one runs is chosen when the server starts.
// assess() is called from several request threads at once.
class Scorer {
public:
    virtual ~Scorer() = default;
    virtual std::string name() const = 0;          // "azure" or "local"
    virtual bool configured() const = 0;           // set up and ready to score
    virtual bool reachable() const = 0;            // its service answers (a cheap check)
    virtual std::string region() const { return {}; }
    // Throws a Problem for what the scorer cannot do (its service failed: upstreamFailed; ...).
    virtual Assessment assess(const Recording& recording, const std::string& referenceText) = 0;
};

} // namespace kestrune::server
