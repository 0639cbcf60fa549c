#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::server {

struct PhonemeScore {
    std::string phoneme;
    double accuracy = 0;
    std::optional<std::string> soundedLike{}; // IPA of the phone heard instead, where that is clear
    bool missing = false;                   // the phone was left out
};

struct WordScore {
    std::string word;
    double accuracy = 0;
    std::optional<std::int64_t> offsetMs; // from the start of the recording
    std::optional<std::int64_t> durationMs;
    std::vector<PhonemeScore> phonemes;
};

// The scores of one recording against its sentence; every score is on 0–100.
struct Assessment {
    double pronunciation = 0;
    double fluency = 0;
    double accuracy = 0;
    std::optional<double> prosody; // intonation and rhythm, where the scorer judges them
    std::vector<WordScore> words;
    std::optional<std::string> recognizedText;
    // Which scorer scored it (Scorer::name()); a scorer that hands over to another names that one.
    std::string scorer;
};

// The words of a reference sentence as they are scored: split at white space, surrounding
// punctuation dropped, pieces without a letter or digit left out.
std::vector<std::string> referenceWords(const std::string& referenceText);

} // namespace kestrune::server
