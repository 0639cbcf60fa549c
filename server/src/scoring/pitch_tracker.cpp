#include "scoring/pitch_tracker.h"

#include <algorithm>
#include <cmath>

namespace kestrune::server {

namespace {

constexpr int hop = Recording::sampleRate * PitchTracker::frameMs / 1000;
// The difference function's window: longer than the longest period.
constexpr int window = Recording::sampleRate * 25 / 1000;
constexpr int shortestPeriod = int(Recording::sampleRate / PitchTracker::highestHz);
constexpr int longestPeriod = int(Recording::sampleRate / PitchTracker::lowestHz) + 1;
// A dip deeper than this is a candidate period; the deepest of a voiced frame is below voicedDip.
constexpr double candidateDip = 0.6;
constexpr double voicedDip = 0.35;
constexpr size_t candidatesPerFrame = 6;
constexpr double quieterThanLoudestDb = 40;
constexpr double quietestDbfs = -60;
// Costs of the path: a semitone's jump between frames, and an octave longer than the frame's
// shortest candidate (YIN's rule of the first deep dip, made soft).
constexpr double jumpPerSemitone = 0.03;
constexpr double octaveDown = 0.05;
constexpr size_t shortestRun = 3;

struct Candidate {
    double period = 0; // samples, interpolated
    double dip = 1;    // the normalised difference there
};

// The dips of one frame's cumulative mean normalised difference, deepest first.
std::vector<Candidate> candidatesAt(const std::vector<float>& x, size_t start)
{
    std::vector<double> d(longestPeriod + 2, 0.0);
    for (int tau = 1; tau <= longestPeriod + 1; ++tau) {
        double sum = 0;
        const float* a = x.data() + start;
        const float* b = a + tau;
        for (int j = 0; j < window; ++j) {
            const double diff = double(a[j]) - double(b[j]);
            sum += diff * diff;
        }
        d[size_t(tau)] = sum;
    }
    std::vector<double> cmnd(d.size(), 1.0);
    double running = 0;
    for (size_t tau = 1; tau < d.size(); ++tau) {
        running += d[tau];
        cmnd[tau] = running > 0 ? d[tau] * double(tau) / running : 1.0;
    }
    std::vector<Candidate> found;
    for (int tau = shortestPeriod; tau <= longestPeriod; ++tau) {
        const double here = cmnd[size_t(tau)];
        if (here >= candidateDip || here >= cmnd[size_t(tau) - 1] || here > cmnd[size_t(tau) + 1])
            continue;
        // The dip's bottom between samples, from the parabola through it and its neighbours.
        const double before = cmnd[size_t(tau) - 1], after = cmnd[size_t(tau) + 1];
        const double curve = before - 2 * here + after;
        double shift = curve > 0 ? 0.5 * (before - after) / curve : 0.0;
        shift = std::clamp(shift, -0.5, 0.5);
        const double bottom = here - 0.25 * (before - after) * shift;
        found.push_back({double(tau) + shift, std::max(0.0, bottom)});
    }
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.dip < b.dip; });
    if (found.size() > candidatesPerFrame)
        found.resize(candidatesPerFrame);
    return found;
}

