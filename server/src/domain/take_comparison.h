#pragma once

#include "base/wav_audio.h"
#include "domain/voice_comparison.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kestrune::server {

class ScoringGate;
class SpeakerAudio;
class SpeechAligner;

// A comparison of a take with the speaker it shadows, and both voices as they were analysed.
struct TakeComparison {
    VoiceTrack learner;
    VoiceTrack speaker;
    VoiceComparison comparison;
};

// Compares a learner's take with the speaker's own audio of the same span: both aligned to the
// sentence, both pitch-tracked, then compareVoices. The work takes turns at its own gate, apart
// from scoring's, and runs below normal priority, so that scoring never waits for it.
class TakeComparer {
public:
    // modelDir: PocketSphinx's US English model, loaded at the first comparison (a server that
    // compares nothing never loads it); alignerConcurrency: alignments run at once at most.
    TakeComparer(std::string modelDir, size_t alignerConcurrency, SpeakerAudio& speakerAudio, ScoringGate& gate);
    ~TakeComparer();

    // Throws Problem: unavailable when the model cannot be loaded, invalidFields for a sentence that is too long or has no word, malformed for
    // a bad span, noSpeech for a take with no speech in it (before anything is fetched), busy when
    // no turn comes, and what SpeakerAudio::span throws.
    TakeComparison compare(const Recording& take, const std::string& sentence, const std::string& videoId, std::int64_t startMs,
                           std::int64_t endMs);

    // One voice: its words placed and its pitch contour.
    static VoiceTrack analyse(const SpeechAligner& aligner, const Recording& recording, const std::string& sentence);

private:
    const SpeechAligner& aligner();

    const std::string _modelDir;
    const size_t _alignerConcurrency;
    std::mutex _aligning; // guards _aligner while it is built
    std::unique_ptr<SpeechAligner> _aligner;
    SpeakerAudio& _speakerAudio;
    ScoringGate& _gate;
};

} // namespace kestrune::server
