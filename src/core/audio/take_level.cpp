/*
 * Estimates voiced time by comparing the mean square of each whole frame with a threshold worked
 * out once.
 */
#include "core/audio/take_level.h"

#include "core/audio/wav_format.h"

#include <cmath>
#include <cstring>

namespace kestrune {

TakeLevel TakeLevel::measure(const QByteArray& samples)
{
    constexpr int bytesPerSample = wav::bitsPerSample / 8;
    constexpr int frameSamples = wav::sampleRate * frameMs / 1000;
    // RMS over full scale, squared, at the voiced threshold: compared without a logarithm per frame.
    const double thresholdSquared = std::pow(10.0, voicedFrameDbfs / 10.0) * 32768.0 * 32768.0;

    const qint64 count = samples.size() / bytesPerSample;
    TakeLevel level;
    level.durationMs = count * 1000 / wav::sampleRate;
    const char* data = samples.constData();
    // A frame is 320 samples. A shorter tail counts towards the duration only: 16100 samples last
    // 1006 ms but give 50 frames.
    for (qint64 frameStart = 0; frameStart + frameSamples <= count; frameStart += frameSamples) {
        double sum = 0;
        for (int i = 0; i < frameSamples; ++i) {
            qint16 sample;
            std::memcpy(&sample, data + (frameStart + i) * bytesPerSample, sizeof sample);
            sum += double(sample) * double(sample);
        }
        // The threshold is about 33954, an RMS of roughly 184 out of 32768.
        if (sum / frameSamples >= thresholdSquared)
            level.voicedMs += frameMs;
    }
    return level;
}

} // namespace kestrune
