/*
 * Converts between WAV bytes and 16-bit samples. readWav walks the chunks of a RIFF file,
 * remembers the format and returns the samples of the first data chunk, or throws a Problem for
 * input it doesn't accept. wavBytes builds a plain PCM file with a 44-byte header. Both use the
 * small helpers for little-endian numbers, which don't check bounds themselves.
 */
#include "base/wav_audio.h"

#include "base/problem.h"

#include <algorithm>
#include <cstring>

namespace kestrune::server {

namespace {

std::uint32_t le32(const std::string& b, size_t at)
{
    // Each byte goes through uint8_t first: where char is signed, 0x80 would otherwise widen to
    // 0xFFFFFF80 and spoil the higher bytes.
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

std::uint16_t le16(const std::string& b, size_t at)
{
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

void put32(std::string& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += char((v >> (8 * i)) & 0xFF);
}

void put16(std::string& b, std::uint16_t v)
{
    b += char(v & 0xFF);
    b += char(v >> 8);
}

} // namespace

Recording readWav(const std::string& bytes)
{
    const std::string notWav = "The audio is not a WAV file.";
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        throw Problem(ProblemKind::malformed, notWav);

    bool haveFormat = false;
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    // Chunks begin after "RIFF", a size that isn't checked, and "WAVE".
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        // Held in 64 bits so that adding a size near 0xFFFFFFFF to an offset can't wrap around.
        const std::uint64_t size = le32(bytes, at + 4);
        const size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + size > bytes.size())
                throw Problem(ProblemKind::malformed, notWav);
            format = le16(bytes, body);
            channels = le16(bytes, body + 2);
            rate = le32(bytes, body + 4);
            bits = le16(bytes, body + 14);
            // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format GUID.
            if (format == 0xFFFE && size >= 40)
                format = le16(bytes, body + 24);
            haveFormat = true;
        } else if (id == "data") {
            // The format must come before the data, as the samples can't be judged without it.
            if (!haveFormat)
                throw Problem(ProblemKind::malformed, notWav);
            if (format != 1 || channels != 1 || rate != Recording::sampleRate || bits != 16)
                throw Problem(ProblemKind::malformed, "The audio must be 16 kHz mono 16-bit PCM; this file has " + std::to_string(rate) + " Hz, " +
                                         std::to_string(channels) + " channel(s), " + std::to_string(bits) + "-bit samples" +
                                         (format == 1 ? "." : " in a compressed format."));
            // A writer that never patched the size leaves 0 or 0xFFFFFFFF: take what is there.
            size_t length = size == 0 || size == 0xFFFFFFFFu ? bytes.size() - body : size_t(size);
            // A size beyond the end of the file is cut to what is there, and an odd byte is
            // dropped: 7 bytes give 6, which is 3 samples.
            length = std::min(length, bytes.size() - body) & ~size_t(1);
            if (double(length / 2) / Recording::sampleRate > Recording::maxSeconds)
                throw Problem(ProblemKind::tooLarge, "The recording is longer than 60 seconds; record a shorter sentence.");
            if (length == 0)
                throw Problem(ProblemKind::malformed, "The recording holds no audio.");
            Recording recording;
            recording.samples.resize(length / 2);
            for (size_t i = 0; i < recording.samples.size(); ++i)
                recording.samples[i] = std::int16_t(le16(bytes, body + 2 * i));
            return recording;
        }
        // Chunks are padded to an even length and the padding isn't in the size: a chunk of 5
        // bytes takes up 6.
        at = body + size + (size & 1);
    }
    throw Problem(ProblemKind::malformed, haveFormat ? "The WAV file holds no audio data." : notWav);
}

// The samples of all channels are expected in one interleaved list, written in the order given.
std::string wavBytes(const std::vector<std::int16_t>& samples, int sampleRate, int channels)
{
    const std::uint32_t dataSize = std::uint32_t(samples.size() * 2);
    std::string b;
    b.reserve(44 + dataSize);
    b += "RIFF";
    // The RIFF size leaves out its own first 8 bytes, hence 36 and not 44. Three samples give a
    // data size of 6, a RIFF size of 42 and a file of 50 bytes.
    put32(b, 36 + dataSize);
    b += "WAVEfmt ";
    put32(b, 16);
    put16(b, 1);
    put16(b, std::uint16_t(channels));
    put32(b, std::uint32_t(sampleRate));
    // Bytes per second, then bytes per frame: 16000 Hz mono gives 32000 and 2.
    put32(b, std::uint32_t(sampleRate * channels * 2));
    put16(b, std::uint16_t(channels * 2));
    put16(b, 16);
    b += "data";
    put32(b, dataSize);
    for (std::int16_t s : samples)
        put16(b, std::uint16_t(s));
    return b;
}

} // namespace kestrune::server
