#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::server {

// A recording as the scorers take it: 16 kHz mono 16-bit samples.
struct Recording {
    static constexpr int sampleRate = 16000;
    static constexpr double maxSeconds = 60.0;
    std::vector<std::int16_t> samples;
    double seconds() const { return double(samples.size()) / sampleRate; }
};

// Reads a WAV file's bytes. Throws Problem: malformed for what is not a WAV file or not
// 16 kHz mono 16-bit PCM, tooLarge for more than 60 seconds of audio.
Recording readWav(const std::string& bytes);

// A WAV file of the samples (the 44-byte header of the recorder's files).
std::string wavBytes(const std::vector<std::int16_t>& samples, int sampleRate = Recording::sampleRate, int channels = 1);

} // namespace kestrune::server
