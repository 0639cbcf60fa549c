#pragma once

#include "scoring/scorer.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune::server {

// Azure Speech pronunciation assessment through the speech-to-text REST API for short audio
// (en-US, hundred-mark grading, phoneme granularity, miscue detection).
class AzureScorer : public Scorer {
public:
    // endpoint: scheme and host of the speech service; empty means the region's own
    // ("https://<region>.stt.speech.microsoft.com").
    AzureScorer(std::string key, std::string region, std::string endpoint = {});

    std::string name() const override { return "azure"; }
    bool configured() const override { return !_key.empty() && !_region.empty(); }
    // Whether the endpoint answers at all; remembered for 30 s so readiness stays cheap.
    bool reachable() const override;
    std::string region() const override { return _region; }
    Assessment assess(const Recording& recording, const std::string& referenceText) override;

    // Our answer from the service's detailed JSON answer. Throws an upstreamFailed Problem for an answer
    // that is not one, and a noSpeech Problem when the service heard no speech (NoMatch,
    // InitialSilenceTimeout, BabbleTimeout).
    static Assessment fromServiceAnswer(const std::string& body, const std::vector<std::string>& referenceWords);

private:
    std::string _key; // a secret: never logged
    std::string _region;
    std::string _endpoint;
    mutable std::mutex _reachLock;
    mutable std::optional<std::chrono::steady_clock::time_point> _checkedAt;
    mutable bool _reachable = false;
};

} // namespace kestrune::server
