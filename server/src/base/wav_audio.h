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

// What /assess answers (422) to a recording in which no speech is heard.
inline constexpr const char* noSpeechDetail = "No speech was heard in the recording.";

// Whether the recording's level may hold speech, before any scorer hears it. Measured over 10 ms
// frames: a frame may be voice when its level is at least -50 dBFS (where the offline scorer
// counts a word in full) and at least 10 dB above the recording's quietest tenth of frames (its
// noise floor: speech rises and falls by far more, steady noise of any level by about a decibel).
// At least 100 ms of such frames, the length of the shortest syllable, may be speech; less is
// silence, a murmur, steady noise or a click.
bool levelMayHoldSpeech(const Recording& recording);

// A WAV file of the samples (the 44-byte header of the recorder's files).
std::string wavBytes(const std::vector<std::int16_t>& samples, int sampleRate = Recording::sampleRate, int channels = 1);

} // namespace kestrune::server
