#include "acoustic/span_pooling.h"

#include "acoustic/acoustic_error.h"

#include <algorithm>
#include <cmath>

namespace kestrune::server {

double frameCentreSeconds(const AcousticModelConfig& config, int frame)
{
    // The receptive field of the convolutions, in samples: 400 (25 ms) for wav2vec2.
    double receptive = 1, jump = 1;
    for (size_t i = 0; i < config.convKernel.size(); ++i) {
        receptive += (config.convKernel[i] - 1) * jump;
        jump *= config.convStride[i];
    }
    return frame * config.frameSeconds() + receptive / 2 / config.sampleRate;
}

std::vector<std::vector<float>> poolSpans(const AcousticModelConfig& config, const std::vector<float>& values, int width,
                                          const std::vector<TimeSpan>& spans)
{
    if (width < 1 || values.size() % size_t(width) || values.empty())
        throw AcousticModelError("the values to pool are not whole frames");
    const int frames = int(values.size() / size_t(width));
    const double hop = config.frameSeconds(), offset = frameCentreSeconds(config, 0);
    std::vector<std::vector<float>> pooled;
    pooled.reserve(spans.size());
    for (const auto& span : spans) {
        // Frames whose centre lies in [start, end).
        int first = std::max(0, int(std::ceil((span.start - offset) / hop - 1e-9)));
        int end = std::min(frames, int(std::ceil((span.end - offset) / hop - 1e-9)));
        if (end <= first) {
            first = std::clamp(int(std::lround(((span.start + span.end) / 2 - offset) / hop)), 0, frames - 1);
            end = first + 1;
        }
        std::vector<double> sum(size_t(width), 0.0);
        for (int f = first; f < end; ++f)
            for (int i = 0; i < width; ++i)
                sum[size_t(i)] += values[size_t(f) * size_t(width) + size_t(i)];
        std::vector<float> mean(static_cast<size_t>(width));
        for (int i = 0; i < width; ++i)
            mean[size_t(i)] = float(sum[size_t(i)] / (end - first));
        pooled.push_back(std::move(mean));
    }
    return pooled;
}

} // namespace kestrune::server
