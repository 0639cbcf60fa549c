#include "domain/take_comparison.h"

#include "base/background_work.h"
#include "base/problem.h"
#include "domain/assessor.h"
#include "domain/speaker_audio.h"
#include "scoring/assessment.h"
#include "scoring/pitch_tracker.h"
#include "scoring/scorer.h"
#include "scoring/scoring_gate.h"
#include "scoring/speech_aligner.h"

#include <future>

namespace kestrune::server {

TakeComparer::TakeComparer(std::string modelDir, size_t alignerConcurrency, SpeakerAudio& speakerAudio, ScoringGate& gate)
    : _modelDir(std::move(modelDir)), _alignerConcurrency(alignerConcurrency), _speakerAudio(speakerAudio), _gate(gate)
{
}

TakeComparer::~TakeComparer() = default;

const SpeechAligner& TakeComparer::aligner()
{
    std::lock_guard guard(_aligning);
    if (!_aligner) {
        try {
            _aligner = std::make_unique<SpeechAligner>(_modelDir, _alignerConcurrency);
        } catch (const std::exception&) {
            throw Problem(ProblemKind::unavailable, "Takes cannot be compared on this server: its speech model is missing.");
        }
    }
    return *_aligner;
}

VoiceTrack TakeComparer::analyse(const SpeechAligner& aligner, const Recording& recording, const std::string& sentence)
{
    VoiceTrack voice;
    voice.words = aligner.align(recording, sentence);
    voice.semitones = semitonesFromMedian(PitchTracker::track(recording));
    voice.durationMs = std::int64_t(recording.samples.size()) * 1000 / Recording::sampleRate;
    return voice;
}

TakeComparison TakeComparer::compare(const Recording& take, const std::string& sentence, const std::string& videoId, std::int64_t startMs,
                                     std::int64_t endMs)
{
    Assessor::checkRequest("en-US", sentence);
    if (referenceWords(sentence).empty())
        throw Problem::field("reference_text", "The reference text is empty: there is nothing to compare the take against.");
    SpeakerAudio::checkRange(startMs, endMs);
    if (!levelMayHoldSpeech(take))
        throw Problem(ProblemKind::noSpeech, noSpeechDetail);
    const SpeechAligner& aligner = this->aligner();
    const std::shared_ptr<const Recording> speaker = _speakerAudio.span(videoId, startMs, endMs);
    const ScoringGate::Ticket turn = _gate.enter();
    return belowNormal([&] {
        // The two voices side by side: the speaker's on a thread of its own, below normal too.
        auto speakerVoice = std::async(std::launch::async, [&] {
            lowerThisThreadPriority();
            return analyse(aligner, *speaker, sentence);
        });
        TakeComparison result;
        result.learner = analyse(aligner, take, sentence);
        result.speaker = speakerVoice.get();
        result.comparison = compareVoices(result.learner, result.speaker);
        return result;
    });
}

} // namespace kestrune::server