// The candidates' path through one voiced run that costs least: shallow dips, jumps between
// frames and octaves below the frame's shortest candidate all cost.
std::vector<double> cheapestPath(const std::vector<std::vector<Candidate>>& run)
{
    auto own = [](const std::vector<Candidate>& frame, const Candidate& c) {
        double shortest = c.period;
        for (const Candidate& other : frame)
            shortest = std::min(shortest, other.period);
        return c.dip + octaveDown * std::log2(c.period / shortest);
    };
    std::vector<std::vector<double>> cost(run.size());
    std::vector<std::vector<size_t>> from(run.size());
    for (size_t t = 0; t < run.size(); ++t) {
        cost[t].resize(run[t].size());
        from[t].resize(run[t].size(), 0);
        for (size_t k = 0; k < run[t].size(); ++k) {
            const double here = own(run[t], run[t][k]);
            if (t == 0) {
                cost[t][k] = here;
                continue;
            }
            double best = INFINITY;
            for (size_t j = 0; j < run[t - 1].size(); ++j) {
                const double jump = 12 * std::abs(std::log2(run[t][k].period / run[t - 1][j].period));
                const double total = cost[t - 1][j] + jumpPerSemitone * jump;
                if (total < best) {
                    best = total;
                    from[t][k] = j;
                }
            }
            cost[t][k] = best + here;
        }
    }
    std::vector<double> periods(run.size());
    size_t k = size_t(std::min_element(cost.back().begin(), cost.back().end()) - cost.back().begin());
    for (size_t t = run.size(); t-- > 0;) {
        periods[t] = run[t][k].period;
        k = from[t][k];
    }
    return periods;
}

} // namespace

std::vector<std::optional<double>> PitchTracker::track(const Recording& recording)
{
    const size_t frames = recording.samples.size() / hop;
    std::vector<std::optional<double>> hz(frames);
    if (frames == 0)
        return hz;
    // Each frame's analysis centred on it; the recording padded with silence at both ends.
    const size_t span = size_t(window + longestPeriod + 2);
    const size_t pad = span / 2;
    std::vector<float> x(recording.samples.size() + 2 * span, 0.0f);
    for (size_t i = 0; i < recording.samples.size(); ++i)
        x[pad + i] = float(recording.samples[i]) / 32768.0f;

    std::vector<double> levelDb(frames);
    for (size_t f = 0; f < frames; ++f) {
        double energy = 0;
        const size_t centre = pad + f * hop + hop / 2;
        for (size_t j = centre - window / 2; j < centre + window / 2; ++j)
            energy += double(x[j]) * double(x[j]);
        const double rms = std::sqrt(energy / window);
        levelDb[f] = rms > 0 ? 20 * std::log10(rms) : -150;
    }
    const double loudest = *std::max_element(levelDb.begin(), levelDb.end());
    const double quietest = std::max(quietestDbfs, loudest - quieterThanLoudestDb);

    std::vector<std::vector<Candidate>> candidates(frames);
    for (size_t f = 0; f < frames; ++f) {
        if (levelDb[f] < quietest)
            continue;
        const size_t start = pad + f * hop + hop / 2 - span / 2;
        std::vector<Candidate> found = candidatesAt(x, start);
        if (!found.empty() && found.front().dip < voicedDip)
            candidates[f] = std::move(found);
    }
    for (size_t f = 0; f < frames;) {
        if (candidates[f].empty()) {
            ++f;
            continue;
        }
        size_t end = f;
        while (end < frames && !candidates[end].empty())
            ++end;
        if (end - f >= shortestRun) {
            const std::vector<std::vector<Candidate>> run(candidates.begin() + long(f), candidates.begin() + long(end));
            const std::vector<double> periods = cheapestPath(run);
            for (size_t i = 0; i < periods.size(); ++i)
                hz[f + i] = Recording::sampleRate / periods[i];
        }
        f = end;
    }
    return hz;
}

std::vector<std::optional<double>> semitonesFromMedian(const std::vector<std::optional<double>>& hz)
{
    std::vector<double> voiced;
    for (const auto& value : hz)
        if (value && *value > 0)
            voiced.push_back(*value);
    std::vector<std::optional<double>> semitones(hz.size());
    if (voiced.empty())
        return semitones;
    std::nth_element(voiced.begin(), voiced.begin() + long(voiced.size() / 2), voiced.end());
    const double median = voiced[voiced.size() / 2];
    for (size_t i = 0; i < hz.size(); ++i)
        if (hz[i] && *hz[i] > 0)
            semitones[i] = 12 * std::log2(*hz[i] / median);
    return semitones;
}

} // namespace kestrune::server
